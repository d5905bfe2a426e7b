// Time-outs, retries and connection loss of a controller against emulated
// meters that stay silent, answer late or answer nonsense.

#include "control/metertestkit.h"
#include "control/requesttimeouts.h"
#include "control/streamcontrol.h"
#include "control/streamtestkit.h"

using namespace MeterTestKit;

// Runs a controller against emulated meters that stay silent, send malformed properties, send
// bytes nobody asked for or never confirm a start, and checks when it retries, when it gives up
// and what it reports. Each test builds a MeterRunner from an emulator profile, adds a fault for
// one command, connects, then reads the statuses, the ready and lost signals, the frames the
// emulator counted and the controller's state: timer, operation and retries left. Where waiting
// for the retry timer proves nothing more, the timeouts' onTimeout is called at once on the worker
// thread. A TimeScale scales the program's waits while it lives.
class TestMeterTimeout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void silentMeterIsGivenUp();
    void malformedPropertiesAreGivenUp_data();
    void malformedPropertiesAreGivenUp();
    void unansweredRequestFallsBackToProperties_data();
    void unansweredRequestFallsBackToProperties();
    void strayBytesWhileIdleArmNothing();
    void timeOutWithNothingPendingLeavesTheTimerStopped();
    void replyHandledInsideItsRequestIsNotOverwritten();
    void singleShotSampleEndsTheTimeOutQuietly_data();
    void singleShotSampleEndsTheTimeOutQuietly();
    void unconfirmedStartLeavesThePanelStopped_data();
    void unconfirmedStartLeavesThePanelStopped();
};

void TestMeterTimeout::initTestCase()
{
    registerMetaTypes();
}

void TestMeterTimeout::silentMeterIsGivenUp()
{
    // Real time: the first request of a controller has one retry, 3 s each.
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    // Every test checks ok() before using the emulator, since the faults and counts below need a
    // running one.
    QVERIFY(run.ok());
    run.emulator->addFault(fault(FaultKind::Silence, MeterCommand::GetProp));
    run.connectMeter();

    // With one retry of 3 s each, giving up takes about 6 s, so 10 s leaves room; the loss must be
    // reported exactly once.
    QVERIFY(run.waitFor([&run] { return !run.lost.isEmpty(); }, 10000));
    QCOMPARE(run.lost.size(), 1);
    QCOMPARE(run.lost.first().first, QStringLiteral("USB Connection Lost"));
    QCOMPARE(run.lost.first().second, QStringLiteral("USB connection lost to Corvane Meter"));

    const QList<qint64> sent = run.frameTimesMs(MeterCommand::GetProp);
    // Two properties frames: the first request and its single retry.
    QCOMPARE(sent.size(), 2);
    const qint64 gap = sent.at(1) - sent.at(0);
    // Around 3 s apart: the 300 ms below and 800 ms above allow for timer and scheduling jitter.
    QVERIFY2(gap > 2700 && gap < 3800, qPrintable(QString::number(gap)));

    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Connection Lost"));
    QTRY_COMPARE(run.ready.last(), qMakePair(false, QStringLiteral("Reconnect meter USB connection")));
    const MeterRunner::State s = run.state();
    QVERIFY(!s.timerActive);
    QCOMPARE(s.operation, MeterOperation::NONE);

    // Five more seconds with no new frame and no second loss show the controller neither retries
    // nor reconnects on its own after giving up.
    const int frames = run.emulator->frameCount();
    QTest::qWait(5000);
    QCOMPARE(run.emulator->frameCount(), frames);
    QCOMPARE(run.lost.size(), 1);
}

void TestMeterTimeout::malformedPropertiesAreGivenUp_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("first packet begins FF FF") << int(FaultKind::PropFFFF);
    QTest::newRow("first packet cut short") << int(FaultKind::ShortPacket);
}

void TestMeterTimeout::malformedPropertiesAreGivenUp()
{
    QFETCH(int, kind);

    TimeScale fast(0.1);
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(run.ok());
    // Every properties reply is malformed the same way.
    run.emulator->addFault(fault(FaultKind(kind), MeterCommand::GetProp));
    run.connectMeter();

    QVERIFY(run.waitFor([&run] { return !run.lost.isEmpty(); }, 10000));
    // A short wait after the loss gives a late third properties frame time to show up before the
    // count is checked.
    QTest::qWait(300);
    // A malformed reply is retried once and then given up, the same two frames as silence.
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetProp), 2);
    QCOMPARE(run.lastStatus(), QStringLiteral("Connection Lost"));
    QCOMPARE(run.lost.size(), 1);
    QCOMPARE(run.created, 0);
    QVERIFY(!run.state().timerActive);
}

void TestMeterTimeout::unansweredRequestFallsBackToProperties_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<quint8>("silent");
    QTest::addColumn<QList<quint8>>("expected");

    using namespace MeterCommand;
    // The budget is five after the properties: the request goes out six
    // times, then the properties are asked for again.
    const QList<quint8> six = {GetSett, GetSett, GetSett, GetSett, GetSett, GetSett};
    // Settings row: one answered properties request, six settings requests (the first plus a
    // budget of five), then properties again.
    QTest::newRow("settings") << "sd-card" << quint8(GetSett) << (QList<quint8>{GetProp} + six + QList<quint8>{GetProp});
    const QList<quint8> sixAdc = {GetAdcSett, GetAdcSett, GetAdcSett, GetAdcSett, GetAdcSett, GetAdcSett};
    // The flash profile asks for settings before the ADC settings, so GetSett appears once ahead
    // of the six silent requests.
    QTest::newRow("ADC settings") << "flash-gauss" << quint8(GetAdcSett)
                                  << (QList<quint8>{GetProp, GetSett} + sixAdc + QList<quint8>{GetProp});
}

void TestMeterTimeout::unansweredRequestFallsBackToProperties()
{
    QFETCH(QString, profile);
    QFETCH(quint8, silent);
    QFETCH(QList<quint8>, expected);

    MeterRunner run(emulatorConfig(profile));
    QVERIFY(run.ok());
    run.emulator->addFault(fault(FaultKind::Silence, silent));
    run.connectMeter();
    // The first send of the silent request starts the count that the loop below raises one frame
    // at a time.
    QVERIFY(run.waitFor([&run, silent] { return run.emulator->frameCount(silent) == 1; }, 10000));

    // The time-outs come from the retry timer in the program; here they are
    // called at once, which is all the waiting would prove.
    const int retries = expected.count(silent) - 1;
    for (int i = 0; i < retries; ++i) {
        QCOMPARE(run.state().retriesLeft, 5 - i);
        run.onWorker([&run] { run.meter->timeouts().onTimeout(); });
        QVERIFY(run.emulator->waitForFrames(silent, i + 2, 2000));
    }
    // Properties are not asked for again while retries remain.
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetProp), 1);
    // This time-out finds no retries left, so the controller falls back to asking for properties.
    run.onWorker([&run] { run.meter->timeouts().onTimeout(); });
    QVERIFY(run.waitFor([&run] { return run.emulator->frameCount(MeterCommand::GetProp) == 2; }, 3000));
    // Only the first requests are compared, since more may follow the second properties request.
    QCOMPARE(run.requests().mid(0, expected.size()), expected);
    QVERIFY(run.waitFor([&run] { return run.statuses.contains(QStringLiteral("Time Out")); }, 1000));
    QVERIFY(run.lost.isEmpty());
    QCOMPARE(run.created, 0);
}

void TestMeterTimeout::strayBytesWhileIdleArmNothing()
{
    TimeScale fast(0.1);
    MeterRunner run(emulatorConfig(QStringLiteral("kelda2")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());
    const int statusesBefore = run.statuses.size();

    int reads = 0;
    // restartTimeout is counted through a queued connection, so a count above zero shows the link
    // read the stray bytes.
    QObject::connect(run.meter->link(), &SerialInterface::restartTimeout, &run.receiver,
                     [&reads] { ++reads; }, Qt::QueuedConnection);
    LogCapture log;
    // A directory nobody asked for: its bytes reach an idle link.
    run.onWorker([&run] { run.meter->link()->sendData(QByteArray(6, char(MeterCommand::GetDir)), 6); });
    QVERIFY(run.waitFor([&reads] { return reads > 0; }, 3000));
    // Longer than the scaled settings time-out a stray restart would arm.
    QTest::qWait(1000);

    const MeterRunner::State s = run.state();
    QVERIFY(!s.timerActive);
    // The retry budget is untouched: nothing was counted as a failed request.
    QCOMPARE(s.retriesLeft, 5);
    QVERIFY(!log.contains(QStringLiteral("TIMEOUT")));
    QCOMPARE(run.statuses.mid(statusesBefore), QStringList());
}

void TestMeterTimeout::timeOutWithNothingPendingLeavesTheTimerStopped()
{
    MeterRunner run(emulatorConfig(QStringLiteral("kelda2")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());

    // More time-outs than the budget: each is reported and none leaves a
    // timer running, also the one that finds the retries used up.
    for (int i = 0; i < 7; ++i) {
        // A fresh capture each pass, so each check sees only that pass's log.
        LogCapture log;
        const int stops = run.emulator->frameCount(MeterCommand::Stop);
        const int statuses = run.statuses.size();
        run.onWorker([&run] { run.meter->timeouts().onTimeout(); });
        // With no request pending the time-out is logged as untracked, and the meter is still sent
        // a stop.
        QVERIFY(log.contains(QStringLiteral("TIMEOUT: Untracked:0")));
        QVERIFY(run.emulator->waitForFrames(MeterCommand::Stop, stops + 1, 2000));
        QTRY_COMPARE(run.statuses.mid(statuses), QStringList{QStringLiteral("Time Out")});
        QCOMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
        const MeterRunner::State s = run.state();
        QVERIFY2(!s.timerActive, qPrintable(QString::number(i)));
        QCOMPARE(s.operation, MeterOperation::NONE);
    }
}

void TestMeterTimeout::replyHandledInsideItsRequestIsNotOverwritten()
{
    TimeScale fast(0.1);
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());
    const Settings reply = run.state().settings;
    run.emulator->addFault(fault(FaultKind::Silence, MeterCommand::GetSett));

    // The settings reply is handled while the settings request is still
    // being sent, as bytes read inside its write waits are.
    bool injected = false;
    // A direct connection runs this inside the setStatus emission, on the worker thread during
    // setOperation, so the reply is handled before setOperation returns; the flag lets it fire
    // only once.
    QObject::connect(run.meter, &Meter::setStatus, run.meter, [&run, &injected, reply](const QString &status) {
        if (injected || status != QLatin1String("Requesting Settings"))
            return;
        injected = true;
        emit run.meter->link()->settingsReceived(reply);
    }, Qt::DirectConnection);

    LogCapture log;
    const int sent = run.emulator->frameCount(MeterCommand::GetSett);
    MeterOperation after = MeterOperation::GET_SETT;
    run.onWorker([&run, &after] {
        run.meter->setOperation(MeterOperation::GET_SETT);
        // Read right after setOperation returns: NONE shows the injected reply's handling was not
        // replaced by the operation being set.
        after = run.meter->currentOperation();
    });
    QVERIFY(injected);
    QCOMPARE(after, MeterOperation::NONE);

    // Nothing is retried for a request whose answer is in.
    QTest::qWait(1500);
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetSett), sent + 1);
    QVERIFY(!log.contains(QStringLiteral("Retry Get Settings")));
    QCOMPARE(run.state().operation, MeterOperation::NONE);
    QVERIFY(!run.state().timerActive);
}

void TestMeterTimeout::singleShotSampleEndsTheTimeOutQuietly_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("the one sample has come") << 1 << true;
    QTest::newRow("no sample") << 0 << false;
    QTest::newRow("two samples") << 2 << false;
}

void TestMeterTimeout::singleShotSampleEndsTheTimeOutQuietly()
{
    QFETCH(int, samples);
    QFETCH(bool, quiet);

    // This meter's interval is 0: one sample per start.
    MeterRunner run(emulatorConfig(QStringLiteral("quilma")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());
    QCOMPARE(run.state().settings.streamPeriod, 0.0f);

    // -2 differs from every value newestIndex can give here, including -1 for no samples, so the
    // check below shows the lambda ran.
    qint64 writeIndex = -2;
    run.onWorker([&run, samples, &writeIndex] {
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < samples; ++i)
            run.meter->dataBuffer()->appendDataPoints(start.addMSecs(i), {1.0, 2.0});
        writeIndex = run.meter->dataBuffer()->series().newestIndex();
        // The request timer is started so that onTimeout finds it running.
        run.meter->requestTimer()->start(2000);
    });
    // Samples are indexed from 0: one sample gives 0, none gives -1.
    QCOMPARE(writeIndex, qint64(samples - 1));

    LogCapture log;
    const int stops = run.emulator->frameCount(MeterCommand::Stop);
    const int statuses = run.statuses.size();
    run.onWorker([&run] { run.meter->timeouts().onTimeout(); });
    // With no stop expected, a short wait gives one time to arrive before the counts are checked.
    if (quiet)
        QTest::qWait(300); // no stop on its way to the meter
    else
        QTRY_VERIFY(run.emulator->frameCount(MeterCommand::Stop) > stops);

    // Only the quiet case logs the single-shot end, and only the others send a stop, report Time
    // Out and spend one retry.
    QCOMPARE(log.contains(QStringLiteral("ERROR/TIMEOUT: Stream Single")), quiet);
    QCOMPARE(run.emulator->frameCount(MeterCommand::Stop) > stops, !quiet);
    QCOMPARE(run.statuses.mid(statuses).contains(QStringLiteral("Time Out")), !quiet);
    const MeterRunner::State s = run.state();
    QVERIFY(!s.timerActive);
    // A quiet end keeps the full budget of 5; a real time-out spends one, leaving 4.
    QCOMPARE(s.retriesLeft, quiet ? 5 : 4);
}

void TestMeterTimeout::unconfirmedStartLeavesThePanelStopped_data()
{
    QTest::addColumn<bool>("recording");
    QTest::newRow("play") << false;
    QTest::newRow("record") << true;
}

// The settings read that confirms a stream or a recording is never
// answered: once its retries are given up, the panel's play and record
// buttons show nothing running, and nothing was streamed.
void TestMeterTimeout::unconfirmedStartLeavesThePanelStopped()
{
    QFETCH(bool, recording);
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(run.ok());
    StreamTestKit::StreamRecorder rec(run);
    QVERIFY(rec.connect());
    // Counted before the fault is added, so the wait below catches the settings read that confirms
    // the start.
    const int asked = run.emulator->frameCount(MeterCommand::GetSett);
    run.emulator->addFault(fault(FaultKind::Silence, MeterCommand::GetSett));
    // Button states recorded before the start are skipped when looking for the one the failure
    // produces.
    const int from = rec.buttons.size();
    rec.panel([recording](Meter *m) {
        if (recording)
            m->stream().onReadyRecord(true);
        else
            m->stream().onStreaming(true);
    });
    QVERIFY(run.emulator->waitForFrames(MeterCommand::GetSett, asked + 1, 5000));
    // The retry timer's time-outs, called at once.
    for (int i = 0; i < 12 && run.state().operation != MeterOperation::NONE; ++i)
        run.onWorker([&run] { run.meter->timeouts().onTimeout(); });
    QCOMPARE(run.state().operation, MeterOperation::NONE);
    QTRY_VERIFY(rec.buttons.size() > from);
    // Both play and record are shown as stopped.
    QCOMPARE(rec.buttons.last(), qMakePair(false, false));
    // The start was never confirmed, so no start-stream command reached the meter.
    QCOMPARE(run.emulator->frameCount(MeterCommand::StartStream), 0);
}

QTEST_GUILESS_MAIN(TestMeterTimeout)
#include "tst_meter_timeout.moc"
