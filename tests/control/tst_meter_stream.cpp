// Streaming of a controller against emulated meters, headless: play, pause,
// stop, the interval and range changes, re-zero, the newest sample's texts
// and the peaks.

#include "data/sampletext.h"
#include "data/timetext.h"
#include "control/requesttimeouts.h"
#include "control/streamcontrol.h"
#include "control/streamtestkit.h"

#include <QLocale>
#include <QRegularExpression>

using namespace MeterTestKit;
using namespace StreamTestKit;

// Each slot is one QtTest case, run in order by QTEST_MAIN, and each builds its own MeterRunner
// from an emulator profile, so no case leans on state left by another; a slot ending in _data
// supplies the rows for the slot of the same name without the suffix.
class TestMeterStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshStartsClearThePausedOnesContinue_data();
    void freshStartsClearThePausedOnesContinue();
    void intervalThatChangesNothingSendsNothing_data();
    void intervalThatChangesNothingSendsNothing();
    void intervalChangeIsTaken();
    void intervalTheMeterNeverTakesIsGivenUp();
    void intervalGivenUpByTheTimeOutsIsNotSentAgain();
    void rangeIndexIsChecked_data();
    void rangeIndexIsChecked();
    void unansweredRangeChangeEndsInConnectionLost();
    void reZeroSendsNothingAndZeroesTheNextSamples();
    void elapsedTimeText_data();
    void elapsedTimeText();
    void absoluteTimeText();
    void sampleTimeTextsFollowTheOrigin_data();
    void sampleTimeTextsFollowTheOrigin();
    void magnitudeOverRange_data();
    void magnitudeOverRange();
    void overRangeStreamShowsTheMagnitudeOverRange();
    void rangeSwitchedAtTheMeterStopsTheStream();
    void zeroPeriodGivesOneSampleAndNoTimeOut_data();
    void zeroPeriodGivesOneSampleAndNoTimeOut();
    void peakLinesStayUntilTakenAndAResetZeroesThem();
    void heldMagnitudeIsTheRootOfTheOtherChannels();
    void streamTimerRunsThroughPeaksAndSilenceIsRetried();
    void heldPeaksKeepTheDecimalsTheyWereMeasuredWith();
    void settingsReReadKeepsThePositionsWithoutAnError_data();
    void settingsReReadKeepsThePositionsWithoutAnError();
};

void TestMeterStream::initTestCase()
{
    // Done once before any case, so the types carried by queued signals between the worker and the
    // recorder can be queued.
    registerMetaTypes();
}

// ---------------------------------------------------------------------------
// Play, pause, stop

void TestMeterStream::freshStartsClearThePausedOnesContinue_data()
{
    QTest::addColumn<bool>("stopInBetween");
    QTest::newRow("pause, play") << false;
    QTest::newRow("stop, play") << true;
}

// Pause and stop differ only in what the next play does: after a stop it clears the store and sets
// a new time origin, after a pause it keeps both and appends.
void TestMeterStream::freshStartsClearThePausedOnesContinue()
{
    QFETCH(bool, stopInBetween);
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());

    // The first play after connecting starts afresh.
    QVERIFY(rec.play(3));
    QVERIFY(rec.waitForRecords(12));
    // The clear and the origin are signals that may land after the records, so they are waited for
    // rather than compared at once.
    QVERIFY(run.waitFor([&] { return rec.clears == 1 && rec.origins.size() == 1; }, 2000));
    MeterRunner::State s = run.state();
    QCOMPARE(s.operation, MeterOperation::STREAMING);
    QVERIFY(s.timerActive);
    QCOMPARE(s.retriesLeft, 2);
    QCOMPARE(s.interval, 2100);
    // The pair is the button state the controller reports; (true, false) while streaming, and
    // (false, false) once stopped at the end of the case.
    QCOMPARE(rec.buttons.last(), qMakePair(true, false));
    QCOMPARE(run.lastStatus(), QStringLiteral("Streaming Data"));

    // Either way the stream timer must be off afterwards, and what is held is the baseline for
    // telling a clearing play from a continuing one.
    QVERIFY(stopInBetween ? rec.stop() : rec.pause());
    QVERIFY(!run.state().timerActive);
    const qint64 held = rec.totalRecords();
    QVERIFY(held >= 12);

    // What the play cleared and set was handed over before its samples.
    QVERIFY(rec.play(3));
    if (stopInBetween) {
        QCOMPARE(rec.clears, 2);
        QCOMPARE(rec.origins.size(), 2);
        // After a stop the store was cleared, so the second play's records alone stay under the
        // twelve or more held before; the count goes into the failure message.
        QVERIFY2(rec.totalRecords() < held, qPrintable(QString::number(rec.totalRecords())));
    } else {
        QCOMPARE(rec.clears, 1);
        QCOMPARE(rec.origins.size(), 1);
        QVERIFY(rec.totalRecords() > held);
    }
    QVERIFY(rec.stop());
    QVERIFY(run.waitFor([&] { return run.lastStatus() == QLatin1String("Ready"); }, 2000));
    QCOMPARE(rec.buttons.last(), qMakePair(false, false));
}

// ---------------------------------------------------------------------------
// Interval and range

void TestMeterStream::intervalThatChangesNothingSendsNothing_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("the interval set") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("beyond the list") << 6;
}

// Each row is an index that leaves the interval as it is: 0 is the one already set, -1 and 6 fall
// outside the list, and none may reach the meter.
void TestMeterStream::intervalThatChangesNothingSendsNothing()
{
    QFETCH(int, index);
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(2));
    const QDateTime origin = rec.origins.last();

    // The panel is released by a new entry in run.ready, so its size before the call marks which
    // release belongs to this request.
    const int released = run.ready.size();
    // Cleared here so the frame counts below cover only what the interval change sent.
    run.emulator->clearFrameLog();
    rec.panel([index](Meter *m) { m->stream().onSetStreamPeriod(index); });
    QVERIFY(run.waitFor([&] { return run.ready.size() > released; }, 3000));
    QCOMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
    // The stream goes on as it was: nothing sent, no new time origin.
    QTest::qWait(300);
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetSettings), 0);
    QCOMPARE(run.emulator->frameCount(MeterCommand::Stop), 0);
    QCOMPARE(run.state().operation, MeterOperation::STREAMING);
    QCOMPARE(rec.origins.size(), 1);
    // Same origin object as before the request: the stream was not restarted.
    QCOMPARE(rec.origins.last(), origin);
    QCOMPARE(run.emulator->currentInterval(), 1);
}

// Index 2 is accepted: one settings frame goes out, and the meter and the controller both end at a
// frequency value of 5 and a period of 0.5, with no change left pending.
void TestMeterStream::intervalChangeIsTaken()
{
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    const int released = run.ready.size();
    rec.panel([](Meter *m) { m->stream().onSetStreamPeriod(2); });
    QVERIFY(run.waitFor([&] { return run.ready.size() > released; }, 5000));
    QCOMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetSettings), 1);
    QCOMPARE(run.emulator->currentInterval(), 5);
    const MeterRunner::State s = run.state();
    QCOMPARE(s.operation, MeterOperation::NONE);
    QCOMPARE(s.settings.currFreq, quint16(5));
    QCOMPARE(s.settings.streamPeriod, 0.5f);
    // -1 means no interval change is waiting for confirmation.
    QCOMPARE(s.pendingInterval, -1);
}

void TestMeterStream::intervalTheMeterNeverTakesIsGivenUp()
{
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    // The fault is in place before connecting, so every settings frame of the change meets a
    // refusal.
    run.emulator->addFault(fault(FaultKind::RefuseSettings, MeterCommand::SetSettings));
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    const int released = run.ready.size();
    rec.panel([](Meter *m) { m->stream().onSetStreamPeriod(3); });
    // Each refusal is followed by the settings, which still show the old
    // interval: asked again within the budget of 5 retries, then given up.
    // The status and the panel's release are two signals: both are waited
    // for, since the release may come a moment after the status.
    QVERIFY(run.waitFor([&] { return run.lastStatus() == QLatin1String("Recording interval not changed"); }, 15000));
    QVERIFY(run.waitFor([&] { return run.ready.size() > released; }, 5000));
    QCOMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
    // Waits past where a seventh attempt would come, so the count of six (the first request and
    // five retries) is final.
    QTest::qWait(1000);
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetSettings), 6);
    const MeterRunner::State s = run.state();
    QVERIFY(!s.timerActive);
    // The meter kept frequency 1 and period 0.1, and the GUI was handed those same settings, not
    // the refused ones.
    QCOMPARE(s.settings.currFreq, quint16(1));
    QCOMPARE(s.settings.streamPeriod, 0.1f);
    QCOMPARE(s.pendingInterval, -1);
    QCOMPARE(run.guiSettings.last().currFreq, quint16(1));
}

void TestMeterStream::intervalGivenUpByTheTimeOutsIsNotSentAgain()
{
    // Scales the time-outs, as in the single-reading case, so six unanswered requests fit inside
    // the ten-second wait.
    TimeScale scale(0.1);
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    // Added after connecting, so only the interval change meets the silence.
    run.emulator->addFault(fault(FaultKind::Silence, MeterCommand::SetSettings));
    rec.panel([](Meter *m) { m->stream().onSetStreamPeriod(3); });
    // The first request and its five retries, then the time-outs give up.
    QVERIFY(run.waitFor([&] { return run.emulator->frameCount(MeterCommand::SetSettings) == 6; }, 10000));
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    QTest::qWait(200);

    // The next play streams at the interval the meter kept.
    QVERIFY(rec.play(3));
    // Still six: the play started the stream without sending the given-up interval again.
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetSettings), 6);
    const MeterRunner::State s = run.state();
    QCOMPARE(s.operation, MeterOperation::STREAMING);
    QCOMPARE(s.settings.currFreq, quint16(1));
    QCOMPARE(s.pendingInterval, -1);
}

// The row names give three ranges, so 3 is the first index past the end and 2 the last valid one.
void TestMeterStream::rangeIndexIsChecked_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("taken");
    QTest::newRow("the number of ranges") << 3 << false;
    QTest::newRow("far beyond") << 200 << false;
    QTest::newRow("the last range") << 2 << true;
}

// Unlike an unanswered interval, the lost range change is fatal: one lost signal, the panel left
// disabled with the reconnect text, and no operation running.
void TestMeterStream::unansweredRangeChangeEndsInConnectionLost()
{
    // A range change the meter never answers is given up as a lost
    // connection, and nothing afterwards calls the panel ready again.
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    // Silence on settings frames is added after connecting, so the connect itself is answered and
    // only the range change goes unanswered.
    run.emulator->addFault(fault(FaultKind::Silence, MeterCommand::SetSettings));
    rec.panel([](Meter *m) { m->stream().onSetADC(ushort(0)); });
    QVERIFY(run.emulator->waitForFrames(MeterCommand::SetSettings, 1, 5000));
    // The request must be in flight, as SET_ADC, before time-outs are driven, or they would have
    // nothing to give up.
    QVERIFY(rec.waitForOperation(MeterOperation::SET_ADC));

    // The time-outs come from the retry timer in the program; here they are
    // called at once, which is all the waiting would prove.
    for (int i = 0; i < 10 && run.lost.isEmpty(); ++i) {
        run.onWorker([&run] { run.meter->timeouts().onTimeout(); });
        QTest::qWait(50);
    }
    QVERIFY(run.waitFor([&run] { return !run.lost.isEmpty(); }, 3000));
    // Waits so a second lost signal, if one were emitted, would be counted.
    QTest::qWait(200);
    QCOMPARE(run.lost.size(), 1);
    QCOMPARE(run.ready.last(), qMakePair(false, QStringLiteral("Reconnect meter USB connection")));
    QCOMPARE(run.lastStatus(), QStringLiteral("Connection Lost"));
    QCOMPARE(run.state().operation, MeterOperation::NONE);
}

// A rejected index logs the invalid-setting error and sends nothing, leaving meter and controller
// at range 1; the valid index is sent once and taken by both.
void TestMeterStream::rangeIndexIsChecked()
{
    QFETCH(int, index);
    QFETCH(bool, taken);
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    // Created before the request, so the error line of a rejected index is captured.
    LogCapture log;
    const int released = run.ready.size();
    run.emulator->clearFrameLog();
    rec.panel([index](Meter *m) { m->stream().onSetADC(ushort(index)); });
    QVERIFY(run.waitFor([&] { return run.ready.size() > released; }, 5000));
    QCOMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
    QTest::qWait(200);
    QCOMPARE(log.contains(QStringLiteral("ERROR/SETADC: Trying to set an invalid ADC setting =")), !taken);
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetSettings), taken ? 1 : 0);
    QCOMPARE(run.emulator->currentRange(), taken ? index : 1);
    QCOMPARE(int(run.state().settings.varAdc), taken ? index : 1);
    QCOMPARE(run.state().operation, MeterOperation::NONE);
}

// ---------------------------------------------------------------------------
// Re-zero

void TestMeterStream::reZeroSendsNothingAndZeroesTheNextSamples()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    // A constant pattern gives the same reading every time, so after re-zero every channel should
    // sit near zero.
    config.pattern = SampleGenerator::Pattern::Constant;
    MeterRunner run(config);
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(3));
    const QList<QString> before = rec.newData();
    // Five texts: the time column and four channels, the first of which must be well away from
    // zero for the zeroing to be seen.
    QCOMPARE(before.size(), 5);
    QVERIFY2(qAbs(before.at(1).toDouble()) > 0.1, qPrintable(before.join(QLatin1Char('|'))));

    run.emulator->clearFrameLog();
    rec.panel([](Meter *m) { m->stream().onReZero(); });
    // The offsets come from the first record after the request; from the
    // next one on the readings sit at zero.
    const int seen = rec.dataReady;
    // Four records after the request: one to take the offsets from and more that must show the
    // zeroed readings.
    QVERIFY(run.waitFor([&] { return rec.dataReady >= seen + 4; }, 10000));
    // Only sample, start, stop and terminate frames are allowed, proving re-zero is done in the
    // program and not sent to the meter.
    for (const FrameLogEntry &entry : run.emulator->frameLog())
        QVERIFY2(entry.command == MeterCommand::GetSample || entry.command == MeterCommand::Stop
                     || entry.command == MeterCommand::Terminate || entry.command == MeterCommand::StartStream,
                 qPrintable(QString::number(entry.command)));
    const QList<QString> after = rec.newData();
    QCOMPARE(after.size(), 5);
    // Column 0 is the time text and is skipped; the readings must be within 0.01 of zero.
    for (int c = 1; c < after.size(); ++c)
        QVERIFY2(qAbs(after.at(c).toDouble()) < 0.01, qPrintable(after.join(QLatin1Char('|'))));
}

// ---------------------------------------------------------------------------
// Time texts

void TestMeterStream::elapsedTimeText_data()
{
    // The rows show the text wraps at one day and is taken modulo a day: 86400000 ms gives
    // 0:00:00.000, 90061001 ms gives 1:01:01.001, and -1 ms gives 23:59:59.999; hours take one
    // digit below ten and two from ten.
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("origin") << qint64(0) << "0:00:00.000";
    QTest::newRow("1 h 2 min 3.004 s") << qint64(3723004) << "1:02:03.004";
    QTest::newRow("two-digit hours") << qint64(45296789) << "12:34:56.789";
    QTest::newRow("ten hours") << qint64(36000000) << "10:00:00.000";
    QTest::newRow("last of the day") << qint64(86399999) << "23:59:59.999";
    QTest::newRow("24 h wrap to 0") << qint64(86400000) << "0:00:00.000";
    QTest::newRow("a day and 1:01:01.001") << qint64(90061001) << "1:01:01.001";
    QTest::newRow("before the origin") << qint64(-1) << "23:59:59.999";
}

void TestMeterStream::elapsedTimeText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(TimeText::elapsed(ms), text);
}

void TestMeterStream::absoluteTimeText()
{
    // The cached date and minute must give what the formatter gives, across
    // minutes, days and years.
    TimeText::LocalMinuteText text;
    // The base sits a minute before a year ends in UTC, 5 ms past a second; step 994 reaches .999
    // of that second and 995 the next minute's start, and 61001 crosses into the next day and
    // year, so every cached field must roll over.
    const QDateTime base = QDateTime(QDate(2026, 12, 31), QTime(23, 58, 59, 5), Qt::UTC);
    for (qint64 step : {0LL, 1LL, 994LL, 995LL, 60000LL, 61001LL, 3600000LL, 86400000LL, 200000000LL}) {
        const QDateTime t = base.addMSecs(step);
        // Compared with a fresh QLocale::c() format of the same local time, which is what the
        // cache must reproduce.
        QCOMPARE(text.text(t), QLocale::c().toString(t.toLocalTime(), QStringLiteral("d MMM yyyy h:mm:ss.zzz")));
    }
}

void TestMeterStream::sampleTimeTextsFollowTheOrigin_data()
{
    QTest::addColumn<bool>("absolute");
    QTest::newRow("relative") << false;
    QTest::newRow("absolute") << true;
}

void TestMeterStream::sampleTimeTextsFollowTheOrigin()
{
    QFETCH(bool, absolute);
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    // Set in the worker, where the meter lives, before any sample is made, so every text in the
    // case is in one mode.
    run.onWorker([&] { run.meter->setAbsoluteTimePreference(absolute); });

    // The newest sample's time text, with the sample's own time and the
    // origin, read at one moment in the worker.
    auto check = [&](QDateTime *originOut) {
        QString text, expected;
        run.onWorker([&] {
            MeterDataBuffer *b = run.meter->dataBuffer();
            QMutexLocker lock(b->sampleStore()->mutex());
            const QDateTime t = b->series().blockTimes().at(int(b->series().newestIndex()));
            const QDateTime origin = run.meter->timeOrigin();
            *originOut = origin;
            text = b->sharedStore()->newestTexts().value(0);
            // Absolute mode formats the sample's local time; relative mode formats the
            // milliseconds from the origin to the sample.
            expected = absolute ? QLocale::c().toString(t.toLocalTime(), QStringLiteral("d MMM yyyy h:mm:ss.zzz"))
                                : TimeText::elapsed(origin.msecsTo(t));
        });
        return text == expected ? QString() : text + QStringLiteral(" != ") + expected;
    };

    QVERIFY(rec.play(5));
    QDateTime first, second;
    QString mismatch = check(&first);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The origin signal may arrive after the first samples, so it is waited for if not there yet.
    QVERIFY(rec.origins.size() == 1 || run.waitFor([&] { return rec.origins.size() == 1; }, 1000));
    QCOMPARE(first, rec.origins.first());

    QVERIFY(rec.pause());
    QTest::qWait(300);
    QVERIFY(rec.play(3));
    mismatch = check(&second);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // A resumed stream keeps its origin: the relative times run on.
    QCOMPARE(second, first);
    QCOMPARE(rec.origins.size(), 1);
    if (!absolute)
        QVERIFY(rec.newData().value(0) > QStringLiteral("0:00:00.400"));
}

// ---------------------------------------------------------------------------
// Reading texts

void TestMeterStream::magnitudeOverRange_data()
{
    QTest::addColumn<QString>("lastColumn");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QStringList>("texts");
    const QString mag = QStringLiteral("Magnitude (gauss)");
    QTest::newRow("all in range") << mag << QList<double>{10.5, -20.25, 22.76}
                                  << QStringList{"  10.50", " -20.25", "  22.76"};
    // The magnitude column is allowed up to twice the channel maximum, 399.98: 212.13 is shown,
    // 400.5 in the next row is not.
    QTest::newRow("magnitude up to twice the maximum") << mag << QList<double>{150.0, 150.0, 212.13}
                                                       << QStringList{" 150.00", " 150.00", " 212.13"};
    QTest::newRow("magnitude beyond twice the maximum") << mag << QList<double>{150.0, 150.0, 400.5}
                                                        << QStringList{" 150.00", " 150.00", "1---.--"};
    // Once an earlier channel is over range, the magnitude is shown over range too, although 5.0
    // is far below its limit.
    QTest::newRow("an earlier channel over range") << mag << QList<double>{200.99, 1.0, 5.0}
                                                   << QStringList{"1---.--", "   1.00", "1---.--"};
    QTest::newRow("a sum column likewise") << QStringLiteral("Sum (gauss)") << QList<double>{1.0, -200.99, 5.0}
                                           << QStringList{"   1.00", "-1---.--", "1---.--"};
    // A last column that is neither magnitude nor sum is held to its own maximum of 199.99, so
    // 212.13 is over range.
    QTest::newRow("any other column by its own maximum") << QStringLiteral("Bz (gauss)")
                                                         << QList<double>{1.0, 1.0, 212.13}
                                                         << QStringList{"   1.00", "   1.00", "1---.--"};
}

// The settings give the time column and three channels of width three and two decimals, limited to
// ±199.99; each expected text is seven characters, and an over-range value shows as 1---.--, with
// a minus in front when below the minimum.
void TestMeterStream::magnitudeOverRange()
{
    QFETCH(QString, lastColumn);
    QFETCH(QList<double>, values);
    QFETCH(QStringList, texts);
    AdcSettingRecord setting;
    setting.numChan = 3;
    setting.channelNames = QStringList{"Time", "Bx (gauss)", "By (gauss)", lastColumn};
    setting.overRange.decPos = {3, 2, 2, 2};
    setting.overRange.intPos = {8, 3, 3, 3};
    setting.overRange.maxRanges = {199.99f, 199.99f, 199.99f};
    setting.overRange.minRanges = {-199.99f, -199.99f, -199.99f};
    QList<QString> out;
    // Passes a pointer to the first of the three values; the count 3 matches numChan and the three
    // range limits.
    SampleText().appendSampleTexts(&out, values.constBegin().operator->(), 3, setting);
    QCOMPARE(QStringList(out), texts);
}

void TestMeterStream::overRangeStreamShowsTheMagnitudeOverRange()
{
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    // With the fault on the stream start, every record reads over range, so each channel text
    // carries the dashes.
    run.emulator->addFault(fault(FaultKind::OverRange, MeterCommand::StartStream));
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(3));
    const QList<QString> line = rec.newData();
    QCOMPARE(line.size(), 5);
    for (int c = 1; c < line.size(); ++c)
        QVERIFY2(line.at(c).contains(QLatin1String("--")), qPrintable(QStringList(line).join(QLatin1Char('|'))));
}

void TestMeterStream::rangeSwitchedAtTheMeterStopsTheStream()
{
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    // The fault is held back by skip, so records arrive before the range change reaches the
    // controller.
    InjectedFault knob = fault(FaultKind::RangeChanged, MeterCommand::StartStream, -1, 1);
    knob.skip = 5;
    run.emulator->addFault(knob);
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    rec.panel([](Meter *m) { m->stream().onStreaming(true); });
    QVERIFY(run.waitFor([&] { return rec.dataReady >= 3; }, 10000));
    // The record that says so ends the stream as a stop does.
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    QVERIFY(run.waitFor([&] { return rec.buttons.last() == qMakePair(false, false); }, 2000));
    // The emulator switched itself from range 1 to range 2 without a settings frame from the
    // controller.
    QCOMPARE(run.emulator->currentRange(), 2);
    // The next play reads the new range and begins a new series.
    QVERIFY(rec.play(3));
    QCOMPARE(int(run.state().settings.varAdc), 2);
    // A second clear and a second origin: the play after the range change started a new series
    // instead of continuing.
    QCOMPARE(rec.clears, 2);
    QCOMPARE(rec.origins.size(), 2);
}

// ---------------------------------------------------------------------------
// A single reading

void TestMeterStream::zeroPeriodGivesOneSampleAndNoTimeOut_data()
{
    QTest::addColumn<QString>("profile");
    // quilma reports a stream period of 0 and no-settings reports no settings at all; both must
    // end in the same single reading.
    QTest::newRow("an interval of 0") << "quilma";
    // No settings, so no interval: one reading per play, unconfirmed.
    QTest::newRow("a meter without settings") << "no-settings";
}

void TestMeterStream::zeroPeriodGivesOneSampleAndNoTimeOut()
{
    QFETCH(QString, profile);
    // Speeds the time-outs by four, so the 1.5 s wait below covers several of them.
    TimeScale scale(0.25);
    MeterRunner run(emulatorConfig(profile));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QCOMPARE(run.state().settings.streamPeriod, 0.0f);

    QVERIFY(rec.play(1));
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    const int shown = rec.dataReady;
    // Past several stream time-outs (2 s each, scaled): nothing more.
    QTest::qWait(1500);
    QCOMPARE(rec.dataReady, shown);
    QCOMPARE(run.emulator->frameCount(MeterCommand::StartStream), 1);
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetSample), 0);
    // quilma answers the settings requests, no-settings is never asked for them.
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetSett), profile == QLatin1String("quilma") ? 2 : 0);
    QVERIFY(!run.statuses.contains(QStringLiteral("Time Out")));
    // The status stays on Streaming Data although the operation has already returned to NONE.
    QCOMPARE(run.lastStatus(), QStringLiteral("Streaming Data"));
    QVERIFY(!run.state().timerActive);
    QCOMPARE(rec.totalRecords(), qint64(1));

    // The next play continues: no clearing, the store holds both readings.
    QVERIFY(rec.play(1));
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    // A single-reading play is a continuation too: the clear count from the first play is
    // unchanged.
    QCOMPARE(rec.clears, 1);
    QCOMPARE(rec.totalRecords(), qint64(2));
}

// ---------------------------------------------------------------------------
// Peaks

void TestMeterStream::peakLinesStayUntilTakenAndAResetZeroesThem()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    // A peak record comes every fourth record; the ZeroPeaks fault skips the first two so the
    // third peak record is the zeroed one.
    config.peakEvery = 4;
    MeterRunner run(config);
    QVERIFY(run.ok());
    // The third peak record is all zeros: the peak was reset at the meter.
    InjectedFault zeros = fault(FaultKind::ZeroPeaks, MeterCommand::StartStream, -1, 1);
    zeros.skip = 2;
    run.emulator->addFault(zeros);
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(20));

    // Every peak line reached the panels by value, and the last one is
    // still in the store although samples came after it.
    QVERIFY(!rec.peakLines.isEmpty());
    {
        // Locked only in this block, so the worker is not kept from the store during the scan
        // below.
        SampleStore::Locked lock = rec.store->lock();
        QCOMPARE(lock.peaks().size(), 5);
    }
    int zeroLine = -1;
    for (int i = 1; i < rec.peakLines.size() && zeroLine < 0; ++i) {
        const QList<QString> &line = rec.peakLines.at(i);
        QCOMPARE(line.size(), 5);
        bool allZero = true;
        // Column 0 is the time text; the four reading columns must all parse to exactly zero.
        for (int c = 1; c < 5; ++c)
            allZero = allZero && line.at(c).toDouble() == 0.0;
        if (allZero)
            zeroLine = i;
    }
    QVERIFY2(zeroLine > 0, "no reset line");
    QVERIFY(rec.peakLines.at(0).at(1).toDouble() != 0.0 || rec.peakLines.at(0).at(4).toDouble() != 0.0);
}

void TestMeterStream::heldMagnitudeIsTheRootOfTheOtherChannels()
{
    // Every reading the same: each peak record holds the readings, and its
    // magnitude is the root of the sum of the squares of the others.
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.pattern = SampleGenerator::Pattern::Constant;
    config.peakEvery = 2;
    MeterRunner run(config);
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(4));
    QTRY_VERIFY(!rec.peakLines.isEmpty());

    const QList<QString> line = rec.peakLines.last();
    QCOMPARE(line.size(), 5); // the time, Bx, By, Bz, the magnitude
    // The magnitude column is compared with the root of the sum of squares of Bx, By and Bz as
    // shown, within 1% since each text is rounded to its decimals.
    double sum = 0.0;
    for (int c = 1; c < 4; ++c)
        sum += line.at(c).toDouble() * line.at(c).toDouble();
    const double expected = std::sqrt(sum);
    QVERIFY(expected > 0.0);
    const double shown = line.at(4).toDouble();
    QVERIFY2(std::fabs(shown - expected) <= 0.01 * expected,
             qPrintable(line.join(QLatin1Char(' ')) + QStringLiteral(" expects ") + QString::number(expected)));
}

void TestMeterStream::streamTimerRunsThroughPeaksAndSilenceIsRetried()
{
    TimeScale scale(0.25);
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.peakEvery = 2;
    MeterRunner run(config);
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(4));
    // Twenty checks 15 ms apart, with peak records arriving every second record, must all find the
    // stream timer running.
    for (int i = 0; i < 20; ++i) {
        QVERIFY2(run.state().timerActive, qPrintable(QString::number(i)));
        QTest::qWait(15);
    }
    // The meter stops answering right after a peak record: the stream is
    // asked again.
    InjectedFault silent = fault(FaultKind::Silence, MeterCommand::GetSample, -1, 2);
    run.emulator->addFault(silent);
    QVERIFY(run.waitFor([&] { return run.emulator->frameCount(MeterCommand::StartStream) >= 2; }, 5000));
    QTRY_VERIFY(run.statuses.contains(QStringLiteral("Time Out")));
    const int seen = rec.dataReady;
    // More than two new records after the Time Out show the stream resumed, still in STREAMING.
    QVERIFY(run.waitFor([&] { return rec.dataReady > seen + 2; }, 5000));
    QCOMPARE(run.state().operation, MeterOperation::STREAMING);
}

namespace {

// The decimals a meter that ranges by itself writes a value with: as many as
// its over-range value for that count allows (1999, 199.9, 19.99, 1.999).
int autorangedDecimals(double value)
{
    // limits[d] is the largest value written with d decimals; trying d from 3 down picks the most
    // decimals that fit, so 1.5 gives 3, 150 gives 1, and 2500 matches no limit and gets 0.
    const double limits[] = {1999, 199.9, 19.99, 1.999};
    for (int d = 3; d >= 0; --d) {
        if (std::fabs(value) <= limits[d])
            return d;
    }
    return 0;
}

// Counts the digits after the point; the caller passes trimmed text, so "19.99" has the point at 2
// and length 5, giving 2, and a text without a point gives 0.
int decimalsOf(const QString &text)
{
    const int point = text.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : text.trimmed().size() - point - 1;
}

} // namespace

void TestMeterStream::heldPeaksKeepTheDecimalsTheyWereMeasuredWith()
{
    // Each peak record holds the peaks since the one before: a held peak
    // stays while the channel's readings, and so their decimals, go down.
    EmulatorConfig config = emulatorConfig(QStringLiteral("six-channel"));
    config.peakEvery = 3;
    // With peaks since the last record, a large peak can stay held across several peak records
    // while the channel's readings shrink.
    config.peaksSinceLast = true;
    MeterRunner run(config);
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(rec.play(3));
    // Twelve peak lines give the held peaks time to outlast a drop in the readings; pausing stops
    // further lines while the scan runs.
    QVERIFY(run.waitFor([&] { return rec.peakLines.size() >= 12; }, 20000));
    QVERIFY(rec.pause());

    QStringList faults;
    int large = 0;
    for (const QList<QString> &line : qAsConst(rec.peakLines)) {
        // Seven texts: the time column and six channels.
        QCOMPARE(line.size(), 7);
        for (int c = 1; c < line.size(); ++c) {
            const QString text = line.at(c).trimmed();
            bool number = false;
            const double value = text.toDouble(&number);
            // No reading of this meter is over range.
            if (!number || text.contains(QLatin1String("--"))) {
                faults << QStringLiteral("channel %1 reads \"%2\"").arg(c).arg(text);
                continue;
            }
            // A held peak must keep the decimals its own size allows, not those of the smaller
            // readings that followed it.
            if (decimalsOf(text) != autorangedDecimals(value))
                faults << QStringLiteral("channel %1 reads \"%2\", measured with %3 decimals")
                              .arg(c).arg(text).arg(autorangedDecimals(value));
            // Above 199.9 a value is written with no decimals, so this counts whole-number peaks.
            if (std::fabs(value) > 199.9)
                ++large;
        }
    }
    // Every mismatch is printed as a warning before the failure, which names only the first.
    for (const QString &f : qAsConst(faults))
        QTest::qWarn(qPrintable(f));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.value(0)));
    // Peaks of whole numbers were held while smaller readings came.
    QVERIFY(large > 0);
}

// One profile ranges by itself over six channels, the other has two channels; both must re-read
// settings cleanly.
void TestMeterStream::settingsReReadKeepsThePositionsWithoutAnError_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("six channels, autoranging") << "six-channel";
    QTest::newRow("two channels") << "sd-card";
}

void TestMeterStream::settingsReReadKeepsThePositionsWithoutAnError()
{
    QFETCH(QString, profile);
    MeterRunner run(emulatorConfig(profile));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    // Created before connecting, so errors from the settings read at connect are captured as well.
    LogCapture log;
    QVERIFY(rec.connect());
    // Every start reads the settings again.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(rec.play(3));
        QVERIFY(rec.pause());
    }
    // At least three settings reads: one at connect and one for each of the two starts.
    QVERIFY(run.emulator->frameCount(MeterCommand::GetSett) >= 3);
    QVERIFY2(!log.contains(QStringLiteral("ERROR/SET OVERRANGE")), qPrintable(log.lines().join(QLatin1Char('\n'))));
    const Settings last = run.state().settings;
    // One column per channel plus the time column: six channels give seven decimal and integer
    // positions but six maximum ranges, since the time column has no range.
    const int columns = int(last.adcSetting.numChan) + 1;
    QCOMPARE(last.adcSetting.overRange.decPos.size(), columns);
    QCOMPARE(last.adcSetting.overRange.intPos.size(), columns);
    QCOMPARE(last.adcSetting.overRange.maxRanges.size(), columns - 1);
    // The newest sample still reads as numbers.
    const QList<QString> texts = rec.newData();
    QCOMPARE(texts.size(), columns);
    // Column 0 is the time text; the readings must still parse as numbers after the re-reads.
    for (int c = 1; c < columns; ++c)
        QVERIFY2(!texts.at(c).contains(QLatin1String("--")), qPrintable(texts.at(c)));
}

QTEST_MAIN(TestMeterStream)
#include "tst_meter_stream.moc"
