// The plot's refresh frame and the data table's line append, offscreen.
//
// A frame is what the panels do every 16 ms in a fast stream: one new sample
// reaches the store (under its mutex, as the worker appends it), the plot
// copies what is new and redraws into 1000 x 500 pixels. A worker thread
// appends alongside and reports the longest it waited for the mutex, which is
// how long the plot held it.
//
// A tick is the same seen from the meter's panels (MeterGui, its 16 ms
// refresh on a fast stream, with the plot dock shown): with nothing new it
// should draw nothing at all.

#include "benchmain.h"

#include "model/properties.h"
#include "model/settings.h"
#include "data/samplestore.h"
#include "panels/curve.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metergui.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <qwt_plot_canvas.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace {

constexpr int Channels = 6;
constexpr qint64 StartMs = 1700000000000LL;
constexpr qint64 StepMs = 10;

void appendSample(SampleStore::Locked &lock, qint64 index)
{
    lock.times().append(QDateTime::fromMSecsSinceEpoch(StartMs + index * StepMs, Qt::UTC));
    for (int c = 0; c < Channels; ++c)
        lock.values(c).append(float(std::sin(double(index) / (300.0 + 50 * c)) * 100.0 + (index % 17)));
}

Settings sixChannels()
{
    Settings settings;
    settings.adcSetting.numChan = Channels;
    settings.adcSetting.channelNames = QStringList{QStringLiteral("Time (s)")};
    for (int c = 0; c < Channels; ++c)
        settings.adcSetting.channelNames << QStringLiteral("B%1 (gauss)").arg(c);
    return settings;
}

struct PlotSetup
{
    PlotSetup(int samples, int style)
        : store(QSharedPointer<SampleStore>::create())
    {
        {
            SampleStore::Locked lock = store->lock();
            lock.times().reserve(samples + 200000);
            for (int c = 0; c < Channels; ++c)
                lock.values(c).reserve(samples + 200000);
            for (qint64 i = 0; i < samples; ++i)
                appendSample(lock, i);
        }
        next = samples;
        plot.reset(new DataPlot(store));
        plot->init(Properties(), sixChannels());
        plot->setT0(QDateTime::fromMSecsSinceEpoch(StartMs, Qt::UTC));
        plot->setScrollMode(uchar(style));
        plot->resize(1000, 500);
        plot->show();
        const double last = double((samples - 1) * StepMs);
        if (style == 1) // a minute's window ending at the newest sample
            plot->setAxisScale(QwtPlot::xBottom, last - 60000.0, last);
        else if (style == 2) // everything in view: the most to reduce
            plot->setAxisScale(QwtPlot::xBottom, 0.0, last + 1000.0);
        plot->setAxisScale(QwtPlot::yLeft, -150, 150);
        plot->onReadyPlot();
        plot->repaint();
        QCoreApplication::processEvents();
    }

    QSharedPointer<SampleStore> store;
    std::unique_ptr<DataPlot> plot;
    qint64 next = 0;
};

// The worker's side: takes the mutex every 2 ms, as for a sample, and times
// each wait for it when the plot holds it.
class Appender
{
public:
    explicit Appender(PlotSetup &setup)
        : m_thread([this, &setup] {
              while (!m_stop.load()) {
                  QMutex &mutex = *setup.store->mutex();
                  if (!mutex.tryLock()) {
                      QElapsedTimer waited;
                      waited.start();
                      mutex.lock();
                      const qint64 ns = waited.nsecsElapsed();
                      if (ns > m_maxWaitNs.load())
                          m_maxWaitNs.store(ns);
                  }
                  mutex.unlock();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~Appender()
    {
        m_stop.store(true);
        m_thread.join();
    }
    double maxWaitUs() const { return double(m_maxWaitNs.load()) / 1000.0; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_maxWaitNs{0};
    std::thread m_thread;
};

void refreshFrame(benchmark::State &state)
{
    const int samples = int(state.range(0));
    const int style = int(state.range(1));
    PlotSetup setup(samples, style);
    double maxWaitUs = 0;
    {
        Appender worker(setup);
        for (auto _ : state) {
            {
                SampleStore::Locked lock = setup.store->lock();
                appendSample(lock, setup.next++);
            }
            setup.plot->onReadyPlot();
            // Paints what the replot marked: the canvas and the axes that moved.
            QCoreApplication::processEvents();
        }
        maxWaitUs = worker.maxWaitUs();
    }
    state.counters["max_lock_wait_us"] = maxWaitUs;
    state.counters["curve0_points"] = double(setup.plot->curve(0)->dataSize());
    state.SetLabel(style == 0 ? "Compressing" : style == 1 ? "Scrolling" : "Free");
}

// The frame after the store rebuilt its view (a zoom): the plot copies all
// of it again, outside the mutex.
void rebuildFrame(benchmark::State &state)
{
    const int samples = int(state.range(0));
    PlotSetup setup(samples, 2);
    double maxWaitUs = 0;
    {
        Appender worker(setup);
        for (auto _ : state) {
            {
                SampleStore::Locked lock = setup.store->lock();
                lock.viewReplaced();
            }
            setup.plot->onReadyPlot();
            QCoreApplication::processEvents();
        }
        maxWaitUs = worker.maxWaitUs();
    }
    state.counters["max_lock_wait_us"] = maxWaitUs;
}

Settings fourChannelFastStream()
{
    Settings s;
    s.streamPeriod = 0.05f;
    s.currFreq = 1;
    s.adcSetting.setTableHeaders(QStringLiteral("Time (s),Bx (gauss),By (gauss),Bz (gauss),Bt (gauss)"));
    s.adcSetting.overRange.intPos.append(8);
    s.adcSetting.overRange.decPos.append(3);
    for (int c = 0; c < 4; ++c) {
        s.adcSetting.fieldTypes << QStringLiteral("DC");
        s.adcSetting.overRange.intPos.append(4);
        s.adcSetting.overRange.decPos.append(3);
    }
    return s;
}

struct PanelSetup
{
    explicit PanelSetup(int samples)
        : store(QSharedPointer<SampleStore>::create())
    {
        gui.init(store);
        Properties properties;
        properties.avblFreqs = {1, 2, 5, 10};
        properties.baseFreq = 0.05f;
        gui.on_sett_rcvd(properties, fourChannelFastStream());
        gui.dataPlot()->setT0(QDateTime::fromMSecsSinceEpoch(StartMs, Qt::UTC));
        gui.show_data_plot();
        gui.plotDock()->resize(1000, 600);
        {
            SampleStore::Locked lock = store->lock();
            lock.times().reserve(samples + 200000);
            for (int c = 0; c < 4; ++c)
                lock.values(c).reserve(samples + 200000);
            for (qint64 i = 0; i < samples; ++i)
                append(i);
        }
        next = samples;
        gui.refreshdisp();
        QCoreApplication::processEvents();
    }

    void append(qint64 index)
    {
        SampleStore::Locked lock = store->lock();
        lock.times().append(QDateTime::fromMSecsSinceEpoch(StartMs + index * StepMs, Qt::UTC));
        QList<QString> texts{QString::number(double(index) * StepMs / 1000.0, 'f', 3)};
        for (int c = 0; c < 4; ++c) {
            const float v = float(std::sin(double(index) / (300.0 + 50 * c)) * 100.0 + (index % 17));
            lock.values(c).append(v);
            texts << QString::number(v, 'f', 3);
        }
        lock.texts() = texts;
    }

    QSharedPointer<SampleStore> store;
    MeterGui gui;
    qint64 next = 0;
};

// A tick that finds nothing new: the store unchanged, no view change.
void idleTick(benchmark::State &state)
{
    PanelSetup setup(int(state.range(0)));
    for (auto _ : state) {
        setup.gui.refreshdisp();
        QCoreApplication::processEvents();
    }
}

// A tick after one new sample, painting included.
void sampleTick(benchmark::State &state)
{
    PanelSetup setup(int(state.range(0)));
    for (auto _ : state) {
        setup.append(setup.next++);
        setup.gui.refreshdisp();
        QCoreApplication::processEvents();
    }
}

void addLine(benchmark::State &state)
{
    DataTable table;
    table.resize(500, 1060);
    table.show();
    const QString line = QStringLiteral("      0:00:01.250,     -0.123,      0.456,      7.890");
    for (int i = 0; i < int(state.range(0)); ++i)
        table.addLine(line);
    QCoreApplication::processEvents();
    for (auto _ : state)
        table.addLine(line);
    QCoreApplication::processEvents();
}

} // namespace

BENCHMARK(refreshFrame)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(rebuildFrame)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(idleTick)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sampleTick)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(addLine)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return runBenchmarks<QApplication>(argc, argv);
}
