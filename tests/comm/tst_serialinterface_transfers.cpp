// Data-set transfers of the serial link: flash data sets and SD-card files,
// end to end against the emulated meter; and, where only the sizes of the
// reads decide, the same handlers fed read by read.

#include "transfertestkit.h"

#include <QLoggingCategory>

using namespace SerialTestKit;
using namespace TransferTestKit;
using namespace MeterCommand;

// Tests the serial link's data-set downloads in two ways: end to end, with a Rig that pairs the
// link with an emulated meter and a store, and directly, by feeding byte reads to
// SerialInterface::handleBytes after beginTransfer has set the reply state. Flash data sets are
// checked for record counts, progress and completion signals, stop and termination frames, decimal
// checks and sample values with their times. SD-card files are checked for the request frame,
// piece sizes handed to the buffered copy, byte totals and 07-prefixed error codes. Each
// data-driven slot takes its rows from the matching _data slot, and QtTest runs initTestCase once
// before any of them.
class TestSerialTransfers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void flashDownload_data();
    void flashDownload();
    void retryDropsRecordsOfTheBrokenTransfer();
    void dataSetReads_data();
    void dataSetReads();

    void sdFile_data();
    void sdFile();
    void sdFileReads_data();
    void sdFileReads();
    void largeSdFileInSmallReads();
    void sdReadErrors_data();
    void sdReadErrors();

    void sdFileOfNoBytesNotRequested_data();
    void sdFileOfNoBytesNotRequested();
    void flashRecordsTheStoreRefuses();
};

void TestSerialTransfers::initTestCase()
{
    // The spies below store signal arguments as QVariant and later read some of them back as
    // custom types such as QList<quint32>, which needs those types registered first.
    registerMetaTypes();
}

// ---------------------------------------------------------------------------
// Flash data sets

void TestSerialTransfers::flashDownload_data()
{
    QTest::addColumn<int>("setSize");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("overRanges");
    QTest::addColumn<int>("complete"); // -1: none
    // Records the store must hold once the transfer settles.
    QTest::addColumn<int>("stored");

    QTest::newRow("three records") << 3 << 3 << "" << true << 3 << 3;
    QTest::newRow("first ten records of a set") << 50 << 10 << "" << true << 10 << 10;
    // At 5000 records the set is also sent unpaced, since pacing is only turned on for sets below
    // 1000 records.
    QTest::newRow("larger than one store block") << 5000 << 5000 << "" << true << 5000 << 5000;
    // A record's decimals are checked before it is stored (they set its
    // limits): one whose decimal count has no over-range is not stored.
    QTest::newRow("decimal count without over-range") << 3 << 3 << "" << false << -1 << 0;
    // The fault has the meter stop after two records, so two are stored and no completion is
    // expected.
    QTest::newRow("cut short by the meter") << 3 << 3 << "dataset-cut,value=2" << true << -1 << 2;
}

void TestSerialTransfers::flashDownload()
{
    QFETCH(int, setSize);
    QFETCH(int, request);
    QFETCH(QString, faults);
    QFETCH(bool, overRanges);
    QFETCH(int, complete);
    QFETCH(int, stored);

    EmulatorConfig config = configWith(QStringLiteral("flash-gauss"), faults);
    config.pattern = SampleGenerator::Pattern::Ramp;
    // Of these rows, only the 5000-record set falls at or above this limit and is sent unpaced.
    config.paced = setSize < 1000;
    FlashDataSet set;
    set.startPage = 0x0123;
    set.size = setSize;
    set.adcIndex = 1;
    set.seed = 99;
    config.flashSets = QList<FlashDataSet>{ set };
    Rig rig(config);
    QVERIFY(rig.ok());
    // An empty over-range table makes every record fail the decimal check, so none are stored and
    // an error is expected.
    if (!overRanges)
        rig.link.setOverRanges({});
    QSignalSpy progress(&rig.link, &SerialInterface::recordsDownloaded);
    QSignalSpy done(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&rig.link, &SerialInterface::downloadError);
    QSignalSpy decimals(&rig.link, &SerialInterface::overRangeChanged);

    QVERIFY(rig.link.downloadDataSet(set.startPage, request));
    // Bytes the emulator is expected to send, at 30 a record: 3 records give 90; the cut row
    // (complete -1, overRanges true) uses stored = 2, giving 60; the no-over-range row uses
    // setSize = 3, giving 90.
    const int sent = (complete >= 0 ? complete : overRanges ? stored : setSize) * 30;
    QVERIFY(rig.settle(quint64(sent), 30000));

    // Records the link reports; the no-over-range row reports none because every record is
    // refused.
    const int counted = complete >= 0 ? complete : (overRanges ? stored : 0);
    // On completion the last record is reported through fileDownloadComplete, not
    // recordsDownloaded: 3 records give 2 progress signals and one completion. Without completion
    // every counted record gives a progress signal.
    QCOMPARE(progress.count(), complete >= 0 ? counted - 1 : counted);
    for (const QList<QVariant> &args : qAsConst(progress))
        QCOMPARE(args.at(0).toUInt(), 1u);
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(stored));
    if (complete >= 0) {
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toLongLong(), qint64(complete));
        QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
        // After completion the link returns to Idle and its data type is reset to -1.
        QCOMPARE(rig.link.dataType(), -1);
        const QString stop = QStringLiteral("ff ff ff ff ff ff");
        const QString term = QStringLiteral("14 14 14 14 14 14");
        // After the GetDataSet request, the link sends these four frames in this order on
        // completion: termination, stop, stop, termination.
        QCOMPARE(hexList(rig.framesAfter(GetDataSet)), QStringList({ term, stop, stop, term }));
        QCOMPARE(errors.count(), 0);
    } else {
        QCOMPARE(done.count(), 0);
        // With no completion the link stays in the DataSet state waiting for more records and has
        // sent nothing after the request.
        QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::DataSet);
        QVERIFY(rig.framesAfter(GetDataSet).isEmpty());
        // Only the refused-decimals row raises errors; a meter that stops early raises none by
        // itself.
        QCOMPARE(errors.count() > 0, !overRanges);
    }
    if (overRanges) {
        QVERIFY(decimals.count() >= 1);
        // The first over-range change carries the seven decimal counts the link took from the
        // meter.
        QCOMPARE(decimals.at(0).at(0).value<QList<quint32>>(), QList<quint32>({ 1, 2, 2, 2, 2, 0, 0 }));
    }

    // Every record the store holds in its write block is the meter's, in
    // order, with the meter's own time.
    const SampleGenerator generator(rig.emulator->profile(), config.pattern, set.seed);
    // Set index of the oldest record still in the write block: total minus newestIndex minus one.
    // With 3 records and newestIndex 2 this is 0, so block slot k holds set record k.
    const qint64 first = rig.buffer.getTotalRecords() - rig.buffer.series().newestIndex() - 1;
    // Block times are measured from a local-time epoch because record index i is stamped at i *
    // 100 ms from it, checked below to within 1 ms.
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    for (int k = 0; k <= int(rig.buffer.series().newestIndex()); ++k) {
        const qint64 index = first + k;
        QVERIFY2(near(sampleAt(&rig.buffer, k), generator.values(index, set.adcIndex), 0.011),
                 qPrintable(QString::number(index)));
        const qint64 ms = epoch.msecsTo(rig.buffer.series().blockTimes().at(k));
        QVERIFY2(qAbs(ms - index * 100) <= 1, qPrintable(QString::number(ms)));
    }
}

// A transfer broken off and requested again (as the controller does after an
// error or a time-out) while the meter is still sending: what it sent before
// the new request must not be taken as the new transfer's records.
void TestSerialTransfers::retryDropsRecordsOfTheBrokenTransfer()
{
    EmulatorConfig config = emulatorConfig();
    config.pattern = SampleGenerator::Pattern::Ramp;
    FlashDataSet set;
    set.size = 400;
    set.seed = 7;
    config.flashSets = QList<FlashDataSet>{ set };
    Rig rig(config);
    QVERIFY(rig.ok());
    QSignalSpy done(&rig.link, &SerialInterface::fileDownloadComplete);
    int seen = 0;
    // The lambda uses rig.link as its context object, so it runs on the link's thread each time a
    // record is reported.
    QObject::connect(&rig.link, &SerialInterface::recordsDownloaded, &rig.link, [&] {
        // The retry happens only once, after the 30th record of the first transfer.
        if (++seen == 30) {
            // Meanwhile the meter goes on sending, as it does while the
            // controller handles an error.
            QThread::msleep(30);
            // Emptying the store lets the final total count only the retry's records.
            rig.buffer.clearBuffers();
            // The return value is ignored here; the test judges the retry by the frames and the
            // records that follow.
            rig.link.downloadDataSet(set.startPage, set.size);
        }
    });
    QVERIFY(rig.link.downloadDataSet(set.startPage, set.size));
    QVERIFY(done.wait(10000));
    // Waits until the emulator has nothing more to send, so frame counts and the store are final.
    QVERIFY(rig.settle(0));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toLongLong(), qint64(400));
    // Exactly two requests were sent: the first transfer and the retry.
    QCOMPARE(rig.emulator->frameCount(GetDataSet), 2);
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(400));
    const SampleGenerator generator(rig.emulator->profile(), config.pattern, set.seed);
    // Record k must match generator index k from 0. Any record of the first transfer still taken
    // after the retry would shift every later value.
    for (int k = 0; k < 400; ++k)
        QVERIFY2(near(sampleAt(&rig.buffer, k), generator.values(k, set.adcIndex), 0.011),
                 qPrintable(QString::number(k)));
}

void TestSerialTransfers::dataSetReads_data()
{
    QTest::addColumn<int>("groups");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("complete"); // -1: none
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("logLine");

    // Each record carries the 0x08 byte and two values; the three differ so that misordered or
    // duplicated records would show.
    const QByteArray r0 = record(0x08, { 1.0, 2.0 });
    const QByteArray r1 = record(0x08, { 3.0, 4.0 });
    const QByteArray r2 = record(0x08, { 5.0, 6.0 });
    // An erased flash record is all 0xFF bytes; it is logged, skipped and not counted.
    const QByteArray erased(18, char(0xFF));
    QTest::newRow("erased record skipped") << 3 << QByteArrayList{ r0 + erased + r1 + r2 } << 3 << 3 << 3 << false
                                           << "ERROR/SERIAL DATA: Data = ffffffffffffffffffffffffffffffffffff";
    // cut splits the bytes into 7-byte reads, so every record is assembled across several reads.
    QTest::newRow("records split at 7 bytes") << 3 << cut(r0 + r1 + r2, 7) << 3 << 3 << 3 << false << "";
    // Nine bytes of a fourth record follow the third, and another record arrives in a second read.
    // The transfer completes at three and stores no more.
    QTest::newRow("bytes after the last record") << 3 << QByteArrayList{ r0 + r1 + r2 + r0.left(9), r1 } << 3 << 3
                                                 << 3 << false << "";
    QByteArray many;
    for (int i = 0; i < 3000; ++i)
        many += record(0x08, { double(i % 100), 1.0 });
    // 4000-byte reads split records at varying offsets across 3000 records.
    QTest::newRow("3000 records in 4000-byte reads") << 3 << cut(many, 4000) << 3000 << 3000 << 3000 << false << "";
    // Eight value groups: more channels than the link and the store hold,
    // refused when the count is set, so no record can be framed.
    QTest::newRow("record of more channels than the link holds")
        << 8 << QByteArrayList{ record(0x08, { 1, 2, 3, 4, 5, 6, 7 }) } << 1 << -1 << 0 << false
        << "ERROR/DOWNLOAD: No record size, bytes dropped =";
}

void TestSerialTransfers::dataSetReads()
{
    QFETCH(int, groups);
    QFETCH(QByteArrayList, reads);
    QFETCH(int, request);
    QFETCH(int, complete);
    QFETCH(int, stored);
    QFETCH(bool, error);
    QFETCH(QString, logLine);

    MeterDataBuffer buffer;
    // The store gets one channel fewer than the link's value groups, capped at MaxChannels: 3
    // groups give 2 channels, and 8 groups give min(7, MaxChannels).
    prepareBuffer(&buffer, qMin(groups - 1, MeterDataBuffer::MaxChannels));
    buffer.clearBuffers();
    SerialInterface link;
    // An empty port name: bytes reach the link only through handleBytes.
    link.init(QString(), &buffer);
    link.setNumChan(groups);
    // A non-empty over-range table lets the records pass the decimal check.
    link.setOverRanges({ 1, 2, 3, 4 });
    // Puts the link straight into the DataSet reply state, expecting request records, without
    // sending any request frame.
    link.beginTransfer(SerialInterface::ReplyState::DataSet, request);
    QSignalSpy progress(&link, &SerialInterface::recordsDownloaded);
    QSignalSpy done(&link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&link, &SerialInterface::downloadError);
    // Created before the reads so every line logged while parsing is captured.
    LogCapture log;
    for (const QByteArray &read : reads)
        link.handleBytes(read);

    QCOMPARE(done.count(), complete >= 0 ? 1 : 0);
    if (complete >= 0) {
        QCOMPARE(done.at(0).at(0).toLongLong(), qint64(complete));
        // As end to end, the final record is reported by completion rather than by a progress
        // signal.
        QCOMPARE(progress.count(), complete - 1);
        QCOMPARE(link.replyState(), SerialInterface::ReplyState::Idle);
    }
    QCOMPARE(buffer.getTotalRecords(), qint64(stored));
    QCOMPARE(errors.count() > 0, error);
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
}

// ---------------------------------------------------------------------------
// SD-card files

void TestSerialTransfers::sdFile_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QByteArray>("name"); // as the meter lists it
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<bool>("copied"); // the buffer keeps a copy under this name

    QTest::newRow("whole file") << "" << QByteArray("DATA_002.CSV") << true << false << QStringList() << true;
    // The meter sends 100 bytes past the listed size; they are dropped with a log line and the
    // copy still holds exactly the file.
    QTest::newRow("bytes after the file") << "sd-long-file,value=100" << QByteArray("DATA_002.CSV") << true << false
                                          << QStringList{ "ERROR/DOWNLOAD: Bytes past the SD file's size dropped" }
                                          << true;
    // The meter sends 07 02 after part of the file, which ends the transfer with one error and no
    // completion.
    QTest::newRow("07 02 mid-file") << "sd-error-midfile,value=2" << QByteArray("DATA_002.CSV") << false << true
                                    << QStringList{ "ERROR/SERIAL: SD data file request triggered TERMINATION",
                                                    "ERROR/SERIAL: parseSDReadError() - SD_ERROR_NO_FILE" }
                                    << false;
    // Waits for the rest; the controller's time-out ends the wait.
    QTest::newRow("shorter than listed") << "sd-short-file,value=10" << QByteArray("DATA_002.CSV") << false << false
                                         << QStringList() << false;
    // This fault has the meter list a name with a parent-folder part. The download completes, but
    // the buffer keeps no copy under that name.
    QTest::newRow("name with a parent folder") << "sd-hostile-names" << QByteArray("../x.csv") << true << false
                                               << QStringList() << false;
    // Latin-1 bytes in the name; the meter must still be asked by the raw bytes, and no copy is
    // kept under this name.
    QTest::newRow("name not in UTF-8") << "" << QByteArray("MESURE_\xE9T\xE9.CSV") << true << false << QStringList()
                                       << false;
}

void TestSerialTransfers::sdFile()
{
    QFETCH(QString, faults);
    QFETCH(QByteArray, name);
    QFETCH(bool, complete);
    QFETCH(bool, error);
    QFETCH(QStringList, logLines);
    QFETCH(bool, copied);

    EmulatorConfig config = configWith(QStringLiteral("sd-card"), faults);
    // For rows whose name does not start with DATA_ and that have no faults, the emulator's
    // generated SD files are replaced by that list with a 3000-byte CSV file of this name inserted
    // at position 1. The hostile-name row has a fault and uses the emulator's own listing.
    if (!name.startsWith("DATA_") && !config.faults.size()) {
        MeterStorage storage(MeterProfile::byName(QStringLiteral("sd-card")), config.pattern);
        storage.generate(config.seed, 2);
        QList<SdCardFile> files = storage.sdFiles();
        files.insert(1, SdCardFile{ name, csvText(3000) });
        config.sdFiles = files;
    }
    // The Rig is built for two channels, as the generated storage is.
    Rig rig(config, 2);
    QVERIFY(rig.ok());
    const QList<DataSetHeader> directory = rig.sdDirectory();
    const QList<SdCardFile> files = rig.emulator->sdFiles();
    // The directory has one entry for each emulator file, in the same order, so the matching index
    // gives both header and content.
    QCOMPARE(directory.size(), files.size());
    int at = -1;
    // Names are compared as raw bytes; if several match, the last one wins.
    for (int i = 0; i < files.size(); ++i) {
        if (files.at(i).name == name)
            at = i;
    }
    QVERIFY(at >= 0);
    const DataSetHeader header = directory.at(at);
    const QByteArray content = files.at(at).content;
    QCOMPARE(header.setSize, qint64(content.size()));

    // The buffer needs the file's name and size registered before any piece is handed to it.
    bufferSdFile(&rig.buffer, header.fileName, header.setSize);
    QSignalSpy progress(&rig.link, &SerialInterface::recordsDownloaded);
    QSignalSpy done(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&rig.link, &SerialInterface::downloadError);
    LogCapture log;
    const quint64 before = rig.emulator->bytesSent();
    QVERIFY(rig.link.downloadFile(header.fileName, header.setSize));
    // The signal may already have fired during downloadFile, so the count is checked before
    // waiting.
    if (complete)
        QVERIFY(done.count() == 1 || done.wait(20000));
    else if (error)
        QVERIFY(errors.count() == 1 || errors.wait(20000));
    // Waits until the emulator has sent at least one byte beyond what it had sent before the
    // request.
    QVERIFY(rig.settle(before + 1));

    // The meter is asked for the file by its own name, byte for byte.
    const QList<QByteArray> sent = frames(*rig.emulator);
    // The request is six GetSdFile bytes, the listed name unchanged and a NUL terminator.
    QCOMPARE(sent.last(), QByteArray(6, char(GetSdFile)) + name + '\0');
    // Unlike a flash set, the link stays in SdDataSet after an SD file, whether it completed,
    // failed or is still waiting.
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::SdDataSet);
    QCOMPARE(done.count(), complete ? 1 : 0);
    QCOMPARE(errors.count(), error ? 1 : 0);
    const IntList handed = pieces(progress);
    // Every piece handed on except the last is at least 512 bytes; the last may be shorter because
    // it ends the file.
    for (int i = 0; i + 1 < handed.size(); ++i)
        QVERIFY2(handed.at(i) >= 512, qPrintable(QString::number(handed.at(i))));
    if (complete) {
        QCOMPARE(done.at(0).at(0).toLongLong(), qint64(content.size()));
        QCOMPARE(sum(progress), qint64(content.size()));
        // Every byte reached the set's buffered copy once, nothing after it.
        if (copied)
            QCOMPARE(contents(rig.buffer.getBuffFilePath(header.fileName).first), content);
    }
    for (const QString &line : logLines)
        QVERIFY2(log.contains(line), qPrintable(line));
}

void TestSerialTransfers::sdFileReads_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArrayList>("reads");
    // Sizes of the successive pieces, taken from the progress signals.
    QTest::addColumn<IntList>("handed");     // pieces given to the buffer
    QTest::addColumn<int>("completeAfter"); // read after which the file is complete; -1: never
    QTest::addColumn<bool>("error");

    const QByteArray file = csvText(1000);
    // Reads of 300, 300, 300 and 100 bytes: 300 is held as below 512, 600 is handed, the next 300
    // is held, and the final 100 completes the file, handing 400 after the fourth read (index 3).
    QTest::newRow("1000 bytes in 300-byte reads") << 1000 << cut(file, 300) << IntList{ 600, 400 } << 3 << false;
    QTest::newRow("bytes after completion") << 1000 << QByteArrayList{ file, csvText(50) } << IntList{ 1000 } << 0
                                            << false;
    // A single 1200-byte read is cut at the listed 1000 bytes, and only those reach the copy.
    QTest::newRow("last piece cut at the size") << 1000 << QByteArrayList{ file + csvText(200) } << IntList{ 1000 } << 0
                                                << false;
    // A 100-byte file is handed at once despite being under 512 bytes, because it completes the
    // file.
    QTest::newRow("small file in one read") << 100 << QByteArrayList{ file.left(100) } << IntList{ 100 } << 0 << false;
    // The 300 bytes before the error were still held, so nothing is handed; the error ends the
    // transfer and the later bytes complete nothing.
    QTest::newRow("07 02 ends the transfer")
        << 1000 << QByteArrayList{ file.left(300), bytes("0702"), file.mid(300) } << IntList{} << -1 << true;
}

void TestSerialTransfers::sdFileReads()
{
    QFETCH(int, size);
    QFETCH(QByteArrayList, reads);
    QFETCH(IntList, handed);
    QFETCH(int, completeAfter);
    QFETCH(bool, error);

    MeterDataBuffer buffer;
    prepareBuffer(&buffer, 2);
    SerialInterface link;
    link.init(QString(), &buffer);
    const QString name = QStringLiteral("T.CSV");
    bufferSdFile(&buffer, name, size);
    link.beginTransfer(SerialInterface::ReplyState::SdDataSet, size);
    QSignalSpy progress(&link, &SerialInterface::recordsDownloaded);
    QSignalSpy done(&link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&link, &SerialInterface::downloadError);
    for (int i = 0; i < reads.size(); ++i) {
        link.handleBytes(reads.at(i));
        // Checking after every read proves completion happens on exactly the read named in the row
        // and is never signalled twice.
        QCOMPARE(done.count(), completeAfter >= 0 && i >= completeAfter ? 1 : 0);
    }
    QCOMPARE(pieces(progress), handed);
    QCOMPARE(errors.count(), error ? 1 : 0);
    if (completeAfter >= 0) {
        QCOMPARE(done.at(0).at(0).toLongLong(), qint64(size));
        // The copy holds the first size bytes of all reads joined, so bytes past the size never
        // reach it.
        QCOMPARE(contents(buffer.getBuffFilePath(name).first), reads.join().left(size));
    }
}

// A file of more than 1 MB in 64-byte reads: pieces of at least 512 bytes,
// every byte once. The time is only reported; the benchmark measures it.
void TestSerialTransfers::largeSdFileInSmallReads()
{
    // Debug output of the vintrel categories is turned off while timing; the rules are reset at
    // the end.
    QLoggingCategory::setFilterRules(QStringLiteral("vintrel.*.debug=false"));
    // The second size is not a multiple of 64 (1048909 leaves 13), so the last read is short.
    const int sizes[] = { 256 * 1024, 1024 * 1024 + 333 };
    for (const int size : sizes) {
        const QByteArray file = csvText(size);
        MeterDataBuffer buffer;
        prepareBuffer(&buffer, 2);
        SerialInterface link;
        link.init(QString(), &buffer);
        const QString name = QStringLiteral("BIG.CSV");
        bufferSdFile(&buffer, name, size);
        link.beginTransfer(SerialInterface::ReplyState::SdDataSet, size);
        QSignalSpy progress(&link, &SerialInterface::recordsDownloaded);
        QSignalSpy done(&link, &SerialInterface::fileDownloadComplete);
        QElapsedTimer timer;
        timer.start();
        for (int at = 0; at < size; at += 64)
            link.handleBytes(QByteArray::fromRawData(file.constData() + at, qMin(64, size - at)));
        const qint64 ns = timer.nsecsElapsed();
        qInfo("SD file of %d bytes in 64-byte reads: %.1f ms, %.1f ns a byte", size, ns / 1e6, double(ns) / size);
        QCOMPARE(done.count(), 1);
        QCOMPARE(sum(progress), qint64(size));
        const IntList handed = pieces(progress);
        for (int i = 0; i + 1 < handed.size(); ++i)
            QVERIFY(handed.at(i) >= 512);
        QCOMPARE(contents(buffer.getBuffFilePath(name).first), file);
    }
    QLoggingCategory::setFilterRules(QString());
}

void TestSerialTransfers::sdReadErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged"); // empty: nothing
    QTest::newRow("1") << bytes("0701") << "SD_ERROR_BAD_FILE";
    QTest::newRow("2") << bytes("0702") << "SD_ERROR_NO_FILE";
    QTest::newRow("3") << bytes("0703") << "SD_ERROR_FILE_OPEN";
    QTest::newRow("4") << bytes("0704") << "SD_ERROR_FILE_READ";
    QTest::newRow("5") << bytes("0705") << "SD_ERROR_FILE_CLOSE";
    QTest::newRow("6") << bytes("0706") << "SD_ERROR_FILE_DELETE";
    // Codes 9 and 6 log the same name, while 0 and 10 log nothing.
    QTest::newRow("9") << bytes("0709") << "SD_ERROR_FILE_DELETE";
    QTest::newRow("0") << bytes("0700") << "";
    QTest::newRow("10") << bytes("070a") << "";
    // A 07 with no code byte after it logs nothing.
    QTest::newRow("no code after the 07") << bytes("07") << "";
    // Two 07 codes appear; only the later one, 05, is logged.
    QTest::newRow("the last 07 counts") << bytes("41070241070531") << "SD_ERROR_FILE_CLOSE";
}

void TestSerialTransfers::sdReadErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);
    LogCapture log;
    // Called statically on the raw reply; it logs at most one line, compared exactly below.
    SerialInterface::parseSDReadError(bytes);
    if (logged.isEmpty())
        QCOMPARE(log.lines(), QStringList());
    else
        QCOMPARE(log.lines(), QStringList{ "ERROR/SERIAL: parseSDReadError() - " + logged });
}

// ---------------------------------------------------------------------------
// What is not taken

void TestSerialTransfers::sdFileOfNoBytesNotRequested_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("size 0") << QByteArray("DATA_001.CSV,0");
    QTest::newRow("no size") << QByteArray("DATA_001.CSV");
    // A negative size counts as no digits; every row parses to size 0.
    QTest::newRow("no digits") << QByteArray("DATA_001.CSV,-5");
}

// An entry whose size says nothing is to come is not downloaded and never
// reported as a complete file.
void TestSerialTransfers::sdFileOfNoBytesNotRequested()
{
    QFETCH(QByteArray, entry);
    Rig rig(emulatorConfig("sd-card"), 2);
    QVERIFY(rig.ok());
    DataSetHeader header;
    LegacyProtocol::parseSdFileEntry(&header, entry);
    QCOMPARE(header.setSize, qint64(0));
    QSignalSpy complete(&rig.link, &SerialInterface::fileDownloadComplete);
    // downloadFile refuses a file of size 0 and returns false.
    QVERIFY(!rig.link.downloadFile(header.fileName, header.setSize));
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    // Gives the link 300 ms in which anything sent or completed would show; the result of the wait
    // is unused.
    reads.wait(300);
    QCOMPARE(complete.count(), 0);
    // No GetSdFile frame ever reached the meter.
    QCOMPARE(rig.emulator->frameCount(GetSdFile), 0);
}

// Records the store does not take are not counted as downloaded.
void TestSerialTransfers::flashRecordsTheStoreRefuses()
{
    Rig rig(emulatorConfig(), 4);
    QVERIFY(rig.ok());
    // The store is re-prepared for five channels after the Rig was built for four, so every record
    // the link frames is refused by the store.
    prepareBuffer(&rig.buffer, 5); // a store of five channels for records of four
    rig.buffer.clearBuffers();
    const FlashDataSet set = rig.emulator->flashSets().at(0);
    QSignalSpy complete(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy failed(&rig.link, &SerialInterface::downloadError);
    QVERIFY(rig.link.downloadDataSet(set.startPage, set.size));
    // The refusal must raise at least one download error, possibly before the wait begins.
    QVERIFY(failed.count() >= 1 || failed.wait(10000));
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(0));
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    reads.wait(300);
    // Refused records are neither stored nor completed, even after a further 300 ms.
    QCOMPARE(complete.count(), 0);
}

// Runs the tests on a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestSerialTransfers)
#include "tst_serialinterface_transfers.moc"
