// Viewing, deleting and combining the data sets of an emulated meter, as
// the data-set manager asks for them: by directory indices stamped with the
// directory generation they were chosen from.

#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetopskit.h"
#include "control/fileactions.h"

#include <QDir>
#include <QStandardPaths>

using namespace DataSetOpsKit;

namespace {

using namespace MeterCommand;

// Default emulator configuration with only the number of stored flash sets changed.
EmulatorConfig flashMeter(int sets)
{
    EmulatorConfig config = emulatorConfig();
    config.storedSets = sets;
    return config;
}

// Builds one flash set for each entry of types: numbered from 11, starting on pages 1, 11, 21, and
// so on, with sizes 40, 50, 60, and so on. For example, {0, 2, 0} gives sets 11, 12 and 13 of 40,
// 50 and 60 records. This is why the two-type combine expects 150 records and a file named after
// set 11.
QList<FlashDataSet> setsOfTypes(const QList<int> &types)
{
    QList<FlashDataSet> sets;
    int page = 1;
    for (int i = 0; i < types.size(); ++i) {
        FlashDataSet set;
        set.setNumber = 11 + i;
        set.dataType = types.at(i);
        set.startPage = page;
        set.size = 40 + 10 * i;
        set.seed = quint32(7 + i);
        sets << set;
        page += 10;
    }
    return sets;
}

// Counts the frames of one command in the emulator's frame log, so it only counts those sent since
// the last clearFrameLog.
int framesOf(MeterRunner &run, quint8 command)
{
    return run.emulator->frameCount(command);
}

// Buffered copies of every flash set of the directory, by their names.
QStringList bufferEveryFlashSet(MeterRunner &run)
{
    QStringList paths;
    for (const FlashDataSet &set : run.emulator->flashSets()) {
        const QString path = copyPath(run, flashSetName(run, set.setNumber));
        // Only copies that were written are returned, so a caller that needs every set buffered
        // must check the count, as the erase test does with 5.
        if (writeFlashCopy(path, 4, set.size, set.adcIndex, float(set.setNumber)))
            paths << path;
    }
    return paths;
}


} // namespace

// Each slot builds its own MeterRunner and emulator. The shared state is the per-user folders,
// which init empties.
class TestMeterDataSetOps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void staleRequestIsRefused_data();
    void staleRequestIsRefused();
    void everySetSelectedErasesOnceAndReadsTheDirectory();
    void notEveryShownSetErasesNothingAtOnce_data();
    void notEveryShownSetErasesNothingAtOnce();
    void threeOfFiveDeletedInOrder();
    void bufferedSdFileViewedWithoutTransfer();
    void unbufferedSetTransferredOnceThenShown();
    void viewOfASetThatDoesNotLoadSaysWhere();
    void flashCombineOfTwoDataTypes();
    void sdCombineUnderTheMetersOwnName();
};

void TestMeterDataSetOps::initTestCase()
{
    registerMetaTypes();
}

void TestMeterDataSetOps::init()
{
    // Wipes both writable folders before every test, so that copies and combine outputs from one
    // test can't satisfy or disturb the file checks of the next.
    QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestMeterDataSetOps::staleRequestIsRefused_data()
{
    // The three slots take the same (QList<qint32>, quint32) arguments, so one row per slot name
    // is enough to drive them through invokeMethod.
    QTest::addColumn<QString>("request");
    QTest::newRow("view") << "onReadyViewSelectedDataSet";
    QTest::newRow("delete") << "onReadyDelete";
    QTest::newRow("combine") << "onReadyCombine";
}

void TestMeterDataSetOps::staleRequestIsRefused()
{
    QFETCH(QString, request);

    MeterRunner run(flashMeter(5));
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    // Reading the directory twice gives a newer generation. The selection below is stamped with
    // the older one, so it is stale on arrival.
    const quint32 chosenFrom = loadDirectory(run);
    // The directory changes before the request arrives.
    const quint32 current = loadDirectory(run);
    QVERIFY(current != chosenFrom);
    const QStringList buffered = bufferEveryFlashSet(run);
    // Logs, statuses and ready signals are cleared only after the setup, so the checks below see
    // only what the stale request caused.
    run.emulator->clearFrameLog();
    run.statuses.clear();
    run.ready.clear();

    // The slot is named from the data row, and queued so that it runs in the event loop of the
    // actions object.
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), request.toLatin1().constData(), Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, (QList<qint32>{0, 1, 2, 3, 4})),
                              Q_ARG(quint32, chosenFrom));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Data set list changed, select again"));
    QTRY_VERIFY(run.ready.contains(qMakePair(true, QStringLiteral("Ready"))));
    // Gives any late frame time to arrive before asserting that none was sent.
    QTest::qWait(300);
    QCOMPARE(run.requests(), QList<quint8>());
    QCOMPARE(run.state().operation, MeterOperation::NONE);
    for (const QString &path : buffered)
        QVERIFY(QFileInfo::exists(path));
    // An empty data folder shows that no combine output was written either.
    QCOMPARE(QDir(dataFolder(run)).entryList(QDir::Files), QStringList());
    QCOMPARE(panels.deleteAllComplete, 0);
}

void TestMeterDataSetOps::everySetSelectedErasesOnceAndReadsTheDirectory()
{
    MeterRunner run(flashMeter(5));
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const quint32 generation = loadDirectory(run);
    const QStringList buffered = bufferEveryFlashSet(run);
    QCOMPARE(buffered.size(), 5);
    run.emulator->clearFrameLog();

    // All five listed indices, each once, in a shuffled order. Per the checks below, this takes
    // the single chip erase rather than five deletions.
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyDelete", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, (QList<qint32>{4, 0, 3, 1, 2})), Q_ARG(quint32, generation));
    QTRY_COMPARE(panels.deleteAllComplete, 1);
    // The directory read that follows finds the meter empty.
    QVERIFY(waitForDirectoryAfter(run, generation) != generation);
    QCOMPARE(framesOf(run, DeleteChip), 1);
    QCOMPARE(framesOf(run, DeleteDataSet), 0);
    QCOMPARE(framesOf(run, GetDir), 1);
    // The chip erase leaves the emulator with no flash sets, and the directory read that follows
    // reports size 0.
    QVERIFY(run.emulator->flashSets().isEmpty());
    QTRY_VERIFY(!panels.directorySizes.isEmpty());
    QCOMPARE(panels.directorySizes.last(), 0);
    QVERIFY(!canSelectSets(run));
    // The erase also removes every buffered copy of the erased sets.
    for (const QString &path : buffered)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
}

void TestMeterDataSetOps::notEveryShownSetErasesNothingAtOnce_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("lastUnread"); // the directory read could not parse the meter's last entry
    QTest::addColumn<QList<qint32>>("selected");
    QTest::addColumn<int>("deletions"); // one by one
    QTest::addColumn<int>("left");      // sets the meter keeps

    // Six sets, the reply cut short in the last entry: the five listed are
    // not all the meter holds, and the one nobody saw stays.
    QTest::newRow("an entry was not read") << 6 << true << QList<qint32>{0, 1, 2, 3, 4} << 5 << 1;
    // Five listed but only four distinct indices, so the whole chip is not erased: sets 0 to 3 go
    // one by one and set 4 stays.
    QTest::newRow("as many, one twice") << 5 << false << QList<qint32>{0, 1, 2, 3, 3} << 4 << 1;
    // Index 9 is outside the five listed sets, so only the four valid ones give a deletion frame,
    // and one set is left.
    QTest::newRow("as many, one not listed") << 5 << false << QList<qint32>{0, 1, 2, 3, 9} << 4 << 1;
}

void TestMeterDataSetOps::notEveryShownSetErasesNothingAtOnce()
{
    QFETCH(int, stored);
    QFETCH(bool, lastUnread);
    QFETCH(QList<qint32>, selected);
    QFETCH(int, deletions);
    QFETCH(int, left);

    MeterRunner run(flashMeter(stored));
    QVERIFY(connectAndWait(run));
    const quint32 generation = loadDirectory(run);
    int listed = 0;
    // The directory is read and changed only through run.onWorker, as everywhere else in these
    // tests.
    run.onWorker([&] {
        // The serial link hands over no directory with a spoilt or missing
        // entry today; the controller's side is left as a read that dropped
        // the last entry leaves it.
        if (lastUnread) {
            DataSetDirectory &directory = run.meter->dataSetDirectory();
            // Drops the last of the six entries, so the controller lists five while the meter
            // stores six.
            directory.setEntries(directory.directoryEntries().mid(0, directory.directoryEntries().size() - 1), false);
        }
        listed = run.meter->dataSetDirectory().directoryEntries().size();
    });
    // Every row shows five listed entries, so the rows differ only in what the selection covers.
    QCOMPARE(listed, 5);
    run.emulator->clearFrameLog();

    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyDelete", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, selected), Q_ARG(quint32, generation));
    // One by one, then the directory is read again and lists what is left.
    QVERIFY(waitForDirectoryAfter(run, generation, 30000) != generation);
    QCOMPARE(framesOf(run, DeleteChip), 0);
    QCOMPARE(framesOf(run, DeleteDataSet), deletions);
    QCOMPARE(run.emulator->flashSets().size(), left);
    int listedAfter = -1;
    run.onWorker([&] { listedAfter = run.meter->dataSetDirectory().directoryEntries().size(); });
    // The re-read directory agrees with the emulator on how many sets remain.
    QCOMPARE(listedAfter, left);
    QVERIFY(canSelectSets(run));
}

void TestMeterDataSetOps::threeOfFiveDeletedInOrder()
{
    MeterRunner run(flashMeter(5));
    QVERIFY(connectAndWait(run));
    const quint32 generation = loadDirectory(run);
    QVERIFY(canSelectSets(run));
    const QList<FlashDataSet> sets = run.emulator->flashSets();
    const QStringList buffered = bufferEveryFlashSet(run);
    run.emulator->clearFrameLog();

    // Indices out of order, to show that deletion follows the request order and not the directory
    // order.
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyDelete", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, (QList<qint32>{3, 0, 2})), Q_ARG(quint32, generation));
    QVERIFY(waitForDirectoryAfter(run, generation, 30000) != generation);

    QList<int> pages;
    for (const FrameLogEntry &entry : run.emulator->frameLog()) {
        if (entry.command == DeleteDataSet)
            pages << ((quint8(entry.bytes.at(1)) << 8) | quint8(entry.bytes.at(2)));
    }
    // In the order of the list, by each set's start page.
    QCOMPARE(pages, (QList<int>{sets.at(3).startPage, sets.at(0).startPage, sets.at(2).startPage}));
    QCOMPARE(run.emulator->flashSets().size(), 2);
    QCOMPARE(framesOf(run, DeleteChip), 0);
    // bufferEveryFlashSet returned the copies in directory order. The copies of sets 0, 2 and 3
    // were deleted with them, and those of sets 1 and 4 remain.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(QFileInfo::exists(buffered.at(i)), i == 1 || i == 4);
}

void TestMeterDataSetOps::bufferedSdFileViewedWithoutTransfer()
{
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const quint32 generation = loadDirectory(run);
    QVERIFY(canSelectSets(run));
    const SdCardFile file = run.emulator->sdFiles().at(1);
    // Buffers file 1 with the card's exact bytes, so viewing it must not ask the meter for the
    // file.
    QVERIFY(writeBytes(copyPath(run, QString::fromLatin1(file.name)), file.content));
    run.emulator->clearFrameLog();
    CountingTable table;
    // The loader is set on the worker and removed again after the load, because table is a local
    // that must not stay attached past this test.
    run.onWorker([&] { run.meter->setDataTableLoader(&table); });

    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, QList<qint32>{1}), Q_ARG(quint32, generation));
    QTRY_COMPARE_WITH_TIMEOUT(run.lastStatus(), QStringLiteral("Data Set Loaded"), 15000);
    run.onWorker([&] { run.meter->setDataTableLoader(nullptr); });
    // No GetSdFile frame was sent, so the view was served from the copy alone.
    QCOMPARE(framesOf(run, GetSdFile), 0);
    QTRY_COMPARE(panels.progressTexts.last(), QString::fromLatin1(file.name));
    QVERIFY(table.lines > 0);
    // The plot origin reported for this SD file is midnight at the start of 1970, local time.
    QCOMPARE(panels.origins.last(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
}

void TestMeterDataSetOps::unbufferedSetTransferredOnceThenShown()
{
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(connectAndWait(run));
    const quint32 generation = loadDirectory(run);
    QVERIFY(canSelectSets(run));
    run.emulator->clearFrameLog();

    for (int view = 0; view < 2; ++view) {
        // Statuses are cleared each round, so the second wait can't be met by the first view's
        // "Data Set Loaded".
        run.statuses.clear();
        QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                                  Q_ARG(QList<qint32>, QList<qint32>{0}), Q_ARG(quint32, generation));
        QTRY_COMPARE_WITH_TIMEOUT(run.lastStatus(), QStringLiteral("Data Set Loaded"), 20000);
    }
    // The first view transferred the file; the second found its copy.
    QCOMPARE(framesOf(run, GetSdFile), 1);
}

void TestMeterDataSetOps::viewOfASetThatDoesNotLoadSaysWhere()
{
    MeterRunner run(flashMeter(3));
    QVERIFY(connectAndWait(run));
    const quint32 generation = loadDirectory(run);
    QVERIFY(canSelectSets(run));
    const FlashDataSet set = run.emulator->flashSets().at(0);
    const QString name = flashSetName(run, set.setNumber);
    // A whole copy, of records with more channels than the meter's range.
    QVERIFY(writeFlashCopy(copyPath(run, name), 6, set.size));
    run.ready.clear();
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, QList<qint32>{0}), Q_ARG(quint32, generation));
    QString bufferFolder;
    // The folder is made absolute because the error status names the full path of the copy that
    // failed.
    run.onWorker([&] { bufferFolder = QDir(run.meter->dataBuffer()->setsFolder()).absolutePath(); });
    QTRY_COMPARE_WITH_TIMEOUT(run.lastStatus(),
                              QStringLiteral("Error loading buffer - ") + bufferFolder + QLatin1Char('/') + name,
                              20000);
    // The controller returns to ready after the failed load.
    QTRY_COMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
    qint64 total = -1;
    run.onWorker([&] { total = run.meter->dataBuffer()->getTotalRecords(); });
    // The failed load leaves no records in the buffer.
    QCOMPARE(total, qint64(0));
}

void TestMeterDataSetOps::flashCombineOfTwoDataTypes()
{
    EmulatorConfig config = emulatorConfig();
    // Two type-0 sets around a type-2 set, of 40, 50 and 60 records.
    config.flashSets = setsOfTypes({0, 2, 0});
    MeterRunner run(config);
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const quint32 generation = loadDirectory(run);
    QVERIFY(canSelectSets(run));
    bufferEveryFlashSet(run);

    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyCombine", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, (QList<qint32>{0, 1, 2})), Q_ARG(quint32, generation));
    // The output name carries 11, the number of the first selected set.
    const QString output = dataFolder(run) + QStringLiteral("/ORVEL_combine_11.csv");
    QTRY_COMPARE_WITH_TIMEOUT(run.lastStatus(), QStringLiteral("Combine Complete file = ") + output, 20000);
    const QList<QByteArray> lines = readBytes(output).split('\n');
    // Splitting on '\n' gives at least one empty piece, such as the one after a final newline.
    QCOMPARE(lines.count(QByteArray()) >= 1, true);
    int headers = 0;
    int records = 0;
    for (const QByteArray &line : lines) {
        headers += line.startsWith('#') ? 1 : 0;
        records += !line.isEmpty() && !line.startsWith('#') ? 1 : 0;
    }
    // One header line for the whole combined file, and every record of all three sets: 40 + 50 +
    // 60 = 150.
    QCOMPARE(headers, 1);
    QCOMPARE(records, 40 + 50 + 60);
    QTRY_VERIFY(panels.clearPlot >= 1);
}

void TestMeterDataSetOps::sdCombineUnderTheMetersOwnName()
{
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(connectAndWait(run));
    const quint32 generation = loadDirectory(run);
    QVERIFY(canSelectSets(run));
    const QList<SdCardFile> files = run.emulator->sdFiles();
    // Only files 0 and 2 are buffered. File 1 is left without a copy for the failing combine
    // further down.
    QVERIFY(writeBytes(copyPath(run, QString::fromLatin1(files.at(0).name)), files.at(0).content));
    QVERIFY(writeBytes(copyPath(run, QString::fromLatin1(files.at(2).name)), files.at(2).content));
    const QString folder = dataFolder(run);
    // An existing file of the default name makes the combine write to the "(1)" name instead. It
    // is checked afterwards to be unchanged.
    QVERIFY(writeBytes(folder + QStringLiteral("/BRONVIK II_combine.csv"), "earlier\n"));

    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyCombine", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, (QList<qint32>{0, 2})), Q_ARG(quint32, generation));
    const QString output = folder + QStringLiteral("/BRONVIK II_combine(1).csv");
    QTRY_COMPARE_WITH_TIMEOUT(run.lastStatus(), QStringLiteral("Combine Complete file = ") + output, 20000);
    // The combined file begins with the content of file 0, the first selected.
    QVERIFY(readBytes(output).startsWith(files.at(0).content.left(20)));
    QCOMPARE(readBytes(folder + QStringLiteral("/BRONVIK II_combine.csv")), QByteArray("earlier\n"));

    // A file without a copy is named in the status; the combine is not
    // reported complete.
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyCombine", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, (QList<qint32>{0, 1})), Q_ARG(quint32, generation));
    QTRY_VERIFY_WITH_TIMEOUT(run.lastStatus().startsWith(QStringLiteral("Combine failed on file: ")), 20000);
    // The failure status names file 1, the one without a copy.
    QVERIFY(run.lastStatus().contains(QString::fromLatin1(files.at(1).name)));
}

QTEST_GUILESS_MAIN(TestMeterDataSetOps)
#include "tst_meter_datasetops.moc"
