// Directory and data-set transfers of the serial link: the flash and SD-card
// directories, flash data sets, SD-card files and the deletes, end to end
// against the emulated meter; and, where only the sizes of the reads decide,
// the same handlers fed read by read.

#include "serialtestkit.h"

#include "comm/datasetheader.h"
#include "comm/legacyprotocol.h"
#include "meterprofile.h"
#include "meterstorage.h"
#include "samplegenerator.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

using namespace SerialTestKit;
using namespace MeterCommand;

using IntList = QList<int>;

namespace {

EmulatorConfig configWith(const QString &profile, const QString &faults)
{
    EmulatorConfig config = emulatorConfig(profile);
    for (const QString &text : faults.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        InjectedFault injected;
        QString error;
        if (!FaultSet::parse(text, &injected, &error))
            qFatal("bad fault %s: %s", qPrintable(text), qPrintable(error));
        config.faults << injected;
    }
    return config;
}

// An emulated meter with a link to it and the link's sample store, ready
// for transfers.
class Rig : public MeterRig
{
public:
    explicit Rig(const EmulatorConfig &config, int channels = 4)
        : MeterRig(config, channels)
    {
        buffer.clearBuffers();
        for (int d = 0; d < 4; ++d)
            link.overRanges << 19999.0f;
    }

    // Until the meter has sent `bytes` in all and the link has read nothing
    // more for a while.
    bool settle(quint64 bytes, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (emulator->bytesSent() < bytes && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        QSignalSpy reads(&link, &SerialInterface::restartTimeout);
        while (reads.wait(150))
            reads.clear();
        return emulator->bytesSent() >= bytes;
    }

    // The SD directory as the controller takes it: read, stopped, cut into
    // entries and parsed.
    QList<DataSetHeader> sdDirectory()
    {
        QSignalSpy complete(&link, &SerialInterface::directoryComplete);
        link.getSDDirectory();
        if (complete.isEmpty() && !complete.wait(10000))
            return {};
        const QByteArray text = link.getDirectoryData();
        link.terminateDownload();
        QList<DataSetHeader> list;
        for (const QByteArray &entry : text.split(';')) {
            DataSetHeader header;
            LegacyProtocol::parseSdFileEntry(&header, entry);
            list << header;
        }
        return list;
    }

    // Frames the meter received after the last one of `command`.
    QList<QByteArray> framesAfter(quint8 command) const
    {
        const QList<QByteArray> all = frames(*emulator);
        int last = -1;
        for (int i = 0; i < all.size(); ++i) {
            if (quint8(all.at(i).at(0)) == command)
                last = i;
        }
        return last < 0 ? QList<QByteArray>() : all.mid(last + 1);
    }
};

qint64 sum(const QSignalSpy &spy)
{
    qint64 total = 0;
    for (const QList<QVariant> &args : spy)
        total += args.at(0).toLongLong();
    return total;
}

IntList pieces(const QSignalSpy &spy)
{
    IntList list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).toInt();
    return list;
}

QByteArrayList cut(const QByteArray &bytes, int size)
{
    QByteArrayList reads;
    for (int at = 0; at < bytes.size(); at += size)
        reads << bytes.mid(at, size);
    return reads;
}

QByteArray flashDirectoryOf(int sets)
{
    MeterStorage storage(MeterProfile::byName(QStringLiteral("flash-gauss")), SampleGenerator::Pattern::Ramp);
    storage.generate(1, sets);
    return storage.flashDirectory();
}

QByteArray entriesOf(const QList<FlashDataSet> &sets)
{
    QByteArray entries;
    for (const FlashDataSet &set : sets)
        entries += MeterStorage::flashEntry(set);
    return entries;
}

// Text of `size` bytes in CSV lines, as an SD file holds it.
QByteArray csvText(int size)
{
    QByteArray text;
    for (int row = 0; text.size() < size; ++row)
        text += QByteArray::number(row) + ",12.5,-3.25\r\n";
    text.truncate(size);
    return text;
}

// The buffered copy of SD file `name` receives what the link hands over.
void bufferSdFile(MeterDataBuffer *buffer, const QString &name, qint64 size)
{
    buffer->setBuffFilename(name, int(size));
    buffer->startBuffering();
}

} // namespace

class TestSerialTransfers : public QObject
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

    void deletes_data();
    void deletes();

    void sdDirectoryAgainAfterDelete();
    void sdDirectoryTextBounded();
    void sdFileOfNoBytesNotRequested_data();
    void sdFileOfNoBytesNotRequested();
    void flashRecordsTheStoreRefuses();
};

void TestSerialTransfers::initTestCase()
{
    registerMetaTypes();
}

// ---------------------------------------------------------------------------
// Flash directory

void TestSerialTransfers::flashDirectory_data()
{
    QTest::addColumn<int>("sets");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("transfer");
    QTest::addColumn<bool>("sized");
    QTest::addColumn<int>("complete"); // -1: no directoryComplete
    QTest::addColumn<bool>("error");
    QTest::newRow("three entries") << 3 << "" << 514 << true << 3 << false;
    QTest::newRow("32 entries need a second block") << 32 << "" << 1026 << true << 32 << false;
    QTest::newRow("empty flash") << 0 << "" << 514 << true << 0 << false;
    QTest::newRow("count FF FF") << 3 << "dir-count-ffff" << 514 << false << -1 << false;
    QTest::newRow("bad second entry") << 3 << "dir-bad-entry,value=1" << 514 << true << -1 << true;
    QTest::newRow("cut short by the meter") << 3 << "dir-truncated,value=300" << 300 << true << -1 << false;
}

void TestSerialTransfers::flashDirectory()
{
    QFETCH(int, sets);
    QFETCH(QString, faults);
    QFETCH(int, transfer);
    QFETCH(bool, sized);
    QFETCH(int, complete);
    QFETCH(bool, error);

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
    QVERIFY(rig.settle(quint64(transfer)));
    QCOMPARE(rig.emulator->bytesSent(), quint64(transfer));
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Directory);

    if (sized) {
        QCOMPARE(size.count(), 1);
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
        QCOMPARE(sum(progress), qint64(transfer - 2)); // every body byte, once
        QVERIFY(log.contains("STATUS/SERIAL: All dir bytes rcvd = " + QString::number(transfer)));
    } else {
        QCOMPARE(done.count(), 0);
    }
    QCOMPARE(errors.count() > 0, error);
}

void TestSerialTransfers::flashDirectoryReads_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<int>("complete");
    QTest::addColumn<QByteArray>("entries");

    const QByteArray dir = flashDirectoryOf(3);
    const QByteArray entries = dir.mid(2, 48);
    QTest::newRow("count split over two reads") << QByteArrayList{ dir.left(1), dir.mid(1) } << 3 << entries;
    QTest::newRow("a byte at a time") << cut(dir, 1) << 3 << entries;
    // Units after the transfer's length would otherwise pass for entries.
    QTest::newRow("bytes past the length in the same read")
        << QByteArrayList{ dir + QByteArray(40, '\0') } << 3 << entries;
    QTest::newRow("a read after completion") << QByteArrayList{ dir, QByteArray(32, '\0') } << 3 << entries;
    const QByteArray large = flashDirectoryOf(300);
    QTest::newRow("300 entries in 100-byte reads") << cut(large, 100) << 300 << large.mid(2, 4800);
}

void TestSerialTransfers::flashDirectoryReads()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(int, complete);
    QFETCH(QByteArray, entries);

    SerialInterface link;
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

void TestSerialTransfers::sdDirectory_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("transfer");
    QTest::addColumn<bool>("sized");
    QTest::addColumn<int>("complete");
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("two entries") << "" << 2 << 3 + 16 << true << 2 << QByteArray("A.CSV,5;B.CSV,7") << "";
    QTest::newRow("empty card") << "" << 0 << 3 << true << 0 << QByteArray() << "";
    QTest::newRow("no card, 07 09") << "sd-no-card" << 2 << 2 << false << -9 << QByteArray()
                                    << "ERROR/GET_SD_DIR: Error detected = 0709";
    QTest::newRow("read error 07 04") << "sd-error,value=4" << 2 << 2 << false << -4 << QByteArray()
                                      << "ERROR/GET_SD_DIR: Error detected = 0704";
    QTest::newRow("status not zero") << "sd-status,value=1" << 2 << 3 << false << 0 << QByteArray()
                                     << "ERROR/GET_SD_DIR: SD Directory size bytes= 3";
}

void TestSerialTransfers::sdDirectory()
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
    QCOMPARE(size.count(), sized ? 1 : 0);
    if (sized) {
        QCOMPARE(size.at(0).at(0).toUInt(), uint(files));
        QCOMPARE(size.at(0).at(1).toString(), QStringLiteral("Downloading Directory Size = %1B").arg(files));
    }
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toInt(), complete);
    QCOMPARE(rig.link.getDirectoryData(), entries);
    QCOMPARE(sum(progress), qint64(complete > 0 ? complete : 0));
    if (complete > 0)
        QVERIFY(log.contains("STATUS/SERIAL: All SD dir files rcvd =  " + QString::number(complete)));
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
}

void TestSerialTransfers::sdDirectoryReads_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<int>("complete");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QString>("logLine");

    const QByteArray two = bytes("000002") + "A.CSV,5;B.CSV,7;";
    QTest::newRow("entries in 3-byte reads") << cut(two, 3) << true << 2 << QByteArray("A.CSV,5;B.CSV,7") << "";
    QTest::newRow("header split") << QByteArrayList{ bytes("00"), bytes("0002") + "A.CSV,5;", "B.CSV,7;" } << true
                                  << 2 << QByteArray("A.CSV,5;B.CSV,7") << "";
    // Waits for the third entry; the controller's time-out ends the wait.
    QTest::newRow("more announced than arrive") << QByteArrayList{ bytes("000003") + "A.CSV,5;B.CSV,7;" } << false
                                                << 0 << QByteArray("A.CSV,5;B.CSV,7;") << "";
    QTest::newRow("bytes after the last entry")
        << QByteArrayList{ two + "XY", "C.CSV,1;" } << true << 2 << QByteArray("A.CSV,5;B.CSV,7")
        << "ERROR/GET_SD_DIR: Bytes after the last entry dropped = 2";
    QTest::newRow("error code among the entries")
        << QByteArrayList{ bytes("000002") + "A.CSV,5;" + bytes("0703") } << false << 0
        << QByteArray("A.CSV,5;") + bytes("0703") << "ERROR/SERIAL: parseSDReadError() - SD_ERROR_FILE_OPEN";
    // The code byte may come in a read of its own: the answer waits for it.
    QTest::newRow("error lead-in without a code yet") << QByteArrayList{ bytes("07") } << false << 0
                                                      << bytes("07") << "";
    QTest::newRow("error split after its lead-in") << QByteArrayList{ bytes("07"), bytes("09") } << true << -9
                                                   << QByteArray() << "ERROR/GET_SD_DIR: Error detected = 0709";
    QByteArray many = bytes("000190"); // 400 entries
    for (int i = 0; i < 400; ++i)
        many += "F" + QByteArray::number(i) + ".CSV," + QByteArray::number(i * 10) + ";";
    QTest::newRow("400 entries in 16-byte reads") << cut(many, 16) << true << 400 << many.mid(3).chopped(1) << "";
}

void TestSerialTransfers::sdDirectoryReads()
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
        QCOMPARE(sum(progress), qint64(qMax(0, complete)));
    }
    QCOMPARE(link.getDirectoryData(), held);
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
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
    QTest::addColumn<int>("stored");

    QTest::newRow("three records") << 3 << 3 << "" << true << 3 << 3;
    QTest::newRow("first ten records of a set") << 50 << 10 << "" << true << 10 << 10;
    QTest::newRow("larger than one store block") << 5000 << 5000 << "" << true << 5000 << 5000;
    // A record's decimals are checked before it is stored (they set its
    // limits): one whose decimal count has no over-range is not stored.
    QTest::newRow("decimal count without over-range") << 3 << 3 << "" << false << -1 << 0;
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
    config.paced = setSize < 1000;
    FlashDataSet set;
    set.startPage = 0x0123;
    set.size = setSize;
    set.adcIndex = 1;
    set.seed = 99;
    config.flashSets = QList<FlashDataSet>{ set };
    Rig rig(config);
    QVERIFY(rig.ok());
    if (!overRanges)
        rig.link.overRanges.clear();
    QSignalSpy progress(&rig.link, &SerialInterface::recordsDownloaded);
    QSignalSpy done(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&rig.link, &SerialInterface::downloadError);
    QSignalSpy decimals(&rig.link, &SerialInterface::overRangeChanged);

    QVERIFY(rig.link.downloadDataSet(set.startPage, request));
    const int sent = (complete >= 0 ? complete : overRanges ? stored : setSize) * 30;
    QVERIFY(rig.settle(quint64(sent), 30000));

    const int counted = complete >= 0 ? complete : (overRanges ? stored : 0);
    QCOMPARE(progress.count(), complete >= 0 ? counted - 1 : counted);
    for (const QList<QVariant> &args : qAsConst(progress))
        QCOMPARE(args.at(0).toUInt(), 1u);
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(stored));
    if (complete >= 0) {
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toLongLong(), qint64(complete));
        QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
        QCOMPARE(rig.link.dataType, -1);
        const QString stop = QStringLiteral("ff ff ff ff ff ff");
        const QString term = QStringLiteral("14 14 14 14 14 14");
        QCOMPARE(hexList(rig.framesAfter(GetDataSet)), QStringList({ term, stop, stop, term }));
        QCOMPARE(errors.count(), 0);
    } else {
        QCOMPARE(done.count(), 0);
        QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::DataSet);
        QVERIFY(rig.framesAfter(GetDataSet).isEmpty());
        QCOMPARE(errors.count() > 0, !overRanges);
    }
    if (overRanges) {
        QVERIFY(decimals.count() >= 1);
        QCOMPARE(decimals.at(0).at(0).value<QList<quint32>>(), QList<quint32>({ 1, 2, 2, 2, 2, 0, 0 }));
    }

    // Every record the store holds in its write block is the meter's, in
    // order, with the meter's own time.
    const SampleGenerator generator(rig.emulator->profile(), config.pattern, set.seed);
    const qint64 first = rig.buffer.getTotalRecords() - rig.buffer.writeIndex - 1;
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    for (int k = 0; k <= int(rig.buffer.writeIndex); ++k) {
        const qint64 index = first + k;
        QVERIFY2(near(sampleAt(&rig.buffer, k), generator.values(index, set.adcIndex), 0.011),
                 qPrintable(QString::number(index)));
        const qint64 ms = epoch.msecsTo(rig.buffer.write_time_vector->at(k));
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
    QObject::connect(&rig.link, &SerialInterface::recordsDownloaded, &rig.link, [&] {
        if (++seen == 30) {
            // Meanwhile the meter goes on sending, as it does while the
            // controller handles an error.
            QThread::msleep(30);
            rig.buffer.clearBuffers();
            rig.link.downloadDataSet(set.startPage, set.size);
        }
    });
    QVERIFY(rig.link.downloadDataSet(set.startPage, set.size));
    QVERIFY(done.wait(10000));
    QVERIFY(rig.settle(0));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toLongLong(), qint64(400));
    QCOMPARE(rig.emulator->frameCount(GetDataSet), 2);
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(400));
    const SampleGenerator generator(rig.emulator->profile(), config.pattern, set.seed);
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

    const QByteArray r0 = record(0x08, { 1.0, 2.0 });
    const QByteArray r1 = record(0x08, { 3.0, 4.0 });
    const QByteArray r2 = record(0x08, { 5.0, 6.0 });
    const QByteArray erased(18, char(0xFF));
    QTest::newRow("erased record skipped") << 3 << QByteArrayList{ r0 + erased + r1 + r2 } << 3 << 3 << 3 << false
                                           << "ERROR/SERIAL DATA: Data = ffffffffffffffffffffffffffffffffffff";
    QTest::newRow("records split at 7 bytes") << 3 << cut(r0 + r1 + r2, 7) << 3 << 3 << 3 << false << "";
    QTest::newRow("bytes after the last record") << 3 << QByteArrayList{ r0 + r1 + r2 + r0.left(9), r1 } << 3 << 3
                                                 << 3 << false << "";
    QByteArray many;
    for (int i = 0; i < 3000; ++i)
        many += record(0x08, { double(i % 100), 1.0 });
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
    prepareBuffer(&buffer, qMin(groups - 1, MeterDataBuffer::MaxChannels));
    buffer.clearBuffers();
    SerialInterface link;
    link.init(QString(), &buffer);
    link.setNumChan(groups);
    link.overRanges = { 1, 2, 3, 4 };
    link.beginTransfer(SerialInterface::ReplyState::DataSet, request);
    QSignalSpy progress(&link, &SerialInterface::recordsDownloaded);
    QSignalSpy done(&link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&link, &SerialInterface::downloadError);
    LogCapture log;
    for (const QByteArray &read : reads)
        link.handleBytes(read);

    QCOMPARE(done.count(), complete >= 0 ? 1 : 0);
    if (complete >= 0) {
        QCOMPARE(done.at(0).at(0).toLongLong(), qint64(complete));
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
    QTest::newRow("bytes after the file") << "sd-long-file,value=100" << QByteArray("DATA_002.CSV") << true << false
                                          << QStringList{ "ERROR/DOWNLOAD: Bytes past the SD file's size dropped" }
                                          << true;
    QTest::newRow("07 02 mid-file") << "sd-error-midfile,value=2" << QByteArray("DATA_002.CSV") << false << true
                                    << QStringList{ "ERROR/SERIAL: SD data file request triggered TERMINATION",
                                                    "ERROR/SERIAL: parseSDReadError() - SD_ERROR_NO_FILE" }
                                    << false;
    // Waits for the rest; the controller's time-out ends the wait.
    QTest::newRow("shorter than listed") << "sd-short-file,value=10" << QByteArray("DATA_002.CSV") << false << false
                                         << QStringList() << false;
    QTest::newRow("name with a parent folder") << "sd-hostile-names" << QByteArray("../x.csv") << true << false
                                               << QStringList() << false;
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
    if (!name.startsWith("DATA_") && !config.faults.size()) {
        MeterStorage storage(MeterProfile::byName(QStringLiteral("sd-card")), config.pattern);
        storage.generate(config.seed, 2);
        QList<SdCardFile> files = storage.sdFiles();
        files.insert(1, SdCardFile{ name, csvText(3000) });
        config.sdFiles = files;
    }
    Rig rig(config, 2);
    QVERIFY(rig.ok());
    const QList<DataSetHeader> directory = rig.sdDirectory();
    const QList<SdCardFile> files = rig.emulator->sdFiles();
    QCOMPARE(directory.size(), files.size());
    int at = -1;
    for (int i = 0; i < files.size(); ++i) {
        if (files.at(i).name == name)
            at = i;
    }
    QVERIFY(at >= 0);
    const DataSetHeader header = directory.at(at);
    const QByteArray content = files.at(at).content;
    QCOMPARE(header.setSize, qint64(content.size()));

    bufferSdFile(&rig.buffer, header.fileName, header.setSize);
    QSignalSpy progress(&rig.link, &SerialInterface::recordsDownloaded);
    QSignalSpy done(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&rig.link, &SerialInterface::downloadError);
    LogCapture log;
    const quint64 before = rig.emulator->bytesSent();
    QVERIFY(rig.link.downloadFile(header.fileName, header.setSize));
    if (complete)
        QVERIFY(done.count() == 1 || done.wait(20000));
    else if (error)
        QVERIFY(errors.count() == 1 || errors.wait(20000));
    QVERIFY(rig.settle(before + 1));

    // The meter is asked for the file by its own name, byte for byte.
    const QList<QByteArray> sent = frames(*rig.emulator);
    QCOMPARE(sent.last(), QByteArray(6, char(GetSdFile)) + name + '\0');
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::SdDataSet);
    QCOMPARE(done.count(), complete ? 1 : 0);
    QCOMPARE(errors.count(), error ? 1 : 0);
    const IntList handed = pieces(progress);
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
    QTest::addColumn<IntList>("handed");     // pieces given to the buffer
    QTest::addColumn<int>("completeAfter"); // read after which the file is complete; -1: never
    QTest::addColumn<bool>("error");

    const QByteArray file = csvText(1000);
    QTest::newRow("1000 bytes in 300-byte reads") << 1000 << cut(file, 300) << IntList{ 600, 400 } << 3 << false;
    QTest::newRow("bytes after completion") << 1000 << QByteArrayList{ file, csvText(50) } << IntList{ 1000 } << 0
                                            << false;
    QTest::newRow("last piece cut at the size") << 1000 << QByteArrayList{ file + csvText(200) } << IntList{ 1000 } << 0
                                                << false;
    QTest::newRow("small file in one read") << 100 << QByteArrayList{ file.left(100) } << IntList{ 100 } << 0 << false;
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
        QCOMPARE(done.count(), completeAfter >= 0 && i >= completeAfter ? 1 : 0);
    }
    QCOMPARE(pieces(progress), handed);
    QCOMPARE(errors.count(), error ? 1 : 0);
    if (completeAfter >= 0) {
        QCOMPARE(done.at(0).at(0).toLongLong(), qint64(size));
        QCOMPARE(contents(buffer.getBuffFilePath(name).first), reads.join().left(size));
    }
}

// A file of more than 1 MB in 64-byte reads: pieces of at least 512 bytes,
// every byte once. The time is only reported; the benchmark measures it.
void TestSerialTransfers::largeSdFileInSmallReads()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vintrel.*.debug=false"));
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
    QTest::newRow("9") << bytes("0709") << "SD_ERROR_FILE_DELETE";
    QTest::newRow("0") << bytes("0700") << "";
    QTest::newRow("10") << bytes("070a") << "";
    QTest::newRow("no code after the 07") << bytes("07") << "";
    QTest::newRow("the last 07 counts") << bytes("41070241070531") << "SD_ERROR_FILE_CLOSE";
}

void TestSerialTransfers::sdReadErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);
    LogCapture log;
    SerialInterface::parseSDReadError(bytes);
    if (logged.isEmpty())
        QCOMPARE(log.lines(), QStringList());
    else
        QCOMPARE(log.lines(), QStringList{ "ERROR/SERIAL: parseSDReadError() - " + logged });
}

// ---------------------------------------------------------------------------
// Deletes

void TestSerialTransfers::deletes_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("files"); // "unique", "alike" or the meter's own
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("remaining");

    QTest::newRow("data set") << "flash-gauss" << "deleteDataSet" << "" << QByteArray() << "" << true << 2;
    QTest::newRow("data set refused, 15") << "flash-gauss" << "deleteDataSet" << "nak-delete" << QByteArray() << ""
                                          << false << 3;
    QTest::newRow("chip") << "flash-gauss" << "deleteChip" << "" << QByteArray() << "" << true << 0;
    QTest::newRow("chip refused, 15") << "flash-gauss" << "deleteChip" << "nak-delete" << QByteArray() << "" << false
                                      << 3;
    QTest::newRow("SD file") << "sd-card" << "deleteFile" << "" << QByteArray("DATA_002.CSV") << "" << true << 2;
    QTest::newRow("SD file refused, 15") << "sd-card" << "deleteFile" << "nak-delete" << QByteArray("DATA_002.CSV")
                                         << "" << false << 3;
    QTest::newRow("SD file named outside UTF-8") << "sd-card" << "deleteFile" << "" << QByteArray("\xC9T\xC9.CSV")
                                                 << "unique" << true << 2;
    // Two names that decode alike: neither may be taken for the other, so
    // the meter is asked for one it does not have and deletes nothing.
    QTest::newRow("SD names alike once decoded") << "sd-card" << "deleteFile" << "" << QByteArray("\xC9T\xC9.CSV")
                                                 << "alike" << false << 4;
    QTest::newRow("all SD files") << "sd-card" << "deleteAllSDFiles" << "" << QByteArray() << "" << true << 0;
    QTest::newRow("all SD files refused, 15") << "sd-card" << "deleteAllSDFiles" << "nak-delete" << QByteArray() << ""
                                              << false << 3;
}

void TestSerialTransfers::deletes()
{
    QFETCH(QString, profile);
    QFETCH(QString, operation);
    QFETCH(QString, faults);
    QFETCH(QByteArray, name);
    QFETCH(QString, files);
    QFETCH(bool, complete);
    QFETCH(int, remaining);

    EmulatorConfig config = configWith(profile, faults);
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
            if (rig.emulator->sdFiles().at(i).name == name)
                fileName = directory.at(i).fileName;
        }
    } else {
        QSignalSpy listed(&rig.link, &SerialInterface::directoryComplete);
        rig.link.getDirectory();
        QVERIFY(listed.count() == 1 || listed.wait(10000));
        rig.link.terminateDownload();
    }
    QSignalSpy deleted(&rig.link, &SerialInterface::deleteComplete);
    const quint64 sentBefore = rig.emulator->bytesSent();

    if (operation == QLatin1String("deleteDataSet")) {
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
        QCOMPARE(frames(*rig.emulator).last(), QByteArray(6, char(DeleteSdFile)) + asked + '\0');
    }
    const int after = sd ? rig.emulator->sdFiles().size() : rig.emulator->flashSets().size();
    QCOMPARE(after, remaining);
    if (complete && !name.isEmpty()) {
        for (const SdCardFile &file : rig.emulator->sdFiles())
            QVERIFY(file.name != name);
    }
}

// ---------------------------------------------------------------------------
// A link used again

// The directory listed, a file deleted and the directory listed again on the
// same link: both listings complete, each with the card's entries.
void TestSerialTransfers::sdDirectoryAgainAfterDelete()
{
    Rig rig(emulatorConfig("sd-card"), 2);
    QVERIFY(rig.ok());
    const QList<SdCardFile> before = rig.emulator->sdFiles();
    QVERIFY(before.size() >= 2);
    const QList<DataSetHeader> first = rig.sdDirectory();
    QCOMPARE(first.size(), before.size());

    QSignalSpy deleted(&rig.link, &SerialInterface::deleteComplete);
    rig.link.deleteFile(first.at(0).fileName);
    QVERIFY(deleted.count() == 1 || deleted.wait(10000));
    rig.link.stop();

    const QList<DataSetHeader> second = rig.sdDirectory();
    const QList<SdCardFile> after = rig.emulator->sdFiles();
    QCOMPARE(after.size(), before.size() - 1);
    QCOMPARE(second.size(), after.size());
    for (int i = 0; i < after.size(); ++i) {
        QCOMPARE(second.at(i).fileName, QString::fromUtf8(after.at(i).name));
        QCOMPARE(second.at(i).setSize, qint64(after.at(i).content.size()));
    }
}

// An SD directory whose text grows past what its announced entries can hold
// is given up as a download error instead of being collected without end.
void TestSerialTransfers::sdDirectoryTextBounded()
{
    SerialInterface link;
    link.beginReply(SerialInterface::ReplyState::SdDirectory);
    QSignalSpy done(&link, &SerialInterface::directoryComplete);
    QSignalSpy failed(&link, &SerialInterface::downloadError);
    LogCapture log;
    link.handleBytes(bytes("000001"));
    link.handleBytes(QByteArray(SerialInterface::MaxSdEntrySize, 'x'));
    QCOMPARE(failed.count(), 0);
    link.handleBytes("y");
    QCOMPARE(failed.count(), 1);
    QCOMPARE(done.count(), 0);
    QVERIFY(link.getDirectoryData().isEmpty());
    QVERIFY(log.contains("ERROR/GET_SD_DIR: Directory text of"));
    link.handleBytes(";");
    QCOMPARE(done.count(), 0);
}

void TestSerialTransfers::sdFileOfNoBytesNotRequested_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("size 0") << QByteArray("DATA_001.CSV,0");
    QTest::newRow("no size") << QByteArray("DATA_001.CSV");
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
    QVERIFY(!rig.link.downloadFile(header.fileName, header.setSize));
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    reads.wait(300);
    QCOMPARE(complete.count(), 0);
    QCOMPARE(rig.emulator->frameCount(GetSdFile), 0);
}

// Records the store does not take are not counted as downloaded.
void TestSerialTransfers::flashRecordsTheStoreRefuses()
{
    Rig rig(emulatorConfig(), 4);
    QVERIFY(rig.ok());
    prepareBuffer(&rig.buffer, 5); // a store of five channels for records of four
    rig.buffer.clearBuffers();
    const FlashDataSet set = rig.emulator->flashSets().at(0);
    QSignalSpy complete(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy failed(&rig.link, &SerialInterface::downloadError);
    QVERIFY(rig.link.downloadDataSet(set.startPage, set.size));
    QVERIFY(failed.count() >= 1 || failed.wait(10000));
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(0));
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    reads.wait(300);
    QCOMPARE(complete.count(), 0);
}

QTEST_GUILESS_MAIN(TestSerialTransfers)
#include "tst_serialinterface_transfers.moc"
