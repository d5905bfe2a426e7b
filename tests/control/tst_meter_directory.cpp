// The data-set directory and the meter clock of a headless controller
// against emulated meters.

#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/downloadtestkit.h"

#include "meterstorage.h"

// Needed so that InjectedFault can be a QTest data column.
Q_DECLARE_METATYPE(InjectedFault)

using namespace MeterTestKit;
using namespace DownloadTestKit;

// Every test connects a MeterRunner with a ManagerRecord, which collects each directory list, its
// kind, its generation and the manager's messages in order.
class TestMeterDirectory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Removes buffered copies before each test, so the stale-copy check starts from only the files
    // it writes.
    void init() { removeBufferedCopies(); }
    void directoryWithoutSetsEmptiesTheLists_data();
    void directoryWithoutSetsEmptiesTheLists();
    void flashDirectoryListsEachSet();
    void shortFlashReplyKeepsTheWholeEntries();
    void sdDirectoryRemovesStaleCopies();
    void unreadableEntriesCountAsAnEmptyDirectory();
    void clockAfterAnEmptyDirectory_data();
    void clockAfterAnEmptyDirectory();
};

void TestMeterDirectory::initTestCase()
{
    registerMetaTypes();
}

void TestMeterDirectory::directoryWithoutSetsEmptiesTheLists_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("storedSets");
    QTest::addColumn<InjectedFault>("injected");
    QTest::addColumn<QString>("message");

    // Rows with sets read a directory of them first; the fault then makes
    // the next directory an empty one.
    QTest::newRow("flash memory blank") << "flash-gauss" << 0 << InjectedFault() << "Meter Memory Blank";
    // No earlier read here either. The card simply holds no files, and the message is the same as
    // for blank flash.
    QTest::newRow("card without files") << "sd-card" << 0 << InjectedFault() << "Meter Memory Blank";
    // Three files are read first. Then GetSdDir answers "no card", so the second directory is
    // empty.
    QTest::newRow("no card") << "sd-card" << 3 << fault(FaultKind::SdNoCard, MeterCommand::GetSdDir)
                             << "No SD Card ";
    // Here the injected error code gives neither known message, so the row expects no message at
    // all.
    QTest::newRow("card error code") << "sd-card" << 3 << fault(FaultKind::SdError, MeterCommand::GetSdDir, 3)
                                     << QString();
}

// The empty answer must leave neither the manager's list nor the
// controller's copy of a directory read before.
void TestMeterDirectory::directoryWithoutSetsEmptiesTheLists()
{
    QFETCH(QString, profile);
    QFETCH(int, storedSets);
    QFETCH(InjectedFault, injected);
    QFETCH(QString, message);

    EmulatorConfig config = emulatorConfig(profile);
    config.paced = false;
    config.storedSets = storedSets;
    const bool sd = profile == QLatin1String("sd-card");
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    // Stays 0 when no earlier read exists, so the generation check below holds for any positive
    // generation.
    quint32 first = 0;
    if (storedSets > 0) {
        QVERIFY(readDirectory(run, manager));
        QCOMPARE(manager.lists.last().size(), storedSets);
        first = manager.generations.last();
        // The fault is added only after the first read, so it affects the second GetSdDir and not
        // the first.
        run.emulator->addFault(injected);
    }
    run.statuses.clear();
    manager.messages.clear();
    run.ready.clear();
    QVERIFY(readDirectory(run, manager));

    QVERIFY(manager.lists.last().isEmpty());
    QCOMPARE(manager.kinds.last(), sd ? LegacyProtocol::SdCardFile : LegacyProtocol::FlashHeader);
    QVERIFY(manager.generations.last() > first);
    // One list per directory read: two when a list with sets came first, otherwise one.
    QCOMPARE(manager.lists.size(), storedSets > 0 ? 2 : 1);
    QVERIFY(run.waitFor([&] { return run.state().operation == MeterOperation::NONE; }, 10000));
    const QStringList texts = {QStringLiteral("Meter Memory Blank"), QStringLiteral("No SD Card ")};
    // Each known message must appear exactly in the row that names it. The error-code row expects
    // neither.
    for (const QString &text : texts)
        QCOMPARE(manager.messages.contains(text), text == message);
    QVERIFY(run.statuses.contains(QStringLiteral("Ready")));
    QVERIFY(run.ready.contains(qMakePair(true, QStringLiteral("Ready"))));
    QVERIFY(!run.statuses.contains(QStringLiteral("Downloading Data Sets")));

    int entries = -1;
    run.onWorker([&] { entries = run.meter->dataSetDirectory().directoryEntries().size(); });
    QCOMPARE(entries, 0);
    // A request against the list that went is refused.
    run.statuses.clear();
    // The stamp is stale either way: the generation of the list that went, or one past the newest,
    // which no read has issued.
    requestDownload(run, {0, 1, 2}, storedSets > 0 ? first : manager.generations.last() + 1);
    QVERIFY(run.waitFor([&] { return run.statuses.contains(QStringLiteral("Data set list changed, select again")); },
                        5000));
    QTest::qWait(200);
    // Neither a flash set nor an SD file was requested for the refused download.
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetDataSet) + run.emulator->frameCount(MeterCommand::GetSdFile),
             0);
}

void TestMeterDirectory::flashDirectoryListsEachSet()
{
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    config.flashSets = QList<FlashDataSet>{{1, 0, 0, 1, 40, 1, 5}, {2, 1, 1, 3, 25, 2, 6}, {7, 2, 2, 5, 60, 1, 7}};
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(readDirectory(run, manager));

    QCOMPARE(manager.kinds.last(), LegacyProtocol::FlashHeader);
    QCOMPARE(manager.lists.last().size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(manager.lists.last().at(i), MeterStorage::flashEntry(config.flashSets->at(i)));
    QVERIFY(run.waitFor([&] { return run.statuses.contains(QStringLiteral("Downloading Data Sets")); }, 5000));
    // 48 bytes is three 16-byte entries, the same entry size that makes two entries plus 8 bytes
    // come to 40 in the short-reply test.
    QVERIFY(run.statuses.contains(QStringLiteral("Downloading Directory Size = 48B")));
    // The same 48 is passed to the manager as a maximum.
    QVERIFY(manager.maxima.contains(48));

    QList<DataSetHeader> entries;
    bool loaded = false;
    bool compareFirst = false;
    bool whole = false;
    run.onWorker([&] {
        entries = run.meter->dataSetDirectory().directoryEntries();
        loaded = run.meter->dataSetDirectory().directoryLoaded();
        // compareFirst is true after this flash directory and false after the SD directory in
        // sdDirectoryRemovesStaleCopies.
        compareFirst = run.meter->dataSetRun().compareFirst();
        whole = run.meter->dataSetDirectory().directoryWhole();
    });
    QVERIFY(loaded);
    QVERIFY(whole);
    QVERIFY(compareFirst);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(int(entries.at(2).setNumber), 7);
    QCOMPARE(int(entries.at(2).pageNumber), 5);
    // The third set's number, page, size and type come through unchanged from its emulated entry.
    QCOMPARE(entries.at(2).setSize, qint64(60));
    QCOMPARE(int(entries.at(2).dataType), 2);
    // A directory with sets waits for the manager's download; no clock yet.
    QTest::qWait(300);
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetClock), 0);
}

// The serial link hands over whole entries only; a reply that falls short
// of its count anyway is used as far as it goes.
void TestMeterDirectory::shortFlashReplyKeepsTheWholeEntries()
{
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));

    // Entries without the link's separator byte, so that the held reply is
    // exactly these 40 bytes.
    const QByteArray reply = MeterStorage::flashEntry({1, 0, 0, 1, 40, 1, 5})
                             + MeterStorage::flashEntry({2, 0, 0, 2, 20, 1, 6}) + QByteArray(8, '\x01');
    QCOMPARE(reply.size(), 40);
    QVERIFY(!reply.contains(';'));
    QByteArray held;
    run.onWorker([&] {
        SerialInterface *link = run.meter->link();
        link->beginReply(SerialInterface::ReplyState::SdDirectory);
        // The first three bytes carry the announced count of 3. The held data is only what follows
        // them.
        link->handleBytes(QByteArray("\0\0\3", 3) + reply);
        held = link->getDirectoryData();
        // The count given here is checked against the held bytes, which cover only two whole
        // entries.
        run.meter->dataSetDirectory().onDirectoryRcvd(3);
    });
    QCOMPARE(held, reply);
    QVERIFY(run.waitFor([&] { return !manager.lists.isEmpty(); }, 5000));
    QCOMPARE(manager.lists.last().size(), 2);
    QVERIFY(run.waitFor([&] { return run.statuses.contains(QStringLiteral("Downloading Data Sets")); }, 5000));
    const int incomplete = run.statuses.indexOf(QStringLiteral("Error: Incomplete Dir Header"));
    QVERIFY(incomplete >= 0);
    // The incomplete-header error is reported before the download of the two usable sets begins.
    QVERIFY(incomplete < run.statuses.indexOf(QStringLiteral("Downloading Data Sets")));
    int entries = 0;
    bool whole = true;
    run.onWorker([&] {
        entries = run.meter->dataSetDirectory().directoryEntries().size();
        whole = run.meter->dataSetDirectory().directoryWhole();
    });
    QCOMPARE(entries, 2);
    // The list lacks a set the meter announced.
    QVERIFY(!whole);
}

void TestMeterDirectory::sdDirectoryRemovesStaleCopies()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("sd-card"));
    config.paced = false;
    // Two files with different extensions. Their listed sizes are their content lengths.
    config.sdFiles = QList<SdCardFile>{{"LOG_A.CSV", "#Time,P,N\n00:00:00.000,1,2\r\n"},
                                       {"LOG_B.TSV", "#Time\tP\tN\n00:00:00.000\t1\t2\r\n"}};
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    const QString folder = bufferFolder(run);
    QVERIFY(QDir().mkpath(folder));
    // LOG_A.CSV is still on the card, the two GONE names are not, and the .buf file is a binary
    // buffer.
    for (const char *name : {"LOG_A.CSV", "GONE_1.CSV", "gone_2.tsv", "BRONVIK_II_3.buf"}) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QVERIFY(readDirectory(run, manager));

    QCOMPARE(manager.kinds.last(), LegacyProtocol::SdCardFile);
    const QByteArray sizeB = QByteArray::number(config.sdFiles->at(1).content.size());
    QCOMPARE(manager.lists.last(),
             (QByteArrayList{"LOG_A.CSV," + QByteArray::number(config.sdFiles->at(0).content.size()),
                             "LOG_B.TSV," + sizeB}));
    bool compareFirst = true;
    QList<DataSetHeader> entries;
    run.onWorker([&] {
        compareFirst = run.meter->dataSetRun().compareFirst();
        entries = run.meter->dataSetDirectory().directoryEntries();
    });
    QVERIFY(!compareFirst);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(1).fileName, QStringLiteral("LOG_B.TSV"));
    QCOMPARE(entries.at(1).setSize, sizeB.toLongLong());
    // Copies of files the card no longer holds go; binary buffers stay.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("BRONVIK_II_3.buf"), QStringLiteral("LOG_A.CSV")}));
}

void TestMeterDirectory::unreadableEntriesCountAsAnEmptyDirectory()
{
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));

    // Two entries whose page numbers no meter can have: both are dropped.
    FlashDataSet a{1, 0, 0, 0x8001, 40, 1, 5};
    FlashDataSet b{2, 0, 0, 0x8002, 20, 1, 6};
    // The reply is fed straight to the link, bypassing the emulator, the same way as the
    // short-reply test.
    run.onWorker([&] {
        SerialInterface *link = run.meter->link();
        link->beginReply(SerialInterface::ReplyState::SdDirectory);
        link->handleBytes(QByteArray("\0\0\2", 3) + MeterStorage::flashEntry(a) + MeterStorage::flashEntry(b));
        run.meter->dataSetDirectory().onDirectoryRcvd(2);
    });
    QVERIFY(run.waitFor([&] { return !manager.lists.isEmpty(); }, 5000));
    QVERIFY(manager.lists.last().isEmpty());
    // The clock is set as after any directory without sets.
    QVERIFY(run.emulator->waitForFrames(MeterCommand::SetClock, 2, 10000));
    QVERIFY(run.waitFor([&] { return run.state().operation == MeterOperation::NONE; }, 5000));
    QVERIFY(!run.statuses.contains(QStringLiteral("Downloading Data Sets")));
    QVERIFY(run.ready.contains(qMakePair(true, QStringLiteral("Ready"))));
}

void TestMeterDirectory::clockAfterAnEmptyDirectory_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("clockFrames");

    // A clock that takes both settings gets two frames, a refused time stops before the date, and
    // the kelda2 profile gets none.
    QTest::newRow("time and date") << "flash-gauss" << false << 2;
    QTest::newRow("time refused, no date") << "flash-gauss" << true << 1;
    QTest::newRow("meter keeps no time") << "kelda2" << false << 0;
}

void TestMeterDirectory::clockAfterAnEmptyDirectory()
{
    QFETCH(QString, profile);
    QFETCH(bool, refused);
    QFETCH(int, clockFrames);

    EmulatorConfig config = emulatorConfig(profile);
    config.paced = false;
    config.storedSets = 0;
    if (refused)
        config.faults << fault(FaultKind::NakClock, MeterCommand::SetClock);
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    // Taken before the read, so the meter's clock, set later, can be compared with it.
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(readDirectory(run, manager));
    QVERIFY(manager.lists.last().isEmpty());
    if (clockFrames > 0)
        QVERIFY(run.emulator->waitForFrames(MeterCommand::SetClock, clockFrames, 10000));
    QVERIFY(run.waitFor([&] { return run.state().operation == MeterOperation::NONE; }, 10000));
    // Lets any extra clock frame arrive before the exact count is checked.
    QTest::qWait(300);

    QCOMPARE(run.emulator->frameCount(MeterCommand::SetClock), clockFrames);
    QCOMPARE(run.state().operation, MeterOperation::NONE);
    QCOMPARE(run.statuses.contains(QStringLiteral("Sync Time")), clockFrames > 0);
    QCOMPARE(run.statuses.contains(QStringLiteral("Sync Date")), clockFrames > 1);
    if (clockFrames == 2) {
        // The meter now keeps the PC's date and (to the second) its time.
        const QDateTime meter = run.emulator->meterClock();
        QCOMPARE(meter.date(), QDate::currentDate());
        // The meter's time must be within 5 seconds of the time taken before the read.
        QVERIFY(qAbs(meter.secsTo(before)) <= 5);
    }
}

QTEST_GUILESS_MAIN(TestMeterDirectory)
#include "tst_meter_directory.moc"
