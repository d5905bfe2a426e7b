// The program's panels against an emulated meter, end to end: the meter
// manager on its worker thread with the program's panel factory, the panels
// in this (the GUI) thread, offscreen, driven by keys and clicks as a user
// drives them, the meter's side read from the emulator's frame log.

#include "control/streamtestkit.h"
#include "model/channellimit.h"
#include "panels/channelcolors.h"
#include "data/meterdatabuffer.h"
#include "data/samplestore.h"
#include "model/protocolvalues.h"
#include "panels/controlwidget.h"
#include "panels/curve.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"
#include "panels/numdisplay.h"
#include "panels/plotcontrols.h"
#include "panels/plotmagnifier.h"
#include "platform/fontsubstitutes.h"
#include "emulatorpanelskit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QScreen>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <qwt_plot_canvas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

using namespace EmulatorPanelsKit;

// The plot against an emulated meter: its styles as samples come, out of
// sight and shown again, and its exported image.

namespace {

QDateTime newestViewTime(SampleStore &store)
{
    SampleStore::Locked lock = store.lock();
    return lock.times().isEmpty() ? QDateTime() : lock.times().last();
}


// A widget as its window shows it: what its drawings left there.
QImage onScreen(const QWidget *widget)
{
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}


struct PaintCount : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

class TestMeterPanelsPlot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void freeStyleTakesSamplesToTheAxisEnd();
    void leavingFreeShowsEverySample();
    void plotOutOfSightShowsTheStreamWhenShown_data();
    void plotOutOfSightShowsTheStreamWhenShown();
    void exportWritesThePlotImage();
};

void TestMeterPanelsPlot::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
}

void TestMeterPanelsPlot::freeStyleTakesSamplesToTheAxisEnd()
{
    PanelRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();
    auto *style = run.gui()->plotControls()->findChild<QComboBox *>(QStringLiteral("plotStyleComboBox"));
    QVERIFY(style);

    choose(style, 1); // "Scrolling"
    QTRY_COMPARE(run.gui()->dataPlot()->scrollMode(), 1);
    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY(viewSize(*store) > 0);
    QDateTime first;
    {
        SampleStore::Locked lock = store->lock();
        first = lock.times().first();
    }
    QTest::qWait(5000);
    choose(style, 2); // "Free"
    QTRY_COMPARE(run.gui()->dataPlot()->scrollMode(), 2);
    const qint64 atSwitch = first.msecsTo(newestViewTime(*store));
    QVERIFY2(atSwitch > 4000 && atSwitch < 6500, qPrintable(QString::number(atSwitch)));

    // The axis of the scrolling stream ended 12.5 s after its start: the
    // free style takes in what falls before that end.
    QTRY_VERIFY_WITH_TIMEOUT(first.msecsTo(newestViewTime(*store)) >= 11500, 12000);
    // and nothing after it.
    QTest::qWait(1500);
    const qint64 newest = first.msecsTo(newestViewTime(*store));
    QVERIFY2(newest <= 12600, qPrintable(QString::number(newest)));
    run.click("stopButton");
}

void TestMeterPanelsPlot::leavingFreeShowsEverySample()
{
    PanelRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();
    auto *style = run.gui()->plotControls()->findChild<QComboBox *>(QStringLiteral("plotStyleComboBox"));
    QVERIFY(style);
    DataPlot *plot = run.gui()->dataPlot();

    // Compressing, then "Free" for a while: its axis ends at the newest
    // sample of the moment, so what comes after stays out of the view.
    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY(viewSize(*store) > 5);
    QTest::qWait(1000);
    choose(style, 2);
    QTRY_COMPARE(plot->scrollMode(), 2);
    QTest::qWait(2500);
    choose(style, 0);
    QTRY_COMPARE(plot->scrollMode(), 0);
    QTest::qWait(1000);
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());
    QVERIFY(storeHoldsStill(*store));

    // The view runs on without a hole where "Free" was.
    QVector<QDateTime> times;
    {
        SampleStore::Locked lock = store->lock();
        times = lock.times();
    }
    QVERIFY2(times.size() > 20, qPrintable(QString::number(times.size())));
    const double mean = double(times.first().msecsTo(times.last())) / double(times.size() - 1);
    qint64 widest = 0;
    for (int k = 1; k < times.size(); ++k)
        widest = qMax(widest, times.at(k - 1).msecsTo(times.at(k)));
    QVERIFY2(double(widest) <= 2.5 * mean, qPrintable(QStringLiteral("%1 ms between two samples, %2 on average")
                                                          .arg(widest)
                                                          .arg(mean)));
    // and the plot holds every sample of it.
    QTRY_COMPARE(plot->samples().size(), times.size());
    for (int k = 0; k < times.size(); ++k)
        QCOMPARE(plot->samples().x(k), plot->dragMagnifier()->toX(times.at(k)));
}

// A plot out of sight while a stream runs (its dock behind the table's tab,
// as the window first has it, or closed) takes the samples without drawing
// them, and shows them all the moment it is shown.
void TestMeterPanelsPlot::plotOutOfSightShowsTheStreamWhenShown_data()
{
    QTest::addColumn<bool>("tabbed");
    QTest::newRow("closed") << false;
    QTest::newRow("behind the table's tab") << true;
}

void TestMeterPanelsPlot::plotOutOfSightShowsTheStreamWhenShown()
{
    QFETCH(bool, tabbed);
    PanelRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();
    DataPlot *plot = run.gui()->dataPlot();
    QDockWidget *plotDock = run.gui()->plotDock();
    // As the main window has them: the table's tab in front of the plot's.
    // The docks go back to their panels, which delete them, before the
    // window goes.
    QMainWindow window;
    struct GiveBack
    {
        QList<QPointer<QWidget>> docks;
        ~GiveBack()
        {
            for (const QPointer<QWidget> &dock : docks) {
                if (dock)
                    dock->setParent(nullptr);
            }
        }
    } giveBack{{run.gui()->dataTable(), plotDock}};
    if (tabbed) {
        window.setCentralWidget(new QWidget);
        window.addDockWidget(Qt::RightDockWidgetArea, run.gui()->dataTable());
        window.addDockWidget(Qt::RightDockWidgetArea, plotDock);
        window.tabifyDockWidget(run.gui()->dataTable(), plotDock);
        window.resize(1200, 700);
        window.show();
        plotDock->raise();
    }
    QVERIFY(QTest::qWaitForWindowExposed(plot->window()));
    QSignalSpy sight(plotDock, &QDockWidget::visibilityChanged);
    if (tabbed)
        run.gui()->dataTable()->raise();
    else
        plotDock->hide();
    QTRY_VERIFY(!sight.isEmpty() && !sight.last().first().toBool());

    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(viewSize(*store) >= 15, 20000);
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());
    QVERIFY(storeHoldsStill(*store));
    const int samples = viewSize(*store);
    QTRY_COMPARE(plot->samples().size(), samples);

    PaintCount canvasPaints;
    plot->canvas()->installEventFilter(&canvasPaints);
    if (tabbed)
        plotDock->raise();
    else
        run.gui()->show_data_plot();
    QVERIFY(QTest::qWaitForWindowExposed(plot->window()));
    QTRY_VERIFY(canvasPaints.paints > 0);
    // Its first drawing is the one a replot of every sample makes.
    QVERIFY(plot->axisScaleDiv(QwtPlot::xBottom).upperBound() >= plot->dragMagnifier()->toX(newestViewTime(*store)));
    const QImage shown = onScreen(plot->canvas());
    QVERIFY(hasColour(shown, channelColors().at(0)));
    const int paints = canvasPaints.paints;
    plot->replot();
    QTRY_VERIFY(canvasPaints.paints > paints);
    QCOMPARE(onScreen(plot->canvas()), shown);
}

void TestMeterPanelsPlot::exportWritesThePlotImage()
{
    PanelRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    run.click("meterPlay");
    // A few samples for the plot to show.
    QTRY_VERIFY_WITH_TIMEOUT(viewSize(*run.store()) >= 5, 20000);
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());

    DataPlot *plot = run.gui()->dataPlot();
    const QSize size = plot->size();
    auto *exportButton = run.gui()->plotControls()->findChild<QAbstractButton *>(QStringLiteral("exportButton"));
    QVERIFY(exportButton);
    QTest::mouseClick(exportButton, Qt::LeftButton);

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString png;
    QVERIFY(QTest::qWaitFor([&] {
        QDirIterator it(documents, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            png = it.next();
        return !png.isEmpty() && !QImage(png).isNull();
    }, 5000));
    QCOMPARE(QImage(png).size(), size);
}

QTEST_MAIN(TestMeterPanelsPlot)
#include "tst_meterpanels_plot.moc"
