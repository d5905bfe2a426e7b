// A meter whose bridge is pulled out while it streams: the worker stays idle,
// the stream's retries end in "Connection Lost", and once the bridge is back
// the meter streams again.

#include "control/streamtestkit.h"

#include <QHash>
#include <QTemporaryDir>

#include <ctime>

using namespace StreamTestKit;

namespace {

// CPU time of the calling thread, in seconds.
double threadCpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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

} // namespace

class TestMeterUnplug : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unplugWhileStreaming();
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

    double before = 0.0;
    run.onWorker([&] { before = threadCpuSeconds(); });
    QTest::qWait(3000);
    double after = 0.0;
    run.onWorker([&] { after = threadCpuSeconds(); });
    QVERIFY2(after - before < 0.3, qPrintable(QString::number(after - before) + " s of the worker's CPU in 3 s"));

    // Every retry's open fails while the device is gone; the last gives up.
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

    // Plugged back in at the same path: play opens the port again.
    QVERIFY(run.emulator->replug(true));
    QCOMPARE(run.emulator->portPath(), config.linkPath);
    QVERIFY(rec.play(3));
    QCOMPARE(run.state().operation, MeterOperation::STREAMING);
    QCOMPARE(run.lastStatus(), QStringLiteral("Streaming Data"));
    QVERIFY(rec.totalRecords() > 0);
    QCOMPARE(run.lost.size(), 1);
}

QTEST_MAIN(TestMeterUnplug)
#include "tst_meter_unplug.moc"
