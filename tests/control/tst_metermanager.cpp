// The meter manager, headless, on a worker thread against emulated meters:
// set up and shut down as the program does it (moved to the worker, init,
// detection, the exit flush from the "GUI" thread, which here is the test's).

#include "support/exitchecks.h"
#include "support/filesizelimit.h"
#include "comm/meterannouncement.h"
#include "control/metermanager.h"
#include "control/metertestkit.h"
#include "data/filecontrol.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace MeterTestKit;

namespace {

class ManagerRunner
{
public:
    explicit ManagerRunner(PanelFactory *factory = nullptr)
    {
        registerMetaTypes();
        worker.setObjectName(QStringLiteral("meter worker"));
        manager = new MeterManager(QThread::currentThread(), nullptr, &worker, 0, factory);
        manager->moveToThread(&worker);
        worker.start();
        const auto q = Qt::QueuedConnection;
        QObject::connect(manager, &MeterManager::onSetStatus, &receiver, [this](QString s) { statuses << s; }, q);
        QObject::connect(manager, &MeterManager::newMeterCreated, &receiver,
                         [this](NewMeterInfo info) { created << info; }, q);
        QObject::connect(manager, &MeterManager::meterDisconnected, &receiver,
                         [this](bool d) { disconnected << d; }, q);
        QObject::connect(manager, &MeterManager::connectionLost, &receiver,
                         [this](QString title, QString) { lost << title; }, q);
        QObject::connect(manager, &MeterManager::ready_open_file_dialog, &receiver,
                         [this](QString name, bool opening) { dialogs << qMakePair(name, opening); }, q);
        // As the start-up does: init from the GUI thread once the manager
        // lives in the worker.
        manager->init();
    }

    ~ManagerRunner()
    {
        if (manager)
            shutDown();
    }

    // The program's shutdown: the flush, then the worker quits, then the
    // manager goes.
    bool shutDown()
    {
        const bool flushed = MeterManager::flushBeforeQuit(manager, 20000);
        worker.quit();
        worker.wait();
        delete manager;
        manager = nullptr;
        return flushed;
    }

    // What the manager reported before f ran is recorded by the time this
    // returns.
    void onWorker(std::function<void()> f)
    {
        QMetaObject::invokeMethod(manager, f, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    }

    void announce(int protocol, const QByteArray &data)
    {
        onWorker([this, protocol, data] { manager->onDeviceDetected(protocol, data); });
    }

    Meter *meter()
    {
        Meter *m = nullptr;
        onWorker([this, &m] { m = manager->connectedMeterList.value(0); });
        return m;
    }

    int meterCount()
    {
        int n = 0;
        onWorker([this, &n] { n = manager->connectedMeterList.size(); });
        return n;
    }

    // The port the meter's link opens.
    QString meterAddress()
    {
        QString a;
        onWorker([this, &a] {
            if (!manager->connectedMeterList.isEmpty())
                a = manager->connectedMeterList.first()->serialInterface->serialPort()->portName();
        });
        return a;
    }

    MeterOperation operation()
    {
        MeterOperation op = MeterOperation::NONE;
        onWorker([this, &op] {
            if (!manager->connectedMeterList.isEmpty())
                op = manager->connectedMeterList.first()->currentOperation();
        });
        return op;
    }

    bool waitForOperation(MeterOperation op, int ms)
    {
        return QTest::qWaitFor([&] { return operation() == op; }, ms);
    }

    // The main window's Start Streaming action.
    bool startStreaming()
    {
        QMetaObject::invokeMethod(manager, &MeterManager::on_start_streaming, Qt::QueuedConnection);
        return waitForOperation(MeterOperation::STREAMING, 3000);
    }

    // "Ready" as the last status after `from` statuses.
    bool waitForReady(int from = 0, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return statuses.size() > from && statuses.last() == QLatin1String("Ready"); },
                               ms);
    }

    bool waitForStatus(const QString &status, int from, int ms)
    {
        return QTest::qWaitFor([&] { return statuses.mid(from).contains(status); }, ms);
    }

    QString statusText() const { return statuses.join(QLatin1String(" | ")); }

    QThread worker;
    MeterManager *manager = nullptr;
    QObject receiver;
    QStringList statuses;
    QList<NewMeterInfo> created;
    QList<bool> disconnected;
    QStringList lost;
    QList<QPair<QString, bool>> dialogs;
};

EmulatorConfig announced(const QString &profile, const QString &link = QString())
{
    EmulatorConfig config = emulatorConfig(profile);
    config.announce = true;
    config.linkPath = link;
    return config;
}

// The port name as the detection pass reports it.
QString detectedPortName(const MeterEmulator &emulator)
{
    QString path = emulator.portPath();
    if (path.startsWith(QLatin1String("/dev/")))
        path.remove(0, 5);
    return path;
}

// A meter connected through a detection pass, "Ready".
bool connectByDetection(ManagerRunner &run)
{
    QMetaObject::invokeMethod(run.manager, &MeterManager::on_ready_detect, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return !run.created.isEmpty(); }, 15000) && run.waitForReady();
}

// An emulated meter and a manager that found it by a detection pass and
// brought it to "Ready"; the manager shuts down before the meter goes.
struct ConnectedMeter
{
    explicit ConnectedMeter(const EmulatorConfig &config, PanelFactory *factory = nullptr)
        : emulator(config), run(factory)
    {
        ok = emulator.start() && connectByDetection(run);
    }

    MeterEmulator emulator;
    ManagerRunner run;
    bool ok = false;
};

void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

int lineCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            ++n;
    }
    return n;
}

} // namespace

class TestMeterManager : public QObject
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
    void startStreamingWhileStreamingDoesNothing();
    void preferenceChangeStopsTheStreamAndClearsTheStore();
    void disconnectAllReleasesTheMeter_data();
    void disconnectAllReleasesTheMeter();
    void formatMeterRunsTheEraseThroughTheController();
    void refusedDuringADownload_data();
    void refusedDuringADownload();
    void deleteBuffersBeforePropertiesStaysInTheBufferFolder();
    void relaysReachTheCurrentMeter();
    void shutdownDuringARecordingLosesNoSample();
    void panelsAreBuiltInTheGuiThreadAndGoWithTheirMeter();
    void runEndedByAnotherRequestLeavesTheManagerUsable_data();
    void runEndedByAnotherRequestLeavesTheManagerUsable();
    void listFromBeforeAReconnectIsStale();
};

void TestMeterManager::initTestCase()
{
    registerMetaTypes();
}

void TestMeterManager::announcementsConnectOnlyASerialMeter_data()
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

void TestMeterManager::announcementsConnectOnlyASerialMeter()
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

void TestMeterManager::detectionPassConnectsTheMeter()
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

void TestMeterManager::announcementOfTheConnectedMeter_data()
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

void TestMeterManager::announcementOfTheConnectedMeter()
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
        run.onWorker([first] { first->onConnectionLost(); });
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
        run.onWorker([first, &open] { open = first->serialInterface->serialPort()->isOpen(); });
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

void TestMeterManager::unplugAndReplugReconnectsTheSameMeter_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("a model of the table") << "flash-gauss";
    // Announced by its identifier, which is longer than an announcement's
    // name: found again all the same.
    QTest::newRow("a model the table does not know") << "unknown";
}

void TestMeterManager::unplugAndReplugReconnectsTheSameMeter()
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
                n = first->meterDataBuffer->getTotalRecords();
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

void TestMeterManager::anotherDeviceOnTheSamePath_data()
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
void TestMeterManager::anotherDeviceOnTheSamePath()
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
        QObject::connect(meter->serialInterface, &SerialInterface::readyDataSample, meter,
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
        run.onWorker([&] { meter->onGetDirectory(); });
        QVERIFY(QTest::qWaitFor([&] {
            int entries = 0;
            run.onWorker([&] { entries = meter->directoryEntries.size(); });
            return entries == 1 && run.operation() == MeterOperation::NONE;
        }, 15000));
        run.onWorker([&] { meter->onReadyDownload({0}, meter->directoryGeneration); });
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
    QVERIFY(run.waitForReady(0));
    QVERIFY(meter.isNull());
    QCOMPARE(run.meterCount(), 1);
    QCOMPARE(run.meterAddress(), link);
    QTest::qWait(300);
    QCOMPARE(other.frameCount(MeterCommand::GetDataSet), 0);
    QCOMPARE(other.frameCount(MeterCommand::StartStream), 0);
    QCOMPARE(other.frameCount(MeterCommand::GetSample), 0);
    if (recording) {
        QVERIFY(samplesOfTheFirst >= 5);
        QCOMPARE(lineCount(recordPath), samplesOfTheFirst);
    }
    QCOMPARE(run.lost.size(), 1);
}

void TestMeterManager::startStreamingWhileStreamingDoesNothing()
{
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    QVERIFY(run.startStreaming());
    QVERIFY(emulator.waitForFrames(MeterCommand::StartStream, 1, 3000));
    QTest::qWait(300);
    const int frames = emulator.frameCount(MeterCommand::StartStream);
    const int settings = emulator.frameCount(MeterCommand::GetSett);

    QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_streaming, Qt::QueuedConnection);
    QTest::qWait(500);
    QCOMPARE(emulator.frameCount(MeterCommand::StartStream), frames);
    QCOMPARE(emulator.frameCount(MeterCommand::GetSett), settings);
    QCOMPARE(run.operation(), MeterOperation::STREAMING);
}

void TestMeterManager::preferenceChangeStopsTheStreamAndClearsTheStore()
{
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;
    QVERIFY(run.startStreaming());
    Meter *meter = run.meter();
    QVERIFY(QTest::qWaitFor([&] {
        qint64 n = 0;
        run.onWorker([&] { n = meter->meterDataBuffer->getTotalRecords(); });
        return n > 2;
    }, 5000));

    QMetaObject::invokeMethod(run.manager, "set_meter_settings", Qt::QueuedConnection, Q_ARG(bool, true));
    QVERIFY(run.waitForOperation(MeterOperation::NONE, 3000));
    QVERIFY(QTest::qWaitFor([&] { return !emulator.isStreaming(); }, 3000));
    qint64 records = -1;
    bool absolute = false;
    run.onWorker([&] {
        records = meter->meterDataBuffer->getTotalRecords();
        absolute = meter->settings->absoluteTime && meter->absoluteTimePreference && meter->meterDataBuffer->absTime;
    });
    QCOMPARE(records, qint64(0));
    QVERIFY(absolute);
}

void TestMeterManager::disconnectAllReleasesTheMeter_data()
{
    QTest::addColumn<bool>("unwritten");
    QTest::newRow("idle") << false;
    // Recording on a full disk: the samples the files never took are said
    // to be lost with the meter.
    QTest::newRow("samples waiting on a full disk") << true;
}

void TestMeterManager::disconnectAllReleasesTheMeter()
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
            run.onWorker([&] { summary = meter->meterDataBuffer->unwrittenSummary(); });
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

void TestMeterManager::formatMeterRunsTheEraseThroughTheController()
{
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    QMetaObject::invokeMethod(run.manager, &MeterManager::formatMeter, Qt::QueuedConnection);
    // The erase is the controller's pending operation, timed like any other.
    QVERIFY(run.waitForOperation(MeterOperation::DELETE_ALL, 3000));
    QVERIFY(emulator.waitForFrames(MeterCommand::DeleteChip, 1, 3000));
    QVERIFY(QTest::qWaitFor([&] { return run.operation() != MeterOperation::DELETE_ALL; }, 10000));
    QVERIFY(emulator.flashSets().isEmpty());
}

void TestMeterManager::refusedDuringADownload_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("status");

    QTest::newRow("Delete All Buffers") << "deleteBuffers" << "Delete Buffers After Download Complete";
    QTest::newRow("Format Meter Memory") << "formatMeter" << "Format Meter After Download Complete";
}

void TestMeterManager::refusedDuringADownload()
{
    QFETCH(QString, request);
    QFETCH(QString, status);

    // Sets long enough (seconds at the line's pace) to be still downloading
    // when the request comes.
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    QList<FlashDataSet> sets;
    for (int n = 1; n <= 2; ++n) {
        FlashDataSet set;
        set.setNumber = n;
        set.startPage = 1 + (n - 1) * 200;
        set.size = 3000;
        set.seed = quint32(n);
        sets << set;
    }
    config.flashSets = sets;
    ConnectedMeter connected(config);
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    QMetaObject::invokeMethod(run.manager, &MeterManager::onMeterAdded, Qt::QueuedConnection);
    Meter *meter = run.meter();
    const bool listed = QTest::qWaitFor([&] {
        bool loaded = false;
        run.onWorker([&] { loaded = meter->directoryLoaded; });
        return loaded;
    }, 5000);
    QVERIFY(listed);
    QMetaObject::invokeMethod(meter, [meter] {
        meter->onReadyDownload(QList<qint32>{0, 1}, meter->directoryGeneration);
    }, Qt::QueuedConnection);
    QVERIFY(run.waitForOperation(MeterOperation::GET_DATASET, 3000));

    const QString buffers = MeterManager::bufferFolder();
    QVERIFY(QDir().mkpath(buffers));
    writeFile(buffers + QStringLiteral("/kept.buf"));
    const int eraseFrames = emulator.frameCount(MeterCommand::DeleteChip);
    const int from = run.statuses.size();
    QMetaObject::invokeMethod(run.manager, request.toLatin1().constData(), Qt::QueuedConnection);

    QVERIFY2(run.waitForStatus(status, from, 3000), qPrintable(run.statusText()));
    QVERIFY(QFile::exists(buffers + QStringLiteral("/kept.buf")));
    QCOMPARE(emulator.frameCount(MeterCommand::DeleteChip), eraseFrames);
    QCOMPARE(run.operation(), MeterOperation::GET_DATASET);
}

void TestMeterManager::deleteBuffersBeforePropertiesStaysInTheBufferFolder()
{
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir.path()));
    writeFile(workDir.filePath(QStringLiteral("beside.buf")));
    writeFile(workDir.filePath(QStringLiteral("beside.csv")));

    const QString buffers = MeterManager::bufferFolder();
    QVERIFY(QDir::isAbsolutePath(buffers));
    QVERIFY(QDir().mkpath(buffers));
    const QStringList removed = {QStringLiteral("ORVEL.buf"), QStringLiteral("set_1.csv"),
                                 QStringLiteral("set_2.TSV"), QStringLiteral("set_3.txt"),
                                 QStringLiteral("ORVEL_4.buf.part"), QStringLiteral("DATA_5.CSV.part")};
    for (const QString &name : removed)
        writeFile(buffers + QLatin1Char('/') + name);
    writeFile(buffers + QStringLiteral("/notes.doc"));
    QVERIFY(QDir(buffers).mkdir(QStringLiteral("folder.buf")));
    QVERIFY(QFile::link(workDir.filePath(QStringLiteral("beside.buf")), buffers + QStringLiteral("/link.buf")));

    // A meter that never answers its properties request.
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    config.faults << fault(FaultKind::Silence, MeterCommand::GetProp);
    MeterEmulator emulator(config);
    QVERIFY(emulator.start());
    ManagerRunner run;
    run.announce(0, ("ORVEL," + detectedPortName(emulator)).toUtf8());
    QVERIFY(emulator.waitForFrames(MeterCommand::GetProp, 1, 3000));

    run.onWorker([&run] { run.manager->deleteBuffers(); });

    for (const QString &name : removed)
        QVERIFY2(!QFile::exists(buffers + QLatin1Char('/') + name), qPrintable(name));
    QVERIFY(QFile::exists(buffers + QStringLiteral("/notes.doc")));
    QVERIFY(QFileInfo(buffers + QStringLiteral("/folder.buf")).isDir());
    QVERIFY(QFileInfo(buffers + QStringLiteral("/link.buf")).isSymLink());
    QVERIFY(QFile::exists(workDir.filePath(QStringLiteral("beside.buf"))));
    QCOMPARE(QFileInfo(workDir.filePath(QStringLiteral("beside.buf"))).size(), qint64(1));
    QVERIFY(QFile::exists(workDir.filePath(QStringLiteral("beside.csv"))));
    QTest::qWait(50);
    QVERIFY(!run.statuses.contains(QStringLiteral("Clear Buffer Error")));

    QVERIFY(run.shutDown());
    QDir::setCurrent(previous);
}

void TestMeterManager::relaysReachTheCurrentMeter()
{
    MeterEmulator emulator(announced(QStringLiteral("flash-gauss")));
    QVERIFY(emulator.start());
    ManagerRunner run;
    // Without a meter the window's requests do nothing.
    QMetaObject::invokeMethod(run.manager, &MeterManager::onLoadDataFile, Qt::QueuedConnection);
    QMetaObject::invokeMethod(run.manager, &MeterManager::onMeterAdded, Qt::QueuedConnection);
    QVERIFY2(connectByDetection(run), qPrintable(run.statusText()));
    QCOMPARE(emulator.frameCount(MeterCommand::GetDir), 0);

    QMetaObject::invokeMethod(run.manager, &MeterManager::onLoadDataFile, Qt::QueuedConnection);
    QVERIFY(QTest::qWaitFor([&] { return !run.dialogs.isEmpty(); }, 3000));
    QCOMPARE(run.dialogs.size(), 1);
    QVERIFY(run.dialogs.first().second);
    // A cancelled dialog: the controller ends the load.
    QMetaObject::invokeMethod(run.manager, "onSaveFileSelected", Qt::QueuedConnection, Q_ARG(QString, QString()));
    QVERIFY(QTest::qWaitFor([&] { return run.operation() == MeterOperation::NONE; }, 3000));
}

void TestMeterManager::shutdownDuringARecordingLosesNoSample()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    config.initialFreq = 1; // a tenth of a second
    ConnectedMeter connected(config);
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    // Every sample the link stores, counted as it arrives.
    QAtomicInt stored;
    Meter *meter = run.meter();
    run.onWorker([&] {
        QObject::connect(meter->serialInterface, &SerialInterface::readyDataSample, meter,
                         [&stored] { stored.ref(); }, Qt::DirectConnection);
    });

    QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_recording, Qt::QueuedConnection);
    // The record file's question reaches the window through the manager.
    QVERIFY(QTest::qWaitFor([&] { return !run.dialogs.isEmpty(); }, 3000));
    QVERIFY(!run.dialogs.first().second);
    const QString recordPath = dir.filePath(QStringLiteral("record.csv"));
    QMetaObject::invokeMethod(run.manager, "onSaveFileSelected", Qt::QueuedConnection, Q_ARG(QString, recordPath));
    QVERIFY2(QTest::qWaitFor([&] { return stored.loadAcquire() >= 20; }, 15000), qPrintable(run.statusText()));

    QString bufferPath;
    int channels = 0;
    run.onWorker([&] {
        bufferPath = meter->meterDataBuffer->bufferPath;
        channels = meter->meterDataBuffer->numChan;
    });
    QVERIFY(channels > 0);
    QVERIFY(run.shutDown());
    const int samples = stored.loadAcquire();

    QCOMPARE(lineCount(recordPath), samples);
    QCOMPARE(ExitChecks::bufferFileRecords(bufferPath, channels), qint64(samples));
    // The shutdown sent the meter nothing: after the stream's start only the
    // stream's own requests.
    const QStringList others = ExitChecks::commandsAfterStreamStart(emulator.frameLog());
    QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
}

void TestMeterManager::panelsAreBuiltInTheGuiThreadAndGoWithTheirMeter()
{
    MeterEmulator emulator(announced(QStringLiteral("flash-gauss")));
    QVERIFY(emulator.start());
    MeterPanelFactory factory;
    ManagerRunner run(&factory);
    QVERIFY2(connectByDetection(run), qPrintable(run.statusText()));

    QCOMPARE(run.created.size(), 1);
    QPointer<MeterGui> gui = run.created.first().gui;
    QVERIFY(gui);
    QCOMPARE(gui->thread(), QThread::currentThread());
    QVERIFY(gui->meterTreeView());
    // Built from the store the manager handed over, then wired by the
    // controller once the manager passed on the panels' answer: the
    // meter's channels reached the displays.
    QVERIFY(gui->dataPlot());
    QVERIFY(QTest::qWaitFor([&] { return !gui->meterTreeView()->numDisplays().isEmpty(); }, 3000));

    // Another meter: the first one's panels go, the new one gets its own.
    run.announce(0, "KELDA2,pts/9999");
    QVERIFY(QTest::qWaitFor([&] { return gui.isNull(); }, 5000));
    MeterGui *second = nullptr;
    run.onWorker([&] { second = run.manager->connectedMeterList.first()->meterGui; });
    QVERIFY(second);
    QPointer<MeterGui> secondGuard = second;

    // The exit flush releases the meter in the worker and its panels here.
    QVERIFY(run.shutDown());
    QVERIFY(QTest::qWaitFor([&] { return secondGuard.isNull(); }, 5000));
}

// The meter's directory read as the window's meter-added step asks for it;
// the generation its list carries.
static bool readDirectory(ManagerRunner &run, Meter *meter, quint32 *generation)
{
    QMetaObject::invokeMethod(run.manager, &MeterManager::onMeterAdded, Qt::QueuedConnection);
    return QTest::qWaitFor([&] {
        bool loaded = false;
        run.onWorker([&] {
            loaded = meter->directoryLoaded && meter->currentOperation() != MeterOperation::GET_DIR;
            *generation = meter->directoryGeneration;
        });
        return loaded;
    }, 5000);
}

void TestMeterManager::runEndedByAnotherRequestLeavesTheManagerUsable_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("Play") << "play";
    QTest::newRow("Start Streaming") << "on_start_streaming";
    QTest::newRow("preference change") << "set_meter_settings";
}

// A download run that another request replaces ends as a run: the data-set
// manager is usable again, the status says the run stopped, and nothing of
// the unfinished set stays in the buffer folder.
void TestMeterManager::runEndedByAnotherRequestLeavesTheManagerUsable()
{
    QFETCH(QString, request);

    // A set long enough (seconds at the line's pace) to be still on its way
    // when the request comes.
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    config.flashSets = QList<FlashDataSet>{{1, 0, 1, 1, 4000, 1, 5}};
    ConnectedMeter connected(config);
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    ManagerRunner &run = connected.run;
    Meter *meter = run.meter();
    QList<bool> disabled;
    QObject::connect(meter, &Meter::disable_data_manager, &run.receiver, [&](bool d) { disabled << d; },
                     Qt::QueuedConnection);
    quint32 generation = 0;
    QVERIFY(readDirectory(run, meter, &generation));
    QMetaObject::invokeMethod(meter, [meter, generation] {
        meter->onReadyDownload(QList<qint32>{0}, generation);
    }, Qt::QueuedConnection);
    QVERIFY(run.waitForOperation(MeterOperation::GET_DATASET, 3000));
    QString buffers;
    run.onWorker([&] { buffers = meter->meterDataBuffer->setsFolder(); });
    QVERIFY(QTest::qWaitFor([&] { return !QDir(buffers).entryList({QStringLiteral("*.part")}).isEmpty(); }, 3000));

    const int from = run.statuses.size();
    if (request == QLatin1String("play"))
        QMetaObject::invokeMethod(meter, "onStreaming", Qt::QueuedConnection, Q_ARG(bool, true));
    else if (request == QLatin1String("set_meter_settings"))
        QMetaObject::invokeMethod(run.manager, "set_meter_settings", Qt::QueuedConnection, Q_ARG(bool, false));
    else
        QMetaObject::invokeMethod(run.manager, request.toLatin1().constData(), Qt::QueuedConnection);

    QVERIFY2(run.waitForStatus(QStringLiteral("Download Stopped"), from, 5000), qPrintable(run.statusText()));
    QVERIFY(QTest::qWaitFor([&] { return !disabled.isEmpty() && !disabled.last(); }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return run.operation() != MeterOperation::GET_DATASET; }, 3000));
    QCOMPARE(QDir(buffers).entryList({QStringLiteral("*.part")}), QStringList());
    QVERIFY(!QFile::exists(buffers + QStringLiteral("/ORVEL_1.buf")));
}

// A meter reconnected in place may hold other sets than the list shown
// before its unplug: a choice from that list is refused.
void TestMeterManager::listFromBeforeAReconnectIsStale()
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
        meter->onReadyViewSelectedDataSet(QList<qint32>{0}, before);
    }, Qt::QueuedConnection);
    QVERIFY2(run.waitForStatus(QStringLiteral("Data set list changed, select again"), from, 3000),
             qPrintable(run.statusText()));
    QTest::qWait(200);
    QCOMPARE(emulator.frameCount(MeterCommand::GetDataSet), transfers);
}

QTEST_MAIN(TestMeterManager)
#include "tst_metermanager.moc"
