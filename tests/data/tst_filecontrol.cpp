/*
 * Checks FileControl, a file wrapper that takes its kind and delimiter from the file name. It
 * writes binary values big-endian and text as Windows-1252, and counts the bytes it has written.
 * The count is kept across close() and reopen(), so seekToWritten() resumes right after the last
 * counted byte. Opening for Append puts the position at the current end of the file, and resize()
 * cuts the file back. Reads of ints, floats and lines report shortfalls and wrong file kinds
 * through their bool results.
 */
#include "data/filecontrol.h"
#include "support/filecontents.h"

#include <QTemporaryDir>
#include <QtTest>

class TestFileControl : public QObject
{
    Q_OBJECT
private slots:
    void kindFromName_data();
    void kindFromName();
    void emptyNameDoesNotOpen();
    void binaryWritesAreBigEndian();
    void binaryHeaderRewriteDoesNotGrowFile();
    void binaryReadersAtEnd();
    void textReopenContinuesAtWritten();
    void textCountIsBytesOfTheCodePage_data();
    void textCountIsBytesOfTheCodePage();
    void appendStartsAtEndOfFile_data();
    void appendStartsAtEndOfFile();
    void textWritesWindows1252_data();
    void textWritesWindows1252();
    void closeFlushesText();
    void readLineStripsLineEnds();
    void skipStopsAtBounds();

private:
    QTemporaryDir m_dir;
    // Each test gets a file inside the single temporary folder kept by the test object.
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void TestFileControl::kindFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("delimiter");
    QTest::newRow("csv") << "a.csv" << int(FileType::CSV) << int(',');
    QTest::newRow("tsv") << "a.tsv" << int(FileType::TSV) << int('\t');
    QTest::newRow("txt") << "a.txt" << int(FileType::TXT) << int(' ');
    QTest::newRow("buf") << "a.buf" << int(FileType::BUF) << 0;
    // The extension is found anywhere in the name, so the ".bak" suffix does not hide ".csv".
    QTest::newRow("anywhere") << "results.csv.bak" << int(FileType::CSV) << int(',');
    // A name holding both ".buf" and ".csv" comes out as CSV.
    QTest::newRow("csv before buf") << "x.buf.csv" << int(FileType::CSV) << int(',');
    // Matching is case-sensitive: upper-case names fall to NONE, which still reports a space
    // delimiter.
    QTest::newRow("case-sensitive") << "DATA.CSV" << int(FileType::NONE) << int(' ');
    QTest::newRow("other") << "notes.dat" << int(FileType::NONE) << int(' ');
}

void TestFileControl::kindFromName()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(int, delimiter);
    FileControl fc(name);
    QCOMPARE(int(fc.type()), kind);
    QCOMPARE(int(fc.delimiter()), delimiter);
}

void TestFileControl::emptyNameDoesNotOpen()
{
    FileControl fc;
    QCOMPARE(fc.type(), FileType::NONE);
    // Without a name, open() fails and the wrapper stays closed.
    QVERIFY(!fc.open(QIODevice::WriteOnly));
    QVERIFY(!fc.isOpen());
}

void TestFileControl::binaryWritesAreBigEndian()
{
    const QString p = path("big.buf");
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fc.writeInt32(0x01020304, true);
    fc.writeInt64(0x05060708090A0B0CLL, true);
    fc.writeFloats({1.0f}, true);
    fc.close();
    // 4 + 8 + 4 = 16 bytes counted; 1.0f appears as its IEEE 754 single-precision bits.
    QCOMPARE(fc.written(), qint64(16));
    QCOMPARE(contents(p), QByteArray::fromHex("01020304" "05060708090a0b0c" "3f800000"));
}

// A buffer-file writer rewrites its header at offset 0 and then carries on at
// the end: neither may grow or shift the file.
void TestFileControl::binaryHeaderRewriteDoesNotGrowFile()
{
    const QString p = path("hdr.buf");
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fc.writeInt32(1, true);
    fc.writeInt32(2, true);
    fc.close();

    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(fc.pos(), qint64(8)); // opened for appending: at the end
    fc.rewind();
    // Passing false keeps this rewrite out of the written count, so seekToWritten still lands at
    // byte 8 and the file stays 12 bytes.
    fc.writeInt32(9, false); // header rewrite in place
    fc.seekToWritten();
    fc.writeInt32(3, true);
    fc.close();
    QCOMPARE(contents(p), QByteArray::fromHex("00000009" "00000002" "00000003"));
}

void TestFileControl::binaryReadersAtEnd()
{
    const QString p = path("floats.buf");
    {
        FileControl fc(p);
        QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fc.writeFloats({1.5f, -2.0f}, true);
    }
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::ReadOnly));
    QList<float> out;
    // Asking for 3 floats when only 2 exist returns false, but the 2 read are still delivered.
    QVERIFY(!fc.readFloats(3, &out));
    QCOMPARE(out, (QList<float>{1.5f, -2.0f}));
    QVERIFY(fc.atEnd());
    qint32 v = 7;
    QVERIFY(fc.readInt32(&v)); // at the end a read yields 0 and still succeeds
    QCOMPARE(v, 0);

    // A CSV wrapper refuses binary reads, and a binary wrapper refuses readLine.
    FileControl text(path("t.csv"));
    QVERIFY(!text.readInt32(&v));
    QString line;
    QVERIFY(!fc.readLine(&line));
}

void TestFileControl::textReopenContinuesAtWritten()
{
    const QString p = path("rec.csv");
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 118 characters plus CR LF give the 120 bytes counted below.
    const QString line = QString(118, QLatin1Char('x')) + QStringLiteral("\r\n");
    fc.writeString(line, true);
    fc.close();
    QCOMPARE(fc.written(), qint64(120));

    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Append));
    // The count survives close() and reopen(), so writing resumes at byte 120 and the file grows
    // to 126.
    fc.seekToWritten();
    fc.writeString(QStringLiteral("next\r\n"), true);
    fc.close();
    const QByteArray bytes = contents(p);
    QCOMPARE(bytes.size(), 126);
    QCOMPARE(bytes.mid(120), QByteArray("next\r\n"));
}

// The count is where a reopened file goes on: it is the bytes the text
// became, also for characters the code page lacks, so the next piece starts
// right after the last one and no zero bytes lie between them.
void TestFileControl::textCountIsBytesOfTheCodePage_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("code page only") << QStringLiteral("#Time,B (\u00b5T)\n");
    QTest::newRow("outside the code page") << QStringLiteral("#Time,Z (\u03a9)\n");
    // The three rows cover a character in Windows-1252, a character outside it, and a character
    // above U+FFFF. In every case the count must equal the bytes actually on disk.
    QTest::newRow("beyond 16 bits") << QString::fromUtf8("#Time,B \xf0\x9f\x98\x80 T\n");
}

void TestFileControl::textCountIsBytesOfTheCodePage()
{
    QFETCH(QString, first);
    const QString p = path("count.csv");
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fc.writeString(first, true);
    fc.close();
    // If the count differed from the file size, the reopened write would leave a gap of zero bytes
    // or overwrite earlier text.
    QCOMPARE(fc.written(), qint64(contents(p).size()));

    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Append));
    fc.seekToWritten();
    fc.writeString(QStringLiteral("00:00:00.000,1\r\n"), true);
    fc.close();
    const QByteArray bytes = contents(p);
    QVERIFY2(!bytes.contains('\0'), bytes.toHex().constData());
    QVERIFY(bytes.endsWith("\n00:00:00.000,1\r\n"));
    QCOMPARE(fc.written(), qint64(bytes.size()));
}

// Appending works by positioning, as it must on Windows: whatever opened the
// file, the wrapper is at its end and writes go there; a file cut back
// (after a failed write) loses its count with the bytes.
void TestFileControl::appendStartsAtEndOfFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("text") << "log.csv";
    QTest::newRow("binary") << "log.buf";
}

void TestFileControl::appendStartsAtEndOfFile()
{
    QFETCH(QString, name);
    const QString p = path(name);
    {
        QFile plain(p);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("12345");
    }
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Append));
    // The five bytes were written by plain QFile, not by this wrapper, yet an append open still
    // starts at byte 5.
    QCOMPARE(fc.pos(), qint64(5));
    if (fc.type() == FileType::BUF)
        fc.writeInt32(0x41424344, true);
    else
        fc.writeString(QStringLiteral("ABCD"), true);
    fc.close();
    QCOMPARE(contents(p), QByteArray("12345ABCD"));

    // Cutting the 9-byte file to 7 and then to 6 leaves the count at 4. Reopening for append then
    // starts at 6, the new end.
    QVERIFY(fc.resize(7));
    QCOMPARE(fc.written(), qint64(4)); // nothing of what it wrote was cut
    QVERIFY(fc.resize(6));
    QCOMPARE(fc.written(), qint64(4));
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(fc.pos(), qint64(6));
}

void TestFileControl::textWritesWindows1252_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("micro sign") << QStringLiteral("\u00b5T\t1\r\n") << QByteArray("\xb5T\t1\r\n");
    // Beyond Latin-1, in the code page.
    QTest::newRow("euro sign, dash and curly quotes in a header")
        << QStringLiteral("#Time,B (\u20ac) \u2013 \u201cx\u201d\n") << QByteArray("#Time,B (\x80) \x96 \x93x\x94\n");
}

void TestFileControl::textWritesWindows1252()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const QString p = path("units.tsv");
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fc.writeString(text, true);
    // Raw bytes go out unchanged, including 0xFF and a zero byte, and count 3 towards written.
    fc.writeBytes(QByteArray("\xff\x00z", 3), true);
    fc.close();
    QCOMPARE(contents(p), bytes + QByteArray("\xff\x00z", 3));
    // The count is the encoded size, one byte for each character here, plus the 3 raw bytes.
    QCOMPARE(fc.written(), qint64(bytes.size() + 3));
}

void TestFileControl::closeFlushesText()
{
    const QString p = path("flush.csv");
    {
        FileControl fc(p);
        QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fc.writeString(QStringLiteral("a,b\r\n"), true);
    } // destructor closes
    // Text that was only buffered still reaches disk, because destruction closes the file.
    QCOMPARE(contents(p), QByteArray("a,b\r\n"));
}

void TestFileControl::readLineStripsLineEnds()
{
    const QString p = path("lines.csv");
    {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#hdr\n1,2\r\n3,4\r\n");
    }
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::ReadOnly));
    QStringList lines;
    QString line;
    // Both a bare LF and CR LF are stripped, and the loop stops once atEnd() is true.
    while (!fc.atEnd() && fc.readLine(&line))
        lines << line;
    QCOMPARE(lines, (QStringList{"#hdr", "1,2", "3,4"}));
}

void TestFileControl::skipStopsAtBounds()
{
    const QString p = path("skip.buf");
    FileControl fc(p);
    QVERIFY(fc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (qint32 i = 0; i < 4; ++i)
        fc.writeInt32(i, true);
    fc.close();
    QVERIFY(fc.open(QIODevice::ReadOnly));
    // Four ints make 16 bytes; skipping 100 stops at the end, byte 16.
    fc.skip(100);
    QCOMPARE(fc.pos(), qint64(16));
    // Going back 8 from 16 reaches byte 8, the third int, value 2.
    fc.skip(-8);
    qint32 v = -1;
    QVERIFY(fc.readInt32(&v));
    QCOMPARE(v, 2);
    // A backward skip past the start stops at byte 0.
    fc.skip(-100);
    QCOMPARE(fc.pos(), qint64(0));
    fc.seek(4);
    QVERIFY(fc.readInt32(&v));
    QCOMPARE(v, 1);
}

QTEST_GUILESS_MAIN(TestFileControl)
#include "tst_filecontrol.moc"
