/*
 * Tests how MeterDataBuffer turns samples into text. tableString formats one line of time and
 * values. initRecordFile, pauseRecording, openRecordFile and stopRecording drive a record file
 * that follows the stream, and saveBufferData writes the stored table to an open FileControl. A
 * record file gets its header once, then lines held in memory that recordData, a zero flush
 * interval or the end of the buffer writes out. The Linux tests lower RLIMIT_FSIZE and ignore
 * SIGXFSZ so writes fail part way instead of ending the process, then check that the file keeps
 * whole lines and the buffer backs off.
 */
#include "model/settings.h"
#include "data/crossthreadtableformatter.h"
#include "data/loadbatch.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "data/textfiletestkit.h"
#include "data/tableformatter.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace StoreTest;
using namespace TextFileTest;

class TestTextDataFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void tableString_data();
    void tableString();
    void tableStringWithoutValuesOrTime();
    void recordFileBytes_data();
    void recordFileBytes();
    void txtRecordFileIsRefused();
    void pauseAndResumeContinueWithoutSecondHeader();
    void resumeAfterLabelOutsideTheCodePage();
    void saveRunsWhilePanelHoldsMutex();
    void clearKeepsRecordFile_data();
    void clearKeepsRecordFile();
    void saveDuringRecordingKeepsRecording();
    void pendingSamplesReachFileBeforeBlockFills();
    void exitWritesPendingSamples();
    void failedWriteLeavesWholeLines();
    void unwritableRecordFileBacksOffAndEnds();
    void failingRecordFileIsSaidUntilItTakesAgain();
};

void TestTextDataFiles::initTestCase()
{
    quietLogs();
}

void TestTextDataFiles::init()
{
    freshStart();
}

void TestTextDataFiles::tableString_data()
{
    QTest::addColumn<qint64>("offsetMs"); // from t0
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<int>("kind");
    QTest::addColumn<float>("a");
    QTest::addColumn<float>("b");
    QTest::addColumn<QString>("line");
    const qint64 h = 3600 * 1000;
    // 25 h + 1.5 s after the first sample prints as 01:00:01.500: the elapsed time is shown modulo
    // a day.
    QTest::newRow("elapsed wraps at 24 h") << 25 * h + 1500 << false << int(FileType::CSV) << 12.5f << -3.0f
                                           << "01:00:01.500,  12.50, -3.0\r\n";
    QTest::newRow("first sample") << qint64(0) << false << int(FileType::CSV) << 0.0f << 0.0f
                                  << "00:00:00.000,    0.00,   0.0\r\n"; // a zero has no integer digit
    QTest::newRow("tab for tsv") << qint64(250) << false << int(FileType::TSV) << 1.0f << 2.0f
                                 << "00:00:00.250\t   1.00\t  2.0\r\n";
    // TXT lines use a comma as CSV lines do; only TSV uses tabs.
    QTest::newRow("comma for txt") << qint64(250) << false << int(FileType::TXT) << 1.0f << 2.0f
                                   << "00:00:00.250,   1.00,  2.0\r\n";
    // 1000.99 is past the 999.99 limit and -100.9 past -99.9, so the digits of each field become
    // dashes while its width and decimal point stay.
    QTest::newRow("over range") << qint64(0) << false << int(FileType::CSV) << 1000.99f << -100.9f
                                << "00:00:00.000,1---.--,-1--.-\r\n";
    // Absolute mode prints the sample's own local date and time, 5 ms after the start, instead of
    // the time since the first sample.
    QTest::newRow("absolute, English months") << qint64(5) << true << int(FileType::CSV) << 1.0f << 2.0f
                                              << "14 Nov 2023 22:13:20.005,   1.00,  2.0\r\n";
}

void TestTextDataFiles::tableString()
{
    QFETCH(qint64, offsetMs);
    QFETCH(bool, absolute);
    QFETCH(int, kind);
    QFETCH(float, a);
    QFETCH(float, b);
    QFETCH(QString, line);
    // Month names must not follow the user's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    // The limits of ±999.99 and ±99.9 set where the dashes of the over-range row start. Decimal
    // positions 3, 2 and 1 give the milliseconds, two decimals for a and one for b.
    buffer.setOverRanges({999.99f, 99.9f}, {-999.99f, -99.9f});
    buffer.setDecPos({3, 2, 1}, {8, 3, 2});
    const QDateTime start(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::LocalTime);
    buffer.appendDataPoints(start, {0.0, 0.0}); // the series' first sample: relative times count from it
    // t is the start plus the row's offset, handed over in UTC; the relative time column is
    // measured from start.
    const QDateTime t = start.addMSecs(offsetMs).toUTC();
    QCOMPARE(buffer.tableString(t, {a, b}, FileType(kind), absolute), line);
}

void TestTextDataFiles::tableStringWithoutValuesOrTime()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    buffer.appendDataPoints(at(BaseMs), {0.0, 0.0}); // the series' first sample
    {
        LogCapture log;
        QVERIFY(buffer.tableString(at(BaseMs), {}, FileType::CSV, false).isNull());
        QVERIFY(log.contains(QStringLiteral("ERROR/TABLE STRING:No data points or column headers")));
    }
    // An invalid time also yields a null string.
    QVERIFY(buffer.tableString(QDateTime(), {1.0f}, FileType::CSV, false).isNull());
    // No decimal positions known: every column still gets its value.
    QCOMPARE(buffer.tableString(at(BaseMs + 10), {12.5f, -3.0f, 7.0f}, FileType::CSV, false),
             QStringLiteral("00:00:00.010, 12.50000,-3.00000, 7.00000\r\n"));
}

void TestTextDataFiles::recordFileBytes_data()
{
    // The header line ends in a bare newline while every data line ends in CR LF. The third
    // sample's 2000 is past 999.99 and prints as dashes.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("csv") << "run.csv"
                         << QByteArray("#Time,Bx,By\n"
                                       "00:00:00.000,  12.50, -3.0\r\n"
                                       "00:00:00.250, 100.25,   0.0\r\n"
                                       "00:00:01.500,1---.--,  5.5\r\n");
    QTest::newRow("tsv") << "run.tsv"
                         << QByteArray("#Time\tBx\tBy\n"
                                       "00:00:00.000\t  12.50\t -3.0\r\n"
                                       "00:00:00.250\t 100.25\t   0.0\r\n"
                                       "00:00:01.500\t1---.--\t  5.5\r\n");
    // The extension is matched without regard to case.
    QTest::newRow("upper-case extension") << "RUN.CSV"
                                          << QByteArray("#Time,Bx,By\n"
                                                        "00:00:00.000,  12.50, -3.0\r\n"
                                                        "00:00:00.250, 100.25,   0.0\r\n"
                                                        "00:00:01.500,1---.--,  5.5\r\n");
}

void TestTextDataFiles::recordFileBytes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    buffer.setDecPos({3, 2, 1}, {8, 3, 2});
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QLatin1Char('/') + name;
    QList<QString> headers{QStringLiteral("Time"), QStringLiteral("Bx"), QStringLiteral("By")};
    // After clearBuffers the first appended sample starts the series, so it prints as
    // 00:00:00.000.
    buffer.clearBuffers();
    // initRecordFile writes the header at once, as headerWritten shows, before any sample arrives.
    QVERIFY(buffer.initRecordFile(path, {3, 2, 1}, {999.99f, 99.9f}, {-999.99f, -99.9f}, &headers));
    QVERIFY(buffer.recording().isRecording());
    QVERIFY(buffer.recording().headerWritten());
    buffer.appendDataPoints(at(BaseMs), {12.5, -3.0});
    buffer.appendDataPoints(at(BaseMs + 250), {100.25, 0.0});
    buffer.appendDataPoints(at(BaseMs + 1500), {2000.0, 5.5}); // beyond the limit
    // stopRecording writes the held lines and leaves no file object behind.
    QVERIFY(buffer.stopRecording());
    QVERIFY(!buffer.recording().isRecording());
    QVERIFY(buffer.recording().file() == nullptr);
    QCOMPARE(contents(path), bytes);
}

void TestTextDataFiles::txtRecordFileIsRefused()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QStringLiteral("/run.txt");
    QList<QString> headers{QStringLiteral("Time"), QStringLiteral("Bx"), QStringLiteral("By")};
    LogCapture log;
    // TXT is accepted by tableString but refused as a record file: no file is made and nothing
    // records.
    QVERIFY(!buffer.initRecordFile(path, {3, 2, 1}, {9.0f, 9.0f}, {-9.0f, -9.0f}, &headers));
    QVERIFY(log.contains(QStringLiteral("ERROR/DATA_BUFFER/RECORD: Invalid file type selected = 2")));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!buffer.recording().isRecording());
    QVERIFY(buffer.recording().file() == nullptr);
}

void TestTextDataFiles::pauseAndResumeContinueWithoutSecondHeader()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    buffer.appendDataPoints(at(BaseMs + 100), {2.0});
    // Pausing writes the held lines, so both samples are in the file while the recording is
    // paused.
    QVERIFY(buffer.pauseRecording());
    QVERIFY(!buffer.recording().isRecording());
    QCOMPARE(contents(path), QByteArray("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.100,  2.0\r\n"));

    buffer.appendDataPoints(at(BaseMs + 200), {3.0}); // paused: not recorded
    // openRecordFile resumes the same file. The header is not written again, and the 200 ms sample
    // taken while paused never appears.
    QVERIFY(buffer.openRecordFile());
    QVERIFY(buffer.recording().isRecording());
    buffer.appendDataPoints(at(BaseMs + 300), {4.0});
    buffer.appendDataPoints(at(BaseMs + 400), {5.0});
    QVERIFY(buffer.stopRecording());
    QCOMPARE(contents(path), QByteArray("#Time,Bx\n"
                                        "00:00:00.000,  1.0\r\n"
                                        "00:00:00.100,  2.0\r\n"
                                        "00:00:00.300,  4.0\r\n"
                                        "00:00:00.400,  5.0\r\n"));
    QVERIFY(!buffer.openRecordFile()); // the stop deleted the record file object
}

// A channel name from the meter may hold characters Windows-1252 lacks:
// a resumed recording still goes on right after its last line, at once and
// without a write failure.
void TestTextDataFiles::resumeAfterLabelOutsideTheCodePage()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.setDecPos({3, 1}, {8, 2});
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QStringLiteral("/run.csv");
    QList<QString> headers{QStringLiteral("Time"), QString::fromUtf8("B \xf0\x9f\x98\x80 (\xce\xa9)")};
    QVERIFY(buffer.initRecordFile(path, {3, 1}, {99.9f}, {-99.9f}, &headers));
    // writeTrouble must stay silent across the pause and the resume.
    QSignalSpy trouble(&buffer, &MeterDataBuffer::writeTrouble);
    buffer.appendDataPoints(at(BaseMs), {1.0});
    QVERIFY(buffer.pauseRecording());
    QVERIFY(buffer.openRecordFile());
    buffer.appendDataPoints(at(BaseMs + 100), {2.0});
    QVERIFY(buffer.pauseRecording());
    const QByteArray bytes = contents(path);
    // No NUL byte may appear, and the file must end with the header's closing parenthesis followed
    // directly by both lines, so the resume appended right at the file's end.
    QVERIFY2(!bytes.contains('\0'), bytes.toHex().constData());
    QVERIFY2(bytes.endsWith(")\n00:00:00.000,  1.0\r\n00:00:00.100,  2.0\r\n"), bytes.constData());
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(0));
    QVERIFY(trouble.isEmpty());
}

// The panels take the store's mutex every 16 ms; a save must never make
// them wait. Here a panel holds the mutex for as long as the save may take.
void TestTextDataFiles::saveRunsWhilePanelHoldsMutex()
{
    MeterDataBuffer buffer;
    // Blocks of 4 with ten samples at 100 ms: two blocks flush on their own and stopBufferingHDD
    // writes the last two, so all ten records are on disk before the save.
    prepare(buffer, 1, 4);
    buffer.setDecPos({3, 1}, {8, 2});
    append(buffer, 0, 10, BaseMs, 100, 1);
    buffer.stopBufferingHDD(true);
    QDir().mkpath(dataFolder());
    FileControl out(dataFolder() + QStringLiteral("/table.csv"));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));

    // The main thread holds the store's mutex as a panel would; the save runs in a worker and must
    // finish within 10 s without it.
    QMutexLocker panel(buffer.sampleStore()->mutex());
    std::atomic<int> saved{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] { saved = buffer.saveBufferData(&out, 1, false); }));
    worker->start();
    const bool finished = worker->wait(10000);
    // The mutex is released before the second wait, so a worker that did block can still finish
    // and the test ends instead of hanging.
    panel.unlock();
    worker->wait();
    QVERIFY2(finished, "the save waited for the panels' mutex");
    QCOMPARE(saved.load(), 1);
    out.close();
    // The save returns 1 and writes ten newline characters, one per record, with no header line
    // since none was saved.
    QCOMPARE(contents(out.fileName()).count('\n'), 10);
}

// Viewing a data set or a file clears the store; a recording, paused or
// not, carries on in its file afterwards until it is stopped.
void TestTextDataFiles::clearKeepsRecordFile_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("paused") << true;
    QTest::newRow("recording") << false;
}

void TestTextDataFiles::clearKeepsRecordFile()
{
    QFETCH(bool, paused);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    if (paused)
        QVERIFY(buffer.pauseRecording());
    // clearBuffers empties the store but leaves the record file open, and a paused recording stays
    // paused.
    buffer.clearBuffers();
    QCOMPARE(buffer.recording().isRecording(), !paused);
    if (paused)
        QVERIFY(buffer.openRecordFile());
    buffer.appendDataPoints(at(BaseMs + 5000), {2.0}); // the first of a new series
    QVERIFY(buffer.stopRecording());
    QVERIFY(!buffer.recording().isRecording());
    // The second sample, 5 s later, also prints as 00:00:00.000 because it opened the series that
    // followed the clear.
    QCOMPARE(contents(path), QByteArray("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.000,  2.0\r\n"));
    // No lines stay held after the stop.
    QCOMPARE(buffer.recording().heldTimes().size(), 0);
}

// The controller saves the table as it always does (the pending block to the
// buffer file, the header, the records); the recording must go on.
void TestTextDataFiles::saveDuringRecordingKeepsRecording()
{
    MeterDataBuffer buffer;
    // With blocks of 4, six samples mean one flushed block and two held samples; stopBufferingHDD
    // writes those two before the table is saved.
    prepare(buffer, 1, 4);
    const QString recordPath = recordOneChannel(buffer);
    QVERIFY(!recordPath.isEmpty());
    QList<QString> headers{QStringLiteral("Time"), QStringLiteral("Bx")};
    for (int i = 0; i < 6; ++i)
        buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});

    FileControl out(dataFolder() + QStringLiteral("/table.csv"));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    buffer.stopBufferingHDD(true);
    buffer.saveColumnHeaders(&out, &headers);
    // saveBufferData writes the six rows to the table file, and the recording must still be
    // running afterwards.
    QVERIFY(buffer.saveBufferData(&out, 1, false));
    out.close();
    QVERIFY(buffer.recording().isRecording());

    buffer.appendDataPoints(at(BaseMs + 600), {7.0});
    QVERIFY(buffer.stopRecording());
    QByteArray recorded("#Time,Bx\n");
    QByteArray saved("#Time,Bx\n");
    // Both files expect the same lines; only the record file gets the seventh, appended after the
    // save.
    for (int i = 0; i < 7; ++i) {
        // i * 100 is padded to three digits for the milliseconds, so i = 1 gives 00:00:00.100 with
        // the value 2.0.
        const QByteArray line = QStringLiteral("00:00:00.%1,  %2.0\r\n").arg(i * 100, 3, 10, QLatin1Char('0')).arg(i + 1).toLatin1();
        recorded += line;
        if (i < 6)
            saved += line;
    }
    QCOMPARE(contents(recordPath), recorded);
    QCOMPARE(contents(out.fileName()), saved);
}

void TestTextDataFiles::pendingSamplesReachFileBeforeBlockFills()
{
    MeterDataBuffer buffer;
    // A block of 131072 never fills here, so only the zero flush interval can bring the lines to
    // disk while recording.
    prepare(buffer, 1, 131072);
    buffer.tuning().setRecordFlushIntervalMs(0);
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    for (int i = 0; i < 3; ++i)
        buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
    const QByteArray expected("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.100,  2.0\r\n00:00:00.200,  3.0\r\n");
    QCOMPARE(contents(path), expected); // on disk while the recording runs
    QVERIFY(buffer.recording().heldTimes().isEmpty());
    buffer.stopRecording();
    QCOMPARE(contents(path), expected); // nothing twice
}

void TestTextDataFiles::exitWritesPendingSamples()
{
    QString path;
    {
        MeterDataBuffer buffer;
        prepare(buffer, 1, 4096);
        path = recordOneChannel(buffer);
        QVERIFY(!path.isEmpty());
        buffer.appendDataPoints(at(BaseMs), {1.0});
        buffer.appendDataPoints(at(BaseMs + 100), {2.0});
        // Both lines are still held while the buffer lives, and only the header is on disk.
        QCOMPARE(contents(path), QByteArray("#Time,Bx\n"));
    }
    // Destroying the buffer wrote the held lines.
    QCOMPARE(contents(path), QByteArray("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.100,  2.0\r\n"));
    // Nothing of the recording outlives its store.
    MeterDataBuffer next;
    QVERIFY(!next.recording().isRecording());
}

// The disk fills up half-way through a write: the file keeps whole lines
// only, and the samples go out with the next write.
void TestTextDataFiles::failedWriteLeavesWholeLines()
{
#ifdef Q_OS_LINUX
    MeterDataBuffer buffer;
    prepare(buffer, 1, 131072);
    // An hour-long flush interval keeps lines held until recordData is called.
    buffer.tuning().setRecordFlushIntervalMs(3600 * 1000);
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    QVERIFY(buffer.recordData());
    const QByteArray first("#Time,Bx\n00:00:00.000,  1.0\r\n");
    QCOMPARE(contents(path), first);
    for (int i = 1; i < 4; ++i)
        buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});

    // The size limit leaves room for the first line and ten bytes more. SIGXFSZ is ignored so a
    // write past the limit fails with an error instead of ending the process.
    struct rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(first.size() + 10); // room for half a line
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = buffer.recordData();
    // Limit and handler are restored before any check, so a failing QVERIFY, which returns at
    // once, cannot leave them in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    // The failed write left the file as it was and kept all three lines held; the next recordData
    // writes them.
    QVERIFY(!written);
    QCOMPARE(contents(path), first);
    QCOMPARE(buffer.recording().heldTimes().size(), 3);
    QVERIFY(buffer.recordData());
    // Paused and resumed after the failure, the file goes on after its last
    // line: the lines that never reached it are not counted as written.
    QVERIFY(!buffer.pauseRecording());
    QVERIFY(buffer.openRecordFile());
    buffer.appendDataPoints(at(BaseMs + 400), {5.0});
    buffer.stopRecording();
    QCOMPARE(contents(path), first + "00:00:00.100,  2.0\r\n00:00:00.200,  3.0\r\n00:00:00.300,  4.0\r\n"
                                     "00:00:00.400,  5.0\r\n");
#else
    QSKIP("needs a file-size limit to make a write fail half-way");
#endif
}

// A record file that takes nothing (a full disk) is tried again later and
// later, not at every flush; once more is waiting than memory may hold, the
// recording ends with a status and the file keeps what it had.
void TestTextDataFiles::unwritableRecordFileBacksOffAndEnds()
{
#ifdef Q_OS_LINUX
    MeterDataBuffer buffer;
    prepare(buffer, 1, 131072);
    buffer.tuning().setRecordFlushIntervalMs(0); // a try after every sample while the file takes them
    buffer.tuning().setMaxPendingBytes(200);     // about ten lines
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    const QByteArray first("#Time,Bx\n00:00:00.000,  1.0\r\n");
    QCOMPARE(contents(path), first);
    // storeStatus is watched for the single message sent when the recording ends.
    QSignalSpy status(&buffer, &MeterDataBuffer::storeStatus);

    struct rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // The limit equals the current file size, so no further byte fits.
    tight.rlim_cur = rlim_t(first.size());
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    int tries = 0;
    {
        LogCapture log;
        // With interval 0 each of these appends would try a write. After the first failure the
        // buffer waits, so only one error log starts with Writing.
        for (int i = 1; i <= 5; ++i)
            buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
        for (const QString &line : LogCapture::lines())
            tries += line.startsWith(QStringLiteral("ERROR/RECORD: Writing ")) ? 1 : 0;
    }
    QCOMPARE(tries, 1); // then it waits
    QVERIFY(buffer.recording().isRecording());
    // Fifteen recordData calls and fifteen more appends push the held lines past 200 bytes; by the
    // last recordData the recording has ended.
    for (int i = 6; i <= 20; ++i)
        buffer.recordData(); // as each full block would
    for (int i = 6; i <= 20; ++i)
        buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
    buffer.recordData();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    // The end drops the file object and the held lines and sends one status naming the file. The
    // file keeps only its first line.
    QVERIFY(!buffer.recording().isRecording());
    QVERIFY(buffer.recording().file() == nullptr);
    QCOMPARE(buffer.recording().heldTimes().size(), 0);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(), QStringLiteral("Recording stopped: run.csv cannot be written"));
    QCOMPARE(contents(path), first);
    buffer.appendDataPoints(at(BaseMs + 3000), {9.0}); // no longer recorded
    QCOMPARE(buffer.recording().heldTimes().size(), 0);
#else
    QSKIP("needs a file-size limit to make the record file unwritable");
#endif
}

// While the record file takes nothing the store says so, with how many
// samples wait and where; once it takes them again they go in without a gap
// and the trouble is over.
void TestTextDataFiles::failingRecordFileIsSaidUntilItTakesAgain()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    MeterDataBuffer buffer;
    prepare(buffer, 1, 131072);
    buffer.tuning().setRecordFlushIntervalMs(0);
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    const QByteArray first("#Time,Bx\n00:00:00.000,  1.0\r\n");
    QCOMPARE(contents(path), first);
    QSignalSpy trouble(&buffer, &MeterDataBuffer::writeTrouble);
    {
        // While full is in scope the file takes nothing beyond its first line, so recordData fails
        // with three samples held.
        FileSizeLimit full(first.size());
        for (int i = 1; i <= 3; ++i)
            buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
        QVERIFY(!buffer.recordData());
    }
    QVERIFY(!trouble.isEmpty());
    // The last writeTrouble message names the file with native separators and the three unwritten
    // samples; unwrittenSummary returns the same text.
    const QString said = trouble.last().first().toString();
    QVERIFY2(said.contains(QDir::toNativeSeparators(path)) && said.contains(QStringLiteral("3 samples not written")),
             qPrintable(said));
    QCOMPARE(buffer.unwrittenSummary(), said);
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(3));

    // Once out of that scope the write succeeds, writeTrouble sends an empty string, and the lines
    // follow the first without a gap.
    QVERIFY(buffer.recordData()); // room again
    QCOMPARE(trouble.last().first().toString(), QString());
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(0));
    QCOMPARE(contents(path), first + "00:00:00.100,  2.0\r\n00:00:00.200,  3.0\r\n00:00:00.300,  4.0\r\n");
    // Samples that merely wait for the next write are no trouble.
    buffer.tuning().setRecordFlushIntervalMs(3600 * 1000);
    buffer.appendDataPoints(at(BaseMs + 400), {5.0});
    // The one held sample counts neither in the summary nor in the unwritten count.
    QCOMPARE(buffer.recording().heldTimes().size(), 1);
    QCOMPARE(buffer.unwrittenSummary(), QString());
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(0));
    buffer.stopRecording();
#else
    QSKIP("needs a file-size limit to make the record file unwritable");
#endif
}

QTEST_GUILESS_MAIN(TestTextDataFiles)
#include "tst_textdatafiles.moc"
