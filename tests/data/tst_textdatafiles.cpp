#include "comm/settings.h"
#include "data/blockingtableloader.h"
#include "data/loadbatch.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "data/tableloader.h"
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

#include <time.h>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace StoreTest;

namespace {

// Stands in for the data table: formats a loaded record by joining its
// fields with commas into the loader's buffer.
class FakeTable : public TableLoader
{
public:
    void setTextBuffer(QString *b) override
    {
        touch();
        buffer = b;
    }
    void setTimeFieldWidth(quint32 width) override
    {
        touch();
        timeWidths << width;
    }
    void addLineToTable(QList<QString> fields) override
    {
        touch();
        lines << fields;
        if (buffer)
            *buffer += QStringList(fields).join(QLatin1Char(','));
    }
    bool checkStream() override
    {
        touch();
        return good && (badAfter < 0 || lines.size() < badAfter);
    }
    void flushStream() override { touch(); }

    // Like the panels, every call in the table's thread takes the store's
    // mutex; a loader that held it while waiting would never get an answer.
    void touch()
    {
        ++calls;
        if (!mutex)
            return;
        if (mutex->tryLock(2000))
            mutex->unlock();
        else
            ++blocked;
        if (tableThread && QThread::currentThread() != tableThread)
            ++wrongThread;
    }

    QString *buffer = nullptr;
    QList<quint32> timeWidths;
    QList<QList<QString>> lines;
    bool good = true;
    int badAfter = -1; // the stream goes bad once this many lines are formatted
    QMutex *mutex = nullptr;
    QThread *tableThread = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> blocked{0};
    std::atomic<int> wrongThread{0};
};

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/files");
}

// Starts `buffer` (one channel, "Bx") recording to run.csv in the data
// folder; the file's path, or an empty one where the file was refused.
QString recordOneChannel(MeterDataBuffer &buffer)
{
    buffer.setDecPos({3, 1}, {8, 2});
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QStringLiteral("/run.csv");
    QList<QString> headers{QStringLiteral("Time"), QStringLiteral("Bx")};
    return buffer.initRecordFile(path, {3, 1}, {99.9f}, {-99.9f}, &headers) ? path : QString();
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(bytes);
    return path;
}

// A one-channel data file of `rows` lines, row i at i × 10 ms with the
// value i.5.
QByteArray numberedRows(int rows)
{
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < rows; ++i)
        text += QTime::fromMSecsSinceStartOfDay(i * 10).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ','
                + QByteArray::number(i) + ".5\r\n";
    return text;
}

// Row i's line as the fake table formats it.
QString numberedLine(int i)
{
    return QTime::fromMSecsSinceStartOfDay(i * 10).toString(QStringLiteral("h:mm:ss.zzz")) + QLatin1Char(',')
           + QString::number(i) + QStringLiteral(".5");
}

// Runs `load` in a worker thread while this thread runs its events, as the
// program's GUI thread does; false when it did not end within a minute.
bool runInWorker(const std::function<void()> &load)
{
    std::unique_ptr<QThread> worker(QThread::create(load));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ended = worker->wait(1000);
    QCoreApplication::processEvents(); // the lines queued last
    return ended;
}

Settings settingsFor(int channels)
{
    Settings settings;
    settings.adcSetting.numChan = quint8(channels);
    return settings;
}

QDateTime elapsed(int h, int m, int s, int ms)
{
    return QDateTime(QDate(1970, 1, 1), QTime(h, m, s, ms), Qt::LocalTime);
}

} // namespace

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
    void loadInfersPositions();
    void loadValueTexts_data();
    void loadValueTexts();
    void loadTimeForms_data();
    void loadTimeForms();
    void loadElapsedTimesPastADay();
    void localTimesInZones_data();
    void localTimesInZones();
    void loadOverRangeTexts_data();
    void loadOverRangeTexts();
    void loadKeepsFileValuesBeyondCurrentRange();
    void loadStopsAtBadLine_data();
    void loadStopsAtBadLine();
    void loadHeaderOnlyFileIsEmpty();
    void loadFileWithoutHeaderKeepsFirstLine_data();
    void loadFileWithoutHeaderKeepsFirstLine();
    void loadEncodings_data();
    void loadEncodings();
    void loadThroughBlockingTableFromWorker();
    void interruptedLoadEndsWithoutTable();
    void blockingTableWithoutContextStopsLoad();
    void batchEdgesKeepEveryLineInOrder_data();
    void batchEdgesKeepEveryLineInOrder();
    void badStreamMidBatchStopsThere_data();
    void badStreamMidBatchStopsThere();
    void interruptionWhileBatchesWait();
    void pacedLoadShowsLinesAsTheyCome();
};

void TestTextDataFiles::initTestCase()
{
    quietLogs();
}

void TestTextDataFiles::init()
{
    resetProcessFlags();
    QLocale::setDefault(QLocale::c());
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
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
    QTest::newRow("elapsed wraps at 24 h") << 25 * h + 1500 << false << int(FileType::CSV) << 12.5f << -3.0f
                                           << "01:00:01.500,  12.50, -3.0\r\n";
    QTest::newRow("first sample") << qint64(0) << false << int(FileType::CSV) << 0.0f << 0.0f
                                  << "00:00:00.000,    0.00,   0.0\r\n"; // a zero has no integer digit
    QTest::newRow("tab for tsv") << qint64(250) << false << int(FileType::TSV) << 1.0f << 2.0f
                                 << "00:00:00.250\t   1.00\t  2.0\r\n";
    QTest::newRow("comma for txt") << qint64(250) << false << int(FileType::TXT) << 1.0f << 2.0f
                                   << "00:00:00.250,   1.00,  2.0\r\n";
    QTest::newRow("over range") << qint64(0) << false << int(FileType::CSV) << 1000.99f << -100.9f
                                << "00:00:00.000,1---.--,-1--.-\r\n";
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
    buffer.setOverRanges({999.99f, 99.9f}, {-999.99f, -99.9f});
    buffer.setDecPos({3, 2, 1}, {8, 3, 2});
    const QDateTime start(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::LocalTime);
    buffer.t0 = start.toUTC();
    const QDateTime t = start.addMSecs(offsetMs).toUTC();
    QCOMPARE(buffer.tableString(t, {a, b}, FileType(kind), absolute), line);
}

void TestTextDataFiles::tableStringWithoutValuesOrTime()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    buffer.t0 = at(BaseMs);
    {
        LogCapture log;
        QVERIFY(buffer.tableString(at(BaseMs), {}, FileType::CSV, false).isNull());
        QVERIFY(log.contains(QStringLiteral("ERROR/TABLE STRING:No data points or column headers")));
    }
    QVERIFY(buffer.tableString(QDateTime(), {1.0f}, FileType::CSV, false).isNull());
    // No decimal positions known: every column still gets its value.
    QCOMPARE(buffer.tableString(at(BaseMs + 10), {12.5f, -3.0f, 7.0f}, FileType::CSV, false),
             QStringLiteral("00:00:00.010, 12.50000,-3.00000, 7.00000\r\n"));
}

void TestTextDataFiles::recordFileBytes_data()
{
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
    buffer.clearBuffers();
    QVERIFY(buffer.initRecordFile(path, {3, 2, 1}, {999.99f, 99.9f}, {-999.99f, -99.9f}, &headers));
    QVERIFY(MeterDataBuffer::isRecording);
    QVERIFY(MeterDataBuffer::headerWritten);
    buffer.appendDataPoints(at(BaseMs), {12.5, -3.0});
    buffer.appendDataPoints(at(BaseMs + 250), {100.25, 0.0});
    buffer.appendDataPoints(at(BaseMs + 1500), {2000.0, 5.5}); // beyond the limit
    QVERIFY(buffer.stopRecording());
    QVERIFY(!MeterDataBuffer::isRecording);
    QVERIFY(buffer.recordFile == nullptr);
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
    QVERIFY(!buffer.initRecordFile(path, {3, 2, 1}, {9.0f, 9.0f}, {-9.0f, -9.0f}, &headers));
    QVERIFY(log.contains(QStringLiteral("ERROR/DATA_BUFFER/RECORD: Invalid file type selected = 2")));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!MeterDataBuffer::isRecording);
    QVERIFY(buffer.recordFile == nullptr);
}

void TestTextDataFiles::pauseAndResumeContinueWithoutSecondHeader()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    buffer.appendDataPoints(at(BaseMs + 100), {2.0});
    QVERIFY(buffer.pauseRecording());
    QVERIFY(!MeterDataBuffer::isRecording);
    QCOMPARE(contents(path), QByteArray("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.100,  2.0\r\n"));

    buffer.appendDataPoints(at(BaseMs + 200), {3.0}); // paused: not recorded
    QVERIFY(buffer.openRecordFile());
    QVERIFY(MeterDataBuffer::isRecording);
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
    QSignalSpy trouble(&buffer, &MeterDataBuffer::writeTrouble);
    buffer.appendDataPoints(at(BaseMs), {1.0});
    QVERIFY(buffer.pauseRecording());
    QVERIFY(buffer.openRecordFile());
    buffer.appendDataPoints(at(BaseMs + 100), {2.0});
    QVERIFY(buffer.pauseRecording());
    const QByteArray bytes = contents(path);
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
    prepare(buffer, 1, 4);
    buffer.setDecPos({3, 1}, {8, 2});
    append(buffer, 0, 10, BaseMs, 100, 1);
    buffer.stopBufferingHDD(true);
    QDir().mkpath(dataFolder());
    FileControl out(dataFolder() + QStringLiteral("/table.csv"));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));

    QMutexLocker panel(buffer.new_data_mutex);
    std::atomic<int> saved{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] { saved = buffer.saveBufferData(&out, 1, false); }));
    worker->start();
    const bool finished = worker->wait(10000);
    panel.unlock();
    worker->wait();
    QVERIFY2(finished, "the save waited for the panels' mutex");
    QCOMPARE(saved.load(), 1);
    out.close();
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
    buffer.clearBuffers();
    QCOMPARE(MeterDataBuffer::isRecording, !paused);
    if (paused)
        QVERIFY(buffer.openRecordFile());
    buffer.appendDataPoints(at(BaseMs + 5000), {2.0}); // the first of a new series
    QVERIFY(buffer.stopRecording());
    QVERIFY(!MeterDataBuffer::isRecording);
    QCOMPARE(contents(path), QByteArray("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.000,  2.0\r\n"));
    QCOMPARE(buffer.RecordBuff.time_vector->size(), 0);
}

// The controller saves the table as it always does (the pending block to the
// buffer file, the header, the records); the recording must go on.
void TestTextDataFiles::saveDuringRecordingKeepsRecording()
{
    MeterDataBuffer buffer;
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
    QVERIFY(buffer.saveBufferData(&out, 1, false));
    out.close();
    QVERIFY(MeterDataBuffer::isRecording);

    buffer.appendDataPoints(at(BaseMs + 600), {7.0});
    QVERIFY(buffer.stopRecording());
    QByteArray recorded("#Time,Bx\n");
    QByteArray saved("#Time,Bx\n");
    for (int i = 0; i < 7; ++i) {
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
    prepare(buffer, 1, 131072);
    buffer.recordFlushIntervalMs = 0;
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    for (int i = 0; i < 3; ++i)
        buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
    const QByteArray expected("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.100,  2.0\r\n00:00:00.200,  3.0\r\n");
    QCOMPARE(contents(path), expected); // on disk while the recording runs
    QVERIFY(buffer.RecordBuff.time_vector->isEmpty());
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
        QCOMPARE(contents(path), QByteArray("#Time,Bx\n"));
    }
    QCOMPARE(contents(path), QByteArray("#Time,Bx\n00:00:00.000,  1.0\r\n00:00:00.100,  2.0\r\n"));
    QVERIFY(!MeterDataBuffer::isRecording);
}

// The disk fills up half-way through a write: the file keeps whole lines
// only, and the samples go out with the next write.
void TestTextDataFiles::failedWriteLeavesWholeLines()
{
#ifdef Q_OS_LINUX
    MeterDataBuffer buffer;
    prepare(buffer, 1, 131072);
    buffer.recordFlushIntervalMs = 3600 * 1000;
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    QVERIFY(buffer.recordData());
    const QByteArray first("#Time,Bx\n00:00:00.000,  1.0\r\n");
    QCOMPARE(contents(path), first);
    for (int i = 1; i < 4; ++i)
        buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});

    struct rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(first.size() + 10); // room for half a line
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = buffer.recordData();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    QCOMPARE(contents(path), first);
    QCOMPARE(buffer.RecordBuff.time_vector->size(), 3);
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
    buffer.recordFlushIntervalMs = 0; // a try after every sample while the file takes them
    buffer.maxPendingBytes = 200;     // about ten lines
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    const QByteArray first("#Time,Bx\n00:00:00.000,  1.0\r\n");
    QCOMPARE(contents(path), first);
    QSignalSpy status(&buffer, &MeterDataBuffer::storeStatus);

    struct rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(first.size());
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    int tries = 0;
    {
        LogCapture log;
        for (int i = 1; i <= 5; ++i)
            buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
        for (const QString &line : LogCapture::lines())
            tries += line.startsWith(QStringLiteral("ERROR/RECORD: Writing ")) ? 1 : 0;
    }
    QCOMPARE(tries, 1); // then it waits
    QVERIFY(MeterDataBuffer::isRecording);
    for (int i = 6; i <= 20; ++i)
        buffer.recordData(); // as each full block would
    for (int i = 6; i <= 20; ++i)
        buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
    buffer.recordData();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!MeterDataBuffer::isRecording);
    QVERIFY(buffer.recordFile == nullptr);
    QCOMPARE(buffer.RecordBuff.time_vector->size(), 0);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(), QStringLiteral("Recording stopped: run.csv cannot be written"));
    QCOMPARE(contents(path), first);
    buffer.appendDataPoints(at(BaseMs + 3000), {9.0}); // no longer recorded
    QCOMPARE(buffer.RecordBuff.time_vector->size(), 0);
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
    buffer.recordFlushIntervalMs = 0;
    const QString path = recordOneChannel(buffer);
    QVERIFY(!path.isEmpty());
    buffer.appendDataPoints(at(BaseMs), {1.0});
    const QByteArray first("#Time,Bx\n00:00:00.000,  1.0\r\n");
    QCOMPARE(contents(path), first);
    QSignalSpy trouble(&buffer, &MeterDataBuffer::writeTrouble);
    {
        FileSizeLimit full(first.size());
        for (int i = 1; i <= 3; ++i)
            buffer.appendDataPoints(at(BaseMs + i * 100), {double(i + 1)});
        QVERIFY(!buffer.recordData());
    }
    QVERIFY(!trouble.isEmpty());
    const QString said = trouble.last().first().toString();
    QVERIFY2(said.contains(QDir::toNativeSeparators(path)) && said.contains(QStringLiteral("3 samples not written")),
             qPrintable(said));
    QCOMPARE(buffer.unwrittenSummary(), said);
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(3));

    QVERIFY(buffer.recordData()); // room again
    QCOMPARE(trouble.last().first().toString(), QString());
    QCOMPARE(buffer.unwrittenSampleCount(), qint64(0));
    QCOMPARE(contents(path), first + "00:00:00.100,  2.0\r\n00:00:00.200,  3.0\r\n00:00:00.300,  4.0\r\n");
    buffer.stopRecording();
#else
    QSKIP("needs a file-size limit to make the record file unwritable");
#endif
}

void TestTextDataFiles::loadInfersPositions()
{
    const QString path = writeFile(QStringLiteral("one.csv"), "#Time,Bx,By\n00:00:01.250,12.5,-3\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    Settings settings = settingsFor(2);
    FakeTable table;
    QSignalSpy printed(&buffer, &MeterDataBuffer::print_table_lines);
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));

    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    QCOMPARE(buffer.writeVectors[0]->at(0), 12.5f);
    QCOMPARE(buffer.writeVectors[1]->at(0), -3.0f);
    QCOMPARE(buffer.write_time_vector->at(0), elapsed(0, 0, 1, 250).toUTC());
    QCOMPARE(buffer.intPos, (QList<uint>{8, 2, 2}));
    QCOMPARE(buffer.decPos, (QList<uint>{3, 1, 0}));
    QVERIFY(!settings.absoluteTime);
    QCOMPARE(table.timeWidths.last(), quint32(14));
    QCOMPARE(table.lines.size(), 1);
    QCOMPARE(table.lines.first(), (QList<QString>{"0:00:01.250", "12.5", "-3"}));
    QCOMPARE(printed.size(), 1);
    QCOMPARE(printed.first().first().toStringList(), QStringList{QStringLiteral("0:00:01.250,12.5,-3")});
    QVERIFY(buffer.lineBuffer.isEmpty());
}

void TestTextDataFiles::loadValueTexts_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<float>("value");
    QTest::addColumn<uint>("intPos");
    QTest::addColumn<uint>("decPos");
    QTest::newRow("padded negative") << QByteArray("  -99.90") << -99.9f << 3u << 2u;
    QTest::newRow("zero") << QByteArray("0") << 0.0f << 1u << 0u;
    QTest::newRow("below one") << QByteArray("0.1") << 0.1f << 1u << 1u;
    QTest::newRow("integer") << QByteArray("-3") << -3.0f << 2u << 0u;
    QTest::newRow("fifteen digits") << QByteArray("123456789.012345") << float(123456789.012345) << 9u << 6u;
    QTest::newRow("fifteen decimals") << QByteArray("1.23456789012345") << float(1.23456789012345) << 1u << 14u;
    QTest::newRow("sixteen digits") << QByteArray("0.000000000000001") << 1e-15f << 1u << 15u;
    QTest::newRow("negative below one") << QByteArray("-0.5") << -0.5f << 2u << 1u;
    QTest::newRow("leading zero") << QByteArray("007.25") << 7.25f << 1u << 2u;
    QTest::newRow("exponent") << QByteArray("1.5e3") << 1500.0f << 4u << 3u;
}

// Each form of value text reads as QLocale reads it, with the widths its
// value is written back with.
void TestTextDataFiles::loadValueTexts()
{
    QFETCH(QByteArray, field);
    QFETCH(float, value);
    QFETCH(uint, intPos);
    QFETCH(uint, decPos);
    const QString path = writeFile(QStringLiteral("value.csv"), "#Time,Bx\n00:00:01.250," + field + "\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    QCOMPARE(buffer.writeVectors[0]->at(0), value);
    QCOMPARE(buffer.intPos.at(1), intPos);
    QCOMPARE(buffer.decPos.at(1), decPos);
    QCOMPARE(table.lines.first().at(1), QString::fromLatin1(field));
}

void TestTextDataFiles::loadTimeForms_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<QString>("tableTime");
    QTest::newRow("absolute") << QByteArray("14 Nov 2023 22:13:20.005")
                              << QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20, 5), Qt::LocalTime) << true
                              << "14 Nov 2023 22:13:20.005";
    QTest::newRow("elapsed") << QByteArray("01:02:03.004") << elapsed(1, 2, 3, 4) << false << "1:02:03.004";
    QTest::newRow("seconds") << QByteArray("1.5") << elapsed(0, 0, 1, 500) << false << "0:00:01.500";
}

void TestTextDataFiles::loadTimeForms()
{
    QFETCH(QByteArray, field);
    QFETCH(QDateTime, time);
    QFETCH(bool, absolute);
    QFETCH(QString, tableTime);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QString path = writeFile(QStringLiteral("times.csv"), "#Time,Bx\n" + field + ",1.0\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    QCOMPARE(buffer.write_time_vector->at(0), time.toUTC());
    QCOMPARE(settings.absoluteTime, absolute);
    QCOMPARE(buffer.intPos.at(0), absolute ? 25u : 8u);
    QCOMPARE(buffer.decPos.at(0), absolute ? 0u : 3u);
    QCOMPARE(table.timeWidths.last(), absolute ? quint32(28) : quint32(14));
    QCOMPARE(table.lines.first().first(), tableTime);
}

// A recording of more than a day in elapsed times starts its clock again
// at 00:00:00.000 in its file; loaded, its samples stay in time order, each
// new day after the one before, and the table shows the times as written.
void TestTextDataFiles::loadElapsedTimesPastADay()
{
    const QString path = writeFile(QStringLiteral("long.csv"), "#Time,Bx\n"
                                                               "23:59:59.900,1.0\r\n"
                                                               "23:59:59.950,2.0\r\n"
                                                               "00:00:00.000,3.0\r\n"
                                                               "00:00:00.000,4.0\r\n"
                                                               "12:00:00.000,5.0\r\n"
                                                               "01:00:00.000,6.0\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    constexpr qint64 Day = 86400000;
    const QList<QDateTime> expected{elapsed(23, 59, 59, 900),         elapsed(23, 59, 59, 950),
                                    elapsed(0, 0, 0, 0).addMSecs(Day), elapsed(0, 0, 0, 0).addMSecs(Day),
                                    elapsed(12, 0, 0, 0).addMSecs(Day), elapsed(1, 0, 0, 0).addMSecs(2 * Day)};
    QCOMPARE(buffer.write_time_vector->size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(buffer.write_time_vector->at(i), expected.at(i).toUTC());
    QCOMPARE(table.lines.at(2).first(), QStringLiteral("0:00:00.000"));
    QCOMPARE(table.lines.at(5).first(), QStringLiteral("1:00:00.000"));
}

// The program's time zone for one test, set through TZ as a user's system
// sets it; the zone before is back afterwards.
class ZoneScope
{
public:
    explicit ZoneScope(const QByteArray &zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_before(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_before;
};

void TestTextDataFiles::localTimesInZones_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("from"); // start of a day and a half that holds a change of offset
    const auto utc = [](int y, int m, int d, int h) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC); };
    QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin") << utc(2024, 3, 30, 12);
    QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin") << utc(2024, 10, 26, 12);
    QTest::newRow("London, spring") << QByteArray("Europe/London") << utc(2024, 3, 30, 12);
    QTest::newRow("London, autumn") << QByteArray("Europe/London") << utc(2024, 10, 26, 12);
    QTest::newRow("New York, spring") << QByteArray("America/New_York") << utc(2024, 3, 9, 18);
    QTest::newRow("New York, autumn") << QByteArray("America/New_York") << utc(2024, 11, 2, 18);
    // Half an hour forward and back.
    QTest::newRow("Lord Howe, autumn") << QByteArray("Australia/Lord_Howe") << utc(2024, 4, 6, 0);
    QTest::newRow("Lord Howe, spring") << QByteArray("Australia/Lord_Howe") << utc(2024, 10, 5, 0);
    // +5:30 to +5:45 at the start of 1986; no daylight saving since.
    QTest::newRow("Kathmandu, 1986") << QByteArray("Asia/Kathmandu") << utc(1985, 12, 31, 6);
    QTest::newRow("Kathmandu, 2024") << QByteArray("Asia/Kathmandu") << utc(2024, 6, 1, 0);
}

// Local times read from and written to data files are QDateTime's own in
// every zone, through changes of offset: the absolute times of a loaded
// file (wall times that occur once, twice or not at all), its elapsed times
// and table texts, and the absolute times of written lines.
void TestTextDataFiles::localTimesInZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, from);
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("no zone file for this zone here");
    ZoneScope scope(zone);
    const QLocale c = QLocale::c();
    const QString absoluteFormat = QStringLiteral("d MMM yyyy hh:mm:ss.zzz");
    const qint64 spanMs = 36LL * 3600 * 1000;

    // The wall clock every 4 min 7.013 s through the span, as local texts,
    // and the instants every 7 min 13.017 s, as their local texts.
    QStringList texts;
    const QDateTime wallStart = QDateTime::fromMSecsSinceEpoch(
        from.toMSecsSinceEpoch() + qint64(from.toLocalTime().offsetFromUtc()) * 1000, Qt::UTC);
    for (qint64 ms = 0; ms < spanMs; ms += 247013)
        texts << c.toString(wallStart.addMSecs(ms), absoluteFormat);
    for (qint64 ms = 0; ms < spanMs; ms += 433017)
        texts << c.toString(from.addMSecs(ms).toLocalTime(), absoluteFormat);

    QList<QDateTime> expected; // as QDateTime reads them; an invalid one is not in the file
    QByteArray file = "#Time,Bx\n";
    QStringList refused;
    for (const QString &text : qAsConst(texts)) {
        const QDateTime t = c.toDateTime(text, absoluteFormat);
        if (!t.isValid()) {
            refused << text;
            continue;
        }
        expected << t;
        file += text.toLatin1() + ",1.0\r\n";
    }
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(writeFile(QStringLiteral("zone.csv"), file), &table, &settings));
    QVERIFY(settings.absoluteTime);
    QCOMPARE(buffer.getTotalRecords(), qint64(expected.size()));
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(buffer.write_time_vector->at(i).toMSecsSinceEpoch(), expected.at(i).toMSecsSinceEpoch());
        QCOMPARE(table.lines.at(i).first(), c.toString(expected.at(i), absoluteFormat));
    }
    // A wall time that QDateTime refuses is no time here either.
    for (const QString &text : qAsConst(refused)) {
        MeterDataBuffer refusing;
        prepare(refusing, 1, 4096);
        FakeTable none;
        const QString path = writeFile(QStringLiteral("refused.csv"), "#Time,Bx\n" + text.toLatin1() + ",1.0\r\n");
        QVERIFY(!refusing.loadDelimitedDataSet(path, &none, &settings));
        QCOMPARE(refusing.getTotalRecords(), qint64(0));
    }

    // Elapsed times sit on 1970-01-01 in local time.
    QByteArray elapsedFile = "#Time,Bx\n";
    QList<QTime> clock;
    for (int ms = 0; ms < 86400000; ms += 3601013) {
        clock << QTime::fromMSecsSinceStartOfDay(ms);
        elapsedFile += clock.last().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ",1.0\r\n";
    }
    MeterDataBuffer elapsedBuffer;
    prepare(elapsedBuffer, 1, 4096);
    FakeTable elapsedTable;
    QVERIFY(elapsedBuffer.loadDelimitedDataSet(writeFile(QStringLiteral("elapsed.csv"), elapsedFile), &elapsedTable,
                                               &settings));
    QCOMPARE(elapsedBuffer.getTotalRecords(), qint64(clock.size()));
    for (int i = 0; i < clock.size(); ++i) {
        const QDateTime t(QDate(1970, 1, 1), clock.at(i), Qt::LocalTime);
        QCOMPARE(elapsedBuffer.write_time_vector->at(i).toMSecsSinceEpoch(), t.toMSecsSinceEpoch());
        QCOMPARE(elapsedTable.lines.at(i).first(), c.toString(t.time(), QStringLiteral("h:mm:ss.zzz")));
    }

    // Written lines with absolute times.
    MeterDataBuffer writer;
    prepare(writer, 1, 4096);
    writer.setDecPos({3, 1}, {8, 2});
    for (qint64 ms = 0; ms < spanMs; ms += 433017) {
        const QDateTime t = from.addMSecs(ms);
        const QString line = writer.tableString(t, {1.0f}, FileType::CSV, true);
        QCOMPARE(line.section(QLatin1Char(','), 0, 0), c.toString(t.toLocalTime(), absoluteFormat));
    }
}

void TestTextDataFiles::loadOverRangeTexts_data()
{
    QTest::addColumn<QList<float>>("fileLimits");
    QTest::addColumn<float>("high");
    QTest::addColumn<float>("low");
    QTest::newRow("limit from the file's settings") << QList<float>{999.99f, 999.99f} << 1000.99f << -1000.99f;
    QTest::newRow("limit from the text") << QList<float>{} << 1000.99f << -1000.99f;
}

void TestTextDataFiles::loadOverRangeTexts()
{
    QFETCH(QList<float>, fileLimits);
    QFETCH(float, high);
    QFETCH(float, low);
    const QString path = writeFile(QStringLiteral("over.csv"), "#Time,Bx,By\n00:00:00.000,1---.--,-1---.--\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096, QStringLiteral("ORVEL"), 99.99f); // the current range is a smaller one
    Settings settings = settingsFor(2);
    settings.adcSetting.overRange.maxRanges = fileLimits;
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    QCOMPARE(buffer.writeVectors[0]->at(0), high);
    QCOMPARE(buffer.writeVectors[1]->at(0), low);
    QCOMPARE(table.lines.first().mid(1), (QList<QString>{"1---.--", "-1---.--"}));
}

void TestTextDataFiles::loadKeepsFileValuesBeyondCurrentRange()
{
    const QString path = writeFile(QStringLiteral("wide.csv"), "#Time,Bx\n00:00:00.000,500.5\r\n00:00:00.100,-700\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096, QStringLiteral("ORVEL"), 9.99f);
    Settings settings = settingsFor(1);
    QVERIFY(buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QCOMPARE(buffer.writeVectors[0]->at(0), 500.5f);
    QCOMPARE(buffer.writeVectors[0]->at(1), -700.0f);
    // Live samples are clamped with the current range again.
    buffer.appendDataPoints(at(BaseMs), {500.5});
    QCOMPARE(buffer.writeVectors[0]->at(2), 10.99f);
}

void TestTextDataFiles::loadStopsAtBadLine_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("logged");
    QTest::newRow("one field too many") << QByteArray("00:00:00.100,2,3,4") << "ERROR/LOAD: ";
    QTest::newRow("one field too few") << QByteArray("00:00:00.100,2") << "ERROR/LOAD: ";
    QTest::newRow("no delimiter") << QByteArray("00:00:00.100") << "ERROR/LOAD: Delimiter not found on line: ,";
    QTest::newRow("bad time") << QByteArray("yesterday,2,3")
                              << "ERROR/LOAD DELIMITED: Can't parse time data point = yesterday";
    QTest::newRow("bad value") << QByteArray("00:00:00.100,2,x")
                               << "ERROR/LOAD DATA FILE: Couldn't parse data point = x";
}

void TestTextDataFiles::loadStopsAtBadLine()
{
    QFETCH(QByteArray, badLine);
    QFETCH(QString, logged);
    const QString path = writeFile(QStringLiteral("bad.csv"),
                                   "#Time,Bx,By\n00:00:00.000,1,1\r\n" + badLine + "\r\n00:00:00.200,3,3\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    Settings settings = settingsFor(2);
    FakeTable table;
    LogCapture log;
    // Whatever came before the bad line stays loaded.
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    QCOMPARE(table.lines.size(), 1);
    QVERIFY(log.anyStartsWith(logged));
}

void TestTextDataFiles::loadHeaderOnlyFileIsEmpty()
{
    const QString path = writeFile(QStringLiteral("empty.csv"), "#Time,Bx\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    LogCapture log;
    QVERIFY(!buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QVERIFY(log.contains(QStringLiteral("ERROR/LOAD_DATAFILE: File is empty")));
}

void TestTextDataFiles::loadFileWithoutHeaderKeepsFirstLine_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("no header") << QByteArray();
    QTest::newRow("header") << QByteArray("#Time,Bx\n");
    QTest::newRow("header without #") << QByteArray("Time,Bx\n");
    QTest::newRow("title line") << QByteArray("Run 7 of the bench\r\n");
}

void TestTextDataFiles::loadFileWithoutHeaderKeepsFirstLine()
{
    QFETCH(QByteArray, first);
    const QString path = writeFile(QStringLiteral("bare.csv"), first + "00:00:00.000,1\n00:00:00.010,2\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    QVERIFY(buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(2));
    QCOMPARE(buffer.writeVectors[0]->at(0), 1.0f);
}

void TestTextDataFiles::loadEncodings_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("Windows-1252") << QByteArray("#Time,B (\xb5T)\n");
    QTest::newRow("UTF-8") << QByteArray("#Time,B (\xc2\xb5T)\n");
    QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xef\xbb\xbf#Time,B (\xc2\xb5T)\n");
}

void TestTextDataFiles::loadEncodings()
{
    QFETCH(QByteArray, header);
    const QString path = writeFile(QStringLiteral("micro.csv"), header + "00:00:00.000,1.5\r\n00:00:00.010,2.5\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    QVERIFY(buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(2));
    QCOMPARE(buffer.writeVectors[0]->at(1), 2.5f);
    const QList<QByteArray> headers = buffer.readFileHeaders(path);
    QCOMPARE(headers.size(), 1);
    QVERIFY(headers.first().startsWith("#Time,B ("));
}

// The loader runs in a worker thread and the table in this one, which takes
// the store's mutex at every call as the panels do.
void TestTextDataFiles::loadThroughBlockingTableFromWorker()
{
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < 8; ++i)
        text += QStringLiteral("00:00:00.%1,%2.5\r\n").arg(i * 10, 3, 10, QLatin1Char('0')).arg(i).toLatin1();
    const QString path = writeFile(QStringLiteral("threads.csv"), text);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    Settings settings = settingsFor(1);
    FakeTable table;
    table.mutex = buffer.new_data_mutex;
    table.tableThread = QThread::currentThread();
    QObject tableContext;
    BlockingTableLoader loader(&table, &tableContext);
    QList<QString> lines;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&lines](const QStringList &l) { lines << l; });

    bool loaded = false;
    std::unique_ptr<QThread> worker(QThread::create([&] { loaded = buffer.loadDelimitedDataSet(path, &loader, &settings); }));
    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(worker->wait(1000));
    QCoreApplication::processEvents(); // the queued lines

    QVERIFY(loaded);
    QCOMPARE(table.blocked.load(), 0);
    QCOMPARE(table.wrongThread.load(), 0);
    QCOMPARE(table.lines.size(), 8);
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.at(3), QStringLiteral("0:00:00.030,3.5"));
    QCOMPARE(buffer.getTotalRecords(), qint64(8));
}

// At shutdown the GUI thread asks the worker to end and waits for it
// without running its event loop: a load in progress must stop at the next
// line instead of waiting for the table for ever.
void TestTextDataFiles::interruptedLoadEndsWithoutTable()
{
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < 1000; ++i)
        text += QStringLiteral("%1,%2.5\r\n").arg(i * 0.01, 0, 'f', 2).arg(i).toLatin1();
    const QString path = writeFile(QStringLiteral("long.csv"), text);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    table.tableThread = QThread::currentThread();
    QObject tableContext;
    BlockingTableLoader loader(&table, &tableContext);

    std::atomic<int> loaded{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] { loaded = buffer.loadDelimitedDataSet(path, &loader, &settings); }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(table.lines.size() >= 3, 10000);

    worker->requestInterruption();
    const bool ended = worker->wait(5000); // no events run meanwhile, as at shutdown
    if (!ended) {
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 30000);
    }
    QVERIFY2(ended, "the load waited for the table after the interruption");
    QCOMPARE(loaded.load(), 1); // what was loaded before stays
    QVERIFY(buffer.getTotalRecords() < 1000);
    QCOMPARE(table.wrongThread.load(), 0);
    // A call handed over but given up never runs later.
    const int seen = table.lines.size();
    QCoreApplication::processEvents();
    QCOMPARE(table.lines.size(), seen);
}

void TestTextDataFiles::blockingTableWithoutContextStopsLoad()
{
    const QString path = writeFile(QStringLiteral("gone.csv"), "#Time,Bx\n00:00:00.000,1\r\n00:00:00.010,2\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    auto context = std::make_unique<QObject>();
    BlockingTableLoader loader(&table, context.get());
    QVERIFY(loader.checkStream()); // same thread: straight through
    context.reset();
    QVERIFY(!loader.checkStream());
    // Stopped at the first hand-over, keeping no record the table did not take.
    QVERIFY(!buffer.loadDelimitedDataSet(path, &loader, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(table.lines.isEmpty());
}

void TestTextDataFiles::batchEdgesKeepEveryLineInOrder_data()
{
    QTest::addColumn<int>("rows");
    const int n = LoadBatch::MaxRecords;
    QTest::newRow("one line") << 1;
    QTest::newRow("one short of a batch") << n - 1;
    QTest::newRow("one batch") << n;
    QTest::newRow("one past a batch") << n + 1;
    QTest::newRow("two batches and one") << 2 * n + 1;
    // More batches than may be out at once: the loader waits for the table.
    QTest::newRow("past the batches out") << (LoadHandOver::MaxBatchesOut + 2) * n + 3;
}

// A load from the worker through the table in this thread: every line
// reaches the table and the store once, in the file's order, whatever
// batch it fell in.
void TestTextDataFiles::batchEdgesKeepEveryLineInOrder()
{
    QFETCH(int, rows);
    const QString path = writeFile(QStringLiteral("edges.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.viewCapacity = 1 << 16;
    buffer.loadPauseMs = 0;
    Settings settings = settingsFor(1);
    FakeTable table;
    table.mutex = buffer.new_data_mutex;
    table.tableThread = QThread::currentThread();
    QObject tableContext;
    BlockingTableLoader loader(&table, &tableContext);
    QStringList lines;
    int emissions = 0;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&](const QStringList &l) {
        lines << l;
        ++emissions;
    });
    bool loaded = false;
    QVERIFY(runInWorker([&] { loaded = buffer.loadDelimitedDataSet(path, &loader, &settings); }));

    QVERIFY(loaded);
    QCOMPARE(table.blocked.load(), 0);
    QCOMPARE(table.wrongThread.load(), 0);
    QCOMPARE(lines.size(), rows);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(lines.at(i), numberedLine(i));
    QVERIFY(emissions <= rows / LoadBatch::MaxRecords + 1 + rows / 100); // batches, not lines
    QCOMPARE(buffer.getTotalRecords(), qint64(rows));
    QCOMPARE(buffer.view_time_vector->size(), rows);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(buffer.data_vecs->at(0)->at(i), float(i) + 0.5f);
    QVERIFY(buffer.lineBuffer.isEmpty());
}

void TestTextDataFiles::badStreamMidBatchStopsThere_data()
{
    QTest::addColumn<int>("badAfter");
    const int n = LoadBatch::MaxRecords;
    QTest::newRow("first line") << 1;
    QTest::newRow("end of the first batch") << n;
    QTest::newRow("inside the second batch") << n + n / 2;
    QTest::newRow("a later batch") << 5 * n + 7;
}

// The stream goes bad at one record, inside a batch: that record's line is
// the last shown and stored, as when each record was checked on its own;
// nothing after it reaches the table or the store.
void TestTextDataFiles::badStreamMidBatchStopsThere()
{
    QFETCH(int, badAfter);
    const int rows = 8 * LoadBatch::MaxRecords;
    const QString path = writeFile(QStringLiteral("badstream.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.viewCapacity = 1 << 16;
    buffer.loadPauseMs = 0;
    Settings settings = settingsFor(1);
    FakeTable table;
    table.badAfter = badAfter;
    QObject tableContext;
    BlockingTableLoader loader(&table, &tableContext);
    QStringList lines;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&](const QStringList &l) { lines << l; });
    bool loaded = false;
    QVERIFY(runInWorker([&] { loaded = buffer.loadDelimitedDataSet(path, &loader, &settings); }));

    QVERIFY(loaded); // what came before stays loaded
    QCOMPARE(table.lines.size(), badAfter);
    QCOMPARE(lines.size(), badAfter);
    QCOMPARE(lines.last(), numberedLine(badAfter - 1));
    QCOMPARE(buffer.getTotalRecords(), qint64(badAfter));
    QCOMPARE(buffer.data_vecs->at(0)->last(), float(badAfter - 1) + 0.5f);
    QVERIFY(!MeterDataBuffer::isLoading);
}

// The program closes while the loader waits for batches the GUI thread has
// not formatted (it waits for the worker and runs no events): the loader
// stops without waiting for them, and none of them runs afterwards.
void TestTextDataFiles::interruptionWhileBatchesWait()
{
    const int rows = 100 * LoadBatch::MaxRecords;
    const QString path = writeFile(QStringLiteral("waiting.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.loadPauseMs = 0;
    Settings settings = settingsFor(1);
    FakeTable table;
    QObject tableContext;
    BlockingTableLoader loader(&table, &tableContext);
    std::unique_ptr<QThread> worker(QThread::create([&] { buffer.loadDelimitedDataSet(path, &loader, &settings); }));
    worker->start();
    // The table's set-up calls run; from the first data line on, only
    // batches are handed over, and from here on no events run.
    QTRY_VERIFY_WITH_TIMEOUT(table.timeWidths.size() >= 2, 10000);
    const int formatted = table.lines.size();
    QTest::qSleep(300);
    QVERIFY(!worker->isFinished()); // it waits for the table
    worker->requestInterruption();
    const bool ended = worker->wait(5000);
    if (!ended) {
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 30000);
    }
    QVERIFY2(ended, "the loader waited for the table after the interruption");
    // What the table took stays; what waited for it is given up.
    QCOMPARE(buffer.getTotalRecords(), qint64(formatted));
    QCoreApplication::processEvents();
    QCOMPARE(table.lines.size(), formatted);
}

// With the loader's own pause after every line, lines come to the table in
// small batches as they are read, not at the end: a batch holds what is
// read within a refresh tick or so.
void TestTextDataFiles::pacedLoadShowsLinesAsTheyCome()
{
    const int rows = 60;
    const QString path = writeFile(QStringLiteral("paced.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    QCOMPARE(buffer.loadPauseMs, 5);
    Settings settings = settingsFor(1);
    FakeTable table;
    QObject tableContext;
    BlockingTableLoader loader(&table, &tableContext);
    QStringList lines;
    QList<int> sizes;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&](const QStringList &l) {
        lines << l;
        sizes << l.size();
    });
    bool loaded = false;
    QVERIFY(runInWorker([&] { loaded = buffer.loadDelimitedDataSet(path, &loader, &settings); }));

    QVERIFY(loaded);
    QCOMPARE(lines.size(), rows);
    QCOMPARE(lines.last(), numberedLine(rows - 1));
    // A batch is handed over once its first line is 16 ms old: at 5 ms or
    // more a line, that is five lines at most, on any machine.
    QVERIFY2(*std::max_element(sizes.begin(), sizes.end()) <= 5, qPrintable(QString::number(sizes.size())));
    QVERIFY(sizes.size() >= rows / 5);
}

QTEST_GUILESS_MAIN(TestTextDataFiles)
#include "tst_textdatafiles.moc"
