/*
 * Tests reading a buffer file. The file has a big-endian header (capacity, blocks written, channel
 * count, ADC index) and then fixed-size records. Each record is a big-endian 64-bit time in
 * milliseconds followed by one big-endian float per channel. writeFile builds such files so the
 * cases can check the time search, strided and single reads limited to a record count given by the
 * caller, header reading, and how many whole records fit in a file size.
 */
#include "data/bufferrecords.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// A buffer file of two channels: record i at times[i], values i and -i.
QString writeFile(const QTemporaryDir &dir, const QList<qint64> &times, int extraBytes = 0)
{
    // Header fields sit at offsets 0 (capacity), 4 (64-bit blocks written), 12 (channels) and 16
    // (ADC index); the header case reads back 4096, 7, 2 and 3.
    QByteArray bytes(BufferFileHeader::Size, '\0');
    uchar *h = reinterpret_cast<uchar *>(bytes.data());
    qToBigEndian<qint32>(4096, h);
    qToBigEndian<qint64>(7, h + 4);
    qToBigEndian<qint32>(2, h + 12);
    qToBigEndian<qint32>(3, h + 16);
    for (int i = 0; i < times.size(); ++i) {
        // 16 bytes per record: 8 for the time and 4 for each of the two channels.
        QByteArray record(16, '\0');
        uchar *r = reinterpret_cast<uchar *>(record.data());
        qToBigEndian<qint64>(times.at(i), r);
        for (int c = 0; c < 2; ++c) {
            const float v = c == 0 ? float(i) : -float(i);
            quint32 bits;
            // The float's bits are copied into an integer so that qToBigEndian can reorder them
            // without a numeric conversion.
            std::memcpy(&bits, &v, sizeof bits);
            qToBigEndian<quint32>(bits, r + 8 + 4 * c);
        }
        bytes += record;
    }
    bytes += QByteArray(extraBytes, '\x7f');
    const QString path = dir.filePath(QStringLiteral("set.buf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

} // namespace

class TestBufferRecords : public QObject
{
    Q_OBJECT
private slots:
    void lastAtOrBefore_data();
    void lastAtOrBefore();
    void recordsReadBackAcrossWindows();
    void header();
    void wholeRecords_data();
    void wholeRecords();
};

// Times with a pause: 0..90 ms every 10 ms, then 100000..100090 ms.
void TestBufferRecords::lastAtOrBefore_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("index");
    // A time before every record still gives index 0, not -1. Inside the pause the answer is
    // record 9 at 90 ms, and 45 ms gives record 4 at 40 ms.
    QTest::newRow("before every record") << qint64(-5) << qint64(0);
    QTest::newRow("exactly the first") << qint64(0) << qint64(0);
    QTest::newRow("between two") << qint64(45) << qint64(4);
    QTest::newRow("inside the pause") << qint64(50000) << qint64(9);
    QTest::newRow("first after the pause") << qint64(100000) << qint64(10);
    QTest::newRow("after every record") << qint64(999999) << qint64(19);
}

void TestBufferRecords::lastAtOrBefore()
{
    QFETCH(qint64, ms);
    QFETCH(qint64, index);
    QTemporaryDir dir;
    QList<qint64> times;
    for (int i = 0; i < 10; ++i)
        times << i * 10;
    for (int i = 0; i < 10; ++i)
        times << 100000 + i * 10;
    BufferRecords records(writeFile(dir, times), 2, times.size());
    QVERIFY(records.readable());
    QCOMPARE(records.lastAtOrBefore(ms), index);
}

// Strided reads and single reads give the same records, and nothing past
// the count is read.
void TestBufferRecords::recordsReadBackAcrossWindows()
{
    QTemporaryDir dir;
    QList<qint64> times;
    for (int i = 0; i < 10000; ++i)
        times << 1700000000000LL + i;
    // The file holds 10000 records but the count given is 9000, so count() reports 9000 and reads
    // stop there.
    BufferRecords records(writeFile(dir, times), 2, 9000);
    QCOMPARE(records.count(), qint64(9000));
    // Stride 0 is included. Indices step by max(1, stride)*7, and every stride must return record
    // i's own time and values.
    for (const qint64 stride : {qint64(1), qint64(3), qint64(5000), qint64(0)}) {
        for (qint64 i = 0; i < 9000; i += qMax<qint64>(1, stride) * 7) {
            qint64 ms = 0;
            float values[2] = {};
            QVERIFY(records.record(i, &ms, values, stride));
            QCOMPARE(ms, 1700000000000LL + i);
            QCOMPARE(values[0], float(i));
            QCOMPARE(values[1], -float(i));
        }
    }
    qint64 ms = 0;
    // Index 9000 equals the count and -1 lies before the first record; both reads must fail.
    QVERIFY(!records.time(9000, &ms, 1));
    QVERIFY(!records.time(-1, &ms, 1));

    // A missing file is not readable and counts 0 records, though 10 were asked for.
    BufferRecords missing(dir.filePath(QStringLiteral("none.buf")), 2, 10);
    QVERIFY(!missing.readable());
    QCOMPARE(missing.count(), qint64(0));
}

void TestBufferRecords::header()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, {1, 2});
    BufferFileHeader header;
    QVERIFY(BufferRecords::readHeader(path, &header));
    QCOMPARE(header.capacity, 4096);
    QCOMPARE(header.blocksWritten, qint64(7));
    QCOMPARE(header.numChan, 2);
    QCOMPARE(header.adcIndex, 3);

    // One byte short of the header is refused like a missing file.
    QFile::resize(path, BufferFileHeader::Size - 1);
    QVERIFY(!BufferRecords::readHeader(path, &header));
    QVERIFY(!BufferRecords::readHeader(dir.filePath(QStringLiteral("none.buf")), &header));
}

void TestBufferRecords::wholeRecords_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("records");
    // With two channels a record is 16 bytes, so 20+32+15 holds two whole records and the cut-off
    // third is not counted. Six channels make records of 8+24=32 bytes, so 20+96 holds 3.
    QTest::newRow("header only") << qint64(20) << 2 << qint64(0);
    QTest::newRow("short of a header") << qint64(12) << 2 << qint64(0);
    QTest::newRow("two records") << qint64(20 + 32) << 2 << qint64(2);
    QTest::newRow("cut-off third") << qint64(20 + 32 + 15) << 2 << qint64(2);
    QTest::newRow("six channels") << qint64(20 + 3 * 32) << 6 << qint64(3);
}

void TestBufferRecords::wholeRecords()
{
    QFETCH(qint64, size);
    QFETCH(int, channels);
    QFETCH(qint64, records);
    QCOMPARE(BufferRecords::wholeRecords(size, channels), records);
}

QTEST_GUILESS_MAIN(TestBufferRecords)
#include "tst_bufferrecords.moc"
