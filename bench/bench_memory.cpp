// Memory over a long stream: 1,000,000 six-channel samples through the
// real sample path (the record's value groups decoded into the store, the
// controller's texts and signals) and the meter's real panels (plot,
// tables, numeric displays), with the resident set size reported every
// 100,000 samples. Each sample's texts go into the tables and displays (a
// real fast stream shows only a few a second), so that the tables reach
// their bound of DataTable::MaxLines lines within the run; the plot redraws
// at its refresh ticks. Everything runs in this thread, taking turns, so
// the figures do not depend on how two threads happen to interleave.
//
// Counters: "RSS MB @k" (k hundred thousand samples), "growth after bound
// KiB" (the largest minus the smallest figure from the tables' bound on).

#include "benchmain.h"
#include "streamingmeter.h"

#include "app/metatypes.h"
#include "comm/legacyprotocol.h"
#include "control/meter.h"
#include "control/samplehandler.h"
#include "data/meterdatabuffer.h"
#include "data/samplestore.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>

#include <unistd.h>

namespace {

using StreamingMeter::Channels;
constexpr int Samples = 1000000;
constexpr int ReportEvery = 100000;

// Resident set size in bytes; -1 where /proc does not tell.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

void BM_StreamMemory_RealPanels(benchmark::State &state)
{
    registerMetaTypes();
    Meter meter(CommProtocol::Serial, QStringLiteral("bench-no-port"));
    StreamingMeter::prepare(meter, 0.05f);
    meter.samples().initPeakList(Channels);
    if (meter.currentOperation() != MeterOperation::STREAMING) {
        state.SkipWithError("the meter is not streaming");
        return;
    }
    MeterPanelFactory factory;
    MeterGui *gui = factory.createPanels();
    QSharedPointer<SampleStore> store = meter.dataBuffer()->sharedStore();
    gui->init(store);
    factory.wirePanels(&meter, gui);
    gui->on_sett_rcvd(*meter.meterProperties(), *meter.meterSettings());
    gui->show_meter_tree_view();
    gui->show_data_table();
    gui->show_data_plot();
    gui->plotDock()->resize(900, 600);
    QCoreApplication::processEvents();

    QList<float> offsets;
    for (int c = 0; c <= Channels; ++c)
        offsets << 0.0f;
    QByteArray record(6 * (Channels + 1), '\0');
    QList<qint64> rss;
    for (auto _ : state) {
        for (qint64 i = 0; i < Samples; ++i) {
            StreamingMeter::putSample(&record, i);
            LegacyProtocol::parseSamples(record, meter.dataBuffer(), quint8(Channels + 1), offsets, false);
            meter.samples().onDataRcvd();
            QList<QString> texts;
            QList<QString> peaks;
            {
                SampleStore::Locked lock = store->lock();
                texts = store->takeNewestTexts();
                peaks.swap(lock.peaks());
            }
            gui->on_string_data_received(texts, peaks);
            if (i % 64 == 0)
                QCoreApplication::processEvents();
            if ((i + 1) % ReportEvery == 0)
                rss << residentBytes();
        }
    }
    meter.setOperation(MeterOperation::NONE);
    for (int k = 0; k < rss.size(); ++k)
        state.counters[QStringLiteral("RSS MB @%1").arg(k + 1, 2, 10, QLatin1Char('0')).toStdString()] =
            double(rss.at(k)) / (1024.0 * 1024.0);
    // The data table holds its bound from the bound's sample on.
    const int bound = DataTable::MaxLines / ReportEvery - 1;
    if (bound >= 0 && bound < rss.size()) {
        const auto range = std::minmax_element(rss.begin() + bound, rss.end());
        state.counters["growth after bound KiB"] = double(*range.second - *range.first) / 1024.0;
    }
    delete gui;
}

} // namespace

BENCHMARK(BM_StreamMemory_RealPanels)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
