// What the buffered copies of an emulated meter's data sets hold, and what
// is saved and combined from them: each set exactly as the meter recorded
// it, in the range it was recorded in, whatever range the meter is in and
// whichever set was viewed last.

#include "control/datafilewriter.h"
#include "control/datasetactions.h"
#include "control/datasetopskit.h"
#include "control/downloadtestkit.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace DataSetOpsKit;
using namespace DownloadTestKit;

namespace {

// One set in each range of the gauss meter (20, 200 and 2000 G), each
// reading beyond every smaller range, on a meter in range `meterRange`.
EmulatorConfig threeRangesMeter(int meterRange)
{
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    config.ownRangeReadings = true;
    config.initialRange = meterRange;
    QList<FlashDataSet> sets;
    for (int range = 0; range < 3; ++range) {
        FlashDataSet set;
        set.setNumber = 17 + range * 50;
        set.adcIndex = range;
        set.startPage = 1 + range * 40;
        set.size = 30 + 10 * range;
        set.seed = quint32(41 + range);
        sets << set;
    }
    config.flashSets = sets;
    return config;
}

struct Record
{
    qint64 ms = 0;
    QList<float> values;
};

// The header's ADC index and the records of a flash set's copy.
bool readCopy(const QString &path, int *adcIndex, QList<Record> *records)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    in.setByteOrder(QDataStream::BigEndian);
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    qint32 capacity = 0, channels = 0, adc = 0;
    qint64 blocks = 0;
    in >> capacity >> blocks >> channels >> adc;
    *adcIndex = adc;
    records->clear();
    while (!in.atEnd()) {
        Record r;
        in >> r.ms;
        for (int c = 0; c < channels; ++c) {
            float v = 0;
            in >> v;
            r.values << v;
        }
        if (in.status() != QDataStream::Ok)
            return false;
        *records << r;
    }
    return true;
}

// Why a copy is not the set value for value; empty when it is.
QString copyDiffers(const MeterEmulator &emulator, const QString &folder, const FlashDataSet &set,
                    const QString &meterName = QStringLiteral("ORVEL"))
{
    int adc = -1;
    QList<Record> records;
    const QString name = meterName + QStringLiteral("_%1.buf").arg(set.setNumber);
    if (!readCopy(folder + QLatin1Char('/') + name, &adc, &records))
        return name + QStringLiteral(" unreadable");
    const QList<QList<double>> readings = readingsOf(emulator, set);
    if (records.size() != readings.size())
        return name + QStringLiteral(" holds %1 records").arg(records.size());
    for (int i = 0; i < records.size(); ++i) {
        for (int c = 0; c < readings.at(i).size(); ++c) {
            if (records.at(i).values.value(c) != float(readings.at(i).at(c)))
                return name + QStringLiteral(" record %1 channel %2: %3 for %4")
                                  .arg(i)
                                  .arg(c)
                                  .arg(double(records.at(i).values.value(c)))
                                  .arg(readings.at(i).at(c));
        }
    }
    if (adc != set.adcIndex)
        return name + QStringLiteral(" headed with range %1").arg(adc);
    return QString();
}

// A copy as an older version wrote it: the set clamped to the 20 G range.
bool writeClampedCopy(const QString &path, const QList<Record> &records)
{
    return writeCopy(path, 4, 0, [&](QDataStream &out) {
        for (const Record &r : records) {
            out << r.ms;
            for (float v : r.values)
                out << (v > 19.999f ? 20.999f : v < -19.999f ? -20.999f : v);
        }
    });
}

void view(MeterRunner &run, int row, quint32 generation)
{
    run.statuses.clear();
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, QList<qint32>{row}), Q_ARG(quint32, generation));
    QVERIFY(run.waitFor([&] { return run.statuses.contains(QStringLiteral("Data Set Loaded")); }, 15000));
}

// The file a status "<prefix><path>" names, once it comes.
QString fileOfStatus(MeterRunner &run, const QString &prefix)
{
    QString path;
    run.waitFor([&] {
        for (const QString &s : qAsConst(run.statuses)) {
            if (s.startsWith(prefix))
                path = s.mid(prefix.size());
        }
        return !path.isEmpty();
    }, 15000);
    return path;
}

} // namespace

class TestMeterDataSetCopies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMetaTypes(); }
    void init();
    void copiesHoldWhatTheMeterRecorded_data();
    void copiesHoldWhatTheMeterRecorded();
    void savedSetIsWrittenInItsOwnRange_data();
    void savedSetIsWrittenInItsOwnRange();
    void autorangingCopiesKeepEveryReading();
    void combinesDoNotDependOnTheLastView();
    void erasedMemoryLeavesNoCopy_data();
    void erasedMemoryLeavesNoCopy();
    void partFilesDoNotOutliveTheirTransfer();
    void sdFileThatIsNoDataFileIsLeftOut();
    void anotherUnitsCopyIsNeverThisOnes_data();
    void anotherUnitsCopyIsNeverThisOnes();
};

void TestMeterDataSetCopies::init()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestMeterDataSetCopies::copiesHoldWhatTheMeterRecorded_data()
{
    QTest::addColumn<int>("meterRange");
    QTest::newRow("meter on the smallest range") << 0;
    QTest::newRow("meter on the middle range") << 1;
}

// Each set is stored under its own range's limits: nothing is clamped to
// the meter's range, a second run leaves the copies alone, and a copy
// clamped by an older version differs from the first records and is
// fetched again.
void TestMeterDataSetCopies::copiesHoldWhatTheMeterRecorded()
{
    QFETCH(int, meterRange);

    MeterRunner run(threeRangesMeter(meterRange));
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const QString folder = bufferFolder(run);
    const QList<FlashDataSet> sets = run.emulator->flashSets();
    for (const FlashDataSet &set : sets)
        QVERIFY2(copyDiffers(*run.emulator, folder, set).isEmpty(),
                 qPrintable(copyDiffers(*run.emulator, folder, set)));

    // After the run the store is on the meter's range again.
    float limit = 0, meterLimit = -1;
    int storeRange = -1;
    run.onWorker([&] {
        limit = run.meter->dataBuffer()->lines().maxRange(0);
        meterLimit = run.meter->meterProperties()->adcSettings.at(meterRange).overRange.maxRanges.value(0);
        storeRange = run.meter->dataBuffer()->series().adcIndex();
    });
    QCOMPARE(limit, meterLimit);
    QCOMPARE(storeRange, meterRange);

    const QMap<QString, QByteArray> copies = folderContents(folder);
    run.emulator->clearFrameLog();
    QVERIFY(downloadAll(run, manager));
    QCOMPARE(transferSizes(*run.emulator), (QList<qint64>{10, 10, 10}));
    QCOMPARE(folderContents(folder), copies);

    // The 2000 G set as a copy clamped to 20 G once was.
    const FlashDataSet big = sets.at(2);
    const QString bigCopy = folder + QStringLiteral("/ORVEL_%1.buf").arg(big.setNumber);
    int adc = 0;
    QList<Record> records;
    QVERIFY(readCopy(bigCopy, &adc, &records));
    QVERIFY(writeClampedCopy(bigCopy, records));
    run.emulator->clearFrameLog();
    QVERIFY(downloadAll(run, manager));
    QCOMPARE(transferSizes(*run.emulator), (QList<qint64>{10, 10, 10, big.size}));
    QCOMPARE(folderContents(folder), copies);
}

// A meter without ranges gives each reading the decimals its size needs:
// the record whose decimals change is stored under its own, not the
// previous record's, limit.
void TestMeterDataSetCopies::autorangingCopiesKeepEveryReading()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("kelda2"));
    config.paced = false;
    config.storedSets = 2;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const QString folder = bufferFolder(run);
    for (const FlashDataSet &set : run.emulator->flashSets()) {
        const QString why = copyDiffers(*run.emulator, folder, set, run.state().settings.meterName);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
}

void TestMeterDataSetCopies::savedSetIsWrittenInItsOwnRange_data()
{
    QTest::addColumn<int>("viewed");
    QTest::addColumn<int>("saved");
    QTest::newRow("20 G set after a 2000 G view") << 2 << 0;
    QTest::newRow("2000 G set after a 20 G view") << 0 << 2;
    QTest::newRow("200 G set after a 2000 G view") << 2 << 1;
}

// Saved by its number, a set has the decimals and limits of its own range,
// not of the range the meter or the last view is in.
void TestMeterDataSetCopies::savedSetIsWrittenInItsOwnRange()
{
    QFETCH(int, viewed);
    QFETCH(int, saved);

    MeterRunner run(threeRangesMeter(0));
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const QList<FlashDataSet> sets = run.emulator->flashSets();

    view(run, viewed, manager.generations.last());
    run.statuses.clear();
    const FlashDataSet set = sets.at(saved);
    QMetaObject::invokeMethod(&run.meter->fileWriter(), "save_buffered_data_set", Qt::QueuedConnection,
                              Q_ARG(uint, uint(set.setNumber)), Q_ARG(uint, uint(set.size)));
    const QString path = fileOfStatus(run, QStringLiteral("File saved at "));
    QVERIFY2(!path.isEmpty(), qPrintable(run.statuses.join(QStringLiteral(" | "))));
    QCOMPARE(valueFields(readBytes(path)), setFields(*run.emulator, set));
}

// Two combines of the same sets, after views of sets of other ranges, are
// the same file: every set's lines in its own range.
void TestMeterDataSetCopies::combinesDoNotDependOnTheLastView()
{
    MeterRunner run(threeRangesMeter(0));
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const QList<FlashDataSet> sets = run.emulator->flashSets();
    const quint32 generation = manager.generations.last();

    QList<QByteArray> combined;
    for (int viewed : {2, 0}) {
        view(run, viewed, generation);
        run.statuses.clear();
        QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyCombine", Qt::QueuedConnection,
                                  Q_ARG(QList<qint32>, (QList<qint32>{0, 1, 2})), Q_ARG(quint32, generation));
        const QString path = fileOfStatus(run, QStringLiteral("Combine Complete file = "));
        QVERIFY2(!path.isEmpty(), qPrintable(run.statuses.join(QStringLiteral(" | "))));
        combined << readBytes(path);
    }
    QCOMPARE(combined.at(1), combined.at(0));
    QList<QStringList> expected;
    for (const FlashDataSet &set : sets)
        expected << setFields(*run.emulator, set);
    QCOMPARE(valueFields(combined.at(0)), expected);
}

void TestMeterDataSetCopies::erasedMemoryLeavesNoCopy_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("flash") << "flash-gauss";
    QTest::newRow("SD card") << "sd-card";
}

// Format Meter Memory after a view (whose work list is the viewed set
// only): once the meter confirms, no copy of any erased set is left, and
// the directory read that finds the meter empty leaves none either.
void TestMeterDataSetCopies::erasedMemoryLeavesNoCopy()
{
    QFETCH(QString, profile);

    EmulatorConfig config = emulatorConfig(profile);
    config.paced = false;
    config.storedSets = 3;
    MeterRunner run(config);
    ManagerRecord manager;
    Panels panels;
    QVERIFY(connectWithManager(run, manager));
    panels.attach(run);
    QVERIFY(downloadAll(run, manager));
    const QString folder = bufferFolder(run);
    const QStringList copies = folderContents(folder).keys();
    QCOMPARE(copies.size(), 3);
    view(run, 1, manager.generations.last());

    const int lists = manager.lists.size();
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onFormatMeter", Qt::QueuedConnection);
    QVERIFY(run.waitFor([&] { return manager.lists.size() > lists && run.state().operation == MeterOperation::NONE; },
                        15000));
    QVERIFY(manager.lists.last().isEmpty());
    QCOMPARE(panels.deleteAllComplete, 1);
    QVERIFY(run.emulator->flashSets().isEmpty() && run.emulator->sdFiles().isEmpty());
    for (const QString &copy : copies)
        QVERIFY2(!QFile::exists(folder + QLatin1Char('/') + copy), qPrintable(copy));
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.part")}), QStringList());
}

// A transfer given up (the set always breaks off) and a part file left by
// an earlier run that never ended leave nothing behind; the manager is
// usable again and the status says the run failed.
void TestMeterDataSetCopies::partFilesDoNotOutliveTheirTransfer()
{
    const TimeScale faster(0.2);
    EmulatorConfig config = emulatorConfig(fault(FaultKind::DataSetCut, MeterCommand::GetDataSet, 20));
    config.paced = false;
    config.flashSets = QList<FlashDataSet>{{1, 0, 1, 1, 100, 1, 21}};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           + QStringLiteral("/buffer");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeBytes(folder + QStringLiteral("/ORVEL_9.buf.part"), "left by a crash"));

    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.part")}), QStringList());

    const QString copies = bufferFolder(run);
    run.statuses.clear();
    QVERIFY(readDirectory(run, manager));
    requestDownload(run, allRows(manager), manager.generations.last());
    QVERIFY(run.waitFor([&] { return !QDir(copies).entryList({QStringLiteral("*.part")}).isEmpty(); }, 5000));
    QVERIFY2(run.waitFor([&] { return run.statuses.contains(QStringLiteral("Download Failed")); }, 30000),
             qPrintable(run.statuses.join(QStringLiteral(" | "))));
    QVERIFY(run.waitFor([&] { return !manager.disabled.isEmpty() && !manager.disabled.last(); }, 3000));
    QVERIFY(!run.statuses.contains(QStringLiteral("Download Finished")));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(copies).entryList(QDir::Files), QStringList());
}

// An SD file that is no data file is never fetched, and the run and a view
// of it name it instead of reporting it downloaded or failing to load it.
void TestMeterDataSetCopies::sdFileThatIsNoDataFileIsLeftOut()
{
    QByteArray text = "#Time,Positive Ions (ions/cc),Negative Ions (ions/cc)\n";
    for (int row = 0; row < 40; ++row)
        text += "00:00:" + QByteArray::number(10 + row) + ".000," + QByteArray::number(row) + ",-"
                + QByteArray::number(row) + "\r\n";
    EmulatorConfig config = emulatorConfig(QStringLiteral("sd-card"));
    config.paced = false;
    config.sdFiles = QList<SdCardFile>{{"DATA_001.CSV", text}, {"LOG002.DAT", text}};
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    QCOMPARE(fileRequests(*run.emulator), QList<QByteArray>{"DATA_001.CSV"});
    QCOMPARE(folderContents(bufferFolder(run)).keys(), QStringList{QStringLiteral("DATA_001.CSV")});
    bool named = false;
    for (const QString &status : qAsConst(run.statuses))
        named = named || (status.contains(QStringLiteral("LOG002.DAT")) && status.startsWith(QStringLiteral("Not")));
    QVERIFY2(named, qPrintable(run.statuses.join(QStringLiteral(" | "))));

    run.statuses.clear();
    run.emulator->clearFrameLog();
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, QList<qint32>{1}), Q_ARG(quint32, manager.generations.last()));
    QVERIFY(run.waitFor([&] {
        return !run.statuses.isEmpty() && run.statuses.last().startsWith(QStringLiteral("LOG002.DAT is no"));
    }, 5000));
    QTest::qWait(200);
    QVERIFY(fileRequests(*run.emulator).isEmpty());
    QVERIFY(!run.statuses.join(QLatin1Char('|')).contains(QStringLiteral("Error loading buffer")));
}

namespace {

// LOG001.CSV as a unit of the SD meter recorded it: 30 lines whose first
// value is `first` + the line; every unit's file has the same size.
QByteArray unitsLog(int first)
{
    QByteArray text = "#Time,Positive Ions (ions/cc),Negative Ions (ions/cc)\n";
    for (int row = 0; row < 30; ++row)
        text += "00:00:" + QByteArray::number(10 + row) + ".000," + QByteArray::number(first + row) + ",-"
                + QByteArray::number(first + row) + "\r\n";
    return text;
}

// The SD meter of serial number `serial` with its own LOG001.CSV, on the
// port `link`.
EmulatorConfig sdUnit(const QString &serial, int first, const QString &link)
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("sd-card"));
    config.paced = false;
    config.serial = serial;
    config.linkPath = link;
    config.sdFiles = QList<SdCardFile>{{"LOG001.CSV", unitsLog(first)}};
    return config;
}

// The first value of the set a view shows.
float firstShownValue(MeterRunner &run)
{
    float value = -1;
    run.onWorker([&] {
        MeterDataBuffer *b = run.meter->dataBuffer();
        QMutexLocker lock(b->sampleStore()->mutex());
        if (!b->sampleStore()->lock().values(0).isEmpty())
            value = b->sampleStore()->lock().values(0).first();
    });
    return value;
}

} // namespace

void TestMeterDataSetCopies::anotherUnitsCopyIsNeverThisOnes_data()
{
    QTest::addColumn<bool>("sharedFolderCopy");
    QTest::newRow("another unit on the same port") << false;
    QTest::newRow("copy in the shared buffer folder") << true;
}

// Two units of one SD model, one after the other on the same port, each with
// a LOG001.CSV of the same size: each unit's view shows its own file. A copy
// that no unit can be tied to (left in the shared buffer folder) is not
// taken for this unit's either.
void TestMeterDataSetCopies::anotherUnitsCopyIsNeverThisOnes()
{
    QFETCH(bool, sharedFolderCopy);
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    const QString link = ports.filePath(QStringLiteral("bridge"));
    QCOMPARE(unitsLog(10).size(), unitsLog(60).size());

    if (sharedFolderCopy) {
        const QString shared = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               + QStringLiteral("/buffer");
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(writeBytes(shared + QStringLiteral("/LOG001.CSV"), unitsLog(10)));
    } else {
        MeterRunner first(sdUnit(QStringLiteral("SN-1001"), 10, link));
        ManagerRecord manager;
        QVERIFY(connectWithManager(first, manager));
        QVERIFY(downloadAll(first, manager));
        view(first, 0, manager.generations.last());
        QCOMPARE(firstShownValue(first), 10.0f);
    }

    MeterRunner second(sdUnit(QStringLiteral("SN-2002"), 60, link));
    ManagerRecord manager;
    QVERIFY(connectWithManager(second, manager));
    QVERIFY(downloadAll(second, manager));
    QCOMPARE(fileRequests(*second.emulator), QList<QByteArray>{"LOG001.CSV"});
    view(second, 0, manager.generations.last());
    QCOMPARE(firstShownValue(second), 60.0f);
    QCOMPARE(readBytes(bufferFolder(second) + QStringLiteral("/LOG001.CSV")), unitsLog(60));
}

QTEST_GUILESS_MAIN(TestMeterDataSetCopies)
#include "tst_meter_datasetcopies.moc"
