// What a stream at 0.1 s costs the program while a user watches it: the
// meter manager on its worker thread with the program's panel factory, the
// real panels shown in this (the GUI) thread, against an emulated four-
// channel gaussmeter with peak hold that sends a record every 100 ms at
// 115200 baud. After the stream has settled, a window of
// seconds is measured; reported per thread of the program (the GUI thread
// and the worker; the emulator's own threads are not counted):
//  - gui wakeups/s, worker wakeups/s: the times the thread went to sleep and
//    was woken again (voluntary context switches);
//  - gui CPU %, worker CPU %: of one core;
//  - gui CPU us/sample, program CPU %: the GUI thread's CPU per sample
//    stored, and both threads together;
//  - samples/s: samples that reached the store's view.
// The program's default logging rules apply.

#include "app/metatypes.h"
#include "control/meter.h"
#include "control/metermanager.h"
#include "data/meterdatabuffer.h"
#include "data/samplestore.h"
#include "meteremulator.h"
#include "panels/controlwidget.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"

#include "benchmain.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace {

struct ThreadUse
{
    double cpuS = 0.0;
    double wakeups = 0.0;
};

// The calling thread's CPU time and how often it slept; zeros where the
// system does not tell.
ThreadUse threadUse()
{
    ThreadUse use;
#if defined(__linux__)
    rusage r{};
    if (getrusage(RUSAGE_THREAD, &r) == 0) {
        use.cpuS = double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        use.wakeups = double(r.ru_nvcsw);
    }
#endif
    return use;
}

// Set-up only: the poll's own timer wakes this thread.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.start(20);
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The program's set-up of one meter and its panels, as the main window has
// them.
class StreamRun
{
public:
    StreamRun()
    {
        registerMetaTypes();
        EmulatorConfig config;
        config.profile = QStringLiteral("flash-gauss");
        emulator = std::make_unique<MeterEmulator>(config);
        if (!emulator->start())
            return;
        worker.setObjectName(QStringLiteral("meter worker"));
        manager = new MeterManager(QThread::currentThread(), nullptr, &worker, 0, &factory);
        manager->moveToThread(&worker);
        worker.start();
        const auto q = Qt::QueuedConnection;
        QObject::connect(manager, &MeterManager::onSetStatus, &receiver, [this](QString s) { lastStatus = s; }, q);
        QObject::connect(manager, &MeterManager::newMeterCreated, &receiver,
                         [this](NewMeterInfo info) { panels = info.gui; }, q);
        manager->init();
        const QByteArray text = "ORVEL," + emulator->portPath().toUtf8();
        QMetaObject::invokeMethod(manager, [this, text] { manager->onDeviceDetected(0, text); }, q);
        ready = waitFor([this] { return panels && lastStatus == QLatin1String("Ready"); }, 30000);
        if (!ready)
            return;
        panels->show_meter_tree_view();
        panels->show_data_table();
        panels->show_data_plot();
        panels->meterTreeView()->move(0, 0);
        panels->dataTable()->move(420, 0);
        panels->plotDock()->move(420, 300);
        panels->plotDock()->resize(900, 600);
        QMetaObject::invokeMethod(manager, [this] {
            store = manager->connectedMeterList().first()->dataBuffer()->sharedStore();
        }, Qt::BlockingQueuedConnection);
    }

    ~StreamRun()
    {
        if (manager) {
            MeterManager::flushBeforeQuit(manager, 20000);
            worker.quit();
            worker.wait();
            delete manager;
        }
        QPointer<MeterGui> guard = panels;
        waitFor([&] { return guard.isNull(); }, 5000);
    }

    int viewSize() const
    {
        SampleStore::Locked lock = store->lock();
        return lock.times().size();
    }

    ThreadUse workerUse()
    {
        ThreadUse use;
        QMetaObject::invokeMethod(manager, [&use] { use = threadUse(); }, Qt::BlockingQueuedConnection);
        return use;
    }

    QToolButton *button(const char *name) const
    {
        return panels->meterTreeView()->controlWidget()->findChild<QToolButton *>(QLatin1String(name));
    }

    std::unique_ptr<MeterEmulator> emulator;
    MeterPanelFactory factory;
    QThread worker;
    MeterManager *manager = nullptr;
    QObject receiver;
    QString lastStatus;
    QPointer<MeterGui> panels;
    QSharedPointer<SampleStore> store;
    bool ready = false;
};

// Argument: the seconds measured.
void BM_StreamingGui(benchmark::State &state)
{
    StreamRun run;
    if (!run.ready) {
        state.SkipWithError("the emulated meter did not connect");
        return;
    }
    run.button("meterPlay")->click();
    // Settled: the stream runs and the first samples are drawn.
    if (!waitFor([&] { return run.viewSize() >= 10; }, 30000)) {
        state.SkipWithError("the stream did not start");
        return;
    }
    const int seconds = int(state.range(0));
    double guiCpu = 0, guiWakeups = 0, workerCpu = 0, workerWakeups = 0, samples = 0, wallS = 0;
    for (auto _ : state) {
        const int viewBefore = run.viewSize();
        const ThreadUse workerBefore = run.workerUse();
        const ThreadUse guiBefore = threadUse();
        QElapsedTimer clock;
        clock.start();
        // The program's own event loop, as it runs between the user's
        // actions.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const ThreadUse guiAfter = threadUse();
        wallS += double(clock.nsecsElapsed()) / 1e9;
        const ThreadUse workerAfter = run.workerUse();
        guiCpu += guiAfter.cpuS - guiBefore.cpuS;
        guiWakeups += guiAfter.wakeups - guiBefore.wakeups;
        workerCpu += workerAfter.cpuS - workerBefore.cpuS;
        // The blocking call that reads the worker's figures wakes it once.
        workerWakeups += workerAfter.wakeups - workerBefore.wakeups - 1;
        samples += run.viewSize() - viewBefore;
    }
    run.button("stopButton")->click();
    waitFor([&] { return !run.emulator->isStreaming(); }, 10000);
    state.counters["samples/s"] = samples / wallS;
    state.counters["gui wakeups/s"] = guiWakeups / wallS;
    state.counters["gui CPU %"] = 100.0 * guiCpu / wallS;
    state.counters["gui CPU us/sample"] = samples > 0 ? 1e6 * guiCpu / samples : 0.0;
    state.counters["worker wakeups/s"] = workerWakeups / wallS;
    state.counters["worker CPU %"] = 100.0 * workerCpu / wallS;
    state.counters["program CPU %"] = 100.0 * (guiCpu + workerCpu) / wallS;
}
BENCHMARK(BM_StreamingGui)->ArgName("seconds")->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
