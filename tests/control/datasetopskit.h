#ifndef DATASETOPSKIT_H
#define DATASETOPSKIT_H

// What the tests of the data-set operations, the data files and the plot
// range share: the controller's hand-overs to the plot, the tables and the
// data-set manager, recorded as the panels would get them; the meter's
// directory in the controller; buffered copies of its sets; and samples in
// the store.

#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/fileactions.h"
#include "control/metertestkit.h"
#include "data/bufferfileheader.h"
#include "data/tableformatter.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <functional>

namespace DataSetOpsKit {

using namespace MeterTestKit;

// 2023-11-14T22:13:20Z.
constexpr qint64 BaseMs = 1700000000000LL;

inline QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The signals of this area, queued to the test's thread.
struct Panels
{
    int readyPlot = 0;
    int plotAll = 0;
    int showAllLines = 0;
    int clearPlot = 0;
    int deleteAllComplete = 0;
    int showDataTable = 0;
    QList<int> directorySizes; // the entries of each list the manager is given
    QList<int> plotStyles;
    QList<int> scrollModes;
    QList<QPair<QString, bool>> dialogs;
    QStringList progressTexts;
    QList<QDateTime> origins;
    QList<bool> absTimes;

    void attach(MeterRunner &run)
    {
        Meter *m = run.meter;
        QObject *r = &run.receiver;
        const auto q = Qt::QueuedConnection;
        QObject::connect(m, &Meter::readyPlot, r, [this] { ++readyPlot; }, q);
        QObject::connect(m, &Meter::ready_plot_all, r, [this] { ++plotAll; }, q);
        QObject::connect(m, &Meter::showAllDataLines, r, [this] { ++showAllLines; }, q);
        QObject::connect(m, &Meter::clearPlot, r, [this] { ++clearPlot; }, q);
        QObject::connect(m, &Meter::deleteAllComplete, r, [this] { ++deleteAllComplete; }, q);
        QObject::connect(m, &Meter::showDataTable, r, [this] { ++showDataTable; }, q);
        QObject::connect(m, &Meter::add_data_set, r,
                         [this](QByteArrayList list, LegacyProtocol::headerDataType, quint32) {
                             directorySizes << list.size();
                         }, q);
        QObject::connect(m, &Meter::setPlotStyle, r, [this](int i) { plotStyles << i; }, q);
        QObject::connect(m, &Meter::setPlotScrollMode, r, [this](uchar i) { scrollModes << int(i); }, q);
        QObject::connect(m, &Meter::ready_open_file_dialog, r,
                         [this](QString name, bool opening) { dialogs << qMakePair(name, opening); }, q);
        QObject::connect(m, &Meter::setDownloadingMessage, r, [this](QString t) { progressTexts << t; }, q);
        QObject::connect(m, &Meter::setT0, r, [this](QDateTime t) { origins << t; }, q);
        QObject::connect(m, &Meter::setPlotAbsTime, r, [this](bool a) { absTimes << a; }, q);
    }
};

// A table that only counts what it is given, as fast as a table can be.
class CountingTable : public TableFormatter
{
public:
    void setTextBuffer(QString *buffer) override { m_buffer = buffer; }
    void setTimeFieldWidth(quint32) override {}
    void addLineToTable(QList<QString> fields) override
    {
        ++lines;
        if (m_buffer)
            *m_buffer += fields.join(QLatin1Char(','));
    }
    bool checkStream() override { return true; }
    void flushStream() override {}

    qint64 lines = 0;

private:
    QString *m_buffer = nullptr;
};

// Connects the meter and waits for its "Ready".
inline bool connectAndWait(MeterRunner &run)
{
    if (!run.ok())
        return false;
    run.connectMeter();
    return run.waitForReady();
}

// Waits until a directory read newer than generation `before` has ended
// and the controller is back at rest (an empty directory is followed by
// the clock being set). Returns the generation it ended with, or `before`
// when that did not happen within `ms`.
inline quint32 waitForDirectoryAfter(MeterRunner &run, quint32 before, int ms = 20000)
{
    quint32 generation = before;
    const bool read = MeterRunner::waitFor([&] {
        bool atRest = false;
        run.onWorker([&] {
            generation = run.meter->dataSetDirectory().directoryGeneration();
            atRest = run.meter->currentOperation() == MeterOperation::NONE;
        });
        return generation != before && atRest;
    }, ms);
    return read ? generation : before;
}

// Reads the meter's directory into the controller as the manager's
// download button asks for it. Returns the directory generation the
// manager's requests then carry.
inline quint32 loadDirectory(MeterRunner &run)
{
    quint32 before = 0;
    run.onWorker([&] {
        before = run.meter->dataSetDirectory().directoryGeneration();
        run.meter->dataSetDirectory().onGetDirectory();
    });
    return waitForDirectoryAfter(run, before, 15000);
}

// Whether the controller can select a set of its directory.
inline bool canSelectSets(MeterRunner &run)
{
    bool ok = false;
    run.onWorker([&] {
        ok = !run.meter->dataSetDirectory().directoryEntries().isEmpty()
             && run.meter->dataSetRun().setCurrentDataSet(0);
    });
    return ok;
}

// The folder the controller's data files go to.
inline QString dataFolder(MeterRunner &run)
{
    QString path;
    run.onWorker([&] { path = run.meter->files().dataDirectory().absolutePath(); });
    return path;
}

inline QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The buffer folder's path for a set's copy, as the store names it.
inline QString copyPath(MeterRunner &run, const QString &name)
{
    QString path;
    run.onWorker([&] { path = run.meter->dataBuffer()->getBuffFilePath(name).first; });
    return path;
}

inline QString flashSetName(MeterRunner &run, int number)
{
    return run.state().settings.meterName + QLatin1Char('_') + QString::number(number);
}

// A binary copy of a flash set of `channels` channels, its records as
// `writeRecords` writes them after the header.
inline bool writeCopy(const QString &path, int channels, int adcIndex,
                      const std::function<void(QDataStream &)> &writeRecords)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::BigEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << qint32(4096) << qint64(0) << qint32(channels) << qint32(adcIndex);
    writeRecords(out);
    return out.status() == QDataStream::Ok;
}

// A binary copy of a flash set: `records` samples of `channels` values,
// sample i at i * 100 ms after the set's start, value i + c / 8.
inline bool writeFlashCopy(const QString &path, int channels, int records, int adcIndex = 0, float offset = 0)
{
    return writeCopy(path, channels, adcIndex, [&](QDataStream &out) {
        for (int i = 0; i < records; ++i) {
            out << qint64(i) * 100;
            for (int c = 0; c < channels; ++c)
                out << float(i + c / 8.0 + offset);
        }
    });
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the meter recorded in each record of a set, as it sent it.
inline QList<QList<double>> readingsOf(const MeterEmulator &emulator, const FlashDataSet &set)
{
    MeterStorage storage(emulator.profile(), emulator.config().pattern);
    storage.setOwnRangeReadings(emulator.config().ownRangeReadings);
    QList<QList<double>> readings;
    for (int i = 0; i < set.size; ++i)
        readings << storage.dataSetReadings(set, i);
    return readings;
}

// A flash set's lines as the meter recorded them, in its own range.
inline QList<QStringList> setFields(const MeterEmulator &emulator, const FlashDataSet &set)
{
    const int decimals = emulator.profile().ranges.at(set.adcIndex).decimals;
    QList<QStringList> lines;
    for (const QList<double> &reading : readingsOf(emulator, set)) {
        QStringList fields;
        for (double v : reading)
            fields << QString::number(v, 'f', decimals);
        lines << fields;
    }
    return lines;
}

// The value fields of a data file's lines: the time field, header lines and
// empty lines left out.
inline QList<QStringList> valueFields(const QByteArray &text)
{
    QList<QStringList> lines;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QStringList fields = line.split(QLatin1Char(','));
        fields.removeFirst();
        for (QString &f : fields)
            f = f.trimmed();
        lines << fields;
    }
    return lines;
}

// Sample i's value on channel c: one decimal, inside every range of the
// meters used, so a saved text holds it exactly.
inline double valueOf(qint64 i, int c)
{
    return double(i % 100) / 10.0 + c * 0.5;
}

// Empties the store as a fresh stream start does before its first sample,
// and, as it does, makes the table show that stream. Every way the program
// fills a store begins so; the count of full blocks that sets the thinning
// of a view of all data is process-wide and starts again only here.
inline void clearStore(MeterRunner &run)
{
    run.onWorker([&] {
        run.meter->dataBuffer()->showNothing();
        run.meter->dataBuffer()->clearBuffers();
        run.meter->dataBuffer()->showCurrentSeries(TableContent::Kind::LiveStream);
    });
}

// Appends `count` samples to the store as the serial link does, sample i
// at startMs + i * stepMs.
inline void appendSamples(MeterRunner &run, qint64 count, qint64 startMs, qint64 stepMs)
{
    run.onWorker([&] {
        MeterDataBuffer *b = run.meter->dataBuffer();
        const int channels = run.meter->meterSettings()->adcSetting.numChan;
        QList<double> values;
        for (qint64 i = 0; i < count; ++i) {
            values.clear();
            for (int c = 0; c < channels; ++c)
                values << valueOf(i, c);
            b->appendDataPoints(at(startMs + i * stepMs), values);
        }
    });
}

} // namespace DataSetOpsKit

#endif // DATASETOPSKIT_H
