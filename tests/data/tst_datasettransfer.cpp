/*
 * Checks how DataSetTransfer takes a download into a part file beside the existing copy and
 * replaces that copy only when the part is complete. begin() sets the target path and the expected
 * size, in bytes for CSV or in records for BUF, and partPath() names the part file. The transfer
 * then either counts raw bytes with addRawBytes() or reads the part back when finishRaw() or
 * finishRecords() is called. A transfer whose data is refused with beginRefused() keeps no part
 * file and ends inactive. The helpers write files directly, so each test stands in for the device
 * without one.
 */
#include "data/datasettransfer.h"

#include "data/bufferfileheader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Fails the calling test through QVERIFY if the file cannot be opened; the written count is not
// checked.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Yields an empty array when the file cannot be opened, so a missing file compares unequal to any
// non-empty expected content.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A buffer file header of `channels` channels and `records` zero records.
QByteArray bufferFile(int channels, int records)
{
    QByteArray bytes(BufferFileHeader::Size, '\0');
    // Puts the channel count at byte 12 of the header, big-endian; every other header byte stays
    // zero.
    qToBigEndian<qint32>(channels, reinterpret_cast<uchar *>(bytes.data()) + 12);
    return bytes + QByteArray(int(records * BufferFileHeader::recordSize(channels)), '\0');
}

} // namespace

class TestDataSetTransfer : public QObject
{
    Q_OBJECT
private slots:
    void rawBytesCountTowardsWhole();
    void sdFile_data();
    void sdFile();
    void flashSet_data();
    void flashSet();
    void refusedKeepsNothing();
};

void TestDataSetTransfer::rawBytesCountTowardsWhole()
{
    DataSetTransfer transfer;
    transfer.begin(QStringLiteral("/x/LOG.CSV"), FileType::CSV, 10);
    QCOMPARE(transfer.partPath(), QStringLiteral("/x/LOG.CSV.part"));
    // With 10 bytes expected, 4 leaves the transfer waiting, and 4 + 6 = 10 reaches the whole size
    // exactly.
    QCOMPARE(transfer.addRawBytes(4), DataSetTransfer::RawProgress::Waiting);
    QCOMPARE(transfer.addRawBytes(6), DataSetTransfer::RawProgress::Whole);
    QVERIFY(transfer.accepting());
    // One byte past the expected total fails the transfer and stops it accepting more.
    QCOMPARE(transfer.addRawBytes(1), DataSetTransfer::RawProgress::TooMany);
    QVERIFY(transfer.failed());
    QVERIFY(!transfer.accepting());
}

// The old copy is replaced only by a part file of exactly the listed size.
void TestDataSetTransfer::sdFile_data()
{
    QTest::addColumn<int>("partBytes");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("whole") << 12 << false << true;
    QTest::newRow("short") << 11 << false << false;
    QTest::newRow("long") << 13 << false << false;
    QTest::newRow("a write failed") << 12 << true << false;
}

void TestDataSetTransfer::sdFile()
{
    QFETCH(int, partBytes);
    QFETCH(bool, failed);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("LOG.CSV"));
    write(copy, "old copy");
    DataSetTransfer transfer;
    transfer.begin(copy, FileType::CSV, 12);
    // Writes the part file directly, with no addRawBytes calls, so only the part file's size on
    // disk decides the outcome.
    write(transfer.partPath(), QByteArray(partBytes, 'n'));
    if (failed)
        transfer.fail();
    // Even a part of exactly 12 bytes is kept back once fail() has been called.
    QCOMPARE(transfer.finishRaw(), replaced);
    QCOMPARE(read(copy), replaced ? QByteArray(12, 'n') : QByteArray("old copy"));
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
    // Nor the earlier copy, moved aside while the new one took its place.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("LOG.CSV")});
    // finishRaw ends the transfer whichever way it goes.
    QVERIFY(!transfer.active());
}

void TestDataSetTransfer::flashSet_data()
{
    QTest::addColumn<int>("channels"); // of the part file's header and records
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("extraBytes");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("every record") << 2 << 5 << 0 << true;
    QTest::newRow("first records of a comparison") << 2 << 3 << 0 << false;
    QTest::newRow("one too many") << 2 << 6 << 0 << false;
    QTest::newRow("cut-off record") << 2 << 5 << 7 << false;
    QTest::newRow("other channel count") << 1 << 5 << 0 << false;
}

void TestDataSetTransfer::flashSet()
{
    QFETCH(int, channels);
    QFETCH(int, records);
    QFETCH(int, extraBytes);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("ORVEL_3.buf"));
    write(copy, "old copy");
    DataSetTransfer transfer;
    // For BUF the expected size of 5 counts records, not bytes.
    transfer.begin(copy, FileType::BUF, 5);
    const QByteArray part = bufferFile(channels, records) + QByteArray(extraBytes, '\0');
    write(transfer.partPath(), part);
    // Replacement needs the header's channel count to match the 2 passed here and the body to be
    // exactly 5 records of recordSize(2). Three or six records fail, and so do 7 stray bytes after
    // the fifth.
    QCOMPARE(transfer.finishRecords(2), replaced);
    QCOMPARE(read(copy), replaced ? part : QByteArray("old copy"));
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
}

void TestDataSetTransfer::refusedKeepsNothing()
{
    DataSetTransfer transfer;
    transfer.beginRefused(10);
    QVERIFY(transfer.active());
    QVERIFY(!transfer.accepting());
    // No part path exists, so nothing is written to disk for a refused transfer.
    QVERIFY(transfer.partPath().isEmpty());
    QVERIFY(!transfer.finishRaw());
    QVERIFY(!transfer.active());
    transfer.abandon(); // nothing to do, twice over
}

QTEST_GUILESS_MAIN(TestDataSetTransfer)
#include "tst_datasettransfer.moc"
