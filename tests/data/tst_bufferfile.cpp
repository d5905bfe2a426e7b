#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

#include <QSignalSpy>
#include <QtEndian>

#include <ctime>

using namespace StoreTest;

namespace {

// The record times of a one-channel buffer file, in file order.
QList<qint64> recordTimes(const QByteArray &bytes)
{
    QList<qint64> times;
    for (int at = 20; at + 12 <= bytes.size(); at += 12)
        times << qFromBigEndian<qint64>(reinterpret_cast<const uchar *>(bytes.constData()) + at);
    return times;
}

QList<qint64> timesOf(int first, int count)
{
    QList<qint64> times;
    for (int i = first; i < first + count; ++i)
        times << BaseMs + i * 10;
    return times;
}

} // namespace

class TestBufferFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void goldenBytesIndependentOfTimeZone_data();
    void goldenBytesIndependentOfTimeZone();
    void mainFileGrowsByBlocksAndKeepsBlockCount();
    void getBuffFilePath_data();
    void getBuffFilePath();
    void cutOffLastRecordIsLeftOut();
    void emptyWriteBlockWritesNothing();
    void headerReadsBack();
    void failedBlockStillCounts();
    void blockLostToFullDiskIsWrittenLater();
    void blockGivenUpMakesSaveAndZoomSaySo();
    void fullDiskKeepsThePreviousSeriesFile();
    void anotherStoresWorkLeavesThisOnesSeriesAlone_data();
    void anotherStoresWorkLeavesThisOnesSeriesAlone();

private:
    QByteArray m_savedTz;
};

void TestBufferFile::initTestCase()
{
    quietLogs();
    m_savedTz = qgetenv("TZ");
}

void TestBufferFile::init()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestBufferFile::cleanup()
{
    if (m_savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", m_savedTz);
    tzset();
}

void TestBufferFile::goldenBytesIndependentOfTimeZone_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::newRow("UTC") << QByteArray("UTC0");
    QTest::newRow("India") << QByteArray("IST-5:30");
    QTest::newRow("US east, summer rule") << QByteArray("EST5EDT,M3.2.0,M11.1.0");
    QTest::newRow("New Zealand") << QByteArray("NZST-12NZDT,M9.5.0,M4.1.0/3");
}

// Header: capacity 2, blocks, 2 channels, ADC setting 3; then records of
// the time (ms since the epoch, UTC) and two floats, all big-endian.
void TestBufferFile::goldenBytesIndependentOfTimeZone()
{
    QFETCH(QByteArray, tz);
    qputenv("TZ", tz);
    tzset();

    MeterDataBuffer buffer;
    prepare(buffer, 2, 2);
    setChannels(buffer, 2, 3);
    // Local times, as the serial link takes them from the clock.
    for (int i = 0; i < 3; ++i)
        buffer.appendDataPoints(QDateTime::fromMSecsSinceEpoch(BaseMs + i * 1000, Qt::LocalTime), valuesOf(i, 2));
    QCOMPARE(contents(buffer.copies().bufferPath()).toHex(),
             QByteArray("00000002000000000000000000000002000000030000018bcfe56800000000003e000000"
                        "0000018bcfe56be83f8000003f900000"));

    for (int i = 3; i < 5; ++i)
        buffer.appendDataPoints(QDateTime::fromMSecsSinceEpoch(BaseMs + i * 1000, Qt::LocalTime), valuesOf(i, 2));
    QCOMPARE(contents(buffer.copies().bufferPath()).toHex(),
             QByteArray("00000002000000000000000100000002000000030000018bcfe56800000000003e000000"
                        "0000018bcfe56be83f8000003f9000000000018bcfe56fd040000000400800000000018b"
                        "cfe573b84040000040480000"));
}

void TestBufferFile::mainFileGrowsByBlocksAndKeepsBlockCount()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    setChannels(buffer, 2, 5);
    append(buffer, 0, 4097, BaseMs, 10, 2);
    QByteArray bytes = contents(buffer.copies().bufferPath());
    QCOMPARE(bytes.size(), 20 + 65536);
    QCOMPARE(bytes.left(20).toHex(), QByteArray("0000100000000000000000000000000200000005"));

    append(buffer, 4097, 4096, BaseMs + 40970, 10, 2);
    bytes = contents(buffer.copies().bufferPath());
    QCOMPARE(bytes.size(), 20 + 131072); // the header was rewritten in place
    QCOMPARE(bytes.left(20).toHex(), QByteArray("0000100000000000000000010000000200000005"));
    QCOMPARE(bytes.mid(20 + 4096 * 16, 8).toHex(), QByteArray("0000018bcfe60800")); // sample 4096 at +40960 ms

    // A clear restarts the file, but the block count belongs to the object.
    buffer.clearBuffers();
    append(buffer, 0, 4097, BaseMs, 10, 2);
    bytes = contents(buffer.copies().bufferPath());
    QCOMPARE(bytes.size(), 20 + 65536);
    QCOMPARE(bytes.mid(4, 8).toHex(), QByteArray("0000000000000002"));
}

void TestBufferFile::getBuffFilePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("kind");
    QTest::newRow("flash set") << "set_3" << "set_3.buf" << int(FileType::BUF);
    QTest::newRow("meter set name") << "KELDA2_12" << "KELDA2_12.buf" << int(FileType::BUF);
    QTest::newRow("upper-case extension") << "LOG001.CSV" << "LOG001.CSV" << int(FileType::CSV);
    QTest::newRow("csv") << "log001.csv" << "log001.csv" << int(FileType::CSV);
    QTest::newRow("tsv") << "log002.tsv" << "log002.tsv" << int(FileType::TSV);
    QTest::newRow("txt") << "log003.txt" << "log003.txt" << int(FileType::TXT);
    QTest::newRow("csv first") << "a.txt.csv" << "a.txt.csv" << int(FileType::CSV);
    QTest::newRow("extension inside") << "x.csv.bak" << "x.csv.bak.buf" << int(FileType::BUF);
    // Refused, not rewritten: such a set has no buffered copy.
    QTest::newRow("hostile") << "../../x.csv" << "" << int(FileType::NONE);
    QTest::newRow("hostile binary") << "/etc/passwd" << "" << int(FileType::NONE);
}

void TestBufferFile::getBuffFilePath()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QFETCH(int, kind);
    MeterDataBuffer buffer;
    buffer.init(2, 4096, QStringLiteral("ORVEL"));
    const QPair<QString, FileType> result = buffer.getBuffFilePath(name);
    QCOMPARE(result.first, fileName.isEmpty() ? QString() : buffer.copies().bufferDir().path() + QLatin1Char('/') + fileName);
    QCOMPARE(int(result.second), kind);
}

// A crash or a full disk can leave half a record at the end. Readers take
// whole records only, and the next block continues on a record boundary.
void TestBufferFile::cutOffLastRecordIsLeftOut()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4);
    buffer.zoomView().setCapacity(64);
    append(buffer, 0, 9, BaseMs, 10, 2); // 8 records on disk, 1 held
    {
        QFile f(buffer.copies().bufferPath());
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray::fromHex("0000018bcfe568")); // 7 bytes of a time
    }
    {
        LogCapture log;
        QVERIFY(buffer.zoom(buffer.series().origin(), at(BaseMs + 30), false)); // short enough for every record
        QCOMPARE(buffer.zoomView().resFactor(), qint64(1));
        QVERIFY(log.anyStartsWith(QStringLiteral("ERROR/BUFFER: ")));
    }
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 9);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(buffer.sampleStore()->lock().times().at(i), at(BaseMs + i * 10));

    append(buffer, 9, 4, BaseMs + 90, 10, 2); // writes the block of samples 8..11
    const QByteArray bytes = contents(buffer.copies().bufferPath());
    QCOMPARE(bytes.size(), 20 + 12 * 16);
    QCOMPARE(bytes.mid(20 + 8 * 16, 8).toHex(), QByteArray("0000018bcfe56850")); // sample 8 at +80 ms
}

void TestBufferFile::emptyWriteBlockWritesNothing()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    QVERIFY(!buffer.bufferToHDD());
    QVERIFY(!QFileInfo::exists(buffer.copies().bufferPath()));
    QVERIFY(buffer.files().file() == nullptr);
}

void TestBufferFile::headerReadsBack()
{
    MeterDataBuffer buffer;
    prepare(buffer, 3, 4);
    setChannels(buffer, 3, 2);
    append(buffer, 0, 9, BaseMs, 10, 3);
    QVERIFY(buffer.files().file());
    QVERIFY(buffer.files().file()->open(QIODevice::ReadOnly));
    BufferFileHeader header;
    QVERIFY(buffer.readBuffHeader(&header));
    QCOMPARE(header.capacity, 4);
    QCOMPARE(header.blocksWritten, qint64(1));
    QCOMPARE(header.numChan, 3);
    QCOMPARE(header.adcIndex, 2);
    QCOMPARE(buffer.buffFileRecordCount(3), qint64(8));
}

// A block that cannot reach the disk is counted and emptied all the same;
// the store goes on.
void TestBufferFile::failedBlockStillCounts()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    QVERIFY(QDir().mkpath(buffer.copies().bufferPath())); // a folder where the file should be
    append(buffer, 0, 9, BaseMs, 10, 1);
    QCOMPARE(buffer.getTotalRecords(), qint64(9));
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(7));
    QCOMPARE(buffer.series().newestIndex(), qint64(0));
}

// A block the disk had no room for waits and goes to the file with the next
// one, in its place: no gap, nothing reported missing.
void TestBufferFile::blockLostToFullDiskIsWrittenLater()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
    append(buffer, 0, 5, BaseMs, 10, 1); // block 0 on disk
    QCOMPARE(contents(buffer.copies().bufferPath()).size(), 20 + 4 * 12);
    {
        FileSizeLimit full(20 + 4 * 12 + 5); // room for part of a record
        append(buffer, 5, 4, BaseMs + 50, 10, 1); // block 1 fails
    }
    QCOMPARE(recordTimes(contents(buffer.copies().bufferPath())), timesOf(0, 4));
    QCOMPARE(buffer.samplesMissingFromFile(), qint64(4));
    QVERIFY(!buffer.zoom(buffer.series().origin(), at(BaseMs + 80), false)); // said, not hidden

    append(buffer, 9, 4, BaseMs + 90, 10, 1); // block 2, and block 1 before it
    QCOMPARE(recordTimes(contents(buffer.copies().bufferPath())), timesOf(0, 12));
    QCOMPARE(buffer.samplesMissingFromFile(), qint64(0));
    QVERIFY(buffer.zoom(buffer.series().origin(), at(BaseMs + 120), false));
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

// A block that can never be written is given up on: the file lacks it for
// good, and saving and zoom say so instead of reporting success.
void TestBufferFile::blockGivenUpMakesSaveAndZoomSaySo()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.setDecPos({3, 1}, {8, 2});
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
    buffer.tuning().setMaxPendingBytes(0); // nothing may wait
    QSignalSpy status(&buffer, &MeterDataBuffer::storeStatus);
    append(buffer, 0, 5, BaseMs, 10, 1);
    {
        FileSizeLimit full(20 + 4 * 12);
        append(buffer, 5, 4, BaseMs + 50, 10, 1);
    }
    append(buffer, 9, 3, BaseMs + 90, 10, 1);
    buffer.stopBufferingHDD(true); // as before a save
    QCOMPARE(recordTimes(contents(buffer.copies().bufferPath())), timesOf(0, 4) + timesOf(8, 4));
    QCOMPARE(buffer.samplesMissingFromFile(), qint64(4));
    QVERIFY(!status.isEmpty());
    QVERIFY(status.last().first().toString().contains(QStringLiteral("4 samples")));

    FileControl out(QFileInfo(buffer.copies().bufferPath()).absolutePath() + QStringLiteral("/saved.csv"));
    QVERIFY(!buffer.saveBufferData(&out, 1, false));
    out.close();
    QCOMPARE(contents(out.fileName()).count('\n'), 8); // what the file holds is saved
    QVERIFY(!buffer.zoom(buffer.series().origin(), at(BaseMs + 110), false));

    buffer.clearBuffers(); // a new series has a whole file again
    append(buffer, 0, 5, BaseMs, 10, 1);
    QCOMPARE(buffer.samplesMissingFromFile(), qint64(0));
    QVERIFY(buffer.zoom(buffer.series().origin(), at(BaseMs + 40), false));
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

// A new series' first block on a full disk: the previous series' file stays
// whole until the new one can take its place, the trouble is said, and the
// records follow once there is room.
void TestBufferFile::fullDiskKeepsThePreviousSeriesFile()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
    buffer.tuning().setRecordFlushIntervalMs(0); // the shortest wait before a try again
    append(buffer, 0, 9, BaseMs, 10, 1); // two blocks on disk
    const QByteArray before = contents(buffer.copies().bufferPath());
    QCOMPARE(before.size(), 20 + 8 * 12);
    QSignalSpy trouble(&buffer, &MeterDataBuffer::writeTrouble);

    buffer.clearBuffers();
    {
        FileSizeLimit full(30); // no room for a header and a block
        append(buffer, 100, 5, BaseMs + 1000, 10, 1);
    }
    QCOMPARE(contents(buffer.copies().bufferPath()), before);
    QCOMPARE(trouble.size(), 1);
    const QString said = trouble.first().first().toString();
    QVERIFY2(said.contains(QDir::toNativeSeparators(buffer.copies().bufferPath())) && said.contains(QStringLiteral("4 samples")),
             qPrintable(said));
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(4));

    // With room again, the waiting block goes in at its next try, before
    // the next block is full.
    QTest::qWait(1200);
    append(buffer, 105, 1, BaseMs + 1050, 10, 1);
    QList<qint64> expected;
    for (int i = 0; i < 4; ++i)
        expected << BaseMs + 1000 + i * 10;
    QCOMPARE(recordTimes(contents(buffer.copies().bufferPath())), expected);
    QCOMPARE(trouble.size(), 2);
    append(buffer, 106, 3, BaseMs + 1060, 10, 1); // the next block
    for (int i = 4; i < 8; ++i)
        expected << BaseMs + 1000 + i * 10;
    QCOMPARE(recordTimes(contents(buffer.copies().bufferPath())), expected);
    QCOMPARE(trouble.size(), 2);
    QCOMPARE(trouble.last().first().toString(), QString());
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(0));
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

void TestBufferFile::anotherStoresWorkLeavesThisOnesSeriesAlone_data()
{
    QTest::addColumn<bool>("downloads");
    QTest::newRow("the other store takes in a data set") << true;
    QTest::newRow("the other store records") << false;
}

// Two meters, two stores: what one of them does (a set's transfer, a
// recording) says nothing about where the other's samples go.
void TestBufferFile::anotherStoresWorkLeavesThisOnesSeriesAlone()
{
    QFETCH(bool, downloads);
    MeterDataBuffer busy;
    prepare(busy, 1, 16, QStringLiteral("BUSY"));
    busy.clearBuffers();
    if (downloads) {
        busy.setBuffFilename(QStringLiteral("BUSY_1"), 100);
        busy.startBuffering();
    } else {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(folder));
        QList<QString> headers{QStringLiteral("Time"), QStringLiteral("V")};
        QVERIFY(busy.initRecordFile(folder + QStringLiteral("/busy.csv"), {3, 2}, {1.0e9f}, {-1.0e9f}, &headers));
    }

    MeterDataBuffer live;
    prepare(live, 1, 16, QStringLiteral("LIVE"));
    append(live, 0, 33, BaseMs, 10, 1); // two full blocks leave the write block
    QCOMPARE(recordTimes(contents(live.copies().bufferPath())), timesOf(0, 32));
    QCOMPARE(live.files().blocksWritten(), 2);
    QVERIFY(live.recording().heldTimes().isEmpty());
    QCOMPARE(live.samplesMissingFromFile(), 0);

    // And the busy store still does its own work.
    QCOMPARE(busy.files().buffering(), downloads);
    QCOMPARE(busy.recording().isRecording(), !downloads);
}

QTEST_GUILESS_MAIN(TestBufferFile)
#include "tst_bufferfile.moc"
