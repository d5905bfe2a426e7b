// Cost of the whole path of one six-channel sample in the worker thread:
// the record's value groups decoded into the sample store (block writes to
// the buffer file included), the controller's handling of the newest
// sample and its peaks, and its signals to panels in another thread that
// take (and so make) the texts under the store's mutex every 16 ms, as the
// panels do. Reported per sample,
// with the operator-new allocations a sample costs and how much the heap
// grew from the 65536th sample to the last: it may not grow with the length
// of the stream (the store's blocks and view are allocated up front; the
// buffer file takes the rest).

#include "app/metatypes.h"
#include "comm/eventtimer.h"
#include "comm/legacyprotocol.h"
#include "control/meter.h"
#include "control/samplehandler.h"
#include "data/meterdatabuffer.h"

#include "benchmain.h"
#include "streamingmeter.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <limits>
#include <cstdlib>
#include <new>

namespace {

std::atomic<qint64> g_allocations{0};
std::atomic<qint64> g_liveBytes{0};

} // namespace

// Counting allocator: every allocation of the process, with its size kept in
// front of the block so that the bytes held can be told.
void *operator new(std::size_t size)
{
    void *p = std::malloc(size + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(p) = size;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_liveBytes.fetch_add(qint64(size), std::memory_order_relaxed);
    return static_cast<char *>(p) + 16;
}

void operator delete(void *p) noexcept
{
    if (!p)
        return;
    void *block = static_cast<char *>(p) - 16;
    g_liveBytes.fetch_sub(qint64(*static_cast<std::size_t *>(block)), std::memory_order_relaxed);
    std::free(block);
}

void operator delete(void *p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

using StreamingMeter::Channels;

// Bytes the C heap holds (Qt's strings and lists allocate there, not through
// operator new); -1 where the C library does not tell.
qint64 heapInUse()
{
#if defined(__GLIBC__)
    return qint64(mallinfo2().uordblks);
#else
    return -1;
#endif
}

void BM_SamplePath(benchmark::State &state)
{
    Meter meter(CommProtocol::Serial, QStringLiteral("bench-no-port"));
    StreamingMeter::prepare(meter, 0.1f);
    if (meter.currentOperation() != MeterOperation::STREAMING) {
        state.SkipWithError("the meter is not streaming");
        return;
    }
    MeterDataBuffer *store = meter.dataBuffer();
    QSharedPointer<SampleStore> shared = store->sharedStore();

    // The panels: another thread whose refresh loop takes the texts under
    // the mutex every 16 ms, and which receives every signal queued.
    QThread gui;
    QObject panels;
    QTimer refresh;
    refresh.setInterval(16);
    panels.moveToThread(&gui);
    refresh.moveToThread(&gui);
    std::atomic<qint64> taken{0};
    std::atomic<qint64> signalled{0};
    // As the panels' refresh tick: the newest sample's texts are made as
    // they are taken, and the next sample may wake the panels again.
    QObject::connect(&refresh, &QTimer::timeout, &panels, [&] {
        SampleStore::Locked lock = shared->lock();
        QList<QString> line = lock.takeNewestTexts();
        QList<QString> peaks;
        peaks.swap(lock.peaks());
        lock.setWakePending(false);
        benchmark::DoNotOptimize(line);
        benchmark::DoNotOptimize(peaks);
        taken.fetch_add(1, std::memory_order_relaxed);
    });
    QObject::connect(&gui, &QThread::started, &refresh, qOverload<>(&QTimer::start));
    gui.start();
    const bool withPanels = state.range(0) != 0;
    if (withPanels) {
        // Panels that take what is new at their tick: one wake-up per tick.
        SampleStore::Locked lock = shared->lock();
        lock.setPanelsTakeByTick(true);
    }
    if (withPanels) {
    QObject::connect(&meter, &Meter::data_rdy, &panels, [&] {
        signalled.fetch_add(1, std::memory_order_relaxed);
    }, Qt::QueuedConnection);
    QObject::connect(&meter, &Meter::newPeakRCVD, &panels, [](QList<QString> line) {
        benchmark::DoNotOptimize(line);
    }, Qt::QueuedConnection);
    QObject::connect(&meter, &Meter::setStatus, &panels, [](QString text) {
        benchmark::DoNotOptimize(text);
    }, Qt::QueuedConnection);
    }

    QList<float> offsets;
    for (int c = 0; c <= Channels; ++c)
        offsets << 0.0f;
    QByteArray record(6 * (Channels + 1), '\0');
    qint64 i = 0;
    qint64 allocationsAtStart = 0;
    qint64 bytesAtStart = 0;
    qint64 heapAtStart = 0;
    for (auto _ : state) {
        StreamingMeter::putSample(&record, i);
        LegacyProtocol::parseSamples(record, store, quint8(Channels + 1), offsets, false);
        meter.samples().onDataRcvd();
        ++i;
        // At most one wake-up is pending at a time: nothing piles up.
        if (i % 64 == 0) {
            state.PauseTiming();
            if (i == 65536) {
                allocationsAtStart = g_allocations.load();
                bytesAtStart = g_liveBytes.load();
                heapAtStart = heapInUse();
            }
            state.ResumeTiming();
        }
    }
    const qint64 samples = i;
    if (samples > 65536) {
        state.counters["new/sample"] = double(g_allocations.load() - allocationsAtStart) / double(samples - 65536);
        state.counters["new KiB growth"] = double(g_liveBytes.load() - bytesAtStart) / 1024.0;
        if (heapAtStart >= 0)
            state.counters["heap KiB growth"] = double(heapInUse() - heapAtStart) / 1024.0;
    }
    state.SetItemsProcessed(samples);
    meter.setOperation(MeterOperation::NONE);
    state.counters["refreshes"] = double(taken.load());
    state.counters["wake-ups"] = double(signalled.load());
    QMetaObject::invokeMethod(&refresh, &QTimer::stop, Qt::BlockingQueuedConnection);
    gui.quit();
    gui.wait();
}
// Argument: 0 without panels (nobody receives the signals), 1 with panels
// that take the texts at a 16 ms tick, as the meter's panels do.
BENCHMARK(BM_SamplePath)->ArgName("panels")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond)->MinTime(3.0);

// The queued signal alone: one data_rdy to a receiver in another thread.
// Posted back to back, the receiver is seldom asleep when the next one comes,
// so this is the post without most of the wake-up; the difference between
// the two sample-path figures is mostly that wake-up, which every sample at
// the link's pace pays.
void BM_QueuedDataReady(benchmark::State &state)
{
    Meter meter(CommProtocol::Serial, QStringLiteral("bench-no-port"));
    QThread gui;
    QObject panels;
    panels.moveToThread(&gui);
    gui.start();
    std::atomic<qint64> signalled{0};
    QObject::connect(&meter, &Meter::data_rdy, &panels, [&] { signalled.fetch_add(1); }, Qt::QueuedConnection);
    qint64 i = 0;
    for (auto _ : state) {
        emit meter.data_rdy();
        ++i;
        if (i % 64 == 0) {
            state.PauseTiming();
            while (signalled.load() < i - 256)
                QThread::yieldCurrentThread();
            state.ResumeTiming();
        }
    }
    gui.quit();
    gui.wait();
}
BENCHMARK(BM_QueuedDataReady)->Unit(benchmark::kNanosecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    registerMetaTypes();
    return runBenchmarks(argc, argv);
}
