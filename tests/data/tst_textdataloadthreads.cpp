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

using namespace StoreTest;
using namespace TextFileTest;

class TestTextDataLoadThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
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

void TestTextDataLoadThreads::initTestCase()
{
    quietLogs();
}

void TestTextDataLoadThreads::init()
{
    freshStart();
}

// The loader runs in a worker thread and the table in this one, which takes
// the store's mutex at every call as the panels do.
void TestTextDataLoadThreads::loadThroughBlockingTableFromWorker()
{
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < 8; ++i)
        text += QStringLiteral("00:00:00.%1,%2.5\r\n").arg(i * 10, 3, 10, QLatin1Char('0')).arg(i).toLatin1();
    const QString path = writeFile(QStringLiteral("threads.csv"), text);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    Settings settings = settingsFor(1);
    FakeTable table;
    table.mutex = buffer.sampleStore()->mutex();
    table.tableThread = QThread::currentThread();
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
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
void TestTextDataLoadThreads::interruptedLoadEndsWithoutTable()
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
    CrossThreadTableFormatter loader(&table, &tableContext);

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

void TestTextDataLoadThreads::blockingTableWithoutContextStopsLoad()
{
    const QString path = writeFile(QStringLiteral("gone.csv"), "#Time,Bx\n00:00:00.000,1\r\n00:00:00.010,2\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    auto context = std::make_unique<QObject>();
    CrossThreadTableFormatter loader(&table, context.get());
    QVERIFY(loader.checkStream()); // same thread: straight through
    context.reset();
    QVERIFY(!loader.checkStream());
    // Stopped at the first hand-over, keeping no record the table did not take.
    QVERIFY(!buffer.loadDelimitedDataSet(path, &loader, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(table.lines.isEmpty());
}

void TestTextDataLoadThreads::batchEdgesKeepEveryLineInOrder_data()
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
void TestTextDataLoadThreads::batchEdgesKeepEveryLineInOrder()
{
    QFETCH(int, rows);
    const QString path = writeFile(QStringLiteral("edges.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.zoomView().setCapacity(1 << 16);
    buffer.tuning().setLoadPauseMs(0);
    Settings settings = settingsFor(1);
    FakeTable table;
    table.mutex = buffer.sampleStore()->mutex();
    table.tableThread = QThread::currentThread();
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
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
    QCOMPARE(buffer.sampleStore()->lock().times().size(), rows);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(buffer.sampleStore()->lock().values(0).at(i), float(i) + 0.5f);
    QVERIFY(buffer.textLoad().lineBuffer().isEmpty());
}

void TestTextDataLoadThreads::badStreamMidBatchStopsThere_data()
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
void TestTextDataLoadThreads::badStreamMidBatchStopsThere()
{
    QFETCH(int, badAfter);
    const int rows = 8 * LoadBatch::MaxRecords;
    const QString path = writeFile(QStringLiteral("badstream.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.zoomView().setCapacity(1 << 16);
    buffer.tuning().setLoadPauseMs(0);
    Settings settings = settingsFor(1);
    FakeTable table;
    table.badAfter = badAfter;
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
    QStringList lines;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&](const QStringList &l) { lines << l; });
    bool loaded = false;
    QVERIFY(runInWorker([&] { loaded = buffer.loadDelimitedDataSet(path, &loader, &settings); }));

    QVERIFY(loaded); // what came before stays loaded
    QCOMPARE(table.lines.size(), badAfter);
    QCOMPARE(lines.size(), badAfter);
    QCOMPARE(lines.last(), numberedLine(badAfter - 1));
    QCOMPARE(buffer.getTotalRecords(), qint64(badAfter));
    QCOMPARE(buffer.sampleStore()->lock().values(0).last(), float(badAfter - 1) + 0.5f);
    QVERIFY(!buffer.files().loading());
}

// The program closes while the loader waits for batches the GUI thread has
// not formatted (it waits for the worker and runs no events): the loader
// stops without waiting for them, and none of them runs afterwards.
void TestTextDataLoadThreads::interruptionWhileBatchesWait()
{
    const int rows = 100 * LoadBatch::MaxRecords;
    const QString path = writeFile(QStringLiteral("waiting.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.tuning().setLoadPauseMs(0);
    Settings settings = settingsFor(1);
    FakeTable table;
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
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
void TestTextDataLoadThreads::pacedLoadShowsLinesAsTheyCome()
{
    const int rows = 60;
    const QString path = writeFile(QStringLiteral("paced.csv"), numberedRows(rows));
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    QCOMPARE(buffer.tuning().loadPauseMs(), 5);
    Settings settings = settingsFor(1);
    FakeTable table;
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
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

QTEST_GUILESS_MAIN(TestTextDataLoadThreads)
#include "tst_textdataloadthreads.moc"
