// The connect sequence of a controller against emulated meters, headless.

#include "control/connectsequence.h"
#include "control/datafilewriter.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/fileactions.h"
#include "control/meterconnection.h"
#include "control/metertestkit.h"
#include "control/plotrange.h"
#include "control/requesttimeouts.h"
#include "control/samplehandler.h"
#include "control/streamcontrol.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>

using namespace MeterTestKit;

// Runs each connect check against a meter emulator built from a named profile, and reads the
// controller's state from the test thread through MeterRunner. QTest runs initTestCase first and
// then the slots in the order declared.
class TestMeterConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectsEachKindOfMeter_data();
    void connectsEachKindOfMeter();
    void rangeLabelsCarryTheUnit_data();
    void rangeLabelsCarryTheUnit();
    void rangeTheMeterDidNotListKeepsTheFirst();
    void lateMeterStillConnects();
    void overRangeNeedsAPositionPerColumn_data();
    void overRangeNeedsAPositionPerColumn();
    void badChannelCountIsAskedAgainThenGivenUp();
    void replacedMeterLeavesNoPendingInterval();
    void confirmationTakesTheAbsoluteTimePreference_data();
    void confirmationTakesTheAbsoluteTimePreference();
    void meterWithoutSettingsStartsWithoutConfirming();
    void partsLiveAndGoWithTheController();
};

// Runs once, before any test function, so the types the tests pass between the test thread and the
// controller's thread are registered before the first connect.
void TestMeterConnect::initTestCase()
{
    registerMetaTypes();
}

// Each row gives an emulator profile, the exact order of request commands the connect should send,
// the block size the state should report, and the meter's name. For example, the "with ranges"
// profile asks for properties, then settings, then ADC settings, then settings again.
void TestMeterConnect::connectsEachKindOfMeter_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QList<quint8>>("expected");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("meterName");

    using namespace MeterCommand;
    QTest::newRow("plain, SD card") << "sd-card" << QList<quint8>{GetProp, GetSett} << 131072 << "BRONVIK II";
    QTest::newRow("six channels") << "six-channel" << QList<quint8>{GetProp, GetSett} << 4096 << "USB-FR1";
    QTest::newRow("with ranges") << "flash-gauss" << QList<quint8>{GetProp, GetSett, GetAdcSett, GetSett} << 4096
                                 << "ORVEL";
    QTest::newRow("without settings") << "no-settings" << QList<quint8>{GetProp} << 4096 << "Corvane Meter";
}

// A connect must send exactly the expected requests, create the panels once, hide the actions
// once, and end in the Ready status with no operation and no timer running.
void TestMeterConnect::connectsEachKindOfMeter()
{
    QFETCH(QString, profile);
    QFETCH(QList<quint8>, expected);
    QFETCH(int, capacity);
    QFETCH(QString, meterName);

    MeterRunner run(emulatorConfig(profile));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY2(run.waitForReady(), qPrintable(run.statuses.join(QLatin1String(" | "))));
    // Nothing else is asked for once the sequence is complete.
    QTest::qWait(300);

    QCOMPARE(run.requests(), expected);
    QCOMPARE(run.created, 1);
    QCOMPARE(run.hideActions, 1);
    QVERIFY(!run.guiProperties.isEmpty());
    // A meter that is only asked for properties hands its properties to the GUI once, since no
    // settings reply follows to send them again.
    if (expected == QList<quint8>{MeterCommand::GetProp})
        QCOMPARE(run.guiProperties.size(), 1);
    QCOMPARE(run.ready.last(), qMakePair(true, QStringLiteral("Ready")));
    QCOMPARE(run.lastStatus(), QStringLiteral("Ready"));

    // The state is read after Ready, so it shows the values the completed sequence left behind.
    const MeterRunner::State s = run.state();
    QCOMPARE(s.operation, MeterOperation::NONE);
    QVERIFY(!s.timerActive);
    // Every completed operation leaves the full budget for the next one.
    QCOMPARE(s.retriesLeft, 5);
    QVERIFY(s.panelsInitialised);
    QCOMPARE(s.blockSize, capacity);
    QCOMPARE(s.settings.meterName, meterName);
    QCOMPARE(run.guiSettings.last().meterName, meterName);
    // The settings reply must carry at least one channel, and the GUI must get the same channel
    // count as the controller keeps.
    QVERIFY(s.settings.adcSetting.numChan > 0);
    QCOMPARE(run.guiSettings.last().adcSetting.numChan, s.settings.adcSetting.numChan);

    // The first properties reply makes sure the default name's folder exists.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(QDir(documents + QStringLiteral("/Vintrel/Corvane_Meter")).exists());
}

// The expected labels are the meter's ranges, each with its unit. The force rows are built by
// putting a ± sign in front of each listed range, except for the model that is named in the last
// row.
void TestMeterConnect::rangeLabelsCarryTheUnit_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<int>("range");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("gauss meter, second range")
        << "flash-gauss" << QString() << 1
        << QStringList{QStringLiteral("\u00b120 (gauss)"), QStringLiteral("\u00b1200 (gauss)"),
                       QStringLiteral("\u00b12000 (gauss)")};
    const QStringList forceRanges = {QStringLiteral("3 V Neg (N)"), QStringLiteral("3 V Pos (N)"),
                                     QStringLiteral("6 V Neg (N)"), QStringLiteral("6 V Pos (N)"),
                                     QStringLiteral("3 (N)"), QStringLiteral("6 (N)")};
    QStringList signedForceRanges;
    for (const QString &label : forceRanges)
        signedForceRanges << QStringLiteral("\u00b1") + label;
    QTest::newRow("force meter, fifth range") << "pelvo3pro" << QString() << 4 << signedForceRanges;
    // The one model whose ranges carry their own polarity.
    QTest::newRow("PELVO3, no sign") << "pelvo3pro" << "PELVO3" << 4 << forceRanges;
}

// Connects once and checks the first range list. When a row names a model, it sends a second
// properties reply and checks the list built from that reply instead.
void TestMeterConnect::rangeLabelsCarryTheUnit()
{
    QFETCH(QString, profile);
    QFETCH(QString, identifier);
    QFETCH(int, range);
    QFETCH(QStringList, labels);

    MeterRunner run(emulatorConfig(profile));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());
    QCOMPARE(run.rangeLabels.size(), 1);

    // An empty identifier means the labels from the first connect are the ones to check.
    if (!identifier.isEmpty()) {
        // The same meter's properties under the other model's name, with the
        // list of ranges still to be read.
        Properties renamed = run.state().properties;
        renamed.meterName = identifier;
        renamed.adcSettings.clear();
        // The reply is delivered on the worker thread, where the connect sequence lives, just as
        // the link would deliver it.
        run.onWorker([&run, renamed] { run.meter->connectSequence().onPropRcvd(renamed); });
        // A renamed reply with no ADC settings makes the sequence read the ranges again, which
        // produces a second label list. The wait allows up to 10000 ms.
        QVERIFY(run.waitFor([&run] { return run.rangeLabels.size() == 2; }, 10000));
    }

    QCOMPARE(run.rangeLabels.last(), labels);
    // QTRY is used because the range index can reach the test thread after the labels do.
    QTRY_COMPARE(run.adcIndices.last(), range);
    const MeterRunner::State s = run.state();
    QCOMPARE(int(s.properties.adcSettingCount), labels.size());
    // Only as many characters as the settings label holds are compared. A settings label of length
    // 4, for example, must match the first 4 characters of the listed label.
    QCOMPARE(s.settings.adcSetting.label, labels.at(range).left(s.settings.adcSetting.label.size()));
}

// A settings reply with range index 7 on a three-range meter still ends in Ready. The stored index
// stays 7, but the label and channel count are taken from the first listed range, and a warning is
// logged.
void TestMeterConnect::rangeTheMeterDidNotListKeepsTheFirst()
{
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());
    const int readyBefore = run.ready.size();

    // A settings reply naming a range the meter did not list (it has three).
    Settings reply;
    reply.currFreq = 1;
    reply.varAdc = 7;
    LogCapture log;
    run.onWorker([&run, reply] { run.meter->connectSequence().onSettingsRcvd(reply); });
    // Waiting for exactly one more ready signal shows that the bad reply was handled once and then
    // dropped.
    QTRY_COMPARE(run.ready.size(), readyBefore + 1);

    const MeterRunner::State s = run.state();
    QCOMPARE(int(s.settings.varAdc), 7);
    QCOMPARE(s.settings.adcSetting.label, s.properties.adcSettings.first().label);
    QCOMPARE(s.settings.adcSetting.numChan, s.properties.adcSettings.first().numChan);
    QCOMPARE(s.operation, MeterOperation::NONE);
    QCOMPARE(run.lastStatus(), QStringLiteral("Ready"));
    QVERIFY(log.contains(QStringLiteral("is not one of the")));
}

void TestMeterConnect::lateMeterStillConnects()
{
    // The answer starts half a second before the request would time out.
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(run.ok());
    // The properties reply is delayed so that it arrives late but still inside the request's
    // timeout. The sequence must go on to settings without ever reporting a timeout.
    run.emulator->addFault(fault(FaultKind::Late, MeterCommand::GetProp, 2500, 1));
    run.connectMeter();
    QVERIFY(run.waitForReady());
    QCOMPARE(run.requests(), (QList<quint8>{MeterCommand::GetProp, MeterCommand::GetSett}));
    QVERIFY(!run.statuses.contains(QStringLiteral("Time Out")));
}

// Each row is a list of column positions for the over-range format, and whether the sequence
// should accept it.
void TestMeterConnect::overRangeNeedsAPositionPerColumn_data()
{
    QTest::addColumn<QList<quint32>>("positions");
    QTest::addColumn<bool>("applied");

    // Two channels: the time column and one position per channel.
    QTest::newRow("one per channel, none for time") << QList<quint32>{0, 2} << false;
    QTest::newRow("empty") << QList<quint32>{} << false;
    QTest::newRow("time and both channels") << QList<quint32>{0, 1, 2} << true;
}

// setOverRange takes a list only if it has a position for the time column and one for each
// channel. Any other list is refused with a logged error, and the GUI gets no new settings.
void TestMeterConnect::overRangeNeedsAPositionPerColumn()
{
    QFETCH(QList<quint32>, positions);
    QFETCH(bool, applied);

    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());
    const int before = run.guiSettings.size();

    LogCapture log;
    // What the call reported has been handed over when onWorker returns.
    run.onWorker([&run, positions] { run.meter->connectSequence().setOverRange(positions); });
    // The error text appears exactly when the list is refused.
    QCOMPARE(log.contains(QStringLiteral("ERROR/SET OVERRANGE: Index out of range")), !applied);
    // Each accepted list sends one more settings value to the GUI.
    QCOMPARE(run.guiSettings.size(), before + (applied ? 1 : 0));
    if (applied)
        // The time column's own format follows the channels' positions.
        QCOMPARE(run.guiSettings.last().adcSetting.overRange.decPos.mid(1), (QList<quint32>{1, 2}));
}

// Replies with no channels are sent in a loop until the retry limit is passed. Each reply must
// raise the retry count in the status, and the last one must give up without requesting settings.
void TestMeterConnect::badChannelCountIsAskedAgainThenGivenUp()
{
    // The meter never answers the properties request itself; the replies
    // with no channels come through the link's slot.
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(run.ok());
    run.emulator->addFault(fault(FaultKind::Silence, MeterCommand::GetProp));
    int rejectedBefore = 0;
    // The retry count is read on the worker thread, since rejections from before this loop are
    // already counted and shorten the loop.
    run.onWorker([&run, &rejectedBefore] { rejectedBefore = run.meter->shared().propertyRetries(); });
    QVERIFY(rejectedBefore <= Meter::MaxPropertyRetries);

    Properties noChannels;
    noChannels.commProtocol = CommProtocol::Serial;
    noChannels.meterName = QStringLiteral("BRONVIK II");
    // The loop sends one reply more than the retries left. With a limit of 3 and 1 rejection
    // already counted, for example, 3 replies give "Property Retry = 2", "Property Retry = 3" and
    // then the error.
    const int replies = Meter::MaxPropertyRetries + 1 - rejectedBefore;
    for (int i = 1; i <= replies; ++i) {
        run.onWorker([&run, noChannels] { run.meter->connectSequence().onPropRcvd(noChannels); });
        const int count = rejectedBefore + i;
        const QString expected = count > Meter::MaxPropertyRetries
            ? QStringLiteral("ERROR: Unable To Get Properties")
            : QStringLiteral("Property Retry = ") + QString::number(count);
        QTRY_VERIFY2(run.statuses.contains(expected), qPrintable(run.statuses.join(QLatin1String(" | "))));
    }
    // Each rejection but the last asks again; the last leaves nothing pending.
    QTRY_COMPARE(run.emulator->frameCount(MeterCommand::GetProp), replies - 1);
    const MeterRunner::State s = run.state();
    QCOMPARE(s.operation, MeterOperation::NONE);
    QVERIFY(!s.timerActive);
    // Giving up means the panels are never created and no settings request is sent.
    QCOMPARE(run.created, 0);
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetSett), 0);
}

// A new controller that shares its state object with an earlier one must clear the earlier
// controller's pending interval change and time origin. It keeps the count of rejected properties
// replies.
void TestMeterConnect::replacedMeterLeavesNoPendingInterval()
{
    // What a controller before this one left in the values the controllers
    // of a run share: an interval change the meter never took, a time
    // origin already set, and rejected properties replies.
    const auto shared = std::make_shared<MeterSharedState>();
    shared->setPendingStreamPeriodIndex(3);
    shared->setFirstSampleSetsOrigin(false);
    const int rejected = 2;
    shared->setPropertyRetries(rejected);

    // The runner is given the shared object, so the new controller starts from what the earlier
    // one left.
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")), shared);
    QVERIFY(run.ok());
    int pending = 0;
    bool originUnset = false;
    int retries = 0;
    run.onWorker([&] {
        pending = shared->pendingStreamPeriodIndex();
        originUnset = shared->firstSampleSetsOrigin();
        retries = shared->propertyRetries();
    });
    // A pending index of -1 means no interval change is waiting. The origin flag is set again, so
    // the next first sample sets the time origin. The retry count stays at its earlier value.
    QCOMPARE(pending, -1);
    QVERIFY(originUnset);
    QCOMPARE(retries, rejected);

    run.connectMeter();
    QVERIFY(run.waitForReady());
    QCOMPARE(run.requests(), (QList<quint8>{MeterCommand::GetProp, MeterCommand::GetSett}));
    QCOMPARE(run.state().operation, MeterOperation::NONE);
}

void TestMeterConnect::confirmationTakesTheAbsoluteTimePreference_data()
{
    QTest::addColumn<bool>("preference");
    QTest::newRow("absolute time wanted") << true;
    QTest::newRow("relative time wanted") << false;
}

// The meter's absolute-time setting is made the opposite of the app's preference. Confirming a
// stream must then reset it to the preference, log that it did so, and reach STREAMING.
void TestMeterConnect::confirmationTakesTheAbsoluteTimePreference()
{
    QFETCH(bool, preference);

    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());
    run.onWorker([&run, preference] {
        // Setting both values on the worker thread, before the confirmation starts, makes sure
        // they differ when the confirmation reads them.
        run.meter->setAbsoluteTimePreference(preference);
        run.meter->meterSettings()->absoluteTime = !preference;
    });
    const int statuses = run.statuses.size();

    LogCapture log;
    run.onWorker([&run] { run.meter->setOperation(MeterOperation::CONFIRM_SETT_STREAM); });
    // Reaching STREAMING shows that the confirmation finished, so the settings now hold whatever
    // value it chose.
    QVERIFY(run.waitFor([&run] { return run.state().operation == MeterOperation::STREAMING; }, 5000));
    QCOMPARE(run.state().settings.absoluteTime, preference);
    QVERIFY(log.contains(QStringLiteral("Resetting absolute time to match app configuration")));
    // The first request of a confirmation runs before it is pending.
    QTRY_VERIFY(run.statuses.size() > statuses);
    // The first status after the confirmation began must be the settings request.
    QCOMPARE(run.statuses.at(statuses), QStringLiteral("Requesting Settings"));
}

// For a meter with no settings, a request to confirm a stream becomes STREAMING within the same
// call, and the meter is never sent a settings request.
void TestMeterConnect::meterWithoutSettingsStartsWithoutConfirming()
{
    MeterRunner run(emulatorConfig(QStringLiteral("no-settings")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());

    // It has no settings reply to confirm a stream with.
    MeterOperation after = MeterOperation::NONE;
    run.onWorker([&run, &after] {
        run.meter->setOperation(MeterOperation::CONFIRM_SETT_STREAM);
        // The operation is read in the same call on the worker thread, so no queued step can
        // change it before the check.
        after = run.meter->currentOperation();
    });
    QCOMPARE(after, MeterOperation::STREAMING);
    QTest::qWait(300);
    // Waiting 300 ms gives a late settings request time to reach the emulator before the count is
    // checked.
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetSett), 0);
}

// Builds a main function that runs the test object under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestMeterConnect)
// The parts that take the panels' and the link's requests are children of
// their controller: they run in its thread, and a request still queued for
// one when the controller goes is dropped with it, never run on a part
// that is gone.
void TestMeterConnect::partsLiveAndGoWithTheController()
{
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    run.connectMeter();
    QVERIFY(run.waitForReady());

    Meter *meter = run.meter;
    const QList<QObject *> parts{&meter->stream(),     &meter->samples(),          &meter->connectSequence(),
                                 &meter->plotRange(),  &meter->timeouts(),         &meter->connection(),
                                 &meter->dataSetRun(), &meter->dataSetDirectory(), &meter->dataSetActions(),
                                 &meter->files(),      &meter->fileWriter()};
    // The controller lives in its own worker thread, which is why the queued requests below wait
    // in that thread's event queue.
    QVERIFY(meter->thread() != QThread::currentThread());
    QList<QPointer<QObject>> guarded;
    for (QObject *part : parts) {
        // Each part must have the controller as its parent and share its thread. QPointer watches
        // each part so the test can tell when it is deleted.
        QCOMPARE(part->parent(), static_cast<QObject *>(meter));
        QCOMPARE(part->thread(), meter->thread());
        guarded << part;
    }

    bool queued = false;
    run.onWorker([&run, &queued] {
        // Both requests are queued to parts on the worker thread, and the controller is deleted in
        // the same turn, before the event loop can deliver them.
        queued = QMetaObject::invokeMethod(&run.meter->dataSetDirectory(), "onGetDirectory", Qt::QueuedConnection)
                 && QMetaObject::invokeMethod(&run.meter->stream(), "onStreaming", Qt::QueuedConnection,
                                              Q_ARG(bool, true));
        delete run.meter;
        // The runner's pointer is cleared because the controller it points to has just been
        // deleted.
        run.meter = nullptr;
    });
    QVERIFY(queued);
    // A turn of the worker after the queued requests: they went with their
    // receivers.
    run.onWorker([] {});
    for (const QPointer<QObject> &part : guarded)
        QVERIFY(part.isNull());
}

#include "tst_meter_connect.moc"
