// A bridge pulled out in the middle of a transfer: the link closes its port
// once, says so once, and leaves the rest to the controller's time-out; a
// request after the replug opens the port again. Detection skips a port that
// fails while it is asked.

#include "serialtestkit.h"
#include "support/processcost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <ctime>
#include <thread>

using namespace SerialTestKit;
using namespace MeterCommand;

namespace {

// The link's lines about a failed port (not those of the opens refused
// after it).
QStringList portErrorLines(const LogCapture &log)
{
    QStringList lines = log.lines().filter(QStringLiteral("ERROR/SERIAL:"));
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (lines.at(i).contains(QStringLiteral("Unable to open port")))
            lines.removeAt(i);
    }
    return lines;
}

// Pulls the bridge out from another thread once the meter has received
// `frames` frames of `command`, as a hand at the cable would.
class Unplugger
{
public:
    Unplugger(MeterEmulator *emulator, quint8 command, int frames)
        : m_thread([=] {
            if (emulator->waitForFrames(command, frames, 10000)) {
                emulator->unplug();
                m_done = true;
            }
        })
    {
    }
    ~Unplugger() { m_thread.join(); }
    bool done() const { return m_done; }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

class TestSerialUnplug : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unplugMidTransfer_data();
    void unplugMidTransfer();
    void detectionSkipsFailingPort();

private:
    QTemporaryDir m_dir;
};

void TestSerialUnplug::initTestCase()
{
    registerMetaTypes();
    QVERIFY(m_dir.isValid());
}

void TestSerialUnplug::unplugMidTransfer_data()
{
    QTest::addColumn<int>("transfer");
    QTest::addColumn<quint64>("bytesFirst"); // what the meter has sent when the cable goes
    QTest::newRow("stream") << 0 << quint64(31 * 3);
    QTest::newRow("directory") << 1 << quint64(2 + 16 * 20);
    QTest::newRow("data set") << 2 << quint64(30 * 40);
}

// The port is closed once and nothing is reported that the meter did not
// send; the thread stays idle for the seconds the controller's retries take.
// A request while the device is gone fails to open it; after the replug the
// same request is answered on the same path.
void TestSerialUnplug::unplugMidTransfer()
{
    QFETCH(int, transfer);
    QFETCH(quint64, bytesFirst);

    EmulatorConfig config = emulatorConfig();
    config.linkPath = m_dir.filePath(QStringLiteral("ttyBRIDGE%1").arg(transfer));
    QList<FlashDataSet> sets;
    if (transfer == 1) {
        // A directory of 3202 bytes, about 0.3 s on the line.
        for (int i = 0; i < 200; ++i) {
            FlashDataSet set;
            set.setNumber = i + 1;
            set.startPage = i + 1;
            set.size = 5;
            sets << set;
        }
    } else {
        // About 6 s on the line: still coming when the cable goes.
        FlashDataSet set;
        set.size = 2000;
        set.seed = 7;
        sets << set;
    }
    config.flashSets = sets;
    MeterRig rig(config);
    QVERIFY(rig.ok());
    rig.link.setOverRanges({ 19999.0f, 19999.0f, 19999.0f, 19999.0f });
    QCOMPARE(rig.emulator->portPath(), config.linkPath);

    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    QSignalSpy directory(&rig.link, &SerialInterface::directoryComplete);
    QSignalSpy downloaded(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy errors(&rig.link, &SerialInterface::downloadError);
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    LogCapture log;

    if (transfer == 0) {
        rig.link.startStreaming(config.linkPath, 0.1f);
    } else if (transfer == 1) {
        rig.link.getDirectory();
    } else {
        const FlashDataSet set = rig.emulator->flashSets().first();
        QVERIFY(rig.link.downloadDataSet(set.startPage, set.size));
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.emulator->bytesSent() >= bytesFirst, 10000);
    rig.emulator->unplug();
    QVERIFY(!QFileInfo::exists(config.linkPath));

    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.serialPort()->isOpen(), 2000);
    const int samplesAtClose = samples.count();
    const double before = threadCpuSeconds();
    QTest::qWait(3000);
    const double spent = threadCpuSeconds() - before;
    QVERIFY2(spent < 0.3, qPrintable(QString::number(spent) + " s of CPU in 3 s after the unplug"));

    QCOMPARE(portErrorLines(log).size(), 1);
    const QString line = portErrorLines(log).first();
    QVERIFY2(line.contains(portNameOf(config.linkPath)), qPrintable(line));
    QCOMPARE(samples.count(), samplesAtClose);
    QCOMPARE(directory.count(), 0);
    QCOMPARE(downloaded.count(), 0);
    QCOMPARE(errors.count(), 0);
    if (transfer == 0)
        QVERIFY(samplesAtClose >= 1);

    // A retry while the device is gone: refused by the opening rule.
    rig.link.getProperties();
    QVERIFY(!rig.link.serialPort()->isOpen());
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
    QVERIFY(log.contains(QStringLiteral("ERROR/SERIAL: Unable to open port")));

    // Plugged back in: the same path, the same link, an answer.
    QVERIFY(rig.emulator->replug(true));
    QCOMPARE(rig.emulator->portPath(), config.linkPath);
    rig.link.getProperties();
    QVERIFY(rig.link.serialPort()->isOpen());
    QVERIFY(props.count() == 1 || props.wait(5000));
    QCOMPARE(portErrorLines(log).size(), 1);
}

// The port tried first answers nothing and is pulled out while it is asked;
// the pass says so, goes on and finds the meter on the other port.
void TestSerialUnplug::detectionSkipsFailingPort()
{
    auto healthy = startEmulator(emulatorConfig(QStringLiteral("kelda2")));
    EmulatorConfig failingConfig = emulatorConfig();
    failingConfig.linkPath = m_dir.filePath(QStringLiteral("ttyFAILING"));
    failingConfig.faults << fault(FaultKind::Silence, GetProp);
    auto failing = startEmulator(failingConfig);
    QVERIFY(healthy && failing);

    SerialInterface link;
    link.setPortCatalog(SerialPortCatalog({{healthy->portPath(), "FTDI"}, {failing->portPath(), "FTDI"}}));
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    const double before = threadCpuSeconds();
    {
        Unplugger hand(failing.get(), Terminate, 1);
        link.detect();
        QVERIFY(hand.done());
    }
    QVERIFY(detected.count() == 1 || detected.wait(10000));
    const double spent = threadCpuSeconds() - before;

    const QString fileLog = appLogText();
    QVERIFY(fileLog.contains("Device 2 opened."));
    QVERIFY(fileLog.contains("Device 2 reported an error and is skipped."));
    QVERIFY(fileLog.contains("Device 1 opened."));
    QCOMPARE(detected.count(), 1);
    QCOMPARE(detected.at(0).at(1).toByteArray(), "KELDA2," + portNameOf(healthy->portPath()).toUtf8());
    QCOMPARE(portErrorLines(log).size(), 1);
    QVERIFY(portErrorLines(log).first().contains(portNameOf(failing->portPath())));
    // Sleeps and write waits, not a spinning read.
    QVERIFY2(spent < 0.5 * double(timer.elapsed()) / 1000.0,
             qPrintable(QString::number(spent) + " s of CPU in " + QString::number(timer.elapsed()) + " ms"));
}

QTEST_GUILESS_MAIN(TestSerialUnplug)
#include "tst_serialinterface_unplug.moc"
