// Download runs of a headless controller against emulated meters: which sets
// are transferred, how buffered flash sets are compared, and what ends up
// in the buffer folder.

#include "control/datasetactions.h"
#include "control/downloadtestkit.h"

#include "data/bufferfileheader.h"
#include "support/filesizelimit.h"

Q_DECLARE_METATYPE(InjectedFault)

using namespace MeterTestKit;
using namespace DownloadTestKit;

namespace {

// Three flash sets of 500, 8 and 300 records.
QList<FlashDataSet> threeFlashSets()
{
    return {{1, 0, 1, 1, 500, 1, 11}, {2, 0, 1, 80, 8, 1, 12}, {3, 0, 1, 90, 300, 1, 13}};
}

// An SD file of `rows` data lines.
QByteArray sdFileText(int rows)
{
    QByteArray text = "#Time,Positive Ions (ions/cc),Negative Ions (ions/cc)\n";
    for (int row = 0; row < rows; ++row)
        text += "00:00:" + QByteArray::number(10 + row) + ".000," + QByteArray::number(row) + ",-"
                + QByteArray::number(row) + "\r\n";
    return text;
}

// The reason a "Download Failed: … not copied (reason)" status gives.
QString notCopiedReason(const QString &status)
{
    const int open = status.indexOf(QStringLiteral(" not copied ("));
    if (open < 0 || !status.endsWith(QLatin1Char(')')))
        return QString();
    const int from = open + int(qstrlen(" not copied ("));
    return status.mid(from, status.size() - 1 - from).trimmed();
}

qint64 flashCopySize(int records)
{
    // The gauss meter's records: four channels.
    return BufferFileHeader::Size + records * BufferFileHeader::recordSize(4);
}

} // namespace

class TestMeterDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { removeBufferedCopies(); }
    void flashSetsAreComparedOnceBuffered_data();
    void flashSetsAreComparedOnceBuffered();
    void sdFilesOfTheWorkListInOrder();
    void retryAfterATransferBreaksOffKeepsOneCopy_data();
    void retryAfterATransferBreaksOffKeepsOneCopy();
    void emptySetIsSkipped();
    void hostileSdNamesStayOutOfEveryFolder();
    void requestAgainstAnOlderDirectoryIsRefused();
    void fullDiskNamesTheSetsNotCopied_data();
    void fullDiskNamesTheSetsNotCopied();
    void viewOfASetThatCannotBeKeptSaysSo();
};

void TestMeterDownload::initTestCase()
{
    registerMetaTypes();
}

void TestMeterDownload::flashSetsAreComparedOnceBuffered_data()
{
    QTest::addColumn<int>("spoiled");
    QTest::addColumn<QList<qint64>>("second");
    QTest::addColumn<QList<uint>>("progressNumbers");

    QTest::newRow("all match") << -1 << QList<qint64>{10, 8, 10} << QList<uint>{1, 2, 3};
    QTest::newRow("third differs") << 2 << QList<qint64>{10, 8, 10, 300} << QList<uint>{1, 2, 3, 3};
    QTest::newRow("short set differs") << 1 << QList<qint64>{10, 8, 8, 10} << QList<uint>{1, 2, 2, 3};
}

// The first run fetches each set whole; the second compares the first
// records of each with its copy and fetches in full only a set whose copy
// differs. An unchanged set's copy is not touched.
void TestMeterDownload::flashSetsAreComparedOnceBuffered()
{
    QFETCH(int, spoiled);
    QFETCH(QList<qint64>, second);
    QFETCH(QList<uint>, progressNumbers);

    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    config.flashSets = threeFlashSets();
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));

    QVERIFY(downloadAll(run, manager));
    QCOMPARE(transferSizes(*run.emulator), (QList<qint64>{500, 8, 300}));
    const QString folder = bufferFolder(run);
    const QMap<QString, QByteArray> fetched = folderContents(folder);
    QCOMPARE(fetched.keys(), (QStringList{QStringLiteral("ORVEL_1.buf"), QStringLiteral("ORVEL_2.buf"),
                                          QStringLiteral("ORVEL_3.buf")}));
    QCOMPARE(qint64(fetched.value(QStringLiteral("ORVEL_1.buf")).size()), flashCopySize(500));
    QCOMPARE(qint64(fetched.value(QStringLiteral("ORVEL_2.buf")).size()), flashCopySize(8));
    QCOMPARE(qint64(fetched.value(QStringLiteral("ORVEL_3.buf")).size()), flashCopySize(300));
    QVERIFY(run.emulator->waitForFrames(MeterCommand::SetClock, 2, 5000));

    QString spoiledName;
    QDateTime untouchedTime;
    if (spoiled >= 0) {
        // One value of the copy's first record no longer is the meter's.
        spoiledName = QStringLiteral("ORVEL_%1.buf").arg(spoiled + 1);
        QFile f(folder + QLatin1Char('/') + spoiledName);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(BufferFileHeader::Size + 8));
        QCOMPARE(f.write("\x7f\x7f\x7f\x7f", 4), qint64(4));
    }
    const QString unchanged = QStringLiteral("ORVEL_1.buf");
    untouchedTime = QFileInfo(folder + QLatin1Char('/') + unchanged).lastModified();
    QTest::qWait(20);

    run.emulator->clearFrameLog();
    manager.setNumbers.clear();
    LogCapture log;
    QVERIFY(downloadAll(run, manager));
    QCOMPARE(transferSizes(*run.emulator), second);
    // The manager's progress text names each set as it is asked for.
    QCOMPARE(manager.setNumbers, progressNumbers);
    // Every copy holds the meter's set again, the unchanged ones as they were.
    QCOMPARE(folderContents(folder), fetched);
    QCOMPARE(QFileInfo(folder + QLatin1Char('/') + unchanged).lastModified(), untouchedTime);
    QCOMPARE(log.count(QStringLiteral("STATUS/BUFFER: Found a match")), spoiled >= 0 ? 2 : 3);
    QCOMPARE(log.count(QStringLiteral("Match not found, Download full data set #")), spoiled >= 0 ? 1 : 0);
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetClock), 2);
    QVERIFY(manager.managerShown >= 2);
    QCOMPARE(manager.disabled.last(), false);
}

// A work list of two of six files: the two, in the list's order; a second
// request for them finds fitting copies and transfers nothing.
void TestMeterDownload::sdFilesOfTheWorkListInOrder()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("sd-card"));
    config.paced = false;
    config.storedSets = 6;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(readDirectory(run, manager));
    QCOMPARE(manager.lists.last().size(), 6);

    requestDownload(run, {5, 2}, manager.generations.last());
    QVERIFY(waitForIdle(run));
    QCOMPARE(fileRequests(*run.emulator), (QList<QByteArray>{"DATA_006.CSV", "DATA_003.CSV"}));
    const QString folder = bufferFolder(run);
    const QList<SdCardFile> files = run.emulator->sdFiles();
    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("DATA_003.CSV"), files.at(2).content);
    expected.insert(QStringLiteral("DATA_006.CSV"), files.at(5).content);
    QCOMPARE(folderContents(folder), expected);

    run.emulator->clearFrameLog();
    run.statuses.clear();
    const int shown = manager.managerShown;
    requestDownload(run, {5, 2}, manager.generations.last());
    QVERIFY(run.emulator->waitForFrames(MeterCommand::SetClock, 2, 10000));
    QVERIFY(waitForIdle(run));
    QVERIFY(fileRequests(*run.emulator).isEmpty());
    QCOMPARE(folderContents(folder), expected);
    // The run ends before the clock is set: finished, manager shown, usable.
    const int finished = run.statuses.indexOf(QStringLiteral("Download Finished"));
    QVERIFY(finished >= 0);
    QVERIFY(finished < run.statuses.indexOf(QStringLiteral("Sync Time")));
    QCOMPARE(manager.managerShown, shown + 1);
    QCOMPARE(manager.disabled.last(), false);
}

void TestMeterDownload::retryAfterATransferBreaksOffKeepsOneCopy_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<InjectedFault>("injected");

    QTest::newRow("flash set stops halfway") << "flash-gauss"
                                             << fault(FaultKind::DataSetCut, MeterCommand::GetDataSet, 150, 1);
    QTest::newRow("SD file short") << "sd-card" << fault(FaultKind::SdShortFile, MeterCommand::GetSdFile, 40, 1);
    QTest::newRow("SD read error halfway") << "sd-card"
                                           << fault(FaultKind::SdErrorMidFile, MeterCommand::GetSdFile, 4, 1);
}

// The retry fetches the set again from its start; the copy afterwards holds
// the set exactly once.
void TestMeterDownload::retryAfterATransferBreaksOffKeepsOneCopy()
{
    QFETCH(QString, profile);
    QFETCH(InjectedFault, injected);

    const TimeScale faster(0.3);
    EmulatorConfig config = emulatorConfig(profile);
    config.paced = false;
    config.faults << injected;
    const bool flash = profile == QLatin1String("flash-gauss");
    if (flash) {
        config.flashSets = QList<FlashDataSet>{{1, 0, 1, 1, 400, 1, 21}};
    } else {
        QByteArray text = "#Time,Positive Ions (ions/cc),Negative Ions (ions/cc)\n";
        for (int row = 0; row < 300; ++row)
            text += QByteArray("00:00:") + QByteArray::number(10 + row % 50) + ".000," + QByteArray::number(row)
                    + ",-" + QByteArray::number(row) + "\r\n";
        config.sdFiles = QList<SdCardFile>{{"RUN_1.CSV", text}};
    }
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(downloadAll(run, manager));

    QVERIFY(run.statuses.contains(QStringLiteral("Time Out")));
    const QMap<QString, QByteArray> files = folderContents(bufferFolder(run));
    QCOMPARE(files.size(), 1);
    if (flash) {
        QCOMPARE(transferSizes(*run.emulator), (QList<qint64>{400, 400}));
        QCOMPARE(qint64(files.value(QStringLiteral("ORVEL_1.buf")).size()), flashCopySize(400));
    } else {
        QCOMPARE(fileRequests(*run.emulator), (QList<QByteArray>{"RUN_1.CSV", "RUN_1.CSV"}));
        QCOMPARE(files.value(QStringLiteral("RUN_1.CSV")), config.sdFiles->first().content);
    }
}

// A set of no records would never complete: the run goes past it.
void TestMeterDownload::emptySetIsSkipped()
{
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    config.flashSets = QList<FlashDataSet>{{1, 0, 1, 1, 30, 1, 31}, {2, 0, 1, 10, 0, 1, 32}, {3, 0, 1, 20, 40, 1, 33}};
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    LogCapture log;
    QVERIFY(downloadAll(run, manager));
    QCOMPARE(transferSizes(*run.emulator), (QList<qint64>{30, 40}));
    QVERIFY(log.count(QStringLiteral("is empty, skipped")) == 1);
    // The progress bar's whole measures what will come.
    QVERIFY(manager.maxima.contains(70));
    QCOMPARE(folderContents(bufferFolder(run)).keys(),
             (QStringList{QStringLiteral("ORVEL_1.buf"), QStringLiteral("ORVEL_3.buf")}));
}

// Names on the card that point elsewhere are listed but never fetched, and
// nothing is created or read outside the buffer folder.
void TestMeterDownload::hostileSdNamesStayOutOfEveryFolder()
{
    EmulatorConfig config = emulatorConfig(fault(FaultKind::SdHostileNames, 0), QStringLiteral("sd-card"));
    config.paced = false;
    config.storedSets = 2;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    const QString folder = bufferFolder(run);
    const QString parent = QFileInfo(folder).absolutePath();
    const QStringList parentBefore = QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY(downloadAll(run, manager));
    QCOMPARE(manager.lists.last().size(), 5);

    QCOMPARE(fileRequests(*run.emulator), (QList<QByteArray>{"DATA_001.CSV", "DATA_002.CSV"}));
    QCOMPARE(folderContents(folder).keys(),
             (QStringList{QStringLiteral("DATA_001.CSV"), QStringLiteral("DATA_002.CSV")}));
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), parentBefore);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/abs.csv")));
}

void TestMeterDownload::requestAgainstAnOlderDirectoryIsRefused()
{
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    config.flashSets = threeFlashSets();
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(readDirectory(run, manager));
    const quint32 older = manager.generations.last();
    QVERIFY(readDirectory(run, manager));
    QVERIFY(manager.generations.last() != older);

    run.statuses.clear();
    run.ready.clear();
    requestDownload(run, {0}, older);
    QVERIFY(run.waitFor([&] { return !run.ready.isEmpty(); }, 5000));
    QCOMPARE(run.statuses, QStringList{QStringLiteral("Data set list changed, select again")});
    QCOMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
    QTest::qWait(200);
    QVERIFY(transferSizes(*run.emulator).isEmpty());
}

void TestMeterDownload::fullDiskNamesTheSetsNotCopied_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("copies");

    QTest::newRow("flash") << "flash-gauss" << "Data Set #1, Data Set #2, Data Set #3"
                           << QStringList{"ORVEL_1.buf", "ORVEL_2.buf", "ORVEL_3.buf"};
    QTest::newRow("sd card") << "sd-card" << "DATA_001.CSV, DATA_002.CSV"
                             << QStringList{"DATA_001.CSV", "DATA_002.CSV"};
}

// A run on a full disk: the status it ends on names every set that arrived
// but could not be kept, and why; nothing of them stays, and none of it is
// taken for samples of the stream that its buffer file did not take. Once
// there is room again the next run copies them.
void TestMeterDownload::fullDiskNamesTheSetsNotCopied()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    QFETCH(QString, profile);
    QFETCH(QString, named);
    QFETCH(QStringList, copies);

    EmulatorConfig config = emulatorConfig(profile);
    config.paced = false;
    if (profile == QLatin1String("flash-gauss"))
        config.flashSets = threeFlashSets();
    else
        config.sdFiles = QList<SdCardFile>{{"DATA_001.CSV", sdFileText(40)}, {"DATA_002.CSV", sdFileText(30)}};
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QStringList troubles;
    QObject::connect(run.meter->dataBuffer(), &MeterDataBuffer::writeTrouble, &run.receiver,
                     [&](QString text) { troubles << text; }, Qt::QueuedConnection);
    const QString folder = bufferFolder(run);

    {
        // Room for no file beyond 100 bytes: a header, not a set.
        FileSizeLimit full(100);
        QVERIFY(downloadAll(run, manager));
        QTRY_VERIFY2(run.lastStatus().startsWith(QStringLiteral("Download Failed: ") + named
                                                 + QStringLiteral(" not copied (")),
                     qPrintable(run.statuses.join(QStringLiteral(" | "))));
    }
    QVERIFY2(!run.lastStatus().contains(QStringLiteral("Unknown error")), qPrintable(run.lastStatus()));
    QVERIFY2(!notCopiedReason(run.lastStatus()).isEmpty(), qPrintable(run.lastStatus()));
    QCOMPARE(folderContents(folder).keys(), QStringList());
    QCOMPARE(troubles, QStringList());
    qint64 unwritten = -1;
    QString summary;
    run.onWorker([&] {
        MeterDataBuffer *store = run.meter->dataBuffer();
        unwritten = store->unwrittenSampleCount() + store->samplesMissingFromFile();
        summary = store->unwrittenSummary();
    });
    QCOMPARE(unwritten, qint64(0));
    QCOMPARE(summary, QString());

    QVERIFY(downloadAll(run, manager));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Ready"));
    QCOMPARE(folderContents(folder).keys(), copies);
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

// A view of a set without a copy fetches it; when the copy cannot be kept
// the view ends there and says so, and the manager is usable again.
void TestMeterDownload::viewOfASetThatCannotBeKeptSaysSo()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    config.flashSets = QList<FlashDataSet>{{4, 0, 0, 1, 100, 1, 9}};
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));
    QVERIFY(readDirectory(run, manager));
    QVERIFY(run.waitFor([&] { return run.state().operation == MeterOperation::NONE; }, 20000));

    {
        FileSizeLimit full(100);
        run.statuses.clear();
        QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                                  Q_ARG(QList<qint32>, QList<qint32>{0}), Q_ARG(quint32, manager.generations.last()));
        const QString failed = QStringLiteral("Download Failed: Data Set #4 not copied (");
        QTRY_VERIFY2_WITH_TIMEOUT(run.lastStatus().startsWith(failed),
                                  qPrintable(run.statuses.join(QStringLiteral(" | "))), 20000);
    }
    const QString why = notCopiedReason(run.lastStatus());
    QVERIFY2(!why.isEmpty() && why != QLatin1String("Unknown error"), qPrintable(run.lastStatus()));
    QCOMPARE(transferSizes(*run.emulator), QList<qint64>{100});
    QTRY_VERIFY(!manager.disabled.isEmpty() && !manager.disabled.last());
    QCOMPARE(folderContents(bufferFolder(run)).keys(), QStringList());
    QCOMPARE(run.state().operation, MeterOperation::NONE);
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

QTEST_GUILESS_MAIN(TestMeterDownload)
#include "tst_meter_download.moc"
