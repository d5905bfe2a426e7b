// Directory transfers of the serial link: the flash and SD-card directories
// and the deletes, end to end against the emulated meter; and, where only
// the sizes of the reads decide, the same handlers fed read by read.

#include "transfertestkit.h"
#include "comm/directorytransfer.h"

using namespace SerialTestKit;
using namespace TransferTestKit;
using namespace MeterCommand;

// Qt Test runs each private slot below as a test function in declaration order, and each slot
// ending in _data supplies the rows for the slot of the same name without that suffix.
class TestSerialDirectory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void flashDirectory_data();
    void flashDirectory();
    void flashDirectoryReads_data();
    void flashDirectoryReads();

    void sdDirectory_data();
    void sdDirectory();
    void sdDirectoryReads_data();
    void sdDirectoryReads();

    void deletes_data();
    void deletes();

    void sdDirectoryAgainAfterDelete();
    void sdDirectoryTextBounded();
};

void TestSerialDirectory::initTestCase()
{
    // Runs once before the first test function, so every row of every test finds the registration
    // already done.
    registerMetaTypes();
}

// ---------------------------------------------------------------------------
// Flash directory

void TestSerialDirectory::flashDirectory_data()
{
    QTest::addColumn<int>("sets");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("transfer");
    QTest::addColumn<bool>("sized");
    QTest::addColumn<int>("complete"); // -1: no directoryComplete
    QTest::addColumn<bool>("error");
    // The flash transfer is a 2-byte count and then whole 512-byte blocks: three 16-byte entries
    // (48 bytes) fit in one block, 2 + 512 = 514; 32 entries (512 bytes) are sent as two blocks, 2
    // + 1024 = 1026.
    QTest::newRow("three entries") << 3 << "" << 514 << true << 3 << false;
    QTest::newRow("32 entries need a second block") << 32 << "" << 1026 << true << 32 << false;
    QTest::newRow("empty flash") << 0 << "" << 514 << true << 0 << false;
    // With the count faulted the link announces no size and never completes, yet raises no
    // download error either.
    QTest::newRow("count FF FF") << 3 << "dir-count-ffff" << 514 << false << -1 << false;
    QTest::newRow("bad second entry") << 3 << "dir-bad-entry,value=1" << 514 << true << -1 << true;
    // The emulator stops after 300 bytes: the link neither completes nor reports an error, so the
    // test settles on the 300 bytes actually sent.
    QTest::newRow("cut short by the meter") << 3 << "dir-truncated,value=300" << 300 << true << -1 << false;
}

void TestSerialDirectory::flashDirectory()
{
    QFETCH(int, sets);
    QFETCH(QString, faults);
    QFETCH(int, transfer);
    QFETCH(bool, sized);
    QFETCH(int, complete);
    QFETCH(bool, error);

    // An empty fault string gives the plain profile; a fault such as "dir-bad-entry,value=1"
    // carries its own argument after the comma.
    EmulatorConfig config = configWith(QStringLiteral("flash-gauss"), faults);
    config.storedSets = sets;
    Rig rig(config);
    QVERIFY(rig.ok());
    QSignalSpy size(&rig.link, &SerialInterface::dirSizeRcvd);
    QSignalSpy done(&rig.link, &SerialInterface::directoryComplete);
    QSignalSpy progress(&rig.link, &SerialInterface::recordsDownloaded);
    QSignalSpy errors(&rig.link, &SerialInterface::downloadError);
    LogCapture log;

    rig.link.getDirectory();
    // settle is given the byte count the emulator should send, and the next line checks that
    // exactly that many went out and no more.
    QVERIFY(rig.settle(quint64(transfer)));
    QCOMPARE(rig.emulator->bytesSent(), quint64(transfer));
    // The reply state stays Directory after the transfer has ended, whether it completed or not.
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Directory);

    if (sized) {
        QCOMPARE(size.count(), 1);
        // The size counts 16 bytes per stored set, so three sets announce 48 and the text reads
        // "Downloading Directory Size= 48B", with no space before the equals sign, unlike the SD
        // text.
        QCOMPARE(size.at(0).at(0).toUInt(), uint(16 * sets));
        QCOMPARE(size.at(0).at(1).toString(), QStringLiteral("Downloading Directory Size= %1B").arg(16 * sets));
    } else {
        QCOMPARE(size.count(), 0);
        QVERIFY(log.contains("size invalid"));
        QCOMPARE(progress.count(), 0);
    }
    if (complete >= 0) {
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toInt(), complete);
        QCOMPARE(rig.link.getDirectoryData(), entriesOf(rig.emulator->flashSets()));
        // Progress counts block bytes, padding included: for three entries that is 514 - 2 = 512,
        // not the 48 bytes of the entries themselves.
        QCOMPARE(sum(progress), qint64(transfer - 2)); // every body byte, once
        // The logged total includes the two count bytes, so it is 514 for one block.
        QVERIFY(log.contains("STATUS/SERIAL: All dir bytes rcvd = " + QString::number(transfer)));
    } else {
        QCOMPARE(done.count(), 0);
    }
    // Only the bad-entry row expects an error; the truncated and FF FF rows end silently.
    QCOMPARE(errors.count() > 0, error);
}

void TestSerialDirectory::flashDirectoryReads_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<int>("complete");
    QTest::addColumn<QByteArray>("entries");

    const QByteArray dir = flashDirectoryOf(3);
    // The entries start after the 2-byte count, and three entries of 16 bytes take up 48 bytes.
    const QByteArray entries = dir.mid(2, 48);
    QTest::newRow("count split over two reads") << QByteArrayList{ dir.left(1), dir.mid(1) } << 3 << entries;
    // cut with 1 hands over every byte, the two count bytes included, as a read of its own.
    QTest::newRow("a byte at a time") << cut(dir, 1) << 3 << entries;
    // Units after the transfer's length would otherwise pass for entries.
    QTest::newRow("bytes past the length in the same read")
        << QByteArrayList{ dir + QByteArray(40, '\0') } << 3 << entries;
    // A read that arrives after completion must neither add entries nor raise a second
    // directoryComplete.
    QTest::newRow("a read after completion") << QByteArrayList{ dir, QByteArray(32, '\0') } << 3 << entries;
    const QByteArray large = flashDirectoryOf(300);
    // 300 entries are 4800 bytes; 100 is not a multiple of 16, so most reads end part-way through
    // an entry.
    QTest::newRow("300 entries in 100-byte reads") << cut(large, 100) << 300 << large.mid(2, 4800);
}

void TestSerialDirectory::flashDirectoryReads()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(int, complete);
    QFETCH(QByteArray, entries);

    SerialInterface link;
    // No port is involved: beginReply sets the state that makes handleBytes parse the reads as a
    // flash directory, so it has to come before the first read.
    link.beginReply(SerialInterface::ReplyState::Directory);
    QSignalSpy done(&link, &SerialInterface::directoryComplete);
    QSignalSpy errors(&link, &SerialInterface::downloadError);
    for (const QByteArray &read : reads)
        link.handleBytes(read);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toInt(), complete);
    QCOMPARE(link.getDirectoryData(), entries);
    QCOMPARE(errors.count(), 0);
}

// ---------------------------------------------------------------------------
// SD-card directory

void TestSerialDirectory::sdDirectory_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("transfer");
    QTest::addColumn<bool>("sized");
    QTest::addColumn<int>("complete");
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QString>("logLine");

    // 3 header bytes and "A.CSV,5;B.CSV,7;" (16 bytes) make 19; the sizes 5 and 7 are the lengths
    // of the contents given at the file list below, and the held text drops the final separator.
    QTest::newRow("two entries") << "" << 2 << 3 + 16 << true << 2 << QByteArray("A.CSV,5;B.CSV,7") << "";
    QTest::newRow("empty card") << "" << 0 << 3 << true << 0 << QByteArray() << "";
    // An error answer is just two bytes, and directoryComplete then carries the second byte
    // negated: 07 09 gives -9 and 07 04 gives -4.
    QTest::newRow("no card, 07 09") << "sd-no-card" << 2 << 2 << false << -9 << QByteArray()
                                    << "ERROR/GET_SD_DIR: Error detected = 0709";
    QTest::newRow("read error 07 04") << "sd-error,value=4" << 2 << 2 << false << -4 << QByteArray()
                                      << "ERROR/GET_SD_DIR: Error detected = 0704";
    // With the status fault the 3-byte header is read but rejected: no size is announced, and the
    // listing still completes, with 0.
    QTest::newRow("status not zero") << "sd-status,value=1" << 2 << 3 << false << 0 << QByteArray()
                                     << "ERROR/GET_SD_DIR: SD Directory size bytes= 3";
}

void TestSerialDirectory::sdDirectory()
{
    QFETCH(QString, faults);
    QFETCH(int, files);
    QFETCH(int, transfer);
    QFETCH(bool, sized);
    QFETCH(int, complete);
    QFETCH(QByteArray, entries);
    QFETCH(QString, logLine);

    EmulatorConfig config = configWith(QStringLiteral("sd-card"), faults);
    QList<SdCardFile> list;
    // Any positive value yields the same two files; files is otherwise used only as the expected
    // count.
    if (files > 0)
        list << SdCardFile{ "A.CSV", "12345" } << SdCardFile{ "B.CSV", "1234567" };
    config.sdFiles = list;
    Rig rig(config, 2);
    QVERIFY(rig.ok());
    QSignalSpy size(&rig.link, &SerialInterface::dirSizeRcvd);
    QSignalSpy done(&rig.link, &SerialInterface::directoryComplete);
    QSignalSpy progress(&rig.link, &SerialInterface::recordsDownloaded);
    LogCapture log;

    rig.link.getSDDirectory();
    QVERIFY(rig.settle(quint64(transfer)));
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::SdDirectory);
    // Unlike the flash case, the SD size signal carries the number of entries, not bytes, and its
    // text has a space on each side of the equals sign.
    QCOMPARE(size.count(), sized ? 1 : 0);
    if (sized) {
        QCOMPARE(size.at(0).at(0).toUInt(), uint(files));
        QCOMPARE(size.at(0).at(1).toString(), QStringLiteral("Downloading Directory Size = %1B").arg(files));
    }
    // Every SD row completes exactly once, error rows included, which is unlike the flash rows.
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toInt(), complete);
    QCOMPARE(rig.link.getDirectoryData(), entries);
    // Progress counts entries, and error rows complete with a negative code, so they expect a sum
    // of 0.
    QCOMPARE(sum(progress), qint64(complete > 0 ? complete : 0));
    if (complete > 0)
        QVERIFY(log.contains("STATUS/SERIAL: All SD dir files rcvd =  " + QString::number(complete)));
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
}

void TestSerialDirectory::sdDirectoryReads_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<int>("complete");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QString>("logLine");

    const QByteArray two = bytes("000002") + "A.CSV,5;B.CSV,7;";
    // The 19 bytes arrive as six 3-byte reads and then a single byte.
    QTest::newRow("entries in 3-byte reads") << cut(two, 3) << true << 2 << QByteArray("A.CSV,5;B.CSV,7") << "";
    // The 3-byte header comes as 1 + 2 bytes, and after it each entry arrives in a read of its
    // own.
    QTest::newRow("header split") << QByteArrayList{ bytes("00"), bytes("0002") + "A.CSV,5;", "B.CSV,7;" } << true
                                  << 2 << QByteArray("A.CSV,5;B.CSV,7") << "";
    // Waits for the third entry; the controller's time-out ends the wait.
    QTest::newRow("more announced than arrive") << QByteArrayList{ bytes("000003") + "A.CSV,5;B.CSV,7;" } << false
                                                << 0 << QByteArray("A.CSV,5;B.CSV,7;") << "";
    // The two stray bytes after the second announced entry are counted in the log and dropped, and
    // a later read carrying a third entry does not reopen the finished listing.
    QTest::newRow("bytes after the last entry")
        << QByteArrayList{ two + "XY", "C.CSV,1;" } << true << 2 << QByteArray("A.CSV,5;B.CSV,7")
        << "ERROR/GET_SD_DIR: Bytes after the last entry dropped = 2";
    // An error code that appears after the header does not end the listing; it stays in the held
    // text, and a parse-error line is logged.
    QTest::newRow("error code among the entries")
        << QByteArrayList{ bytes("000002") + "A.CSV,5;" + bytes("0703") } << false << 0
        << QByteArray("A.CSV,5;") + bytes("0703") << "ERROR/SERIAL: parseSDReadError() - SD_ERROR_FILE_OPEN";
    // The code byte may come in a read of its own: the answer waits for it.
    QTest::newRow("error lead-in without a code yet") << QByteArrayList{ bytes("07") } << false << 0
                                                      << bytes("07") << "";
    // Once the code byte arrives, the listing completes with -9 and the held text is emptied.
    QTest::newRow("error split after its lead-in") << QByteArrayList{ bytes("07"), bytes("09") } << true << -9
                                                   << QByteArray() << "ERROR/GET_SD_DIR: Error detected = 0709";
    QByteArray many = bytes("000190"); // 400 entries
    for (int i = 0; i < 400; ++i)
        many += "F" + QByteArray::number(i) + ".CSV," + QByteArray::number(i * 10) + ";";
    // The expected text is everything after the 3 header bytes, minus the final separator; the
    // entries vary in length, so the 16-byte reads fall at random points within them.
    QTest::newRow("400 entries in 16-byte reads") << cut(many, 16) << true << 400 << many.mid(3).chopped(1) << "";
}

void TestSerialDirectory::sdDirectoryReads()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(bool, completes);
    QFETCH(int, complete);
    QFETCH(QByteArray, held);
    QFETCH(QString, logLine);

    SerialInterface link;
    link.beginReply(SerialInterface::ReplyState::SdDirectory);
    QSignalSpy done(&link, &SerialInterface::directoryComplete);
    QSignalSpy progress(&link, &SerialInterface::recordsDownloaded);
    LogCapture log;
    for (const QByteArray &read : reads)
        link.handleBytes(read);
    QCOMPARE(done.count(), completes ? 1 : 0);
    if (completes) {
        QCOMPARE(done.at(0).at(0).toInt(), complete);
        // qMax keeps the expected progress at 0 whenever a row completes with a negative code.
        QCOMPARE(sum(progress), qint64(qMax(0, complete)));
    }
    // getDirectoryData returns what is held even while the listing is unfinished, the trailing
    // separator included.
    QCOMPARE(link.getDirectoryData(), held);
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
}

// ---------------------------------------------------------------------------
// Deletes

void TestSerialDirectory::deletes_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("files"); // "unique", "alike" or the meter's own
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("remaining");

    // The emulator stores three sets by default, so deleting the second one leaves 2; a refused
    // row leaves all 3.
    QTest::newRow("data set") << "flash-gauss" << "deleteDataSet" << "" << QByteArray() << "" << true << 2;
    QTest::newRow("data set refused, 15") << "flash-gauss" << "deleteDataSet" << "nak-delete" << QByteArray() << ""
                                          << false << 3;
    QTest::newRow("chip") << "flash-gauss" << "deleteChip" << "" << QByteArray() << "" << true << 0;
    QTest::newRow("chip refused, 15") << "flash-gauss" << "deleteChip" << "nak-delete" << QByteArray() << "" << false
                                      << 3;
    QTest::newRow("SD file") << "sd-card" << "deleteFile" << "" << QByteArray("DATA_002.CSV") << "" << true << 2;
    QTest::newRow("SD file refused, 15") << "sd-card" << "deleteFile" << "nak-delete" << QByteArray("DATA_002.CSV")
                                         << "" << false << 3;
    // Byte C9 followed by 'T' is not valid UTF-8, but with only one such name the file listed
    // under its decoded name is still deleted.
    QTest::newRow("SD file named outside UTF-8") << "sd-card" << "deleteFile" << "" << QByteArray("\xC9T\xC9.CSV")
                                                 << "unique" << true << 2;
    // Two names that decode alike: neither may be taken for the other, so
    // the meter is asked for one it does not have and deletes nothing.
    QTest::newRow("SD names alike once decoded") << "sd-card" << "deleteFile" << "" << QByteArray("\xC9T\xC9.CSV")
                                                 << "alike" << false << 4;
    // Deleting all files leaves none, while the refused row keeps the three default files.
    QTest::newRow("all SD files") << "sd-card" << "deleteAllSDFiles" << "" << QByteArray() << "" << true << 0;
    QTest::newRow("all SD files refused, 15") << "sd-card" << "deleteAllSDFiles" << "nak-delete" << QByteArray() << ""
                                              << false << 3;
}

void TestSerialDirectory::deletes()
{
    QFETCH(QString, profile);
    QFETCH(QString, operation);
    QFETCH(QString, faults);
    QFETCH(QByteArray, name);
    QFETCH(QString, files);
    QFETCH(bool, complete);
    QFETCH(int, remaining);

    EmulatorConfig config = configWith(profile, faults);
    // The SD and flash rows differ in the directory read before the delete and in which stored
    // list is counted afterwards.
    const bool sd = profile == QLatin1String("sd-card");
    if (files == QLatin1String("unique"))
        config.sdFiles = QList<SdCardFile>{ { "A.CSV", "1" }, { name, "22" }, { "B.CSV", "4444" } };
    else if (files == QLatin1String("alike"))
        config.sdFiles = QList<SdCardFile>{ { "A.CSV", "1" }, { name, "22" }, { QByteArray(name).replace('\xC9', '\xC8'), "333" }, { "B.CSV", "4444" } };
    Rig rig(config, sd ? 2 : 4);
    QVERIFY(rig.ok());

    // The controller deletes what a directory read listed.
    QString fileName;
    if (sd) {
        const QList<DataSetHeader> directory = rig.sdDirectory();
        QCOMPARE(directory.size(), rig.emulator->sdFiles().size());
        for (int i = 0; i < directory.size(); ++i) {
            // This relies on the listing returning files in the emulator's own order; fileName
            // stays empty for rows without a name, and only deleteFile checks it.
            if (rig.emulator->sdFiles().at(i).name == name)
                fileName = directory.at(i).fileName;
        }
    } else {
        QSignalSpy listed(&rig.link, &SerialInterface::directoryComplete);
        rig.link.getDirectory();
        // The signal may already have fired inside getDirectory, so the spy's count is checked
        // before waiting.
        QVERIFY(listed.count() == 1 || listed.wait(10000));
        rig.link.terminateDownload();
    }
    QSignalSpy deleted(&rig.link, &SerialInterface::deleteComplete);
    // The byte count sent so far is taken after the directory read, so that settle waits only for
    // the emulator's answer to the delete.
    const quint64 sentBefore = rig.emulator->bytesSent();

    if (operation == QLatin1String("deleteDataSet")) {
        // The delete uses the start page and size of the second stored set.
        const FlashDataSet set = rig.emulator->flashSets().at(1);
        rig.link.deleteDataSet(set.startPage, set.size);
    } else if (operation == QLatin1String("deleteChip")) {
        rig.link.deleteChip();
    } else if (operation == QLatin1String("deleteFile")) {
        QVERIFY(!fileName.isEmpty());
        rig.link.deleteFile(fileName);
    } else {
        rig.link.deleteAllSDFiles();
    }
    QVERIFY(rig.settle(sentBefore + 1));
    QCOMPARE(deleted.count(), complete ? 1 : 0);
    if (!name.isEmpty()) {
        const QByteArray asked = files == QLatin1String("alike") ? fileName.toUtf8() : name;
        // An SD delete is six copies of the command byte, then the name, then a NUL; in the alike
        // row the link sends the listed, decoded name re-encoded as UTF-8, which matches neither
        // stored name.
        QCOMPARE(frames(*rig.emulator).last(), QByteArray(6, char(DeleteSdFile)) + asked + '\0');
    }
    const int after = sd ? rig.emulator->sdFiles().size() : rig.emulator->flashSets().size();
    QCOMPARE(after, remaining);
    // After a completed named delete, no stored file may still carry the raw name.
    if (complete && !name.isEmpty()) {
        for (const SdCardFile &file : rig.emulator->sdFiles())
            QVERIFY(file.name != name);
    }
}

// ---------------------------------------------------------------------------
// A link used again

// The directory listed, a file deleted and the directory listed again on the
// same link: both listings complete, each with the card's entries.
void TestSerialDirectory::sdDirectoryAgainAfterDelete()
{
    Rig rig(emulatorConfig("sd-card"), 2);
    QVERIFY(rig.ok());
    const QList<SdCardFile> before = rig.emulator->sdFiles();
    // At least two files are needed so that one is still left to list after the delete.
    QVERIFY(before.size() >= 2);
    const QList<DataSetHeader> first = rig.sdDirectory();
    QCOMPARE(first.size(), before.size());

    QSignalSpy deleted(&rig.link, &SerialInterface::deleteComplete);
    rig.link.deleteFile(first.at(0).fileName);
    // deleteComplete may already have fired during deleteFile, so the spy's count is checked
    // before waiting.
    QVERIFY(deleted.count() == 1 || deleted.wait(10000));
    rig.link.stop();

    const QList<DataSetHeader> second = rig.sdDirectory();
    const QList<SdCardFile> after = rig.emulator->sdFiles();
    QCOMPARE(after.size(), before.size() - 1);
    QCOMPARE(second.size(), after.size());
    for (int i = 0; i < after.size(); ++i) {
        // Names are compared after UTF-8 decoding, and setSize must equal the byte length of each
        // file's content.
        QCOMPARE(second.at(i).fileName, QString::fromUtf8(after.at(i).name));
        QCOMPARE(second.at(i).setSize, qint64(after.at(i).content.size()));
    }
}

// An SD directory whose text grows past what its announced entries can hold
// is given up as a download error instead of being collected without end.
void TestSerialDirectory::sdDirectoryTextBounded()
{
    SerialInterface link;
    link.beginReply(SerialInterface::ReplyState::SdDirectory);
    QSignalSpy done(&link, &SerialInterface::directoryComplete);
    QSignalSpy failed(&link, &SerialInterface::downloadError);
    LogCapture log;
    // The header announces one entry, which bounds how much text the link may collect.
    link.handleBytes(bytes("000001"));
    // Text of exactly MaxSdEntrySize bytes without a separator is still accepted.
    link.handleBytes(QByteArray(DirectoryTransfer::MaxSdEntrySize, 'x'));
    QCOMPARE(failed.count(), 0);
    // The byte beyond the bound fails the listing once, drops the held text and gives no
    // completion.
    link.handleBytes("y");
    QCOMPARE(failed.count(), 1);
    QCOMPARE(done.count(), 0);
    QVERIFY(link.getDirectoryData().isEmpty());
    QVERIFY(log.contains("ERROR/GET_SD_DIR: Directory text of"));
    // A separator that arrives after the failure does not revive the listing.
    link.handleBytes(";");
    QCOMPARE(done.count(), 0);
}

// This creates a QCoreApplication without a GUI and runs the test slots inside it, which gives
// signal waits and QTest::qWait an event loop.
QTEST_GUILESS_MAIN(TestSerialDirectory)
#include "tst_serialinterface_directory.moc"
