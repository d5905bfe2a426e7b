// What the data table shows is what Save Data Table writes and what the
// plot's Reset fits: whatever else the store did meanwhile (a combine, the
// manager's save of another set, a recording before the stream, a set's
// transfer), against an emulated meter. Also the manager's save of several
// sets, a combine on a full disk and a save whose replace fails.

#include "control/datafilewriter.h"
#include "control/datasetactions.h"
#include "control/datasetopskit.h"
#include "control/fileactions.h"
#include "control/downloadtestkit.h"
#include "control/plotrange.h"
#include "control/streamcontrol.h"
#include "control/streamtestkit.h"
#include "platform/filerename.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace DataSetOpsKit;
using namespace DownloadTestKit;

namespace {

// Every rename fails with `code` while one of these lives.
struct RenameFailure
{
    explicit RenameFailure(int code) : previous(Platform::setRenameFailureForTests(code)) {}
    ~RenameFailure() { Platform::setRenameFailureForTests(previous); }
    int previous;
};

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Three flash sets of different sizes and readings, set numbers as in the
// field: 17, 302 and 1166 (above 511 the entry's number wraps; kept below).
EmulatorConfig threeFlashSets()
{
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    QList<FlashDataSet> sets;
    const int numbers[] = {17, 302, 466};
    for (int i = 0; i < 3; ++i) {
        FlashDataSet set;
        set.setNumber = numbers[i];
        set.startPage = 1 + i * 40;
        set.size = 12 + 14 * i;
        set.seed = quint32(7 + i);
        sets << set;
    }
    config.flashSets = sets;
    return config;
}

// The lines of the series the store holds now, as the table was given
// them; read before anything writes it out.
QByteArray storeLines(MeterRunner &run)
{
    QByteArray text;
    run.onWorker([&] {
        MeterDataBuffer *b = run.meter->dataBuffer();
        for (int i = 0; i < b->series().blockTimes().size(); ++i) {
            QList<float> values;
            for (int c = 0; c < b->series().channels(); ++c)
                values << b->series().blockValues(c).at(i);
            text += b->tableString(b->series().blockTimes().at(i), values, FileType::CSV, false).toLatin1();
        }
    });
    return text;
}

QByteArray withoutHeader(const QByteArray &text)
{
    return text.startsWith('#') ? text.mid(text.indexOf('\n') + 1) : text;
}

void viewRow(MeterRunner &run, int row, quint32 generation)
{
    run.statuses.clear();
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, QList<qint32>{row}), Q_ARG(quint32, generation));
    QVERIFY2(run.waitFor([&] { return run.statuses.contains(QStringLiteral("Data Set Loaded")); }, 15000),
             qPrintable(run.statuses.join(QStringLiteral(" | "))));
}

void combine(MeterRunner &run, const QList<qint32> &rows, quint32 generation)
{
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyCombine", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, rows),
                              Q_ARG(quint32, generation));
    run.onWorker([] {});
}

// Save Data Table, answered with `name`; false when no dialog came.
bool saveTable(MeterRunner &run, Panels &panels, const QString &name)
{
    const int before = panels.dialogs.size();
    run.onWorker([&] { run.meter->files().onReadySave(); });
    if (panels.dialogs.size() == before)
        return false;
    run.onWorker([&] { run.meter->files().onSaveFileSelected(name); });
    return true;
}

} // namespace

class TestMeterTableShown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMetaTypes(); }
    void init();
    void combineLeavesNothingToSave_data();
    void combineLeavesNothingToSave();
    void managerSaveOfAnotherSetKeepsTheShownOne();
    void streamAfterARecordingIsSaved();
    void shownSetSavedWhileAnotherOneTransfers();
    void severalSetsEndOnOneStatus_data();
    void severalSetsEndOnOneStatus();
    void combineOnAFullDiskLeavesNoFile_data();
    void combineOnAFullDiskLeavesNoFile();
    void failedReplaceKeepsTheEarlierFile();
    void resetFitsNothingWhenNothingIsShown();
};

void TestMeterTableShown::init()
{
    QDir(documents()).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestMeterTableShown::combineLeavesNothingToSave_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("flash") << "flash-gauss";
    QTest::newRow("sd card") << "sd-card";
}

// A set is shown, then others are combined: the combine empties the table,
// and Save has nothing to write, not the last set the combine read nor the
// one shown before.
void TestMeterTableShown::combineLeavesNothingToSave()
{
    QFETCH(QString, profile);
    EmulatorConfig config = profile == QLatin1String("flash-gauss") ? threeFlashSets() : emulatorConfig(profile);
    config.paced = false;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const quint32 generation = manager.generations.last();
    Panels panels;
    panels.attach(run);

    viewRow(run, 1, generation);
    run.statuses.clear();
    combine(run, {0, 2}, generation);
    QTRY_VERIFY2(run.lastStatus().startsWith(QStringLiteral("Combine Complete file = ")),
                 qPrintable(run.statuses.join(QStringLiteral(" | "))));
    const QStringList before = filesIn(dataFolder(run));
    QCOMPARE(before.size(), 1);

    run.statuses.clear();
    QVERIFY(!saveTable(run, panels, dataFolder(run) + QStringLiteral("/after.csv")));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Nothing to save: the data table is empty"));
    QCOMPARE(filesIn(dataFolder(run)), before);
}

// The table shows set 17; the manager saves set 302: its file holds set
// 302, and Save Data Table afterwards still writes set 17.
void TestMeterTableShown::managerSaveOfAnotherSetKeepsTheShownOne()
{
    MeterRunner run(threeFlashSets());
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const QList<FlashDataSet> sets = run.emulator->flashSets();
    Panels panels;
    panels.attach(run);
    viewRow(run, 0, manager.generations.last());

    run.statuses.clear();
    QMetaObject::invokeMethod(&run.meter->fileWriter(), "save_buffered_data_set", Qt::QueuedConnection,
                              Q_ARG(uint, uint(sets.at(1).setNumber)), Q_ARG(uint, uint(sets.at(1).size)));
    const QString setFile = dataFolder(run) + QStringLiteral("/ORVEL_set_302.csv");
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + setFile);
    QCOMPARE(valueFields(readBytes(setFile)), setFields(*run.emulator, sets.at(1)));

    const QString tableFile = dataFolder(run) + QStringLiteral("/shown.csv");
    QVERIFY(saveTable(run, panels, tableFile));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + tableFile);
    QCOMPARE(valueFields(readBytes(tableFile)), setFields(*run.emulator, sets.at(0)));
}

// Record, stop, play, stop, Save: the stream shown is saved, line for line
// as the table was given it.
void TestMeterTableShown::streamAfterARecordingIsSaved()
{
    EmulatorConfig config = emulatorConfig();
    config.streamPeriodMs = 20;
    MeterRunner run(config);
    StreamTestKit::StreamRecorder stream(run);
    QVERIFY(stream.connect());
    Panels panels;
    panels.attach(run);

    const QString recordFile = dataFolder(run) + QStringLiteral("/recorded.csv");
    stream.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    QTRY_COMPARE(stream.dialogs.size(), 1);
    run.onWorker([&] { run.meter->files().onSaveFileSelected(recordFile); });
    QVERIFY(stream.waitForRecords(5));
    QVERIFY(stream.stop());
    QVERIFY(readBytes(recordFile).count('\n') >= 1 + 5);

    QVERIFY(stream.play(8));
    QVERIFY(stream.stop());
    const QByteArray shown = storeLines(run);
    QVERIFY(shown.count('\n') >= 8);

    const QString tableFile = dataFolder(run) + QStringLiteral("/stream.csv");
    QVERIFY(saveTable(run, panels, tableFile));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + tableFile);
    QCOMPARE(withoutHeader(readBytes(tableFile)), shown);
}

// While the set asked for next is still on its way, the table shows the
// set before: Save writes that one.
void TestMeterTableShown::shownSetSavedWhileAnotherOneTransfers()
{
    EmulatorConfig config = threeFlashSets();
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const QList<FlashDataSet> sets = run.emulator->flashSets();
    const quint32 generation = manager.generations.last();
    Panels panels;
    panels.attach(run);
    viewRow(run, 0, generation);

    // Set 466's copy goes and the meter stops answering: its view's
    // transfer stays under way while the table shows set 17.
    QVERIFY(QFile::remove(copyPath(run, flashSetName(run, sets.at(2).setNumber))));
    TimeScale slow(20.0);
    run.emulator->addFault(fault(FaultKind::Silence, MeterCommand::GetDataSet));
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, QList<qint32>{2}), Q_ARG(quint32, generation));
    QTRY_COMPARE(run.state().operation, MeterOperation::GET_DATASET);

    const QString tableFile = dataFolder(run) + QStringLiteral("/during.csv");
    QVERIFY(saveTable(run, panels, tableFile));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + tableFile);
    QCOMPARE(valueFields(readBytes(tableFile)), setFields(*run.emulator, sets.at(0)));
    QCOMPARE(run.state().operation, MeterOperation::GET_DATASET);
}

void TestMeterTableShown::severalSetsEndOnOneStatus_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<QString>("status"); // %1: the data folder, %2: a full disk's reason
    QTest::newRow("flash, one set not downloaded")
        << "flash-gauss" << false
        << "Saved 2 of 3 data sets in %1: ORVEL_set_17.csv, ORVEL_set_466.csv; "
           "not saved: Data Set #302 (has not been downloaded)";
    QTest::newRow("flash, full disk")
        << "flash-gauss" << true
        << "No data set saved: Data Set #17 (%2), Data Set #302 (has not been downloaded), Data Set #466 (%2)";
    QTest::newRow("sd, hostile names")
        << "sd-card" << false
        << "Saved 1 of 3 data sets in %1: DATA_001.CSV; not saved: ../x.csv (its name cannot be used on this "
           "computer), /abs.csv (its name cannot be used on this computer)";
}

// Select All > Save with a set that is not saved: the last status names
// what was saved and what not, and why, not the last set's own status.
void TestMeterTableShown::severalSetsEndOnOneStatus()
{
    QFETCH(QString, profile);
    QFETCH(bool, fullDisk);
    QFETCH(QString, status);
#ifndef HAVE_FILE_SIZE_LIMIT
    if (fullDisk)
        QSKIP("needs a file-size limit to stand for a full disk");
#endif
    const bool flash = profile == QLatin1String("flash-gauss");
    EmulatorConfig config = flash ? threeFlashSets() : emulatorConfig(fault(FaultKind::SdHostileNames, 0), profile);
    config.paced = false;
    config.storedSets = 1;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Ready"));
    if (flash)
        QVERIFY(QFile::remove(copyPath(run, flashSetName(run, 302))));

    run.statuses.clear();
#ifdef HAVE_FILE_SIZE_LIMIT
    std::unique_ptr<FileSizeLimit> full(fullDisk ? new FileSizeLimit(0) : nullptr);
#endif
    // As the manager's save button sends them.
    QMetaObject::invokeMethod(&run.meter->fileWriter(), "onSaveRequestsComing", Qt::QueuedConnection, Q_ARG(int, 3));
    if (flash) {
        for (const FlashDataSet &set : run.emulator->flashSets())
            QMetaObject::invokeMethod(&run.meter->fileWriter(), "save_buffered_data_set", Qt::QueuedConnection,
                                      Q_ARG(uint, uint(set.setNumber)), Q_ARG(uint, uint(set.size)));
    } else {
        for (const QString &name : {QStringLiteral("DATA_001.CSV"), QStringLiteral("../x.csv"), QStringLiteral("/abs.csv")})
            QMetaObject::invokeMethod(&run.meter->fileWriter(), "transferBufferedDataSet", Qt::QueuedConnection,
                                      Q_ARG(QString, name));
    }
    run.onWorker([] {});
#ifdef HAVE_FILE_SIZE_LIMIT
    full.reset();
#endif
    status.replace(QStringLiteral("%1"), dataFolder(run))
        .replace(QStringLiteral("%2"), QString::fromLocal8Bit(std::strerror(EFBIG)));
    QTRY_COMPARE(run.lastStatus(), status);
    if (fullDisk)
        QCOMPARE(filesIn(dataFolder(run)), QStringList());
}

void TestMeterTableShown::combineOnAFullDiskLeavesNoFile_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QString>("output");
    QTest::newRow("flash, no room") << "flash-gauss" << qint64(0) << "ORVEL_combine_17.csv";
    QTest::newRow("flash, room for a few lines") << "flash-gauss" << qint64(400) << "ORVEL_combine_17.csv";
    QTest::newRow("sd, room for a few lines") << "sd-card" << qint64(200) << "BRONVIK II_combine.csv";
}

// A combine on a full disk leaves no file, not even an empty one whose name
// the next combine would step past; the status names the file and why.
// With room again the same name is written whole.
void TestMeterTableShown::combineOnAFullDiskLeavesNoFile()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    QFETCH(QString, profile);
    QFETCH(qint64, room);
    QFETCH(QString, output);
    const bool flash = profile == QLatin1String("flash-gauss");
    EmulatorConfig config = flash ? threeFlashSets() : emulatorConfig(profile);
    config.paced = false;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    const quint32 generation = manager.generations.last();
    const QString folder = dataFolder(run);

    run.statuses.clear();
    {
        FileSizeLimit full(room);
        combine(run, {0, 1, 2}, generation);
    }
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Error saving data to data file %1: %2")
                                       .arg(output, QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(filesIn(folder), QStringList());

    run.statuses.clear();
    combine(run, {0, 1, 2}, generation);
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Combine Complete file = ") + folder + QLatin1Char('/') + output);
    QCOMPARE(filesIn(folder), QStringList{output});
    if (flash) {
        QList<QStringList> expected;
        for (const FlashDataSet &set : run.emulator->flashSets())
            expected << setFields(*run.emulator, set);
        QCOMPARE(valueFields(readBytes(folder + QLatin1Char('/') + output)), expected);
    } else {
        QByteArray expected;
        for (const SdCardFile &file : run.emulator->sdFiles())
            expected += file.content;
        QCOMPARE(readBytes(folder + QLatin1Char('/') + output).size() > expected.size() / 2, true);
        QVERIFY(readBytes(folder + QLatin1Char('/') + output).startsWith(run.emulator->sdFiles().first().content.left(40)));
    }
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

// A table save over an existing file whose rename fails keeps the earlier
// file as it was, leaves no part beside it and says why; a part a crash
// left beside the target goes with the next save to it.
void TestMeterTableShown::failedReplaceKeepsTheEarlierFile()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    clearStore(run);
    run.onWorker([&] { run.meter->dataBuffer()->showCurrentSeries(TableContent::Kind::LiveStream); });
    appendSamples(run, 40, BaseMs, 100);
    const QByteArray shown = storeLines(run);
    const QString folder = dataFolder(run);
    const QString name = folder + QStringLiteral("/taken.csv");
    const QByteArray earlier("#an earlier file\r\n00:00:00.000,1\r\n");
    QVERIFY(writeBytes(name, earlier));

    {
        RenameFailure full(ENOSPC);
        QVERIFY(saveTable(run, panels, name));
    }
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Error saving data to data file taken.csv: ")
                                       + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QCOMPARE(readBytes(name), earlier);
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("taken.csv")});

    // What a crash between writing and replacing leaves.
    QVERIFY(writeBytes(folder + QStringLiteral("/.taken.csv.part"), "half a file"));
    QVERIFY(saveTable(run, panels, name));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + name);
    QCOMPARE(withoutHeader(readBytes(name)), shown);
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("taken.csv")});
}

// On a connected meter whose sets were downloaded, nothing viewed or
// streamed, Reset fits and draws nothing.
void TestMeterTableShown::resetFitsNothingWhenNothingIsShown()
{
    MeterRunner run(threeFlashSets());
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));
    Panels panels;
    panels.attach(run);
    qint64 held = 0;
    run.onWorker([&] { held = run.meter->dataBuffer()->getTotalRecords(); });
    QVERIFY(held > 0); // the transfers' records are in the store

    run.onWorker([&] { run.meter->plotRange().setPlotRange(); });
    QCOMPARE(panels.plotAll, 0);
    QCOMPARE(panels.readyPlot, 0);
}

QTEST_GUILESS_MAIN(TestMeterTableShown)
#include "tst_meter_tableshown.moc"
