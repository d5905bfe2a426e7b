// The meter manager finding, connecting and reconnecting meters, headless on
// its worker thread against emulated meters: announcements, detection
// passes, an unplugged meter coming back or another device in its place,
// and letting every meter go.

#include "support/filesizelimit.h"
#include "comm/meterannouncement.h"
#include "metermanagertestkit.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/meterconnection.h"

#include <QAtomicInt>
#include <QPointer>
#include <QTemporaryDir>

using namespace MeterManagerTestKit;

class TestManagerConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void announcementsConnectOnlyASerialMeter_data();
    void announcementsConnectOnlyASerialMeter();
    void detectionPassConnectsTheMeter();
    void announcementOfTheConnectedMeter_data();
    void announcementOfTheConnectedMeter();
    void unplugAndReplugReconnectsTheSameMeter_data();
    void unplugAndReplugReconnectsTheSameMeter();
    void anotherDeviceOnTheSamePath_data();
    void anotherDeviceOnTheSamePath();
    void disconnectAllReleasesTheMeter_data();
    void disconnectAllReleasesTheMeter();
    void listFromBeforeAReconnectIsStale();
};

void TestManagerConnect::initTestCase()
{
    registerMetaTypes();
}

void TestManagerConnect::announcementsConnectOnlyASerialMeter_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("address"); // empty: the connected meter stays

    QByteArray raw = MeterAnnouncement::discoveryWord() + QByteArray("METER").leftJustified(10, '\0');
    raw += QByteArray::fromHex("0a000005");

    QTest::newRow("name and port") << 0 << QByteArray("KELDA2,COM7") << "COM7";
    QTest::newRow("name over 10") << 0 << QByteArray("KELDA2_GAUSSMETER_X,COM8") << "COM8";
    QTest::newRow("comma in the name") << 0 << QByteArray("A,B,COM3") << "COM3";
    QTest::newRow("no comma") << 0 << QByteArray("KELDA2") << "";
    QTest::newRow("network text") << 1 << QByteArray("KELDA2,10.0.0.9") << "";
    QTest::newRow("network packet with the word") << 2 << raw << "";
    QTest::newRow("unknown protocol") << 7 << QByteArray("KELDA2,COM9") << "";
}

void TestManagerConnect::announcementsConnectOnlyASerialMeter()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, data);
    QFETCH(QString, address);

    ManagerRunner run;
    run.announce(0, "ORVEL,COM5");
    Meter *first = run.meter();
    QVERIFY(first);
    QCOMPARE(run.meterAddress(), QStringLiteral("COM5"));

    run.announce(protocol, data);
    QCOMPARE(run.meterCount(), 1);
    if (address.isEmpty()) {
        QCOMPARE(run.meter(), first);
        QCOMPARE(run.meterAddress(), QStringLiteral("COM5"));
    } else {
        QCOMPARE(run.meterAddress(), address);
    }
}

void TestManagerConnect::detectionPassConnectsTheMeter()
{
    MeterEmulator emulator(announced(QStringLiteral("flash-gauss")));
    QVERIFY(emulator.start());
    ManagerRunner run;

    QVERIFY2(connectByDetection(run), qPrintable(run.statusText()));
    QCOMPARE(run.meterAddress(), detectedPortName(emulator));
    QCOMPARE(run.created.size(), 1);
    QCOMPARE(run.created.first().meterName, QStringLiteral("ORVEL"));
    QVERIFY(run.created.first().meterId != 0);
    QVERIFY(run.created.first().gui.isNull());
}

void TestManagerConnect::announcementOfTheConnectedMeter_data()
{
    QTest::addColumn<bool>("lostFirst");
    QTest::addColumn<bool>("samePort");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("portGone");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("lost, same port: reconnected") << true << true << "ORVEL" << false << "in place";
    QTest::newRow("healthy, same port: replaced") << false << true << "ORVEL" << false << "replaced";
    QTest::newRow("lost, other port: replaced") << true << false << "ORVEL" << false << "replaced";
    QTest::newRow("another meter: replaced") << true << true << "KELDA2" << false << "replaced";
    // Only an announcement cut to its full length stands for a longer name.
    QTest::newRow("a shorter name that begins the meter's: replaced") << true << true << "ORVE" << false
                                                                       << "replaced";
    QTest::newRow("lost, port does not open: still lost") << true << true << "ORVEL" << true << "still lost";
}

void TestManagerConnect::announcementOfTheConnectedMeter()
{
    QFETCH(bool, lostFirst);
    QFETCH(bool, samePort);
    QFETCH(QString, name);
    QFETCH(bool, portGone);
    QFETCH(QString, outcome);

    // At a path of the test's own: an unplugged pseudo-terminal's number
    // is free for the next one opened on the machine, which another test
    // running beside this one may be given, and its port then opens.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss"), dir.filePath(QStringLiteral("bridge"))));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;
    // Guarded: a replacement may be allocated where the first meter was.
    QPointer<Meter> first = run.meter();
    const QString port = detectedPortName(emulator);

    if (lostFirst) {
        // The controller's own report when its retries run out.
        run.onWorker([first] { first->connection().onConnectionLost(); });
        QVERIFY(QTest::qWaitFor([&] { return run.lost.size() == 1; }, 15000));
        QCOMPARE(run.lost.first(), QStringLiteral("USB Connection Lost"));
    }
    if (portGone)
        emulator.unplug();
    const int from = run.statuses.size();
    const QString address = samePort ? port : QStringLiteral("pts/9999");
    run.announce(0, (name + QLatin1Char(',') + address).toUtf8());

    QCOMPARE(run.meterCount(), 1);
    if (outcome == QLatin1String("in place")) {
        QCOMPARE(run.meter(), first.data());
        QVERIFY2(run.waitForReady(from, 15000), qPrintable(run.statusText()));
        QVERIFY(QTest::qWaitFor([&] { return run.disconnected == QList<bool>{false}; }, 15000));
        bool open = false;
        run.onWorker([first, &open] { open = first->link()->serialPort()->isOpen(); });
        QVERIFY(open);
        QCOMPARE(run.created.size(), 1);
    } else if (outcome == QLatin1String("replaced")) {
        QVERIFY(first.isNull());
        QCOMPARE(run.meterAddress(), address);
        QVERIFY(run.disconnected.isEmpty());
    } else {
        // A reopen that fails is reported as the loss it is, not as a
        // reconnection.
        QCOMPARE(run.meter(), first.data());
        QVERIFY(QTest::qWaitFor([&] { return run.lost.size() == 2; }, 15000));
        QVERIFY(run.statuses.mid(from).contains(QStringLiteral("Connection Lost")));
        QVERIFY(!run.statuses.mid(from).contains(QStringLiteral("Ready")));
        QVERIFY(run.disconnected.isEmpty());
    }
}

void TestManagerConnect::unplugAndReplugReconnectsTheSameMeter_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("a model of the table") << "flash-gauss";
    // Announced by its identifier, which is longer than an announcement's
    // name: found again all the same.
    QTest::newRow("a model the table does not know") << "unknown";
}

void TestManagerConnect::unplugAndReplugReconnectsTheSameMeter()
{
    QFETCH(QString, profile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TimeScale fast(0.3);
    ConnectedMeter connected(announced(profile, dir.filePath(QStringLiteral("bridge"))));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;
    QPointer<Meter> first = run.meter();

    // Without a stream, nothing asks the unplugged meter for anything, and
    // so nothing notices it is gone.
    QVERIFY(run.startStreaming());
    const auto stored = [&run, &first] {
        qint64 n = -1;
        run.onWorker([&] {
            if (first)
                n = first->dataBuffer()->getTotalRecords();
        });
        return n;
    };
    QVERIFY(QTest::qWaitFor([&] { return stored() >= 3; }, 10000));

    emulator.unplug(); // what the emulator does on SIGUSR1
    QVERIFY2(run.waitForStatus(QStringLiteral("Connection Lost"), 0, 20000), qPrintable(run.statusText()));
    QVERIFY(emulator.replug(true)); // SIGUSR2, at the same path
    const int from = run.statuses.size();
    QMetaObject::invokeMethod(run.manager, &MeterManager::on_ready_detect, Qt::QueuedConnection);

    QVERIFY2(run.waitForReady(from), qPrintable(run.statusText()));
    QVERIFY(!first.isNull());
    QCOMPARE(run.meter(), first.data());
    QCOMPARE(run.created.size(), 1);
    QCOMPARE(run.disconnected, QList<bool>{false});
    // What was streamed before the unplug is still there to be saved.
    QVERIFY(stored() >= 3);
}

void TestManagerConnect::anotherDeviceOnTheSamePath_data()
{
    QTest::addColumn<QString>("profile"); // of the device that comes in its place
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("recording");  // else a download runs
    QTest::newRow("another model, download") << "kelda2" << QString() << false;
    QTest::newRow("another model, recording") << "kelda2" << QString() << true;
    QTest::newRow("another serial, download") << "flash-gauss" << "OG-99999" << false;
    QTest::newRow("another serial, recording") << "flash-gauss" << "OG-99999" << true;
}

// The bridge is pulled out during a download or a recording and another
// device appears on the same path (another meter on the same cable): it is
// asked who it is and connected as a new meter; nothing of the run or the
// recording goes on with it, and the record file keeps what the first meter
// sent.
void TestManagerConnect::anotherDeviceOnTheSamePath()
{
    QFETCH(QString, profile);
    QFETCH(QString, serial);
    QFETCH(bool, recording);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("bridge"));
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"), link);
    config.initialFreq = 1; // a tenth of a second
    config.flashSets = QList<FlashDataSet>{{1, 0, 1, 1, 3000, 1, 11}}; // several seconds on the line
    ConnectedMeter connected(config);
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &first = connected.emulator;
    ManagerRunner &run = connected.run;
    QPointer<Meter> meter = run.meter();

    QAtomicInt stored;
    run.onWorker([&] {
        QObject::connect(meter->link(), &SerialInterface::readyDataSample, meter,
                         [&stored] { stored.ref(); }, Qt::DirectConnection);
    });
    const QString recordPath = dir.filePath(QStringLiteral("record.csv"));
    if (recording) {
        QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_recording, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return !run.dialogs.isEmpty(); }, 3000));
        QMetaObject::invokeMethod(run.manager, "onSaveFileSelected", Qt::QueuedConnection,
                                  Q_ARG(QString, recordPath));
        QVERIFY2(QTest::qWaitFor([&] { return stored.loadAcquire() >= 5; }, 15000), qPrintable(run.statusText()));
    } else {
        run.onWorker([&] { meter->dataSetDirectory().onGetDirectory(); });
        QVERIFY(QTest::qWaitFor([&] {
            int entries = 0;
            run.onWorker([&] { entries = meter->dataSetDirectory().directoryEntries().size(); });
            return entries == 1 && run.operation() == MeterOperation::NONE;
        }, 15000));
        run.onWorker([&] {
            meter->dataSetRun().onReadyDownload({0}, meter->dataSetDirectory().directoryGeneration());
        });
        QVERIFY(first.waitForFrames(MeterCommand::GetDataSet, 1, 5000));
        const quint64 atRequest = first.bytesSent();
        QVERIFY(QTest::qWaitFor([&] { return first.bytesSent() > atRequest + 3000; }, 10000));
    }

    first.unplug();
    EmulatorConfig otherConfig = announced(profile, link);
    if (!serial.isEmpty())
        otherConfig.serial = serial;
    otherConfig.pattern = SampleGenerator::Pattern::Constant;
    MeterEmulator other(otherConfig);
    QVERIFY(other.start());
    QCOMPARE(other.portPath(), link);
    QVERIFY2(QTest::qWaitFor([&] { return run.lost.size() == 1; }, 5000), qPrintable(run.statusText()));
    const int samplesOfTheFirst = stored.loadAcquire();

    // Connect: the device on the path is asked who it is.
    QMetaObject::invokeMethod(run.manager, &MeterManager::on_ready_detect, Qt::QueuedConnection);
    QVERIFY2(QTest::qWaitFor([&] { return run.created.size() == 2; }, 20000), qPrintable(run.statusText()));
    if (serial.isEmpty()) {
        QVERIFY(run.waitForReady(0));
    } else {
        // The same model answering on the lost meter's port: its "Ready"
        // says that it is another meter.
        const QString note = QStringLiteral("Another meter found: ORVEL ") + serial;
        QVERIFY2(QTest::qWaitFor([&] { return run.statuses.last() == note; }, 15000), qPrintable(run.statusText()));
    }
    QVERIFY(meter.isNull());
    QCOMPARE(run.meterCount(), 1);
    QCOMPARE(run.meterAddress(), link);
    QTest::qWait(300);
    QCOMPARE(other.frameCount(MeterCommand::GetDataSet), 0);
    QCOMPARE(other.frameCount(MeterCommand::StartStream), 0);
    QCOMPARE(other.frameCount(MeterCommand::GetSample), 0);
    if (recording) {
        QVERIFY(samplesOfTheFirst >= 5);
        QCOMPARE(dataLineCount(recordPath), samplesOfTheFirst);
    }
    QCOMPARE(run.lost.size(), 1);
}

void TestManagerConnect::disconnectAllReleasesTheMeter_data()
{
    QTest::addColumn<bool>("unwritten");
    QTest::newRow("idle") << false;
    // Recording on a full disk: the samples the files never took are said
    // to be lost with the meter.
    QTest::newRow("samples waiting on a full disk") << true;
}

void TestManagerConnect::disconnectAllReleasesTheMeter()
{
    QFETCH(bool, unwritten);
    QTemporaryDir dir;
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;
    QPointer<Meter> meter = run.meter();
#ifdef HAVE_FILE_SIZE_LIMIT
    std::unique_ptr<FileSizeLimit> full;
    if (unwritten) {
        const QString recordPath = dir.filePath(QStringLiteral("record.csv"));
        QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_recording, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return !run.dialogs.isEmpty(); }, 3000));
        QMetaObject::invokeMethod(run.manager, "onSaveFileSelected", Qt::QueuedConnection,
                                  Q_ARG(QString, recordPath));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(recordPath).size() > 0; }, 10000));
        full = std::make_unique<FileSizeLimit>(QFileInfo(recordPath).size());
        QVERIFY(QTest::qWaitFor([&] {
            QString summary;
            run.onWorker([&] { summary = meter->dataBuffer()->unwrittenSummary(); });
            return !summary.isEmpty();
        }, 20000));
    }
#else
    if (unwritten)
        QSKIP("needs a file-size limit to stand for a full disk");
#endif
    const int from = run.statuses.size();

    run.onWorker([&run] { run.manager->disconnectAll(); });
    QVERIFY(meter.isNull());
    QCOMPARE(run.meterCount(), 0);
    QVERIFY(QTest::qWaitFor([&] { return run.disconnected == QList<bool>{true}; }, 3000));
    QVERIFY(run.statuses.contains(QStringLiteral("ORVEL Disconnected")));
    bool saidLost = false;
    for (const QString &status : run.statuses.mid(from))
        saidLost = saidLost || status.startsWith(QLatin1String("Samples lost: Cannot write "));
    QVERIFY2(saidLost == unwritten, qPrintable(run.statusText()));
    // Menu commands without a meter do nothing.
    QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_streaming, Qt::QueuedConnection);
    QMetaObject::invokeMethod(run.manager, &MeterManager::formatMeter, Qt::QueuedConnection);
    QMetaObject::invokeMethod(run.manager, &MeterManager::deleteBuffers, Qt::QueuedConnection);
    QCOMPARE(run.meterCount(), 0);
}

// A meter reconnected in place may hold other sets than the list shown
// before its unplug: a choice from that list is refused.
void TestManagerConnect::listFromBeforeAReconnectIsStale()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TimeScale fast(0.3);
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss"), dir.filePath(QStringLiteral("bridge"))));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;
    Meter *meter = run.meter();
    quint32 before = 0;
    QVERIFY(readDirectory(run, meter, &before));
    QVERIFY(run.startStreaming());

    emulator.unplug();
    QVERIFY2(run.waitForStatus(QStringLiteral("Connection Lost"), 0, 20000), qPrintable(run.statusText()));
    QVERIFY(emulator.replug(true));
    int from = run.statuses.size();
    QMetaObject::invokeMethod(run.manager, &MeterManager::on_ready_detect, Qt::QueuedConnection);
    QVERIFY2(run.waitForReady(from), qPrintable(run.statusText()));
    QCOMPARE(run.meter(), meter);

    from = run.statuses.size();
    const int transfers = emulator.frameCount(MeterCommand::GetDataSet);
    QMetaObject::invokeMethod(meter, [meter, before] {
        meter->dataSetActions().onReadyViewSelectedDataSet(QList<qint32>{0}, before);
    }, Qt::QueuedConnection);
    QVERIFY2(run.waitForStatus(QStringLiteral("Data set list changed, select again"), from, 3000),
             qPrintable(run.statusText()));
    QTest::qWait(200);
    QCOMPARE(emulator.frameCount(MeterCommand::GetDataSet), transfers);
}

QTEST_MAIN(TestManagerConnect)
#include "tst_managerconnect.moc"
