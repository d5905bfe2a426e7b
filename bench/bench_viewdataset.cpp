// Viewing a buffered flash data set: from the view's request to the last
// table line, with a table that only counts its lines, so what is measured
// is the controller and the store, not the panels.

#include "benchmain.h"

#include "comm/properties.h"
#include "comm/settings.h"
#include "control/meter.h"
#include "data/bufferfileheader.h"
#include "data/meterdatabuffer.h"
#include "data/tableloader.h"

#include <QDataStream>
#include <QFile>

namespace {

constexpr int Records = 100000;
constexpr int Channels = 4;

class CountingTable : public TableLoader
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
    bool checkStream() override { return true; }
    void flushStream() override {}

    qint64 lines = 0;

private:
    QString *m_buffer = nullptr;
};

void describeMeter(Meter &meter)
{
    AdcSettingRecord headers;
    headers.numChan = Channels;
    headers.channelNames = QStringList{QStringLiteral("Time"), QStringLiteral("Bx (gauss)"),
                                       QStringLiteral("By (gauss)"), QStringLiteral("Bz (gauss)"),
                                       QStringLiteral("Magnitude (gauss)")};
    headers.overRange.decPos = {3, 2, 2, 2, 2};
    headers.overRange.intPos = {8, 3, 3, 3, 3};
    headers.overRange.maxRanges = {199.99f, 199.99f, 199.99f, 199.99f};
    headers.overRange.minRanges = {-199.99f, -199.99f, -199.99f, -199.99f};
    meter.properties->meterName = QStringLiteral("ORVEL");
    meter.properties->possFileHead = true;
    meter.properties->tableHeaders = headers;
    meter.settings->meterName = QStringLiteral("ORVEL");
    meter.settings->adcSetting = headers;
    meter.meterDataBuffer->init(Channels, Meter::FlashCapacity, meter.settings->meterName);
    meter.meterDataBuffer->setChannelSettings(meter.properties, meter.settings);
    meter.applyChannelSettings();

    DataSetHeader entry;
    entry.headerType = LegacyProtocol::FlashHeader;
    entry.setNumber = 7;
    entry.setSize = Records;
    entry.pageNumber = 1;
    meter.directoryEntries = {entry};
    ++meter.directoryGeneration;
    meter.directoryWhole = true;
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

void BM_ViewBufferedFlashSet(benchmark::State &state)
{
    // A meter without a serial link: the view never talks to the meter.
    Meter meter(CommProtocol::Network, QStringLiteral("bench"));
    describeMeter(meter);
    const QString name = QStringLiteral("ORVEL_7");
    if (!writeCopy(meter.meterDataBuffer->getBuffFilePath(name).first)) {
        state.SkipWithError("the set's copy could not be written");
        return;
    }
    CountingTable table;
    meter.dataTableLoader = &table;
    const bool selects = meter.setCurrentDataSet(0);

    for (auto _ : state) {
        table.lines = 0;
        if (selects) {
            meter.onReadyViewSelectedDataSet({0}, meter.directoryGeneration);
        } else {
            // Until the controller selects sets itself: the selection as the
            // download makes it, then the view's own steps.
            meter.beginView({});
            meter.currentDataSet = Meter::CurrentDataSet();
            meter.currentDataSet.name = name;
            meter.currentDataSet.index = 0;
            meter.currentDataSet.number = 7;
            meter.currentDataSet.size = Records;
            meter.currentDataSet.startPage = 1;
            if (meter.meterDataBuffer->compareFileNameWithBufferedFiles(name, Records))
                meter.showBufferedDataSet();
        }
        if (table.lines != Records) {
            state.SkipWithError("the view did not show every record");
            return;
        }
    }
    state.counters["records"] = Records;
    state.counters["lines"] = double(table.lines);
}

} // namespace

BENCHMARK(BM_ViewBufferedFlashSet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
