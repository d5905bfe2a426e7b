// What the window-look walk does not reach: texts and marks drawn by the
// plot and by the numeric displays' text boxes, the selectors' drop-down
// arrows and the rows of their open lists, and the plot's axis labels. Each
// must be whole and stand out from what it is drawn over. The program runs as
// main() starts it, against the emulator.
#include "panels/dataplot.h"
#include "panels/numdisplay.h"
#include "panels/plotcontrols.h"
#include "windowlookkit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QTextEdit>
#include <QToolButton>

#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

using namespace WindowLook;

namespace {

QToolButton *button(QWidget *owner, const char *name)
{
    return owner->findChild<QToolButton *>(QLatin1String(name));
}

void click(QToolButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

QString faultSummary(const QStringList &faults)
{
    return QStringLiteral("%1 faults, the first: ").arg(faults.size()) + faults.value(0);
}

// The selectors of the control panel and of the plot's controls.
QList<QComboBox *> selectors(ControlWidget *panel, PlotControls *controls)
{
    return {panel->findChild<QComboBox *>(QStringLiteral("streamFreqComboBox")),
            panel->findChild<QComboBox *>(QStringLiteral("adcSettingsComboBox")),
            controls->findChild<QComboBox *>(QStringLiteral("plotStyleComboBox"))};
}

// The program against a gauss meter, the run after its first directory
// read over and the plot's controls shown; their selectors and the panel's.
void showSelectors(LaptopRun &run, QList<QComboBox *> *boxes)
{
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *panel = w->findChild<ControlWidget *>();
    click(button(panel, "showPlot"));
    auto *controls = w->findChild<PlotControls *>();
    QTRY_VERIFY_WITH_TIMEOUT(controls && controls->isVisible(), 10000);
    QTest::qWait(200);
    *boxes = selectors(panel, controls);
}

// The labels of an axis whose drawing lies outside its widget, or under
// another widget drawn over it.
QStringList cutLabels(QwtPlot *plot, int axis, const QString &when)
{
    QStringList faults;
    QwtScaleWidget *scale = plot->axisWidget(axis);
    if (!scale || !scale->isVisible())
        return faults;
    const QwtScaleDraw *draw = scale->scaleDraw();
    const QRegion seen = scale->visibleRegion();
    for (double value : draw->scaleDiv().ticks(QwtScaleDiv::MajorTick)) {
        if (!draw->scaleDiv().contains(value))
            continue;
        // The label's box leaves out what hangs below the digits, which is
        // drawn all the same (a comma's tail).
        const QRect rect = draw->boundingLabelRect(scale->font(), value)
                               .adjusted(0, 0, 0, QFontMetrics(scale->font()).descent());
        if (rect.isEmpty())
            continue;
        if (!scale->rect().contains(rect) || seen.intersected(rect) != QRegion(rect))
            faults << QStringLiteral("%1, axis %2: the label \"%3\" at %4,%5 %6 x %7 is cut by its widget %8 x %9")
                          .arg(when)
                          .arg(axis)
                          .arg(draw->label(value).text())
                          .arg(rect.x())
                          .arg(rect.y())
                          .arg(rect.width())
                          .arg(rect.height())
                          .arg(scale->width())
                          .arg(scale->height());
    }
    return faults;
}

} // namespace

class TestWindowContrast : public QObject
{
    Q_OBJECT
private slots:
    void legendReads();
    void peakReads();
    void selectorArrowsStandOut();
    void openListsAlternateTheirRows();
    void axisLabelsWhole();
};

// White on each legend item's box.
void TestWindowContrast::legendReads()
{
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *panel = w->findChild<ControlWidget *>();
    click(button(panel, "showPlot"));
    auto *plot = w->findChild<DataPlot *>();
    QVERIFY(plot && plot->plotLegend());
    QTRY_VERIFY_WITH_TIMEOUT(plot->isVisible(), 10000);
    QTest::qWait(200);

    QStringList faults;
    int items = 0;
    for (QwtLegendLabel *label : plot->plotLegend()->findChildren<QwtLegendLabel *>()) {
        if (!label->isVisible())
            continue;
        ++items;
        const QwtText text = label->data().title();
        const QImage with = drawnArea(label, label->rect());
        // The same box, its text drawn in no colour.
        QwtText blank = text;
        blank.setColor(Qt::transparent);
        label->setText(blank);
        const QImage without = drawnArea(label, label->rect());
        label->setText(text);
        QString detail;
        const double ratio = textContrast(with, without, &detail);
        if (ratio < 4.5)
            faults << QStringLiteral("\"%1\": %2").arg(text.text(), ratio < 0 ? QStringLiteral("not drawn") : detail);
    }
    QCOMPARE(items, 4);
    QVERIFY2(noFaults(faults), qPrintable(faultSummary(faults)));
}

// "peak:" and the held peak on each display's title bar.
void TestWindowContrast::peakReads()
{
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *panel = w->findChild<ControlWidget *>();
    click(button(panel, "meterPlay"));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 15000);
    const QList<NumDisplay *> displays = w->findChildren<NumDisplay *>();
    QVERIFY(!displays.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(displays.begin(), displays.end(),
                    [](NumDisplay *d) {
                        auto *peak = d->findChild<QTextEdit *>(QStringLiteral("peakDataText"));
                        return !d->isVisible() || (peak->isVisible() && !peak->toPlainText().trimmed().isEmpty());
                    }),
        15000);
    click(button(panel, "stopButton"));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Ready"), 15000);

    QStringList faults;
    int texts = 0;
    for (NumDisplay *display : displays) {
        if (!display->isVisible())
            continue;
        for (const char *name : {"peakLabel", "peakDataText"}) {
            auto *box = display->findChild<QTextEdit *>(QLatin1String(name));
            QVERIFY(box && box->isVisible());
            const QString text = box->toPlainText();
            QVERIFY(!text.trimmed().isEmpty());
            ++texts;
            const QImage with = drawnArea(box, box->rect());
            box->setPlainText(QString());
            const QImage without = drawnArea(box, box->rect());
            box->setPlainText(text);
            QString detail;
            const double ratio = textContrast(with, without, &detail);
            if (ratio < 4.5)
                faults << QStringLiteral("%1 of %2 \"%3\": %4")
                              .arg(QLatin1String(name), display->objectName(), text,
                                   ratio < 0 ? QStringLiteral("not drawn") : detail);
        }
    }
    QVERIFY(texts >= 8);
    QVERIFY2(noFaults(faults), qPrintable(faultSummary(faults)));
}

// The arrow of each selector's drop-down button, a graphical object: its
// strongest pixel against the button's own colour.
void TestWindowContrast::selectorArrowsStandOut()
{
    LaptopRun run;
    QList<QComboBox *> boxes;
    showSelectors(run, &boxes);
    if (QTest::currentTestFailed())
        return;

    QStringList faults;
    for (QComboBox *box : boxes) {
        QVERIFY(box && box->isVisible() && box->isEnabled());
        QStyleOptionComboBox option;
        option.initFrom(box);
        const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
        QVERIFY(!arrow.isEmpty());
        const QImage image = drawnArea(box, arrow);
        QMap<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb ground = counts.firstKey();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > counts.value(ground))
                ground = it.key();
        }
        double best = 1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            best = qMax(best, contrast(QColor(it.key()), QColor(ground)));
        if (best < 3.0)
            faults << QStringLiteral("%1: the arrow stands out %2:1 from %3")
                          .arg(box->objectName())
                          .arg(best, 0, 'f', 2)
                          .arg(QColor(ground).name());
    }
    QVERIFY2(noFaults(faults), qPrintable(faultSummary(faults)));
}

// Next to each other, two rows of an open list are drawn in two colours.
void TestWindowContrast::openListsAlternateTheirRows()
{
    LaptopRun run;
    QList<QComboBox *> boxes;
    showSelectors(run, &boxes);
    if (QTest::currentTestFailed())
        return;

    QStringList faults;
    for (QComboBox *box : boxes) {
        QVERIFY(box && box->count() >= 3);
        box->showPopup();
        QAbstractItemView *view = box->view();
        QTRY_VERIFY(view->isVisible());
        // No row stands out as the chosen one or the one under the mouse.
        view->selectionModel()->clear();
        view->setCurrentIndex(QModelIndex());
        QCoreApplication::processEvents();
        const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QList<QRgb> rows;
        for (int row = 0; row < 2; ++row) {
            const QRect rect = view->visualRect(box->model()->index(row, box->modelColumn(), box->rootModelIndex()));
            // The row's right end, where no text is drawn.
            rows << image.pixel(qMin(rect.right(), image.width() - 1) - 2, rect.center().y());
        }
        box->hidePopup();
        QTRY_VERIFY(!view->isVisible());
        if (rows.at(0) == rows.at(1))
            faults << QStringLiteral("%1: both rows %2").arg(box->objectName(), QColor(rows.at(0)).name());
    }
    QVERIFY2(noFaults(faults), qPrintable(faultSummary(faults)));
}

// The labels at the ends of the axes as the plot starts and after Reset,
// which fits the axes to a stream's values.
void TestWindowContrast::axisLabelsWhole()
{
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *panel = w->findChild<ControlWidget *>();
    click(button(panel, "showPlot"));
    auto *plot = w->findChild<DataPlot *>();
    auto *controls = w->findChild<PlotControls *>();
    QTRY_VERIFY_WITH_TIMEOUT(plot && plot->isVisible() && controls->isVisible(), 10000);
    QTest::qWait(300);

    QStringList faults;
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).lowerBound(), -1000.0);
    for (int axis : {QwtPlot::yLeft, QwtPlot::xBottom})
        faults << cutLabels(plot, axis, QStringLiteral("start"));

    click(button(panel, "meterPlay"));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 15000);
    // Samples for the Reset to fit the axes to.
    QTRY_VERIFY_WITH_TIMEOUT(plot->samples().size() >= 10, 20000);
    click(button(panel, "stopButton"));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Ready"), 15000);
    click(button(controls, "resetButton"));
    QTRY_VERIFY_WITH_TIMEOUT(plot->axisScaleDiv(QwtPlot::yLeft).lowerBound() > -1000.0, 10000);
    QTest::qWait(300);
    for (int axis : {QwtPlot::yLeft, QwtPlot::xBottom})
        faults << cutLabels(plot, axis, QStringLiteral("after Reset"));
    QVERIFY2(noFaults(faults), qPrintable(faultSummary(faults)));
}

QTEST_MAIN(TestWindowContrast)
#include "tst_windowcontrast.moc"
