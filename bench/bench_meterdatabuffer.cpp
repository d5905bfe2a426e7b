// Cost of the sample store's two hot paths:
//  - appendDataPoints for six-channel samples, block writes to the buffer
//    file included (reported per sample);
//  - zoom over a buffer file of ten million six-channel records (about
//    320 MB, made here) to a 4096-sample view, the mutex held throughout.

#include "model/settings.h"
#include "data/meterdatabuffer.h"

#include "benchmain.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int Channels = 6;
constexpr qint64 BaseMs = 1700000000000LL;
constexpr qint64 ZoomRecords = 10000000;
constexpr qint64 StepMs = 10; // 100 samples a second

void prepare(MeterDataBuffer &buffer, int capacity)
{
    buffer.init(Channels, capacity, QStringLiteral("BENCH"));
    Settings settings;
    settings.adcSetting.numChan = Channels;
    buffer.setChannelSettings(nullptr, &settings);
    QList<float> maxima, minima;
    for (int c = 0; c < Channels; ++c) {
        maxima << 1.0e6f;
        minima << -1.0e6f;
    }
    buffer.setOverRanges(maxima, minima);
    // The block counters are process-wide; start this store's series afresh
    // as a stream start does.
    buffer.clearBuffers();
}

QList<double> sampleValues(qint64 i)
{
    QList<double> values;
    values.reserve(Channels);
    for (int c = 0; c < Channels; ++c)
        values << double(i % 1000) + c * 0.25;
    return values;
}

void BM_AppendDataPoints(benchmark::State &state)
{
    const int capacity = int(state.range(0));
    const auto mode = ScrollMode(state.range(1));
    MeterDataBuffer buffer;
    prepare(buffer, capacity);
    buffer.zoomView().setScrollMode(mode);
    buffer.zoomView().setAxisEnd(QDateTime::fromMSecsSinceEpoch(BaseMs + 1000LL * 3600 * 24 * 365, Qt::UTC));
    // The serial link hands over a fresh list per sample; so does this loop.
    qint64 i = 0;
    for (auto _ : state) {
        buffer.appendDataPoints(QDateTime::fromMSecsSinceEpoch(BaseMs + i * StepMs, Qt::UTC), sampleValues(i));
        ++i;
        // A Scrolling view grows without bound; keep it to one series of
        // ordinary length so the figure is the append, not the allocator.
        if (mode == ScrollMode::Scrolling && buffer.sampleStore()->lock().times().size() > 1000000) {
            state.PauseTiming();
            buffer.clearBuffers();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["blocks"] = double(buffer.files().blocksWritten());
}
BENCHMARK(BM_AppendDataPoints)
    ->ArgNames({"block", "style"})
    ->Args({4096, 0})
    ->Args({131072, 0})
    ->Args({4096, 1})
    ->Unit(benchmark::kNanosecond);

// What the caller spends on each sample before the store sees it (a time and
// a fresh list of six values); subtract it from the figures above to get the
// store's own share.
void BM_SampleConstruction(benchmark::State &state)
{
    qint64 i = 0;
    for (auto _ : state) {
        QDateTime time = QDateTime::fromMSecsSinceEpoch(BaseMs + i * StepMs, Qt::UTC);
        QList<double> values = sampleValues(i);
        benchmark::DoNotOptimize(time);
        benchmark::DoNotOptimize(values);
        ++i;
    }
}
BENCHMARK(BM_SampleConstruction)->Unit(benchmark::kNanosecond);

// One store holding ten million six-channel samples, most of them in its
// buffer file; made once for all zoom benchmarks.
std::unique_ptr<MeterDataBuffer> buffer;

MeterDataBuffer *zoomStore()
{
    if (buffer)
        return buffer.get();
    buffer = std::make_unique<MeterDataBuffer>();
    prepare(*buffer, 4096);
    std::fprintf(stderr, "making a buffer file of %lld six-channel records...\n", static_cast<long long>(ZoomRecords));
    for (qint64 i = 0; i < ZoomRecords; ++i) {
        // A pause of an hour in the middle, as a paused stream leaves.
        const qint64 ms = BaseMs + i * StepMs + (i >= ZoomRecords / 2 ? 3600000 : 0);
        buffer->appendDataPoints(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), sampleValues(i));
    }
    std::fprintf(stderr, "buffer file: %lld bytes\n", static_cast<long long>(QFileInfo(buffer->copies().bufferPath()).size()));
    return buffer.get();
}

qint64 timeOf(qint64 i)
{
    return BaseMs + i * StepMs + (i >= ZoomRecords / 2 ? 3600000 : 0);
}

// Arguments: first sample of the range and its length in samples; 0, 0 is a
// reset to all data.
void BM_Zoom(benchmark::State &state)
{
    MeterDataBuffer *buffer = zoomStore();
    const qint64 first = state.range(0);
    const qint64 length = state.range(1);
    const bool all = length == 0;
    const QDateTime min = all ? buffer->series().origin() : QDateTime::fromMSecsSinceEpoch(timeOf(first), Qt::UTC);
    const QDateTime max = all ? buffer->series().blockTimes().last()
                              : QDateTime::fromMSecsSinceEpoch(timeOf(first + length), Qt::UTC);
    for (auto _ : state) {
        if (!buffer->zoom(min, max, !all)) {
            state.SkipWithError("zoom failed");
            break;
        }
        benchmark::DoNotOptimize(buffer->sampleStore()->lock().times().size());
    }
    state.counters["view"] = double(buffer->sampleStore()->lock().times().size());
    state.counters["resFactor"] = double(buffer->zoomView().resFactor());
}
BENCHMARK(BM_Zoom)
    ->ArgNames({"from", "samples"})
    ->Args({0, 0})                    // reset: all ten million samples
    ->Args({2000000, 4096 * 64})      // a range thinned by 64
    ->Args({7000000, 4096})           // full resolution, after the pause
    ->Args({4999000, 4096 * 2})       // across the pause
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [] { buffer.reset(); });
}
