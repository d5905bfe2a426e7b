#include "benchmain.h"

#include "model/properties.h"
#include "model/settings.h"
#include "data/samplestore.h"
#include "panels/metergui.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <thread>

// One refresh tick of a meter's panels on a fast stream (50 ms period, six
// channels): the plot redraws from a view of 10^3 to 10^6 samples with one
// new sample, and on a text tick the tables and displays take its texts. A
// thread standing in for the worker locks the store's mutex all the while
// and reports the longest it had to wait: the time the tick held it.

namespace {

constexpr int Channels = 6;
constexpr qint64 T0Ms = 1700000000000LL;

Settings fastSettings()
{
    Settings s;
    s.streamPeriod = 0.05f;
    s.currFreq = 1;
    // Set by hand: the header parser takes five channels at most, the store
    // holds six.
    s.adcSetting.numChan = Channels;
    s.adcSetting.channelNames = QStringList{QStringLiteral("Time (s)")};
    for (int c = 0; c < Channels; ++c) {
        s.adcSetting.channelNames << QStringLiteral("Ch%1 (V)").arg(c + 1);
        s.adcSetting.units << QStringLiteral("V");
    }
    s.adcSetting.overRange.intPos.append(8);
    s.adcSetting.overRange.decPos.append(3);
    for (int c = 0; c < Channels; ++c) {
        s.adcSetting.fieldTypes << QStringLiteral("DC");
        s.adcSetting.overRange.intPos.append(4);
        s.adcSetting.overRange.decPos.append(3);
    }
    return s;
}

Properties properties()
{
    Properties p;
    p.meterName = QStringLiteral("BENCH");
    p.avblFreqs = {1, 2, 5, 10};
    p.baseFreq = 0.05f;
    return p;
}

// What the meter does for each sample, under the mutex.
void addSample(SampleStore &store, qint64 i)
{
    SampleStore::Locked lock = store.lock();
    lock.times().append(QDateTime::fromMSecsSinceEpoch(T0Ms + i * 50, Qt::UTC));
    QList<QString> texts{QString::number(i * 0.05, 'f', 3)};
    for (int c = 0; c < Channels; ++c) {
        const float v = float((i * 7 + c * 13) % 1000) / 10.0f;
        lock.values(c).append(v);
        texts << QString::number(v, 'f', 3);
    }
    lock.texts() = texts;
}

void fill(SampleStore &store, qint64 n)
{
    SampleStore::Locked lock = store.lock();
    lock.times().reserve(int(n) + 100000);
    for (int c = 0; c < Channels; ++c)
        lock.values(c).reserve(int(n) + 100000);
    for (qint64 i = 0; i < n; ++i)
        addSample(store, i);
}

// Locks the mutex again and again, as the worker does for every sample, and
// keeps the longest wait during a measured tick.
class WorkerStandIn
{
public:
    explicit WorkerStandIn(QMutex *mutex) : m_mutex(mutex), m_thread([this] { run(); }) {}
    ~WorkerStandIn()
    {
        m_stop = true;
        m_thread.join();
    }
    // Call only between ticks (the thread writes the waits during them).
    void reset()
    {
        QMutexLocker lock(&m_waitsMutex);
        m_waits.clear();
    }
    // The longest wait and the one that 99 % of the waits stay under: the
    // machine's other load shows in the longest alone.
    double maxWaitMs() const { return quantileMs(1.0); }
    double p99WaitMs() const { return quantileMs(0.99); }
    // Only waits that fall wholly inside a measured tick count.
    std::atomic<bool> ticking{false};

private:
    void run()
    {
        QElapsedTimer clock;
        while (!m_stop) {
            const bool inTick = ticking;
            clock.start();
            m_mutex->lock();
            const qint64 waited = clock.nsecsElapsed();
            m_mutex->unlock();
            if (!inTick || !ticking) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            {
                QMutexLocker lock(&m_waitsMutex);
                m_waits.append(waited);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    double quantileMs(double q) const
    {
        QMutexLocker lock(&m_waitsMutex);
        if (m_waits.isEmpty())
            return 0.0;
        QVector<qint64> sorted = m_waits;
        std::sort(sorted.begin(), sorted.end());
        const int at = qMin(sorted.size() - 1, int(q * (sorted.size() - 1) + 0.5));
        return double(sorted.at(at)) / 1e6;
    }

    QMutex *m_mutex;
    std::atomic<bool> m_stop{false};
    mutable QMutex m_waitsMutex;
    QVector<qint64> m_waits;
    std::thread m_thread;
};

struct Panels
{
    explicit Panels(qint64 viewSize) : store(QSharedPointer<SampleStore>::create())
    {
        gui.init(store);
        gui.on_sett_rcvd(properties(), fastSettings());
        gui.show_data_plot();
        gui.show_data_table();
        gui.show_meter_tree_view();
        fill(*store, viewSize);
        next = viewSize;
        // The first tick copies the whole view into the plot; every later
        // one takes what was appended.
        gui.refreshdisp();
    }

    QSharedPointer<SampleStore> store;
    MeterGui gui;
    qint64 next = 0;
};

// A tick, the worker's waits during it counted.
void measuredTick(Panels &p, WorkerStandIn &worker)
{
    worker.ticking = true;
    p.gui.refreshdisp();
    worker.ticking = false;
}

void reportWaits(benchmark::State &state, const WorkerStandIn &worker)
{
    state.counters["mutex_wait_p99_ms"] = worker.p99WaitMs();
    state.counters["mutex_wait_max_ms"] = worker.maxWaitMs();
}

// A tick of the 16 ms clock with a new sample, text not due: the plot only.
void BM_RefreshTickPlot(benchmark::State &state)
{
    Panels p(state.range(0));
    WorkerStandIn worker(p.store->mutex());
    worker.reset();
    for (auto _ : state) {
        state.PauseTiming();
        addSample(*p.store, p.next++);
        state.ResumeTiming();
        measuredTick(p, worker);
    }
    reportWaits(state, worker);
}
BENCHMARK(BM_RefreshTickPlot)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

// A tick on which the text views are due as well (every 250 ms): plot,
// data table, peak table and six numeric displays. Between two of them the
// plot ticks every 16 ms as it does in the program, unmeasured.
void BM_RefreshTickWithText(benchmark::State &state)
{
    Panels p(state.range(0));
    WorkerStandIn worker(p.store->mutex());
    worker.reset();
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer sinceText;
        sinceText.start();
        while (sinceText.elapsed() < MeterGui::TextIntervalMs - 2 * MeterGui::RefreshIntervalMs) {
            p.gui.refreshdisp();
            QThread::msleep(MeterGui::RefreshIntervalMs);
        }
        while (sinceText.elapsed() <= MeterGui::TextIntervalMs + 5)
            QThread::msleep(1);
        addSample(*p.store, p.next++);
        state.ResumeTiming();
        measuredTick(p, worker);
    }
    reportWaits(state, worker);
}
BENCHMARK(BM_RefreshTickWithText)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
