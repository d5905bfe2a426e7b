// Loading a four-channel data file as the program writes them (comma-
// separated, an elapsed time column), from the load request to the last
// table line and the end of the load, with the meter's real panels shown
// (data table, plot, displays).
//
// Arguments: the rows, and the pause after each line in ms. The loader's own
// pause is 5 ms: a load of a million rows then takes over 80 minutes, so the
// big files are loaded with the pause set to 0; what a line costs beyond
// the pause is then the wall time per line, and the same figure with the
// real pause (the sleep's own slack included) comes from the 10,000-row run.
// Counters: "beyond pause ms/line" (wall time per line less the pause) and
// "loader CPU s" (the worker thread's CPU time for the load: parsing,
// storing, the hand-over to the table; the pause and waits cost none) and
// "gui CPU ms/line" (this, the GUI thread's, CPU time for the load over its
// lines: the table's lines, their repaints, the plot and the rest of the
// panels while the load runs).

#include "benchmain.h"
#include "panelledmeter.h"

#include "model/properties.h"
#include "model/settings.h"
#include "control/fileactions.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <time.h>

namespace {

constexpr int Channels = 4;

// Rows 10 ms apart (a million rows stay within the 24 hours an elapsed
// time can show).
QString writeDataFile(int rows)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/load_%1.csv").arg(rows);
    if (QFile::exists(path))
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)\n");
    QByteArray chunk;
    for (int i = 0; i < rows; ++i) {
        const qint64 ms = qint64(i) * 10;
        chunk += QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();
        for (int c = 0; c < Channels; ++c) {
            chunk += ',';
            chunk += QByteArray::number((i % 2000) / 10.0 - 100.0 + c, 'f', 2).rightJustified(7, ' ');
        }
        chunk += "\r\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return path;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_LoadDataFile_RealPanels(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const int pauseMs = int(state.range(1));
    const QString path = writeDataFile(rows);
    if (path.isEmpty()) {
        state.SkipWithError("the data file could not be written");
        return;
    }
    PanelledMeter run(describeFourChannelMeter);
    run.onWorker([&] { run.meter->dataBuffer()->tuning().setLoadPauseMs(pauseMs); });
    const int shownLines = qMin(rows, DataTable::MaxLines);
    const QString lastTime = QTime::fromMSecsSinceStartOfDay(int(qint64(rows - 1) * 10)).toString(QStringLiteral("h:mm:ss.zzz"));
    double cpu = 0.0;
    double guiCpu = 0.0;
    double wallMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        run.lastStatus.clear();
        run.gui->clear_data();
        QCoreApplication::processEvents();
        std::atomic<bool> done{false};
        std::atomic<double> loaderCpu{0.0};
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const double guiBefore = threadCpuSeconds();
        Meter *meter = run.meter;
        QMetaObject::invokeMethod(meter, [meter, path, &done, &loaderCpu] {
            const double before = threadCpuSeconds();
            meter->files().load_data_file(path);
            loaderCpu = threadCpuSeconds() - before;
            done = true;
        }, Qt::QueuedConnection);
        const bool shown = run.waitFor([&] {
            return done && run.tableLines() >= shownLines
                   && run.box->line(run.box->lineCount() - 1).trimmed().startsWith(lastTime);
        }, 6 * 3600 * 1000);
        wallMs += double(clock.elapsed());
        guiCpu += threadCpuSeconds() - guiBefore;
        if (!shown || run.lastStatus != QLatin1String("Data Set Loaded")) {
            state.SkipWithError("the load did not end with every line shown");
            return;
        }
        cpu += loaderCpu;
    }
    const double iterations = double(state.iterations());
    state.counters["rows"] = rows;
    state.counters["pause ms"] = pauseMs;
    state.counters["beyond pause ms/line"] = (wallMs / iterations - double(rows) * pauseMs) / double(rows);
    state.counters["loader CPU s"] = cpu / iterations;
    state.counters["gui CPU ms/line"] = 1000.0 * guiCpu / iterations / double(rows);
}

} // namespace

BENCHMARK(BM_LoadDataFile_RealPanels)
    ->ArgNames({"rows", "pause"})
    ->Args({10000, 5})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
