// The program's own cost of a download run of 20 flash data sets of 1,000
// records, against an emulated meter that sends as fast as its pty takes.
//
// On a real link a run takes the transfer time of its bytes at 115200 baud
// plus the fixed sleeps of the requests (300 ms a set). Against the unpaced
// emulator the transfer time is almost gone, so what a run takes beyond its
// sleeps is the program's own work (with the pty's and the emulator's, which
// makes the figure an upper bound). Reported per run:
//  - wall_ms: the run, from the manager's request to "Download Finished";
//  - own_ms: wall_ms less the fixed sleeps;
//  - link_ms: what the bytes of the run take at 115200 baud;
//  - overhead_pct: own_ms as a share of link_ms plus the sleeps.
// Two runs: every set fetched whole (no copies yet), and every set compared
// with its copy (the first 10 records only).

#include "app/metatypes.h"
#include "comm/serialinterface.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/meter.h"
#include "data/meterdatabuffer.h"
#include "meteremulator.h"
#include "metercommands.h"

#include "benchmain.h"

#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int Sets = 20;
constexpr int Records = 1000;
// The sleeps of one flash transfer request (three of 100 ms).
constexpr double SleepPerSetMs = 300.0;

class Rig
{
public:
    Rig()
    {
        registerMetaTypes();
        EmulatorConfig config;
        config.profile = QStringLiteral("flash-gauss");
        config.announce = false;
        config.paced = false;
        QList<FlashDataSet> sets;
        for (int i = 0; i < Sets; ++i)
            sets.append({i + 1, 0, 1, 1 + i * 120, Records, 1, quint32(100 + i)});
        config.flashSets = sets;
        emulator = std::make_unique<MeterEmulator>(config);
        if (!emulator->start())
            return;
        worker.start();
        context.moveToThread(&worker);
        const QString port = emulator->portPath();
        onWorker([this, port] { meter = new Meter(CommProtocol::Serial, port); });
        const auto q = Qt::QueuedConnection;
        QObject::connect(meter, &Meter::setStatus, &receiver, [this](QString s) {
            lastStatus = s;
            finished = finished || s == QLatin1String("Download Finished");
        }, q);
        QObject::connect(meter, &Meter::add_data_set, &receiver,
                         [this](QByteArrayList list, LegacyProtocol::headerDataType, quint32 generation) {
                             rows = list.size();
                             directoryGeneration = generation;
                             ++directories;
                         }, q);
        onWorker([this] { meter->onGuiInitComplete(); });
        connected = waitFor([this] { return lastStatus == QLatin1String("Ready"); }, 20000);
    }

    ~Rig()
    {
        if (meter)
            onWorker([this] { delete meter; });
        worker.quit();
        worker.wait();
    }

    void onWorker(std::function<void()> f)
    {
        QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
    }

    // Runs the main thread's events until cond holds; false after ms.
    static bool waitFor(const std::function<bool()> &cond, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!cond()) {
            if (clock.elapsed() > ms)
                return false;
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    bool readDirectory()
    {
        const int before = directories;
        QMetaObject::invokeMethod(&meter->dataSetDirectory(), "onGetDirectory", Qt::QueuedConnection);
        return waitFor([&] { return directories > before; }, 20000) && rows == Sets;
    }

    bool idle()
    {
        MeterOperation op = MeterOperation::NONE;
        onWorker([&] { op = meter->currentOperation(); });
        return op == MeterOperation::NONE;
    }

    // One run; false when it did not finish.
    bool download(double *wallMs, quint64 *bytes)
    {
        QList<qint32> all;
        for (int i = 0; i < rows; ++i)
            all << i;
        finished = false;
        const quint64 sentBefore = emulator->bytesSent();
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(&meter->dataSetRun(), "onReadyDownload", Qt::QueuedConnection,
                                  Q_ARG(QList<qint32>, all),
                                  Q_ARG(quint32, directoryGeneration));
        const bool done = waitFor([&] { return finished; }, 120000);
        *wallMs = double(clock.nsecsElapsed()) / 1.0e6;
        *bytes = emulator->bytesSent() - sentBefore;
        // The clock setting after the run is no part of it.
        waitFor([&] { return idle(); }, 10000);
        return done;
    }

    void removeCopies()
    {
        QString folder;
        onWorker([&] { folder = meter->dataBuffer()->copies().bufferDir().absolutePath(); });
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }

    std::unique_ptr<MeterEmulator> emulator;
    QThread worker;
    QObject context;
    QObject receiver;
    Meter *meter = nullptr;
    QString lastStatus;
    bool finished = false;
    int rows = 0;
    int directories = 0;
    quint32 directoryGeneration = 0;
    bool connected = false;
};

Rig *g_rig = nullptr;

// Made once: connecting the meter is no part of what is measured.
Rig *sharedRig()
{
    if (!g_rig)
        g_rig = new Rig;
    return g_rig;
}

void runDownloads(benchmark::State &state, bool buffered)
{
    Rig *rig = sharedRig();
    if (!rig->connected) {
        state.SkipWithError("the emulated meter did not connect");
        return;
    }
    double wallTotal = 0.0;
    double linkTotal = 0.0;
    for (auto _ : state) {
        if (buffered) {
            // Copies from a run of whole sets, so that this run compares.
            double wall = 0.0;
            quint64 bytes = 0;
            rig->removeCopies();
            if (!rig->readDirectory() || !rig->download(&wall, &bytes)) {
                state.SkipWithError("the preparing run did not finish");
                return;
            }
        } else {
            rig->removeCopies();
        }
        if (!rig->readDirectory()) {
            state.SkipWithError("the directory did not arrive");
            return;
        }
        double wall = 0.0;
        quint64 bytes = 0;
        if (!rig->download(&wall, &bytes)) {
            qWarning() << "run ended at" << rig->lastStatus << "after" << wall << "ms";
            state.SkipWithError("the run did not finish");
            return;
        }
        state.SetIterationTime(wall / 1000.0);
        wallTotal += wall;
        linkTotal += double(bytes) * double(MeterEmulator::kByteNs) / 1.0e6;
    }
    const double runs = double(state.iterations());
    const double wall = wallTotal / runs;
    const double sleeps = Sets * SleepPerSetMs;
    const double link = linkTotal / runs;
    const double own = wall - sleeps;
    state.counters["wall_ms"] = wall;
    state.counters["own_ms"] = own;
    state.counters["link_ms"] = link;
    state.counters["overhead_pct"] = 100.0 * own / (link + sleeps);
}

void BM_DownloadWholeSets(benchmark::State &state)
{
    runDownloads(state, false);
}

void BM_DownloadComparedSets(benchmark::State &state)
{
    runDownloads(state, true);
}

} // namespace

BENCHMARK(BM_DownloadWholeSets)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadComparedSets)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [] {
        delete g_rig;
        g_rig = nullptr;
    });
}
