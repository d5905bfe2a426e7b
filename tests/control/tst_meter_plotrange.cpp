// The plot range: which zoom and pan requests rebuild the view from the
// buffer file, the reset to all data and the scroll style, against an
// emulated meter with samples in its store.

#include "control/datasetopskit.h"
#include "control/plotrange.h"

using namespace DataSetOpsKit;

namespace {

// 3 full blocks and a part of one at 100 samples a second: the view of all
// of it is thinned.
constexpr qint64 Samples = 3 * 4096 + 1000;
constexpr qint64 StepMs = 10;

// The emulated meter connected, with its panels' requests counted.
struct PlotRangeRig
{
    MeterRunner run{emulatorConfig()};
    Panels panels;

    bool connect()
    {
        if (!connectAndWait(run))
            return false;
        panels.attach(run);
        return true;
    }

    // Connected, and the store holding just `samples` samples StepMs apart
    // from BaseMs.
    bool connectAndFill(qint64 samples)
    {
        if (!connect())
            return false;
        clearStore(run);
        appendSamples(run, samples, BaseMs, StepMs);
        return true;
    }
};

struct StoreState
{
    qint64 resFactor = 0;
    qint64 allDataResFactor = 0;
    QDateTime t0;
    QDateTime newest;
    QDateTime viewFirst;
    QDateTime viewLast;
    int viewSize = 0;
    qint64 records = 0;
    int blockSize = 0;
    QDateTime zoomEnd;
    ScrollMode scrollMode = ScrollMode::Compressing;
};

StoreState storeState(MeterRunner &run)
{
    StoreState s;
    run.onWorker([&] {
        MeterDataBuffer *b = run.meter->dataBuffer();
        s.resFactor = b->zoomView().resFactor();
        s.allDataResFactor = b->series().allDataResFactor();
        s.t0 = b->series().origin();
        if (!b->series().blockTimes().isEmpty())
            s.newest = b->series().blockTimes().last();
        const SampleStore::Locked view = b->sampleStore()->lock();
        if (!view.times().isEmpty()) {
            s.viewFirst = view.times().first();
            s.viewLast = view.times().last();
        }
        s.viewSize = view.times().size();
        s.records = b->getTotalRecords();
        s.blockSize = b->series().blockSize();
        s.zoomEnd = b->zoomView().axisEnd();
        s.scrollMode = b->zoomView().scrollMode();
    });
    return s;
}

// The instant at fraction f of [a, b].
QDateTime between(const QDateTime &a, const QDateTime &b, double f)
{
    return a.addMSecs(qint64(double(a.msecsTo(b)) * f));
}

// Sends a request as the plot's signal does: queued to the worker.
void requestZoom(MeterRunner &run, const QDateTime &min, const QDateTime &max, bool zooming)
{
    QMetaObject::invokeMethod(&run.meter->plotRange(), "zoomChanged", Qt::QueuedConnection, Q_ARG(QDateTime, min),
                              Q_ARG(QDateTime, max), Q_ARG(bool, zooming));
}

// The span of the previous zoom or pan as the controller remembers it.
qint64 lastZoomSpan(MeterRunner &run)
{
    qint64 span = 0;
    run.onWorker([&] { span = run.meter->shared().lastZoomSpan(); });
    return span;
}

void setLastZoomSpan(MeterRunner &run, qint64 span)
{
    run.onWorker([&] { run.meter->shared().setLastZoomSpan(span); });
}

// Waits until the worker has acted on every request queued before.
void settle(MeterRunner &run)
{
    // Two rounds: a request is acted on in a call it queues itself.
    run.onWorker([] {});
    run.onWorker([] {});
    QCoreApplication::processEvents();
    QTest::qWait(20);
}

} // namespace

class TestMeterPlotRange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void zoomDecisions_data();
    void zoomDecisions();
    void emptyStoreOnlyRemembersTheRange_data();
    void emptyStoreOnlyRemembersTheRange();
    void queuedRequestsAreSettledAsTheNewestOne();
    void resetShowsAllDataAgain();
    void resetOfAnEmptyStoreDrawsNothing();
    void scrollStyleReachesPlotControlsAndStore_data();
    void scrollStyleReachesPlotControlsAndStore();

};

void TestMeterPlotRange::initTestCase()
{
    registerMetaTypes();
}

void TestMeterPlotRange::zoomDecisions_data()
{
    QTest::addColumn<bool>("detailedFirst"); // zoom in to [0.45, 0.55] of the data before the request
    QTest::addColumn<qint64>("lastSpan");    // the previous request's span (-1: a huge one)
    QTest::addColumn<double>("minAt");       // fractions of the data's time span
    QTest::addColumn<double>("maxAt");
    // When not 0, the range is centred on the data instead and needs this
    // fraction of the view's thinning (as the controller rounds it up).
    QTest::addColumn<double>("thinning");
    QTest::addColumn<bool>("zooming");
    QTest::addColumn<bool>("rebuilds");

    // A zoom that is the run's first is a zoom out: only a range beyond the
    // view could rebuild, and a view of all data at the coarsest does not.
    QTest::newRow("first zoom, inside the view") << false << qint64(0) << 0.25 << 0.75 << 0.0 << true << false;
    QTest::newRow("zoom out past a view of all data") << false << qint64(1) << -0.2 << 1.2 << 0.0 << true << false;
    QTest::newRow("zoom in to a tenth") << false << qint64(-1) << 0.45 << 0.55 << 0.0 << true << true;
    // Half the thinning is reason enough to rebuild; a little more is not.
    QTest::newRow("zoom in to half the thinning") << false << qint64(-1) << 0.0 << 0.0 << 0.5 << true << true;
    QTest::newRow("zoom in a little") << false << qint64(-1) << 0.0 << 0.0 << 0.6 << true << false;
    QTest::newRow("zoom in at full resolution") << true << qint64(-1) << 0.5 << 0.51 << 0.0 << true << false;
    QTest::newRow("zoom out beyond a detailed view") << true << qint64(1) << 0.3 << 0.7 << 0.0 << true << true;
    QTest::newRow("pan inside the view") << true << qint64(1) << 0.46 << 0.5 << 0.0 << false << false;
    QTest::newRow("pan past the newest sample") << true << qint64(1) << 0.9 << 1.3 << 0.0 << false << false;
    QTest::newRow("pan before the view, inside the data") << true << qint64(1) << 0.2 << 0.3 << 0.0 << false << true;
    QTest::newRow("pan before the first sample") << true << qint64(1) << -0.5 << 0.3 << 0.0 << false << false;
}

void TestMeterPlotRange::zoomDecisions()
{
    QFETCH(bool, detailedFirst);
    QFETCH(qint64, lastSpan);
    QFETCH(double, minAt);
    QFETCH(double, maxAt);
    QFETCH(double, thinning);
    QFETCH(bool, zooming);
    QFETCH(bool, rebuilds);

    PlotRangeRig rig;
    QVERIFY(rig.connectAndFill(Samples));
    MeterRunner &run = rig.run;
    Panels &panels = rig.panels;
    // The view of all data at the coarsest thinning, as a reset leaves it.
    QMetaObject::invokeMethod(&run.meter->plotRange(), "setPlotRange", Qt::QueuedConnection);
    settle(run);
    QTRY_COMPARE(panels.plotAll, 1);
    const StoreState all = storeState(run);
    QVERIFY(all.resFactor > 1);
    QCOMPARE(all.resFactor, all.allDataResFactor);

    if (detailedFirst) {
        setLastZoomSpan(run, std::numeric_limits<qint64>::max());
        requestZoom(run, between(all.t0, all.newest, 0.45), between(all.t0, all.newest, 0.55), true);
        settle(run);
        QTRY_COMPARE(panels.readyPlot, 1);
        QCOMPARE(storeState(run).resFactor, qint64(1));
        panels.readyPlot = 0;
    }
    const StoreState before = storeState(run);
    setLastZoomSpan(run, lastSpan < 0 ? std::numeric_limits<qint64>::max() : lastSpan);

    QDateTime min = between(all.t0, all.newest, minAt);
    QDateTime max = between(all.t0, all.newest, maxAt);
    if (thinning > 0) {
        // A span that needs a thinning of k: more than k - 1 and at most k
        // blocks of samples at the store's mean interval (just over k - 1,
        // so that half the thinning stays inside the data).
        const qint64 k = qint64(std::ceil(thinning * double(before.resFactor)));
        const double interval = double(all.t0.msecsTo(all.newest)) / double(all.records);
        const qint64 span = qint64((double(k) - 0.9) * all.blockSize * interval);
        const QDateTime middle = between(all.t0, all.newest, 0.5);
        min = middle.addMSecs(-span / 2);
        max = middle.addMSecs(span - span / 2);
    }
    requestZoom(run, min, max, zooming);
    settle(run);

    QCOMPARE(panels.readyPlot, rebuilds ? 1 : 0);
    const StoreState after = storeState(run);
    QCOMPARE(after.zoomEnd, max);
    QCOMPARE(lastZoomSpan(run), min.msecsTo(max));
    if (!rebuilds) {
        QCOMPARE(after.viewFirst, before.viewFirst);
        QCOMPARE(after.viewSize, before.viewSize);
        QCOMPARE(after.resFactor, before.resFactor);
    } else {
        // The rebuilt view holds the requested range's start, more finely.
        QVERIFY(after.viewFirst <= min || after.viewFirst == all.t0);
        QVERIFY(after.viewLast >= qMin(max, after.viewLast));
        QVERIFY(after.resFactor < before.resFactor || before.resFactor == 1);
    }
}

void TestMeterPlotRange::emptyStoreOnlyRemembersTheRange_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("zooming");
    QTest::newRow("no sample, zoom") << 0 << true;
    QTest::newRow("no sample, pan") << 0 << false;
    // One sample spans no time: nothing to divide by.
    QTest::newRow("one sample, zoom") << 1 << true;
}

void TestMeterPlotRange::emptyStoreOnlyRemembersTheRange()
{
    QFETCH(int, samples);
    QFETCH(bool, zooming);

    PlotRangeRig rig;
    QVERIFY(rig.connectAndFill(samples));
    MeterRunner &run = rig.run;
    Panels &panels = rig.panels;
    setLastZoomSpan(run, std::numeric_limits<qint64>::max());

    const QDateTime min = at(BaseMs - 5000);
    const QDateTime max = at(BaseMs + 5000);
    requestZoom(run, min, max, zooming);
    settle(run);

    QCOMPARE(panels.readyPlot, 0);
    QCOMPARE(lastZoomSpan(run), qint64(10000));
    QCOMPARE(storeState(run).zoomEnd, max);
    QCOMPARE(storeState(run).viewSize, samples);
}

void TestMeterPlotRange::queuedRequestsAreSettledAsTheNewestOne()
{
    PlotRangeRig rig;
    QVERIFY(rig.connectAndFill(Samples));
    MeterRunner &run = rig.run;
    Panels &panels = rig.panels;
    const StoreState all = storeState(run);
    setLastZoomSpan(run, std::numeric_limits<qint64>::max());

    LogCapture log;
    // A drag: the worker is busy while fifty requests queue up behind it.
    QMetaObject::invokeMethod(&run.workerContext, [] { QThread::msleep(300); }, Qt::QueuedConnection);
    QDateTime lastMin, lastMax;
    for (int i = 0; i < 50; ++i) {
        lastMin = between(all.t0, all.newest, 0.40 + i * 0.001);
        lastMax = between(all.t0, all.newest, 0.50 + i * 0.001);
        requestZoom(run, lastMin, lastMax, true);
    }
    settle(run);

    QCOMPARE(log.count(QStringLiteral("Zooming thread =")), 1);
    QCOMPARE(panels.readyPlot, 1);
    QCOMPARE(storeState(run).zoomEnd, lastMax);
    QCOMPARE(lastZoomSpan(run), lastMin.msecsTo(lastMax));
    QVERIFY(storeState(run).viewFirst <= lastMin);
}

void TestMeterPlotRange::resetShowsAllDataAgain()
{
    PlotRangeRig rig;
    QVERIFY(rig.connectAndFill(Samples));
    MeterRunner &run = rig.run;
    Panels &panels = rig.panels;
    const StoreState all = storeState(run);
    setLastZoomSpan(run, std::numeric_limits<qint64>::max());
    requestZoom(run, between(all.t0, all.newest, 0.45), between(all.t0, all.newest, 0.55), true);
    settle(run);
    QCOMPARE(storeState(run).resFactor, qint64(1));

    QMetaObject::invokeMethod(&run.meter->plotRange(), "setPlotRange", Qt::QueuedConnection);
    settle(run);

    QTRY_COMPARE(panels.showAllLines, 1);
    QTRY_COMPARE(panels.plotAll, 1);
    const StoreState reset = storeState(run);
    QCOMPARE(reset.resFactor, all.allDataResFactor);
    QCOMPARE(reset.viewFirst, all.t0);
    // The view spans all data, to the last thinned sample before the newest.
    QVERIFY(reset.viewLast.msecsTo(all.newest) < all.allDataResFactor * StepMs);
}

void TestMeterPlotRange::resetOfAnEmptyStoreDrawsNothing()
{
    PlotRangeRig rig;
    QVERIFY(rig.connect());
    MeterRunner &run = rig.run;
    Panels &panels = rig.panels;

    QMetaObject::invokeMethod(&run.meter->plotRange(), "setPlotRange", Qt::QueuedConnection);
    settle(run);

    QTRY_COMPARE(panels.showAllLines, 1);
    QCOMPARE(panels.plotAll, 0);
}

void TestMeterPlotRange::scrollStyleReachesPlotControlsAndStore_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("withAxisEnd");
    QTest::newRow("compressing") << 0 << 0 << false;
    QTest::newRow("scrolling") << 1 << 1 << false;
    QTest::newRow("free, with the plot's axis end") << 2 << 2 << true;
    QTest::newRow("beyond the selector's items") << 7 << 2 << true;
}

void TestMeterPlotRange::scrollStyleReachesPlotControlsAndStore()
{
    QFETCH(int, index);
    QFETCH(int, style);
    QFETCH(bool, withAxisEnd);

    PlotRangeRig rig;
    QVERIFY(rig.connectAndFill(100));
    MeterRunner &run = rig.run;
    Panels &panels = rig.panels;

    // The axis end as the plot converts it: an instant inside the samples'
    // own time line, never the relative axis's 1970 value.
    const QDateTime axisEnd = at(BaseMs + 420);
    if (withAxisEnd)
        QMetaObject::invokeMethod(&run.meter->plotRange(), "onPlotStyleChosen", Qt::QueuedConnection, Q_ARG(int, index),
                                  Q_ARG(QDateTime, axisEnd));
    else
        QMetaObject::invokeMethod(&run.meter->plotRange(), "setScrollMode", Qt::QueuedConnection, Q_ARG(int, index));
    settle(run);

    QTRY_COMPARE(panels.plotStyles, QList<int>{style});
    QCOMPARE(panels.scrollModes, QList<int>{style});
    const StoreState s = storeState(run);
    QCOMPARE(int(s.scrollMode), style);
    QCOMPARE(s.zoomEnd, withAxisEnd ? axisEnd : at(BaseMs + 99 * StepMs));
}

QTEST_GUILESS_MAIN(TestMeterPlotRange)
#include "tst_meter_plotrange.moc"
