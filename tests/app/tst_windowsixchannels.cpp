// A meter of six channels on a laptop's screen: every display whole beside
// the scroll bar its dock needs, the window no wider than the screen, a
// control reached with Tab whole in view, the legend's items whole, and the
// held peaks of a meter that ranges by itself read as the numbers they are.
// The program runs as main() starts it, against the emulator.
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metertreeview.h"
#include "panels/numdisplay.h"
#include "panels/plotlegend.h"
#include "windowlookkit.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <qwt_legend_label.h>


using namespace WindowLook;

namespace {

EmulatorConfig sixChannels()
{
    EmulatorConfig config = meterConfig(QStringLiteral("six-channel"));
    // Each peak record holds the peaks since the one before: the held ones
    // stay while the readings, and their decimals, go down.
    config.peakEvery = 3;
    config.peaksSinceLast = true;
    return config;
}

QRect inWidget(const QWidget *w, const QWidget *to)
{
    return QRect(w->mapTo(to, QPoint(0, 0)), w->size());
}

} // namespace

class TestWindowSixChannels : public QObject
{
    Q_OBJECT
private slots:
    void displaysWholeBesideTheScrollBar();
    void tabShowsEachControlWhole();
    void legendItemsWhole();
    void heldPeaksReadAsNumbers();
};

void TestWindowSixChannels::displaysWholeBesideTheScrollBar()
{
    LaptopRun run;
    QVERIFY(run.start(sixChannels()));
    MainWindow *w = run.window();
    auto *view = w->findChild<MeterTreeView *>();
    QVERIFY(view);
    QTRY_COMPARE(view->numDisplays().size(), 6);
    auto *scroller = view->findChild<QScrollArea *>(QStringLiteral("displayScroller"));
    QVERIFY(scroller);
    // Six displays and the panel are taller than the dock.
    QTRY_VERIFY(scroller->verticalScrollBar()->isVisible());
    // Offscreen, the window has no frame of a window manager around it.
    QVERIFY2(w->width() <= LaptopRun::Width, qPrintable(QString::number(w->width())));
    // The dock ends inside the window, above the status bar.
    QVERIFY(w->rect().contains(QRect(view->mapTo(w, QPoint(0, 0)), view->size())));

    QWidget *viewport = scroller->viewport();
    QStringList faults;
    for (NumDisplay *display : view->numDisplays()) {
        for (const char *name : {"fieldTypeLabel", "axisColor"}) {
            auto *part = display->findChild<QWidget *>(QLatin1String(name));
            QVERIFY(part);
            const QRect r = inWidget(part, viewport);
            if (r.left() < 0 || r.right() > viewport->rect().right())
                faults << QStringLiteral("display %1: %2 at x %3 to %4, the viewport ends at %5")
                              .arg(display->channel()).arg(QLatin1String(name))
                              .arg(r.left()).arg(r.right()).arg(viewport->rect().right());
        }
        // The field type's text, right-aligned in its label, ends inside it.
        auto *label = display->findChild<QLabel *>(QStringLiteral("fieldTypeLabel"));
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        if (textWidth > label->contentsRect().width())
            faults << QStringLiteral("display %1: \"%2\" is %3 wide in %4").arg(display->channel())
                          .arg(label->text()).arg(textWidth).arg(label->contentsRect().width());
    }
    QVERIFY2(noFaults(faults), qPrintable(faults.value(0)));
}

// Each stop on the way round the window with Tab shows whole, the panel's
// Play button below the displays too.
void TestWindowSixChannels::tabShowsEachControlWhole()
{
    LaptopRun run;
    QVERIFY(run.start(sixChannels()));
    MainWindow *w = run.window();
    QTRY_COMPARE(w->findChild<MeterTreeView *>()->numDisplays().size(), 6);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    auto *play = w->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    QVERIFY(play);

    QStringList faults;
    QList<QWidget *> stops;
    bool playReached = false;
    for (int step = 0; step < 80; ++step) {
        QWidget *before = QApplication::focusWidget();
        QTest::keyClick(before ? before : static_cast<QWidget *>(w), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (!now || stops.contains(now))
            break;
        stops << now;
        playReached = playReached || now == play;
        QCoreApplication::processEvents();
        const QRect shown = now->visibleRegion().boundingRect();
        if (shown != now->rect())
            faults << QStringLiteral("%1 (%2) shows %3x%4 of %5x%6")
                          .arg(now->objectName(), QString::fromLatin1(now->metaObject()->className()))
                          .arg(shown.width()).arg(shown.height()).arg(now->width()).arg(now->height());
    }
    QVERIFY(playReached);
    QVERIFY2(noFaults(faults), qPrintable(faults.value(0)));
}

void TestWindowSixChannels::legendItemsWhole()
{
    LaptopRun run;
    QVERIFY(run.start(sixChannels()));
    MainWindow *w = run.window();
    auto *showPlot = w->findChild<QToolButton *>(QStringLiteral("showPlot"));
    QVERIFY(showPlot);
    QTest::mouseClick(showPlot, Qt::LeftButton, {}, showPlot->rect().center());
    auto *legend = w->findChild<PlotLegend *>();
    QVERIFY(legend);
    QTRY_VERIFY(legend->isVisible() && !legend->visibleRegion().isEmpty());
    QList<QwtLegendLabel *> items;
    QTRY_VERIFY((items = legend->findChildren<QwtLegendLabel *>()).size() >= 6);

    // Inside the legend's frame, with room for the ring the keyboard's mark
    // draws at each item's edge.
    const QRect inside = legend->contentsRect().adjusted(1, 1, -1, -1);
    QStringList faults;
    for (QwtLegendLabel *item : qAsConst(items)) {
        if (!item->isVisible())
            continue;
        const QRect r = inWidget(item, legend);
        if (!inside.contains(r))
            faults << QStringLiteral("\"%1\" at %2,%3 %4x%5, the legend's inside is %6,%7 %8x%9")
                          .arg(item->data().title().text())
                          .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                          .arg(inside.x()).arg(inside.y()).arg(inside.width()).arg(inside.height());
        if (item->visibleRegion().boundingRect() != item->rect())
            faults << QStringLiteral("\"%1\" is cut").arg(item->data().title().text());
    }
    QVERIFY2(noFaults(faults), qPrintable(faults.value(0)));
}

void TestWindowSixChannels::heldPeaksReadAsNumbers()
{
    LaptopRun run;
    QVERIFY(run.start(sixChannels()));
    MainWindow *w = run.window();
    auto *view = w->findChild<MeterTreeView *>();
    QTRY_COMPARE(view->numDisplays().size(), 6);
    DataTable *peakTable = nullptr;
    for (DataTable *t : w->findChildren<DataTable *>()) {
        if (t->windowTitle() == QLatin1String("Peak Hold Table"))
            peakTable = t;
    }
    QVERIFY(peakTable);
    auto *peakBox = peakTable->findChild<DataTextBox *>();
    QVERIFY(peakBox);
    auto *play = w->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    // Asked for once the connect sequence is over, as a user would: on a
    // loaded machine the displays are there well before it ends.
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Ready"), 20000);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(run.emulator()->isStreaming(), 10000);
    // Enough peak lines for the readings to have gone down under held peaks.
    QTRY_VERIFY2_WITH_TIMEOUT(peakBox->lineCount() >= 10, qPrintable(QStringLiteral("%1 peak lines, %2 records sent, status %3").arg(peakBox->lineCount()).arg(run.emulator()->streamRecordsSent()).arg(w->statusLabel()->text())), 30000);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());

    QStringList faults;
    for (const QString &line : peakBox->lines()) {
        if (line.contains(QLatin1String("--")))
            faults << QStringLiteral("peak line \"%1\"").arg(line);
    }
    for (NumDisplay *display : view->numDisplays()) {
        auto *peak = display->findChild<QTextEdit *>(QStringLiteral("peakDataText"));
        QVERIFY(peak);
        const QString text = peak->toPlainText().trimmed();
        bool number = false;
        text.toDouble(&number);
        if (!number)
            faults << QStringLiteral("display %1's peak reads \"%2\"").arg(display->channel()).arg(text);
        // The reading keeps beside the scroll bar the room it has without
        // it, as far as its eight places need it.
        auto *value = display->findChild<QLabel *>(QStringLiteral("dataText"));
        QVERIFY(value);
        const int need = qMin(280, value->fontMetrics().horizontalAdvance(value->text())
                                       + 2 * qMax(0, value->indent()));
        if (need > value->contentsRect().width())
            faults << QStringLiteral("display %1's reading \"%2\" needs %3 pixels of %4").arg(display->channel())
                          .arg(value->text()).arg(need).arg(value->contentsRect().width());
    }
    QVERIFY2(noFaults(faults), qPrintable(faults.value(0)));
}

QTEST_MAIN(TestWindowSixChannels)
#include "tst_windowsixchannels.moc"
