// A meter whose bridge is pulled out while it streams, reads its directory
// or downloads a data set: the port's failure ends the operation at once as
// a lost connection, the worker stays idle, a buffered copy is left as it
// was, and once the bridge is back and the meter found again it works again.

#include "control/datasetdirectory.h"
#include "control/downloadtestkit.h"
#include "control/meterconnection.h"
#include "control/streamcontrol.h"
#include "control/streamtestkit.h"

#include "data/bufferfileheader.h"
#include "support/processcost.h"

#include <QHash>
#include <QTemporaryDir>

#include <ctime>

using namespace StreamTestKit;
using namespace DownloadTestKit;

namespace {

// The most times one error line was written.
int mostRepeatedError(const QStringList &lines, QString *which)
{
    QHash<QString, int> counts;
    int most = 0;
    for (const QString &line : lines) {
        if (!line.startsWith(QStringLiteral("ERROR/")))
            continue;
        const int n = ++counts[line];
        if (n > most) {
            most = n;
            *which = line;
        }
    }
    return most;
}

// The worker's CPU seconds while the test's thread waits `ms`.
double workerCpuOver(MeterRunner &run, int ms)
{
    double before = 0.0;
    run.onWorker([&] { before = threadCpuSeconds(); });
    QTest::qWait(ms);
    double after = 0.0;
    run.onWorker([&] { after = threadCpuSeconds(); });
    return after - before;
}

} // namespace

class TestMeterUnplug : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unplugWhileStreaming();
    void unplugWhileTransferring_data();
    void unplugWhileTransferring();
};

void TestMeterUnplug::initTestCase()
{
    registerMetaTypes();
}

void TestMeterUnplug::unplugWhileStreaming()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.linkPath = dir.filePath(QStringLiteral("ttyBRIDGE"));
    MeterRunner run(config);
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(3));
    const MeterRunner::State streaming = run.state();
    QCOMPARE(streaming.operation, MeterOperation::STREAMING);
    const int retries = streaming.retriesLeft;
    const int timeoutMs = streaming.interval;

    LogCapture log;
    QElapsedTimer sinceUnplug;
    run.emulator->unplug();
    sinceUnplug.start();

    const double spent = workerCpuOver(run, 3000);
    QVERIFY2(spent < 0.3, qPrintable(QString::number(spent) + " s of the worker's CPU in 3 s"));

    // The port's failure reports the connection lost, within the time the
    // retries would have taken.
    const qint64 budgetMs = qint64(retries + 1) * timeoutMs + qint64(retries) * 250 + 1500;
    QVERIFY(run.waitFor([&] { return !run.lost.isEmpty(); }, int(budgetMs - sinceUnplug.elapsed())));
    QVERIFY2(sinceUnplug.elapsed() <= budgetMs, qPrintable(QString::number(sinceUnplug.elapsed())));
    QCOMPARE(run.lost.size(), 1);
    QCOMPARE(run.lost.first().first, QStringLiteral("USB Connection Lost"));
    QCOMPARE(run.lastStatus(), QStringLiteral("Connection Lost"));
    QCOMPARE(run.state().operation, MeterOperation::NONE);
    QVERIFY(!run.state().timerActive);
    QCOMPARE(run.emulator->isRunning(), false);

    const QStringList lines = log.lines();
    QCOMPARE(lines.filter(QStringLiteral("the port is closed")).size(), 1);
    QString repeated;
    const int most = mostRepeatedError(lines, &repeated);
    QVERIFY2(most <= retries + 1, qPrintable(QString::number(most) + " times: " + repeated));

    // While lost, nothing is sent: a play is refused.
    rec.panel([](Meter *m) { m->stream().onStreaming(true); });
    QTRY_VERIFY(run.lastStatus() == QStringLiteral("Connection Lost") && !run.ready.isEmpty()
                && !run.ready.last().first);
    QCOMPARE(run.state().operation, MeterOperation::NONE);

    // Plugged back in at the same path and found again, as the manager finds
    // it: the meter says who it is, and play streams again.
    QVERIFY(run.emulator->replug(true));
    QCOMPARE(run.emulator->portPath(), config.linkPath);
    bool reopened = false;
    run.onWorker([&] { reopened = run.meter->connection().reconnect(); });
    QVERIFY(reopened);
    QVERIFY(run.waitForReady());
    QVERIFY(rec.play(3));
    QCOMPARE(run.state().operation, MeterOperation::STREAMING);
    QCOMPARE(run.lastStatus(), QStringLiteral("Streaming Data"));
    QVERIFY(rec.totalRecords() > 0);
    QCOMPARE(run.lost.size(), 1);
}

void TestMeterUnplug::unplugWhileTransferring_data()
{
    QTest::addColumn<bool>("download");
    QTest::newRow("directory") << false;
    QTest::newRow("data set") << true;
}

// The set was buffered by an earlier run and its copy no longer matches the
// meter's, so the run fetches it again in full; the cable goes in the middle
// of that (or of the directory before it). The copy stays as it was, and
// after the replug a run brings the whole set.
void TestMeterUnplug::unplugWhileTransferring()
{
    QFETCH(bool, download);
    removeBufferedCopies();
    const TimeScale faster(0.3);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.linkPath = dir.filePath(QStringLiteral("ttyBRIDGE"));
    // 800 records (about 2 s on the line), then enough small sets for a
    // directory of about 0.6 s.
    QList<FlashDataSet> sets{{1, 0, 1, 1, 800, 1, 11}};
    for (int i = 2; i <= 450; ++i)
        sets << FlashDataSet{i, 0, 1, 100 + i, 0, 1, quint32(i)};
    config.flashSets = sets;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(connectWithManager(run, manager));

    // The first run: the copy of set 1.
    QVERIFY(readDirectory(run, manager, 30000));
    requestDownload(run, {0}, manager.generations.last());
    QVERIFY(waitForIdle(run, 30000));
    const QString folder = bufferFolder(run);
    const QString copyPath = folder + QStringLiteral("/ORVEL_1.buf");
    QByteArray whole;
    {
        QFile f(copyPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        whole = f.readAll();
    }
    QCOMPARE(qint64(whole.size()), qint64(BufferFileHeader::Size + 800 * BufferFileHeader::recordSize(4)));
    QByteArray spoiled = whole;
    spoiled.replace(BufferFileHeader::Size + 8, 4, "\x7f\x7f\x7f\x7f");
    {
        QFile f(copyPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(spoiled), qint64(spoiled.size()));
    }

    run.statuses.clear();
    run.emulator->clearFrameLog();
    LogCapture log;
    const quint64 sentBefore = run.emulator->bytesSent();
    QMetaObject::invokeMethod(&run.meter->dataSetDirectory(), "onGetDirectory", Qt::QueuedConnection);
    if (download) {
        QVERIFY(run.waitFor([&] { return manager.lists.size() == 2; }, 30000));
        requestDownload(run, {0}, manager.generations.last());
        // The comparison's few records, then the whole set.
        QVERIFY(run.waitFor([&] { return transferSizes(*run.emulator).contains(800); }, 15000));
        const quint64 atRequest = run.emulator->bytesSent();
        QVERIFY(run.waitFor([&] { return run.emulator->bytesSent() > atRequest + 200 * 30; }, 10000));
    } else {
        QVERIFY(run.waitFor([&] { return run.emulator->bytesSent() > sentBefore + 3000; }, 10000));
    }
    QElapsedTimer sinceUnplug;
    run.emulator->unplug();
    sinceUnplug.start();
    QCOMPARE(manager.lists.size(), download ? 2 : 1);

    // The port's failure ends the transfer at once: the connection is lost,
    // nothing is retried on a port that may now lead elsewhere.
    QVERIFY(run.waitFor([&] { return !run.lost.isEmpty(); }, 2000));
    QVERIFY(run.waitFor([&] { return run.lastStatus() == QStringLiteral("Connection Lost"); }, 2000));
    QCOMPARE(run.state().operation, MeterOperation::NONE);
    QVERIFY(!run.state().timerActive);
    const double spent = workerCpuOver(run, 3000);
    QVERIFY2(spent < 0.3, qPrintable(QString::number(spent) + " s of the worker's CPU in 3 s"));
    QCOMPARE(run.lost.size(), 1);
    QVERIFY(!run.statuses.contains(QStringLiteral("Time Out")));
    QCOMPARE(log.lines().filter(QStringLiteral("the port is closed")).size(), 1);
    QString repeated;
    QVERIFY2(mostRepeatedError(log.lines(), &repeated) <= 7, qPrintable(repeated));
    QCOMPARE(manager.lists.size(), download ? 2 : 1);

    // The copy as it was; nothing else passes for one.
    const QMap<QString, QByteArray> files = folderContents(folder);
    QCOMPARE(files.value(QStringLiteral("ORVEL_1.buf")), spoiled);
    for (const QString &name : files.keys())
        QVERIFY2(name == QStringLiteral("ORVEL_1.buf") || !name.endsWith(QStringLiteral(".buf")), qPrintable(name));

    // Back in and found again: the directory and the whole set again.
    QVERIFY(run.emulator->replug(true));
    run.statuses.clear();
    bool reopened = false;
    run.onWorker([&] { reopened = run.meter->connection().reconnect(); });
    QVERIFY(reopened);
    QVERIFY(run.waitForReady());
    QVERIFY(readDirectory(run, manager, 30000));
    requestDownload(run, {0}, manager.generations.last());
    QVERIFY(waitForIdle(run, 30000));
    QFile f(copyPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), whole);
}

QTEST_MAIN(TestMeterUnplug)
#include "tst_meter_unplug.moc"
