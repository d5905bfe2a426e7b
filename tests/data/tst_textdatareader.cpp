/*
 * Checks the reader that turns delimited text lines into timed rows, and the encoding guess it
 * depends on. Each case puts fixture bytes or built text on an in-memory device and picks a codec
 * with codecForText, which must leave the device at position 0. It then builds a TextDataReader
 * over that same device, calls skipHeaderLine, and steps with next() until it returns End, Bad or
 * Stopped. Rows are checked through time(), values(), valueTexts() and absolute(); a stop is
 * checked through badLine(), badReason() and lineNumber().
 */
#include "data/localtimecache.h"
#include "data/textdatareader.h"
#include "data/textlinereader.h"

#include <QBuffer>
#include <QFile>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Reads a fixture from the test data directory fixed at build time. A file that cannot be opened
// gives an empty array, which rowsOfFixtures rejects with QVERIFY so that a missing fixture fails
// instead of yielding no rows.
QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(VINTREL_TEST_DATA_DIR "/textfiles/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A real device that counts the bytes taken from it.
class CountingBuffer : public QBuffer
{
public:
    explicit CountingBuffer(const QByteArray &bytes)
    {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
    qint64 bytesRead = 0;

protected:
    // Adds only what the buffer actually hands out: a zero or negative return at the end adds
    // nothing. The total is therefore the bytes taken from the device, which
    // loadReadsTheBytesTwice compares with twice the text size.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QBuffer::readData(data, maxSize);
        if (n > 0)
            bytesRead += n;
        return n;
    }
};

// An elapsed time as a local time on the epoch's first day, h:m:s.ms after local midnight. The
// test compares it with the reader's times as milliseconds since the epoch, so both sides must use
// the same local zone.
QDateTime elapsed(int h, int m, int s, int ms)
{
    return QDateTime(QDate(1970, 1, 1), QTime(h, m, s, ms), Qt::LocalTime);
}

} // namespace

class TestTextDataReader : public QObject
{
    Q_OBJECT
private slots:
    void rowsOfFixtures_data();
    void rowsOfFixtures();
    void firstBadLine_data();
    void firstBadLine();
    void encodingFromBytes_data();
    void encodingFromBytes();
    void encodingOfTheWholeFile_data();
    void encodingOfTheWholeFile();
    void loadReadsTheBytesTwice();
    void stopsWhenTheThreadIsAskedToEnd();
};

void TestTextDataReader::rowsOfFixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<QDateTime>>("times");
    QTest::addColumn<QList<double>>("firstColumn");
    QTest::addColumn<QStringList>("lastTexts");
    QTest::addColumn<bool>("absolute");
    // The expected texts are the last row's. Its first value, 1000.99, is above the 999.99 limit
    // set below and is expected as 1---.--, while values() still holds the number. The second text
    // keeps its leading spaces.
    QTest::newRow("elapsed, written by the program")
        << "elapsed.csv" << 2
        << QList<QDateTime>{elapsed(0, 0, 0, 0), elapsed(0, 0, 0, 250), elapsed(0, 0, 1, 500)}
        << QList<double>{12.5, 100.25, 1000.99} << QStringList{"1---.--", "  5.5"} << false;
    // Absolute files give wall times; the second row is expected 100 ms after the first, and the
    // note line between them yields no row.
    const QDateTime start(QDate(2023, 11, 14), QTime(22, 13, 20, 5), Qt::LocalTime);
    QTest::newRow("absolute, tabs, a note between rows")
        << "absolute.tsv" << 1 << QList<QDateTime>{start, start.addMSecs(100)} << QList<double>{1.5, -2.25}
        << QStringList{"-2.25"} << true;
    // Times in seconds give rows at 500 ms and 1250 ms. The value text is kept as written, 2e1,
    // although its value is 20.
    QTest::newRow("seconds, no header line")
        << "seconds.csv" << 1 << QList<QDateTime>{elapsed(0, 0, 0, 500), elapsed(0, 0, 1, 250)}
        << QList<double>{1.0, 20.0} << QStringList{"2e1"} << false;
}

// The rows of small files of each kind on a buffer: their times, values and
// value texts, and the end.
void TestTextDataReader::rowsOfFixtures()
{
    QFETCH(QString, file);
    QFETCH(int, channels);
    QFETCH(QList<QDateTime>, times);
    QFETCH(QList<double>, firstColumn);
    QFETCH(QStringList, lastTexts);
    QFETCH(bool, absolute);
    const QByteArray bytes = fixture(file);
    QVERIFY(!bytes.isEmpty());
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    LocalTimeCache zone;
    // .tsv fixtures are tab-separated and every other fixture is comma-separated.
    const QChar delimiter = file.endsWith(QLatin1String(".tsv")) ? QLatin1Char('\t') : QLatin1Char(',');
    // The codec is chosen on the same device the reader then reads, so codecForText must leave it
    // at its start or the first bytes would be lost.
    TextDataReader reader(&device, codecForText(&device), delimiter, channels, &zone);
    reader.setOverRangeLimits({999.99f, 99.9f});
    // skipHeaderLine returns true for seconds.csv too, which has no header, and the first time
    // expected there is its first line's.
    QVERIFY(reader.skipHeaderLine());
    for (int i = 0; i < times.size(); ++i) {
        QCOMPARE(reader.next(), TextDataReader::Step::Row);
        QCOMPARE(reader.time().toMSecsSinceEpoch(), times.at(i).toMSecsSinceEpoch());
        // Both sides are cast to float so that the stored precision of a value cannot fail an
        // exact double comparison.
        QCOMPARE(float(reader.values()[0]), float(firstColumn.at(i)));
        QCOMPARE(reader.absolute(), absolute);
    }
    // valueTexts belongs to the current row, so after the loop it holds the last row's texts.
    QCOMPARE(QStringList(reader.valueTexts()), lastTexts);
    QCOMPARE(reader.next(), TextDataReader::Step::End);
    // A clean end leaves badLine at 0.
    QCOMPARE(reader.badLine(), qint64(0));
}

void TestTextDataReader::firstBadLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("rowsBefore");
    const QByteArray header("#Time,Bx\n");
    QTest::newRow("no delimiter") << header + "00:00:00.000,1\r\n00:00:00.100\r\n" << qint64(3) << "no delimiter" << 1;
    QTest::newRow("fields") << header + "00:00:00.000,1,2\r\n" << qint64(2) << "3 fields" << 0;
    QTest::newRow("time") << header + "\r\nsoon,1\r\n" << qint64(3) << "no time" << 0;
    QTest::newRow("value") << header + "00:00:00.000,1\r\n00:00:00.100,x\r\n" << qint64(3) << "not a number" << 1;
    // With the 1000-byte limit set in the test, the 2000-byte field fails on length, and the
    // reason names that limit.
    QTest::newRow("line too long") << header + "00:00:00.000,1\r\n00:00:00.100," + QByteArray(2000, '1') + "\r\n"
                                   << qint64(3) << "longer than 1000 bytes" << 1;
    // Without a header line the first line is the file's first row.
    QTest::newRow("no header, bad second line")
        << QByteArray("00:00:00.000,1\n00:00:00.010,y\n") << qint64(2) << "not a number" << 1;
    // The header is followed by MaxHeaderLines + 5 note lines. The reader gives up on the
    // (MaxHeaderLines + 1)-th note, which is line MaxHeaderLines + 2 counting the header, before
    // any row.
    QByteArray notes = header;
    for (int i = 0; i < TextDataReader::MaxHeaderLines + 5; ++i)
        notes += "# note\r\n";
    QTest::newRow("endless header") << notes + "00:00:00.000,1\r\n" << qint64(TextDataReader::MaxHeaderLines + 2)
                                    << QString("header longer than %1 lines").arg(TextDataReader::MaxHeaderLines)
                                    << 0;
}

// The first bad line stops the reading: its number (header lines counted)
// and why, after the rows before it.
void TestTextDataReader::firstBadLine()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, line);
    QFETCH(QString, reason);
    QFETCH(int, rowsBefore);
    QBuffer device;
    device.setData(text);
    QVERIFY(device.open(QIODevice::ReadOnly));
    LocalTimeCache zone;
    TextDataReader reader(&device, codecForText(&device), QLatin1Char(','), 1, &zone);
    // The limit must be at most 2000 bytes so that the long row fails, and at least the length of
    // every other row.
    reader.setMaxLineBytes(1000);
    QVERIFY(reader.skipHeaderLine());
    int rows = 0;
    TextDataReader::Step step;
    while ((step = reader.next()) == TextDataReader::Step::Row)
        ++rows;
    QCOMPARE(step, TextDataReader::Step::Bad);
    QCOMPARE(rows, rowsBefore);
    QCOMPARE(reader.badLine(), line);
    QCOMPARE(reader.badReason(), reason);
    QCOMPARE(reader.next(), TextDataReader::Step::Bad); // it stays stopped
}

void TestTextDataReader::encodingFromBytes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("label");
    // Both labels are the same text, held in two encodings. Reading the first line with the chosen
    // codec must give the same string, with the UTF-8 byte-order mark left out.
    QTest::newRow("Windows-1252, euro sign") << "windows1252.csv" << QByteArray("windows-1252")
                                             << QString::fromUtf8("#Time,B (\xe2\x82\xac)");
    QTest::newRow("UTF-8 with byte-order mark") << "utf8.csv" << QByteArray("UTF-8")
                                                << QString::fromUtf8("#Time,B (\xe2\x82\xac)");
    // A file of plain ASCII is reported as UTF-8.
    QTest::newRow("ASCII") << "elapsed.csv" << QByteArray("UTF-8") << QString("#Time,Bx,By");
}

// The encoding comes from the bytes, and the device is left where it was:
// the lines then read as the file holds them.
void TestTextDataReader::encodingFromBytes()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, codec);
    QFETCH(QString, label);
    QBuffer device;
    device.setData(fixture(file));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QTextCodec *chosen = codecForText(&device);
    QVERIFY(chosen);
    QCOMPARE(chosen->name().toLower(), codec.toLower());
    // The guess reads the device but seeks back; position 0 shows that the line reader below
    // starts at the first line.
    QCOMPARE(device.pos(), qint64(0));
    TextLineReader lines(&device, chosen);
    QString first;
    QVERIFY(lines.next(&first));
    QCOMPARE(first, label);
}

void TestTextDataReader::encodingOfTheWholeFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("codec");
    // 100 KiB of ASCII puts the deciding bytes beyond the first 64 KiB piece.
    const QByteArray ascii(100 * 1024, 'a');
    // A header that is valid UTF-8 does not decide on its own: one later byte that is not valid
    // UTF-8 makes the whole file windows-1252.
    QTest::newRow("UTF-8 header, a Windows-1252 byte far on")
        << QByteArray("#B (\xc2\xb5T)\n") + ascii + "\xb5\n" << QByteArray("windows-1252");
    // The reader takes the file in pieces of 64 KiB.
    QTest::newRow("a UTF-8 sequence across pieces")
        << QByteArray(64 * 1024 - 1, 'a') + "\xc2\xb5" + ascii << QByteArray("UTF-8");
    // A lead byte with nothing after it at the file's end does not count as UTF-8.
    QTest::newRow("a sequence cut at the end") << ascii + "\xc2" << QByteArray("windows-1252");
    // The lead byte ends the first piece and the next piece begins with 'a', so the sequence is
    // broken even though that whole piece is ASCII. The pending lead byte must not be forgotten
    // across it.
    QTest::newRow("a cut sequence before ASCII pieces")
        << QByteArray(64 * 1024 - 1, 'a') + "\xc2" + QByteArray(64 * 1024, 'a') + "\xb5" << QByteArray("windows-1252");
}

void TestTextDataReader::encodingOfTheWholeFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, codec);
    QBuffer device;
    device.setData(bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(codecForText(&device)->name().toLower(), codec.toLower());
}

// A load decides the encoding once and reads the rows once: twice the
// file's bytes in all, however many lines it has.
void TestTextDataReader::loadReadsTheBytesTwice()
{
    QByteArray text("#Time,B (\xc2\xb5T)\n"); // UTF-8, read to its end to be sure
    // 20000 rows 10 ms apart from 00:00:00.000, each ending in CRLF.
    for (int i = 0; i < 20000; ++i)
        text += QTime::fromMSecsSinceStartOfDay(i * 10).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ','
                + QByteArray::number(i) + ".5\r\n";
    CountingBuffer device(text);
    LocalTimeCache zone;
    TextDataReader reader(&device, codecForText(&device), QLatin1Char(','), 1, &zone);
    QVERIFY(reader.skipHeaderLine());
    int rows = 0;
    while (reader.next() == TextDataReader::Step::Row)
        ++rows;
    QCOMPARE(rows, 20000);
    // Exactly twice: once by codecForText and once by the reader. Any re-reading during next()
    // would exceed it, and an early stop of the guess would fall short.
    QCOMPARE(device.bytesRead, 2 * qint64(text.size()));
}

void TestTextDataReader::stopsWhenTheThreadIsAskedToEnd()
{
    // One row, then 1000 note lines before the second row, so the second next() has many lines to
    // pass during which it can see the request.
    QByteArray text("#Time,Bx\n00:00:00.000,1\r\n");
    for (int i = 0; i < 1000; ++i)
        text += "# note\r\n";
    text += "00:00:01.000,2\r\n";
    QBuffer device;
    device.setData(text);
    QVERIFY(device.open(QIODevice::ReadOnly));
    LocalTimeCache zone;
    TextDataReader reader(&device, nullptr, QLatin1Char(','), 1, &zone);
    TextDataReader::Step first = TextDataReader::Step::End;
    TextDataReader::Step second = TextDataReader::Step::End;
    qint64 line = 0;
    // The reader runs in its own thread so that requestInterruption reaches the thread next() runs
    // on. The captures are by reference and are read only after wait() returns.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        reader.skipHeaderLine();
        first = reader.next();
        // The request is made between the two calls, from the worker thread itself.
        QThread::currentThread()->requestInterruption();
        second = reader.next();
        line = reader.lineNumber();
    }));
    worker->start();
    // A wait that times out after 30 s fails the test instead of hanging it.
    QVERIFY(worker->wait(30000));
    QCOMPARE(first, TextDataReader::Step::Row);
    QCOMPARE(second, TextDataReader::Step::Stopped);
    QCOMPARE(line, qint64(2)); // not a line further
}

QTEST_GUILESS_MAIN(TestTextDataReader)
#include "tst_textdatareader.moc"
