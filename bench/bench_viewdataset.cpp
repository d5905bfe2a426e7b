// Viewing a buffered flash data set of 100,000 four-channel records, from
// the view's request to the last table line:
//  - BM_ViewBufferedSet_ControllerAndStoreOnly: the controller and the
//    store alone, in one thread, with a table that only counts its lines
//    (no panels, no crossing between threads);
//  - BM_ViewBufferedSet_RealPanels: what a user waits for: the controller
//    and store in their worker thread, the meter's real panels (data table,
//    plot, data-set manager) built by the program's panel factory, shown,
//    in this (the GUI) thread, until the data table holds the set's last
//    line. Of that time the binary replay's own pauses (10 ms at each of
//    its 100 progress steps) are given apart, as "pauses ms".

#include "benchmain.h"
#include "panelledmeter.h"

#include "app/metatypes.h"
#include "model/properties.h"
#include "model/settings.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/meter.h"
#include "data/bufferfileheader.h"
#include "data/meterdatabuffer.h"
#include "data/tableformatter.h"
#include "panels/datatable.h"
#include "panels/dataplotwidget.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <functional>

namespace {

constexpr int Records = 100000;
constexpr int Channels = 4;
constexpr int ReplayPauseMs = 10;
// A set of more than 100 records is replayed in 100 progress steps.
constexpr int ReplaySteps = 100;

class CountingTable : public TableFormatter
{
public:
    void setTextBuffer(QString *buffer) override { m_buffer = buffer; }
    void setTimeFieldWidth(quint32) override {}
    void addLineToTable(QList<QString> fields) override
    {
        ++lines;
        if (m_buffer)
            *m_buffer += fields.value(0);
    }
    // Each record's line is its time field, as addLineToTable writes it,
    // without first making the record's fields a list of their own.
    bool addLinesToTable(const TableFields &records, QString *, QStringList *out) override
    {
        for (int i = 0; i < records.size(); ++i) {
            ++lines;
            out->append(records.fieldCount(i) > 0 ? records.field(i, 0).toString() : QString());
        }
        return true;
    }
    bool checkStream() override { return true; }
    void flushStream() override {}

    qint64 lines = 0;

private:
    QString *m_buffer = nullptr;
};

void describeMeter(Meter &meter)
{
    describeFourChannelMeter(meter);
    meter.meterProperties()->possFileHead = true;

    DataSetHeader entry;
    entry.headerType = LegacyProtocol::FlashHeader;
    entry.setNumber = 7;
    entry.setSize = Records;
    entry.pageNumber = 1;
    meter.dataSetDirectory().setEntries({entry}, true);
}

bool writeCopy(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::BigEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << qint32(Meter::FlashCapacity) << qint64(Records / Meter::FlashCapacity) << qint32(Channels) << qint32(0);
    for (int i = 0; i < Records; ++i) {
        out << qint64(i) * 100;
        for (int c = 0; c < Channels; ++c)
            out << float((i % 1000) / 10.0 + c);
    }
    return out.status() == QDataStream::Ok;
}

const QString SetName = QStringLiteral("ORVEL_7");

void BM_ViewBufferedSet_ControllerAndStoreOnly(benchmark::State &state)
{
    // A meter without a serial link: the view never talks to the meter.
    Meter meter(CommProtocol::Network, QStringLiteral("bench"));
    describeMeter(meter);
    if (!writeCopy(meter.dataBuffer()->getBuffFilePath(SetName).first)) {
        state.SkipWithError("the set's copy could not be written");
        return;
    }
    CountingTable table;
    meter.setDataTableLoader(&table);

    for (auto _ : state) {
        table.lines = 0;
        meter.dataSetActions().onReadyViewSelectedDataSet({0}, meter.dataSetDirectory().directoryGeneration());
        if (table.lines != Records) {
            state.SkipWithError("the view did not show every record");
            return;
        }
    }
    state.counters["records"] = Records;
    state.counters["pauses ms"] = double(ReplaySteps * ReplayPauseMs);
}

void BM_ViewBufferedSet_RealPanels(benchmark::State &state)
{
    PanelledMeter run(describeMeter);
    if (!writeCopy(run.meter->dataBuffer()->getBuffFilePath(SetName).first)) {
        state.SkipWithError("the set's copy could not be written");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        run.lastStatus.clear();
        run.gui->clear_data();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        Meter *meter = run.meter;
        QMetaObject::invokeMethod(
            meter,
            [meter] {
                meter->dataSetActions().onReadyViewSelectedDataSet({0}, meter->dataSetDirectory().directoryGeneration());
            },
            Qt::QueuedConnection);
        if (!run.waitFor([&] { return run.tableLines() >= Records; }, 600000)) {
            state.SkipWithError("the table did not show every record");
            return;
        }
        state.PauseTiming();
        const bool loaded = run.waitFor([&] { return run.lastStatus == QLatin1String("Data Set Loaded"); }, 60000);
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the view did not end");
            return;
        }
    }
    state.counters["records"] = Records;
    state.counters["lines"] = run.tableLines();
    state.counters["pauses ms"] = double(ReplaySteps * ReplayPauseMs);
}

} // namespace

BENCHMARK(BM_ViewBufferedSet_ControllerAndStoreOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ViewBufferedSet_RealPanels)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
