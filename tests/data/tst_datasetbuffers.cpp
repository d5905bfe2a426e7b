#include "model/settings.h"
#include "data/crossthreadtableformatter.h"
#include "data/datasetbufferpath.h"
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "data/tableformatter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

#include <cmath>
#include <cstring>
#include <limits>

using namespace StoreTest;

namespace {

class FakeTable : public TableFormatter
{
public:
    void setTextBuffer(QString *b) override { buffer = b; }
    void setTimeFieldWidth(quint32) override {}
    void addLineToTable(QList<QString> fields) override
    {
        lines << fields;
        if (buffer)
            *buffer += QStringList(fields).join(QLatin1Char(','));
    }
    bool checkStream() override { return true; }
    void flushStream() override {}

    QString *buffer = nullptr;
    QList<QList<QString>> lines;
};

QString appData()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// The bytes of a buffer file of `records` records, value of record i,
// channel c = valueOf(i, c) (+ `shift`).
QByteArray setFileBytes(int channels, int records, double shift = 0.0, int adc = 0)
{
    QByteArray bytes(BufferFileHeader::Size, '\0');
    uchar *h = reinterpret_cast<uchar *>(bytes.data());
    qToBigEndian<qint32>(4096, h);
    qToBigEndian<qint64>(0, h + 4);
    qToBigEndian<qint32>(channels, h + 12);
    qToBigEndian<qint32>(adc, h + 16);
    for (int i = 0; i < records; ++i) {
        QByteArray record(int(BufferFileHeader::recordSize(channels)), '\0');
        uchar *r = reinterpret_cast<uchar *>(record.data());
        qToBigEndian<qint64>(i * 10, r);
        for (int c = 0; c < channels; ++c) {
            const float v = float(valueOf(i, c) + shift);
            quint32 bits;
            std::memcpy(&bits, &v, sizeof bits);
            qToBigEndian<quint32>(bits, r + 8 + 4 * c);
        }
        bytes += record;
    }
    return bytes;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// A buffer as the controller leaves it after the connect sequence, with
// decimal positions for every column.
void ready(MeterDataBuffer &buffer, int channels, int capacity)
{
    prepare(buffer, channels, capacity);
    buffer.zoomView().setCapacity(qMax(capacity, 64)); // room for a whole small set in the view
    QList<uint> dec{3}, ints{8};
    for (int c = 0; c < channels; ++c) {
        dec << 2;
        ints << 3;
    }
    buffer.setDecPos(dec, ints);
}

// A download of `count` records of a flash set, as the serial link and the
// controller drive it (the records equal the first ones setFileBytes makes).
void download(MeterDataBuffer &buffer, const QString &name, int setSize, int count, int channels, double shift = 0.0)
{
    buffer.clearBuffers();
    buffer.setBuffFilename(name, setSize);
    buffer.startBuffering();
    buffer.clearView();
    for (int i = 0; i < count; ++i) {
        QList<double> values;
        for (int c = 0; c < channels; ++c)
            values << valueOf(i, c) + shift;
        buffer.appendDataPoints(at(i * 10), values);
    }
}

QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// Every file below `root` outside `skip`, with its contents.
QMap<QString, QByteArray> snapshot(const QString &root, const QString &skip)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(skip + QLatin1Char('/')))
            files.insert(path, contents(path));
    }
    return files;
}

} // namespace

class TestDataSetBuffers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void setPath_data();
    void setPath();
    void validity_data();
    void validity();
    void compare_data();
    void compare();
    void compareWhateverThePlotShows_data();
    void compareWhateverThePlotShows();
    void comparisonTransferWritesNothing_data();
    void comparisonTransferWritesNothing();
    void changedSetAfterComparisonReplacesCopy();
    void retriedTransferLeavesOneCopy();
    void brokenOffTransferKeepsOldCopy();
    void sdTransfer_data();
    void sdTransfer();
    void combineJoinsSets();
    void combineStopsAtAnEndlessLine();
    void combineWritesWindows1252_data();
    void combineWritesWindows1252();
    void combineAfterCharactersOutsideTheCodePage();
    void staleBuffersRemoved();
    void deleteBufferFile_data();
    void deleteBufferFile();
    void hostileNamesTouchNothing_data();
    void hostileNamesTouchNothing();
    void setNamedLikeStoreFilesIsRefused_data();
    void setNamedLikeStoreFilesIsRefused();
    void interruptedReplayEnds();
    void replayHandsLinesOverBeforeEachProgressStep_data();
    void replayHandsLinesOverBeforeEachProgressStep();
    void headerOnlySetLoadsNothing();
    void viewedFlashSetStaysAsItWas();
    void viewedTextSetZoomsOverScratch();
    void readSetHeaders();
};

void TestDataSetBuffers::initTestCase()
{
    quietLogs();
}

void TestDataSetBuffers::init()
{
    QDir(appData()).removeRecursively();
}

void TestDataSetBuffers::setPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file"); // empty: refused
    QTest::addColumn<int>("kind");
    QTest::newRow("flash set") << "KELDA2_3" << "KELDA2_3.buf" << int(FileType::BUF);
    QTest::newRow("sd file, upper case") << "DATA_007.CSV" << "DATA_007.CSV" << int(FileType::CSV);
    QTest::newRow("sd tsv, mixed case") << "log.Tsv" << "log.Tsv" << int(FileType::TSV);
    QTest::newRow("sd txt") << "notes.txt" << "notes.txt" << int(FileType::TXT);
    QTest::newRow("blank inside") << "BRONVIK II_4" << "BRONVIK II_4.buf" << int(FileType::BUF);
    QTest::newRow("empty") << "" << "" << int(FileType::NONE);
    QTest::newRow("current") << "." << "" << int(FileType::NONE);
    QTest::newRow("parent") << ".." << "" << int(FileType::NONE);
    QTest::newRow("climb") << "../x.csv" << "" << int(FileType::NONE);
    QTest::newRow("absolute") << "/abs.csv" << "" << int(FileType::NONE);
    QTest::newRow("backslash") << "a\\b.csv" << "" << int(FileType::NONE);
    QTest::newRow("drive") << "C:x.csv" << "" << int(FileType::NONE);
    QTest::newRow("nul") << QString::fromLatin1("a\0b.csv", 7) << "" << int(FileType::NONE);
    QTest::newRow("control") << "a\tb.csv" << "" << int(FileType::NONE);
    QTest::newRow("hidden") << ".x.csv" << "" << int(FileType::NONE);
    QTest::newRow("trailing dot") << "x.csv." << "" << int(FileType::NONE);
    QTest::newRow("device") << "CON.CSV" << "" << int(FileType::NONE);
}

void TestDataSetBuffers::setPath()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(int, kind);
    const DataSetBufferPath where = dataSetBufferPath(QStringLiteral("/data/buffer"), name);
    QCOMPARE(where.valid, !file.isEmpty());
    QCOMPARE(where.path, file.isEmpty() ? QString() : QStringLiteral("/data/buffer/") + file);
    QCOMPARE(int(where.kind), kind);
    QCOMPARE(where.refusal.isEmpty(), where.valid);
    QVERIFY(!dataSetBufferPath(QString(), QStringLiteral("KELDA2_3")).valid); // no folder yet
}

void TestDataSetBuffers::validity_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");     // bytes; -1: no file
    QTest::addColumn<int>("records");  // a binary copy of this many records instead, when >= 0
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("kept");
    // Copies are written byte for byte: any other size is a file the meter
    // has changed since (a log it extended, a name it reused).
    QTest::newRow("100 of 100") << "LOG001.CSV" << 100 << -1 << qint64(100) << true << true;
    QTest::newRow("95 of 100, extended since") << "LOG001.CSV" << 95 << -1 << qint64(100) << false << false;
    QTest::newRow("110 of 100") << "LOG001.CSV" << 110 << -1 << qint64(100) << false << false;
    QTest::newRow("99 of 100") << "LOG001.CSV" << 99 << -1 << qint64(100) << false << false;
    QTest::newRow("empty") << "LOG001.CSV" << 0 << -1 << qint64(100) << false << false;
    QTest::newRow("missing") << "LOG001.CSV" << -1 << -1 << qint64(100) << false << false;
    QTest::newRow("7 of 7") << "log.tsv" << 7 << -1 << qint64(7) << true << true;
    QTest::newRow("6 of 7") << "log.tsv" << 6 << -1 << qint64(7) << false << false;
    QTest::newRow("8 of 7") << "log.tsv" << 8 << -1 << qint64(7) << false << false;
    QTest::newRow("flash, every record") << "ORVEL_3" << 0 << 100 << qint64(100) << true << true;
    QTest::newRow("flash, one short") << "ORVEL_3" << 0 << 99 << qint64(100) << false << false;
    QTest::newRow("flash, twice over") << "ORVEL_3" << 0 << 200 << qint64(100) << false << false;
}

void TestDataSetBuffers::validity()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(int, records);
    QFETCH(qint64, expected);
    QFETCH(bool, valid);
    QFETCH(bool, kept);
    MeterDataBuffer buffer;
    ready(buffer, 2, 4096);
    const QString path = buffer.getBuffFilePath(name).first;
    if (records >= 0)
        writeBytes(path, setFileBytes(2, records));
    else if (size >= 0)
        writeBytes(path, QByteArray(size, 'x'));
    LogCapture log;
    QCOMPARE(buffer.compareFileNameWithBufferedFiles(name, expected), valid);
    QCOMPARE(QFileInfo::exists(path), kept);
    if (size == 0 && records < 0)
        QVERIFY(log.contains(QStringLiteral("STATUS/METERDATABUFFER: file size is 0. No data... ") + name));
}

void TestDataSetBuffers::compare_data()
{
    QTest::addColumn<int>("fileRecords"); // -1: no file
    QTest::addColumn<int>("viewSamples");
    QTest::addColumn<uint>("count");
    QTest::addColumn<uint>("start");
    QTest::addColumn<bool>("nan");
    QTest::addColumn<bool>("match");
    QTest::newRow("first ten match") << 100 << 10 << 10u << 0u << false << true;
    QTest::newRow("ten against eight") << 100 << 8 << 10u << 0u << false << false;
    QTest::newRow("shorter file") << 5 << 10 << 10u << 0u << false << false;
    QTest::newRow("never buffered") << -1 << 10 << 10u << 0u << false << false;
    QTest::newRow("from a later view index") << 100 << 12 << 5u << 2u << false << false;
    QTest::newRow("nothing to compare") << 100 << 0 << 0u << 0u << false << true;
    QTest::newRow("NaN matches nothing") << 100 << 10 << 10u << 0u << true << false;
}

void TestDataSetBuffers::compare()
{
    QFETCH(int, fileRecords);
    QFETCH(int, viewSamples);
    QFETCH(uint, count);
    QFETCH(uint, start);
    QFETCH(bool, nan);
    QFETCH(bool, match);
    MeterDataBuffer buffer;
    ready(buffer, 2, 4096);
    const QString name = QStringLiteral("ORVEL_1");
    const QString path = buffer.getBuffFilePath(name).first;
    QByteArray bytes = fileRecords >= 0 ? setFileBytes(2, fileRecords) : QByteArray();
    if (nan && fileRecords > 0) {
        const float v = std::numeric_limits<float>::quiet_NaN();
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        qToBigEndian<quint32>(bits, reinterpret_cast<uchar *>(bytes.data()) + 20 + 8);
    }
    if (fileRecords >= 0)
        writeBytes(path, bytes);
    for (int i = 0; i < viewSamples; ++i) {
        QList<double> values = valuesOf(i, 2);
        if (nan && i == 0)
            values[0] = std::numeric_limits<double>::quiet_NaN();
        buffer.appendDataPoints(at(i * 10), values);
    }
    QCOMPARE(buffer.compareBuffer(name, count, start), match);
    QCOMPARE(QFileInfo::exists(path), fileRecords >= 0); // never created by a comparison
    if (fileRecords >= 0)
        QCOMPARE(contents(path), bytes);
}

// The first records of a download are compared as they arrived, not as
// the plot keeps them: in the Free style the view takes none past the
// visible end (at its start the epoch, before every record of a set whose
// times begin at 1970-01-01 in a zone west of UTC), and an unchanged set
// must still match, a changed one still not.
void TestDataSetBuffers::compareWhateverThePlotShows_data()
{
    QTest::addColumn<double>("shift");
    QTest::addColumn<bool>("match");
    QTest::newRow("unchanged set") << 0.0 << true;
    QTest::newRow("changed set") << 0.5 << false;
}

void TestDataSetBuffers::compareWhateverThePlotShows()
{
    QFETCH(double, shift);
    QFETCH(bool, match);
    MeterDataBuffer buffer;
    ready(buffer, 2, 4096);
    buffer.zoomView().setScrollMode(ScrollMode::Free);
    const QString name = QStringLiteral("ORVEL_2");
    writeBytes(buffer.getBuffFilePath(name).first, setFileBytes(2, 100));
    for (int i = 0; i < 10; ++i) {
        QList<double> values = valuesOf(i, 2);
        values[1] += shift;
        buffer.appendDataPoints(at(i * 10), values);
    }
    QVERIFY(buffer.sampleStore()->lock().times().isEmpty());
    QCOMPARE(buffer.compareBuffer(name, 10, 0), match);
}

void TestDataSetBuffers::comparisonTransferWritesNothing_data()
{
    QTest::addColumn<bool>("buffered");
    QTest::newRow("never buffered") << false;
    QTest::newRow("buffered") << true;
}

void TestDataSetBuffers::comparisonTransferWritesNothing()
{
    QFETCH(bool, buffered);
    MeterDataBuffer buffer;
    ready(buffer, 2, 4);
    const QString name = QStringLiteral("ORVEL_5");
    const QString path = buffer.getBuffFilePath(name).first;
    const QByteArray bytes = setFileBytes(2, 100);
    if (buffered)
        writeBytes(path, bytes);
    const QStringList before = filesIn(buffer.copies().bufferDir().path());

    download(buffer, name, 100, 10, 2); // the first 10 of 100 records, blocks of 4
    buffer.stopBufferingHDD(true);
    QCOMPARE(buffer.compareBuffer(name, 10, 0), buffered);
    buffer.stopBufferingHDD(false);

    QCOMPARE(filesIn(buffer.copies().bufferDir().path()), before);
    if (buffered)
        QCOMPARE(contents(path), bytes);
}

// The controller compares the first records while the transfer runs; a set
// that differs from its copy is downloaded on, and the whole new set (not
// the old copy with records added) becomes the copy.
void TestDataSetBuffers::changedSetAfterComparisonReplacesCopy()
{
    MeterDataBuffer buffer;
    ready(buffer, 2, 4);
    const QString name = QStringLiteral("ORVEL_5");
    const QString path = buffer.getBuffFilePath(name).first;
    writeBytes(path, setFileBytes(2, 20, 0.5)); // the meter's set has changed since
    download(buffer, name, 20, 10, 2);
    QVERIFY(!buffer.compareBuffer(name, 10, 0));
    for (int i = 10; i < 20; ++i)
        buffer.appendDataPoints(at(i * 10), {valueOf(i, 0), valueOf(i, 1)});
    buffer.stopBufferingHDD(true);
    QCOMPARE(contents(path).mid(BufferFileHeader::Size), setFileBytes(2, 20).mid(BufferFileHeader::Size));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
}

// A transfer breaks off half-way and the retry sends the whole set again.
void TestDataSetBuffers::retriedTransferLeavesOneCopy()
{
    MeterDataBuffer buffer;
    ready(buffer, 2, 4);
    const QString name = QStringLiteral("ORVEL_2");
    const QString path = buffer.getBuffFilePath(name).first;
    writeBytes(path, setFileBytes(2, 12, 1000.0)); // an older copy with other values

    download(buffer, name, 12, 6, 2); // breaks off after 6 records
    download(buffer, name, 12, 12, 2); // the retry starts afresh
    buffer.stopBufferingHDD(true);
    // Channels, ADC setting and the 12 records of the retry, once.
    QCOMPARE(contents(path).mid(12), setFileBytes(2, 12).mid(12));
    QCOMPARE(filesIn(buffer.copies().bufferDir().path()), QStringList{QStringLiteral("ORVEL_2.buf")});
    QVERIFY(buffer.compareBuffer(name, 10, 0));
}

void TestDataSetBuffers::brokenOffTransferKeepsOldCopy()
{
    MeterDataBuffer buffer;
    ready(buffer, 2, 4);
    const QString name = QStringLiteral("ORVEL_2");
    const QString path = buffer.getBuffFilePath(name).first;
    const QByteArray old = setFileBytes(2, 12, 1000.0);
    writeBytes(path, old);
    download(buffer, name, 12, 7, 2);
    buffer.stopBufferingHDD(false); // the run ends without the rest
    QCOMPARE(contents(path), old);
    QCOMPARE(filesIn(buffer.copies().bufferDir().path()), QStringList{QStringLiteral("ORVEL_2.buf")});
    // Nor does a flush of what arrived make it a copy.
    download(buffer, name, 12, 7, 2);
    buffer.stopBufferingHDD(true);
    QCOMPARE(contents(path), old);
}

void TestDataSetBuffers::sdTransfer_data()
{
    QTest::addColumn<int>("listed");   // size in the meter's directory
    QTest::addColumn<bool>("kept");
    QTest::newRow("byte count matches") << 1000 << true;
    QTest::newRow("more bytes than listed") << 999 << false;
    QTest::newRow("fewer bytes than listed") << 1001 << false;
}

void TestDataSetBuffers::sdTransfer()
{
    QFETCH(int, listed);
    QFETCH(bool, kept);
    MeterDataBuffer buffer;
    ready(buffer, 2, 4096);
    const QString name = QStringLiteral("DATA_007.CSV");
    const QString path = buffer.getBuffFilePath(name).first;
    QByteArray file;
    for (int i = 0; i < 1000; ++i)
        file += char(i % 256); // every byte value, none re-encoded
    writeBytes(path, "an old copy");

    buffer.clearBuffers();
    buffer.setBuffFilename(name, listed);
    buffer.startBuffering();
    buffer.writeRawData(file.left(512));
    buffer.writeRawData(file.mid(512, 88)); // breaks off here
    buffer.clearBuffers();
    buffer.setBuffFilename(name, listed); // the retry
    buffer.startBuffering();
    buffer.writeRawData(file.left(512));
    buffer.writeRawData(file.mid(512));
    buffer.stopBufferingHDD(false);

    if (kept) {
        QCOMPARE(contents(path), file);
        QVERIFY(buffer.compareFileNameWithBufferedFiles(name, 1000));
    } else {
        QCOMPARE(contents(path), QByteArray("an old copy"));
    }
    QCOMPARE(filesIn(buffer.copies().bufferDir().path()), QStringList{name});
}

void TestDataSetBuffers::combineJoinsSets()
{
    MeterDataBuffer buffer;
    ready(buffer, 1, 4096);
    writeBytes(buffer.getBuffFilePath(QStringLiteral("A.CSV")).first,
               "#Time,Bx\n00:00:00.000,1\r\n00:00:00.010,2\r\n");
    writeBytes(buffer.getBuffFilePath(QStringLiteral("b.csv")).first, "#Time,Bx\n00:00:00.000,3");
    const QString outPath = appData() + QStringLiteral("/combined.csv");
    FileControl out(outPath);
    QSignalSpy progress(&buffer, &MeterDataBuffer::recordsDownloaded);
    QSignalSpy finished(&buffer, &MeterDataBuffer::data_save_finished);
    QVERIFY(buffer.combineFile(&out, QStringLiteral("A.CSV"), 10));
    QVERIFY(buffer.combineFile(&out, QStringLiteral("b.csv"), 10));
    QVERIFY(!out.isOpen());
    QCOMPARE(contents(outPath), QByteArray("#Time,Bx\n00:00:00.000,1\n00:00:00.010,2\n\n\n"
                                           "#Time,Bx\n00:00:00.000,3\n\n\n"));
    QCOMPARE(finished.size(), 2);
    QCOMPARE(progress.size(), 5); // 36 and 22 characters, in steps of 10 per set
    QCOMPARE(progress.first().first().toUInt(), 10u);
    QVERIFY(!buffer.combineFile(&out, QStringLiteral("missing.csv"), 10));
    QVERIFY(!buffer.combineFile(&out, QStringLiteral("ORVEL_1"), 10)); // records, not text
}

// A damaged card's file of one endless line: the combine reads no more than
// the line bound of it, says the file failed, and what came before the
// line and the next file are combined as they are.
void TestDataSetBuffers::combineStopsAtAnEndlessLine()
{
    MeterDataBuffer buffer;
    ready(buffer, 1, 4096);
    QByteArray damaged("#Time,Bx\n00:00:00.000,1\r\n");
    damaged += QByteArray(int(MeterDataBuffer::MaxLoadLineBytes) + 1, 'x');
    damaged += "\r\n00:00:00.020,3\r\n";
    writeBytes(buffer.getBuffFilePath(QStringLiteral("BAD.CSV")).first, damaged);
    writeBytes(buffer.getBuffFilePath(QStringLiteral("GOOD.CSV")).first, "#Time,Bx\n00:00:00.000,4\r\n");
    const QString outPath = appData() + QStringLiteral("/combined.csv");
    FileControl out(outPath);
    QSignalSpy finished(&buffer, &MeterDataBuffer::data_save_finished);
    QVERIFY(!buffer.combineFile(&out, QStringLiteral("BAD.CSV"), 0));
    QVERIFY(buffer.combineFile(&out, QStringLiteral("GOOD.CSV"), 0));
    QCOMPARE(contents(outPath), QByteArray("#Time,Bx\n00:00:00.000,1\n\n\n#Time,Bx\n00:00:00.000,4\n\n\n"));
    QCOMPARE(finished.size(), 2);
}

void TestDataSetBuffers::combineWritesWindows1252_data()
{
    QTest::addColumn<QByteArray>("copy");
    QTest::addColumn<QByteArray>("written");
    const QByteArray micro("#Time,B (\xb5T)\n00:00:00.000,1\n\n\n");
    QTest::newRow("Windows-1252 copy") << QByteArray("#Time,B (\xb5T)\n00:00:00.000,1\r\n") << micro;
    QTest::newRow("UTF-8 copy") << QByteArray("\xef\xbb\xbf#Time,B (\xc2\xb5T)\n00:00:00.000,1\r\n") << micro;
    // The euro sign is the code page's first byte beyond ASCII.
    QTest::newRow("Windows-1252 euro sign") << QByteArray("#Time,B (\x80)\n00:00:00.000,1\r\n")
                                            << QByteArray("#Time,B (\x80)\n00:00:00.000,1\n\n\n");
}

void TestDataSetBuffers::combineWritesWindows1252()
{
    QFETCH(QByteArray, copy);
    QFETCH(QByteArray, written);
    MeterDataBuffer buffer;
    ready(buffer, 1, 4096);
    writeBytes(buffer.getBuffFilePath(QStringLiteral("LOG1.CSV")).first, copy);
    const QString outPath = appData() + QStringLiteral("/combined.csv");
    FileControl out(outPath);
    QVERIFY(buffer.combineFile(&out, QStringLiteral("LOG1.CSV"), 0));
    QCOMPARE(contents(outPath), written);
}

// A card's file may hold characters that Windows-1252 lacks: the next set
// of a combine still follows right after the two empty lines, with no
// zero bytes between the sets.
void TestDataSetBuffers::combineAfterCharactersOutsideTheCodePage()
{
    MeterDataBuffer buffer;
    ready(buffer, 1, 4096);
    writeBytes(buffer.getBuffFilePath(QStringLiteral("LOG1.CSV")).first,
               "#Time,Z (\xce\xa9) \xf0\x9f\x98\x80\n00:00:00.000,1\r\n");
    writeBytes(buffer.getBuffFilePath(QStringLiteral("LOG2.CSV")).first, "#Time,Z\n00:00:00.000,2\r\n");
    const QString outPath = appData() + QStringLiteral("/combined.csv");
    FileControl out(outPath);
    QVERIFY(buffer.combineFile(&out, QStringLiteral("LOG1.CSV"), 0));
    QVERIFY(buffer.combineFile(&out, QStringLiteral("LOG2.CSV"), 0));
    const QByteArray bytes = contents(outPath);
    QVERIFY2(!bytes.contains('\0'), bytes.toHex().constData());
    QVERIFY2(bytes.endsWith("\n00:00:00.000,1\n\n\n#Time,Z\n00:00:00.000,2\n\n\n"), bytes.toHex().constData());
    QCOMPARE(out.written(), qint64(bytes.size()));
}

void TestDataSetBuffers::staleBuffersRemoved()
{
    MeterDataBuffer buffer;
    ready(buffer, 1, 4096);
    const QString folder = buffer.copies().bufferDir().path();
    for (const char *name : {"log001.csv", "LOG002.csv", "x.tsv", "y.TSV", "notes.txt", "log004.txt", "KELDA_3.buf",
                             "log.csv.buf", "LOG003.CSV.part"})
        writeBytes(folder + QLatin1Char('/') + QLatin1String(name), "x");
    QList<QByteArray> dir{QByteArray("LOG001.CSV,123\0junk", 19), QByteArray("X.TSV,5"), QByteArray("LOG004.TXT,9")};
    buffer.deleteStaleBuffers(dir);
    // A copy of a card's .txt file the card no longer lists goes like any
    // other: it would pass for a later file of its name.
    QCOMPARE(filesIn(folder), (QStringList{"KELDA_3.buf", "log.csv.buf", "log001.csv", "log004.txt", "x.tsv"}));

    QVERIFY(MeterDataBuffer::isFileInDirectory(QStringLiteral("log001.CSV"), &dir));
    QVERIFY(!MeterDataBuffer::isFileInDirectory(QStringLiteral("LOG001"), &dir));
    QVERIFY(!MeterDataBuffer::isFileInDirectory(QStringLiteral("junk"), &dir));
    QVERIFY(!MeterDataBuffer::isFileInDirectory(QStringLiteral("x.tsv"), nullptr));
}

void TestDataSetBuffers::deleteBufferFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("flash copy") << "ORVEL_4" << true << true;
    QTest::newRow("sd copy") << "DATA_001.CSV" << true << true;
    QTest::newRow("missing") << "DATA_002.CSV" << false << false;
}

void TestDataSetBuffers::deleteBufferFile()
{
    QFETCH(QString, name);
    QFETCH(bool, present);
    QFETCH(bool, deleted);
    MeterDataBuffer buffer;
    ready(buffer, 1, 4096);
    const QString path = buffer.getBuffFilePath(name).first;
    if (present)
        writeBytes(path, "copy");
    LogCapture log;
    QCOMPARE(buffer.deleteBufferFile(name), deleted);
    QVERIFY(!QFileInfo::exists(path));
    if (!present)
        QVERIFY(log.contains(QStringLiteral("ERROR/BUFF DELETE: File does NOT exist!")));
}

void TestDataSetBuffers::hostileNamesTouchNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("climb") << "../x.csv";
    QTest::newRow("absolute") << "/abs.csv";
    QTest::newRow("backslash") << "a\\b.csv";
    QTest::newRow("parent") << "..";
    QTest::newRow("flash climb") << "../../ORVEL_1";
    QTest::newRow("empty") << "";
}

// Every operation on a set's copy, with a name that is not a plain file
// name: each reports "no buffered copy" and nothing anywhere changes.
void TestDataSetBuffers::hostileNamesTouchNothing()
{
    QFETCH(QString, name);
    MeterDataBuffer buffer;
    ready(buffer, 1, 4);
    const QString folder = buffer.copies().bufferDir().path();
    const QString root = QFileInfo(appData()).absolutePath(); // above the buffer's own folders
    writeBytes(appData() + QStringLiteral("/x.csv"), "#Time,Bx\n00:00:00.000,1\r\n"); // what "../x.csv" names
    writeBytes(appData() + QStringLiteral("/ORVEL_1.buf"), setFileBytes(1, 3));
    writeBytes(folder + QStringLiteral("/b.csv"), "#Time,Bx\n00:00:00.000,1\r\n");
    const QMap<QString, QByteArray> before = snapshot(root, folder);
    const QStringList bufferBefore = filesIn(folder);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/abs.csv")));

    LogCapture log;
    buffer.clearBuffers();
    buffer.setBuffFilename(name, 3);
    buffer.startBuffering();
    buffer.writeRawData("#Time,Bx\n");
    for (int i = 0; i < 6; ++i)
        buffer.appendDataPoints(at(i * 10), {1.0});
    buffer.stopBufferingHDD(true);
    QVERIFY(!buffer.compareFileNameWithBufferedFiles(name, 3));
    QVERIFY(!buffer.compareBuffer(name, 3, 0));
    QVERIFY(!buffer.deleteBufferFile(name));
    FileControl out(appData() + QStringLiteral("/combined.csv"));
    QVERIFY(!buffer.combineFile(&out, name, 0));
    QVERIFY(buffer.readDataSetHeaders(name).isEmpty());
    FakeTable table;
    Settings settings;
    settings.adcSetting.numChan = 1;
    QVERIFY(!buffer.loadDataSetBuffer(name, &table, nullptr, 0, true, true, &settings));
    buffer.stopBufferingHDD(false);

    QVERIFY(log.anyStartsWith(QStringLiteral("ERROR/BUFFER: No buffered copy for data set")));
    QCOMPARE(snapshot(root, folder), before);
    QCOMPARE(filesIn(folder), bufferBefore + QStringList{}); // the main buffer file is written only for live blocks
    QVERIFY(!QFileInfo::exists(QStringLiteral("/abs.csv")));
    QVERIFY(!QFileInfo::exists(appData() + QStringLiteral("/combined.csv")));
}

// Set names come from the meter; one that names the store's own files (the
// live buffer file, the scratch buffer of a viewed set) must leave them be.
void TestDataSetBuffers::setNamedLikeStoreFilesIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the meter's name") << "ORVEL";
    QTest::newRow("the meter's name, other letter case") << "orvel";
    QTest::newRow("the scratch buffer") << "ORVEL_view";
}

void TestDataSetBuffers::setNamedLikeStoreFilesIsRefused()
{
    QFETCH(QString, name);
    MeterDataBuffer buffer;
    ready(buffer, 1, 4);
    append(buffer, 0, 5, BaseMs, 10, 1); // one block in the live buffer file
    const QString folder = buffer.copies().bufferDir().path();
    const QString scratch = folder + QStringLiteral("/ORVEL_view.buf");
    writeBytes(scratch, setFileBytes(1, 3));
    const QMap<QString, QByteArray> before = snapshot(folder, QStringLiteral("/none"));
    QCOMPARE(before.size(), 2);

    QVERIFY(!buffer.compareFileNameWithBufferedFiles(name, 1));
    QVERIFY(!buffer.deleteBufferFile(name));
    QVERIFY(!buffer.compareBuffer(name, 1, 0));
    buffer.clearBuffers();
    buffer.setBuffFilename(name, 3);
    buffer.startBuffering();
    append(buffer, 0, 3, BaseMs, 10, 1);
    buffer.stopBufferingHDD(true);
    QCOMPARE(snapshot(folder, QStringLiteral("/none")), before);
    QVERIFY(buffer.getBuffFilePath(name).first.isEmpty());
}

// Closing the program while a buffered set is viewed: the worker's replay
// stops at the next record once its interruption is requested, although the
// GUI thread runs no events while it waits for the worker.
void TestDataSetBuffers::interruptedReplayEnds()
{
    MeterDataBuffer buffer;
    ready(buffer, 2, 4096);
    const QString name = QStringLiteral("ORVEL_8");
    writeBytes(buffer.getBuffFilePath(name).first, setFileBytes(2, 1000));
    FakeTable table;
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
    std::atomic<int> loaded{-1};
    std::unique_ptr<QThread> worker(QThread::create(
        [&] { loaded = buffer.loadDataSetBuffer(name, &loader, nullptr, 0, true, false, nullptr); }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(table.lines.size() >= 3, 10000);
    worker->requestInterruption();
    const bool ended = worker->wait(5000);
    if (!ended) {
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000);
    }
    QVERIFY2(ended, "the replay waited for the table after the interruption");
    QCOMPARE(loaded.load(), 0);
    QVERIFY(buffer.getTotalRecords() < 1000);
    QVERIFY(!buffer.files().loading());
}

void TestDataSetBuffers::replayHandsLinesOverBeforeEachProgressStep_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("step");
    QTest::newRow("a step every record") << 25 << 0;
    QTest::newRow("steps inside a batch") << 2500 << 7;
    QTest::newRow("a view's hundred steps") << 100 * 31 << 31;
    QTest::newRow("steps of more than a batch") << 5000 << 1500;
}

// A viewed set's replay, from the worker, with the table in this thread:
// every progress step reaches the manager with the table already holding
// the lines up to that step (shown during the step's pause), and every
// line arrives once, in order.
void TestDataSetBuffers::replayHandsLinesOverBeforeEachProgressStep()
{
    QFETCH(int, records);
    QFETCH(int, step);
    MeterDataBuffer buffer;
    ready(buffer, 2, 4096);
    const QString name = QStringLiteral("ORVEL_12");
    writeBytes(buffer.getBuffFilePath(name).first, setFileBytes(2, records));
    FakeTable table;
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
    QList<uint> steps;
    QList<int> formattedAtStep;
    connect(&buffer, &MeterDataBuffer::recordsDownloaded, this, [&](uint n) {
        steps << n;
        formattedAtStep << table.lines.size();
    });
    QStringList lines;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&](const QStringList &l) { lines << l; });
    std::unique_ptr<QThread> worker(QThread::create(
        [&] { buffer.loadDataSetBuffer(name, &loader, nullptr, uint(step), true, true, nullptr); }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000);
    QCoreApplication::processEvents();

    const int expectedSteps = step == 0 ? records : (records + step - 1) / step;
    QCOMPARE(steps.size(), expectedSteps);
    for (int k = 0; k < steps.size(); ++k) {
        QCOMPARE(steps.at(k), uint(step));
        const int record = step == 0 ? k : k * step; // the record whose step it is
        QVERIFY2(formattedAtStep.at(k) >= record + 1, qPrintable(QStringLiteral("step %1").arg(k)));
    }
    QCOMPARE(lines.size(), records);
    QCOMPARE(table.lines.size(), records);
    // Record i is 10 ms after record i - 1.
    const auto clock = [&](int i) {
        return QTime::fromString(table.lines.at(i).at(0), QStringLiteral("h:mm:ss.zzz")).msecsSinceStartOfDay();
    };
    for (int i = 0; i < records; ++i) {
        QCOMPARE(lines.at(i), QStringList(table.lines.at(i)).join(QLatin1Char(',')));
        if (i > 0)
            QCOMPARE((clock(i) - clock(i - 1) + 86400000) % 86400000, 10);
    }
    QCOMPARE(buffer.getTotalRecords(), qint64(records));
}

void TestDataSetBuffers::headerOnlySetLoadsNothing()
{
    MeterDataBuffer buffer;
    ready(buffer, 2, 4096);
    writeBytes(buffer.getBuffFilePath(QStringLiteral("ORVEL_9")).first, setFileBytes(2, 0));
    QSignalSpy finished(&buffer, &MeterDataBuffer::data_save_finished);
    FakeTable table;
    QVERIFY(!buffer.loadDataSetBuffer(QStringLiteral("ORVEL_9"), &table, nullptr, 0, true, true, nullptr));
    QCOMPARE(finished.size(), 1);
    QVERIFY(!buffer.files().loading());
}

// Viewing a flash set of 3 channels while the store has 2, then saving it:
// the set's file is never written to, and the view stays.
void TestDataSetBuffers::viewedFlashSetStaysAsItWas()
{
    MeterDataBuffer buffer;
    ready(buffer, 2, 4);
    buffer.setDecPos({3, 2, 2, 2}, {8, 3, 3, 3});
    const QString name = QStringLiteral("ORVEL_7");
    const QString path = buffer.getBuffFilePath(name).first;
    const QByteArray bytes = setFileBytes(3, 10, 0.0, 1);
    writeBytes(path, bytes);
    FakeTable table;
    BufferFileHeader header;
    QStringList printed;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&printed](const QStringList &l) { printed << l; });
    QVERIFY(buffer.loadDataSetBuffer(name, &table, &header, 100, true, true, nullptr));
    QCOMPARE(header.numChan, 3);
    QCOMPARE(header.adcIndex, 1);
    QCOMPARE(buffer.series().channels(), 3);
    QCOMPARE(buffer.getTotalRecords(), qint64(10));
    QCOMPARE(table.lines.size(), 10);
    QCOMPARE(printed.size(), 10);
    QCOMPARE(table.lines.at(2).at(1), QStringLiteral("   2.00"));

    setChannels(buffer, 3, 1); // the controller's settings for the set: nothing to change
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 10);

    const QString savePath = appData() + QStringLiteral("/set7.csv");
    FileControl out(savePath);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    buffer.stopBufferingHDD(true);
    QVERIFY(buffer.saveBufferData(&out, header.numChan, false));
    out.close();
    QCOMPARE(contents(path), bytes);
    QCOMPARE(contents(savePath).count("\r\n"), 10);
    // A short range takes every record, from the set's file and the block.
    QVERIFY(buffer.zoom(buffer.series().origin(), buffer.series().origin().addMSecs(20), false));
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 10);
    QCOMPARE(buffer.sampleStore()->lock().values(2).at(9), float(valueOf(9, 2)));
}

void TestDataSetBuffers::viewedTextSetZoomsOverScratch()
{
    MeterDataBuffer buffer;
    ready(buffer, 1, 4);
    const QString name = QStringLiteral("DATA_001.CSV");
    const QString path = buffer.getBuffFilePath(name).first;
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < 10; ++i)
        text += QStringLiteral("00:00:00.%1,%2.5\r\n").arg(i * 10, 3, 10, QLatin1Char('0')).arg(i).toLatin1();
    writeBytes(path, text);
    Settings settings;
    settings.adcSetting.numChan = 1;
    FakeTable table;
    QVERIFY(buffer.loadDataSetBuffer(name, &table, nullptr, 0, true, false, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(10));
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(7)); // two blocks left the write block

    // A short range takes every record: the blocks from the scratch buffer,
    // the rest from the write block.
    QVERIFY(buffer.zoom(buffer.series().origin(), buffer.series().origin().addMSecs(20), false));
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 10);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(buffer.sampleStore()->lock().values(0).at(i), float(i + 0.5));
    QCOMPARE(contents(path), text);

    // Saving it writes every record once.
    const QString savePath = appData() + QStringLiteral("/set1.csv");
    FileControl out(savePath);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    buffer.stopBufferingHDD(true);
    QVERIFY(buffer.saveBufferData(&out, 1, false));
    out.close();
    const QList<QByteArray> lines = contents(savePath).split('\n');
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines.at(9), QByteArray("00:00:00.090, 9.5\r")); // the positions the load inferred
    QCOMPARE(contents(path), text);
}

void TestDataSetBuffers::readSetHeaders()
{
    MeterDataBuffer buffer;
    ready(buffer, 1, 4096);
    writeBytes(buffer.getBuffFilePath(QStringLiteral("LOG9.CSV")).first,
               "#Scale 3\r\n\n#Time+,Bx\n00:00:00.000,1\r\n#later\n");
    QCOMPARE(buffer.readDataSetHeaders(QStringLiteral("LOG9.CSV")),
             (QList<QByteArray>{"#Scale 3", "", "#Time+,Bx"}));
    QCOMPARE(buffer.readFileHeaders(QStringLiteral("LOG9.CSV")), buffer.readDataSetHeaders(QStringLiteral("LOG9.CSV")));
    LogCapture log;
    QVERIFY(buffer.readDataSetHeaders(QStringLiteral("NONE.CSV")).isEmpty());
    QVERIFY(log.contains(QStringLiteral("ERROR/BUFFER: Unable to open buffer file to read header")));
}

QTEST_GUILESS_MAIN(TestDataSetBuffers)
#include "tst_datasetbuffers.moc"
