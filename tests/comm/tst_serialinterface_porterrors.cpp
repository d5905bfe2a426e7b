// A port error is evidence, not proof: a read woken for bytes that are no
// longer there ends in an error from Qt, with the meter answering as before.
// The link keeps such a port and reads on; a bridge that is really pulled out
// is still said at once, whether the link was busy or idle, and on a loaded
// machine as on an idle one.

#include "serialtestkit.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace SerialTestKit;
using namespace MeterCommand;

namespace {

// A few threads that keep the processor busy while the test lives, so that
// the link's thread is preempted between its wake-up and its read as on a
// loaded machine. Bounded in time should the test hang.
class CpuLoad
{
public:
    explicit CpuLoad(int threads = 3, int maxSeconds = 120)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, maxSeconds] {
                QElapsedTimer running;
                running.start();
                volatile quint64 sink = 0;
                while (!m_stop.load(std::memory_order_relaxed) && running.elapsed() < maxSeconds * 1000) {
                    for (int k = 0; k < 100000; ++k)
                        sink = sink + quint64(k);
                }
            });
        }
    }
    ~CpuLoad()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A panel that copies from the store as often as it can, under the store's
// mutex, while the link appends the records it reads under the same mutex:
// the link's thread meets a held mutex, whose wait ends in EAGAIN whenever
// the mutex is let go just before it. That errno is what Qt then reports for
// a read of nothing.
class StoreReader
{
public:
    explicit StoreReader(MeterDataBuffer *buffer, int maxSeconds = 120)
        : m_thread([this, buffer, maxSeconds] {
            QElapsedTimer running;
            running.start();
            while (!m_stop.load(std::memory_order_relaxed) && running.elapsed() < maxSeconds * 1000) {
                {
                    QMutexLocker lock(buffer->sampleStore()->mutex());
                    m_seen = buffer->series().newestIndex();
                }
                std::this_thread::yield();
            }
        })
    {
    }
    ~StoreReader()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_seen{0};
    std::thread m_thread;
};

// Queues `call` on the link's thread from another thread, as the panels ask
// the worker: the link's thread is woken from its wait to run it.
void postFromAnotherThread(SerialInterface *link, std::function<void()> call)
{
    std::thread([link, call] { QMetaObject::invokeMethod(link, call, Qt::QueuedConnection); }).join();
}

QStringList portErrorLines(const LogCapture &log)
{
    QStringList lines = log.lines().filter(QStringLiteral("ERROR/SERIAL:"));
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (lines.at(i).contains(QStringLiteral("Unable to open port")))
            lines.removeAt(i);
    }
    return lines;
}

// The link's last lines, for a failure message.
QString lastLines(const LogCapture &log)
{
    const QStringList lines = log.lines();
    return lines.mid(qMax(0, lines.size() - 30)).join(QLatin1Char('\n'));
}

FlashDataSet flashSet(int number, int startPage, int size, quint32 seed)
{
    FlashDataSet set;
    set.setNumber = number;
    set.startPage = startPage;
    set.size = size;
    set.seed = seed;
    return set;
}

} // namespace

class TestSerialPortErrors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stoppedDownloadsUnderLoad_data();
    void stoppedDownloadsUnderLoad();
    void unplugUnderLoad_data();
    void unplugUnderLoad();

private:
    QTemporaryDir m_dir;
};

void TestSerialPortErrors::initTestCase()
{
    registerMetaTypes();
    QVERIFY(m_dir.isValid());
}

void TestSerialPortErrors::stoppedDownloadsUnderLoad_data()
{
    QTest::addColumn<bool>("byPortName");
    QTest::newRow("opened by its device path") << false;
    // As the program opens it after detection: by the name the port itself
    // gives, the short form of the device path.
    QTest::newRow("opened by its port's name") << true;
}

// The meter puts a byte on the line after each STOP and takes it back before
// the link reads it: the link's thread, woken for it, reads nothing, which
// Qt reports as an error (a ResourceError when an earlier call left EAGAIN,
// as the wake-up for a queued request does). A download stopped many times
// over keeps its port and nothing is said lost; the last one is whole.
void TestSerialPortErrors::stoppedDownloadsUnderLoad()
{
    QFETCH(bool, byPortName);
    EmulatorConfig config = emulatorConfig(fault(FaultKind::Vanish, Stop));
    // About 6 s on the line, stopped long before its end; then a short one.
    config.flashSets = QList<FlashDataSet>{flashSet(1, 1, 2000, 7), flashSet(2, 200, 150, 9)};
    MeterRig rig(config);
    QVERIFY(rig.ok());
    if (byPortName) {
        QSerialPort named;
        named.setPortName(rig.emulator->portPath());
        QVERIFY(named.portName() != rig.emulator->portPath());
        rig.link.init(named.portName(), nullptr);
    }
    rig.link.setOverRanges({ 19999.0f, 19999.0f, 19999.0f, 19999.0f });
    const FlashDataSet longSet = rig.emulator->flashSets().at(0);
    const FlashDataSet shortSet = rig.emulator->flashSets().at(1);

    QSignalSpy lost(&rig.link, &SerialInterface::portLost);
    QSignalSpy downloaded(&rig.link, &SerialInterface::fileDownloadComplete);
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    std::optional<LogCapture> log(std::in_place);
    CpuLoad load;
    StoreReader panel(&rig.buffer);
    StoreReader plot(&rig.buffer);

    constexpr int Rounds = 30;
    for (int round = 0; round < Rounds && lost.isEmpty(); ++round) {
        const quint64 sentBefore = rig.emulator->bytesSent();
        const int stopsBefore = rig.emulator->frameCount(Stop);
        QVERIFY(rig.link.downloadDataSet(longSet.startPage, longSet.size));
        QTRY_VERIFY2_WITH_TIMEOUT(rig.emulator->bytesSent() >= sentBefore + 30 * 20, qPrintable(lastLines(*log)),
                                  10000);
        postFromAnotherThread(&rig.link, [&rig] { rig.link.terminateDownload(); });
        // The download's own STOP and the one that ends it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.emulator->frameCount(Stop) >= stopsBefore + 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.replyState(), SerialInterface::ReplyState::Idle, 5000);
        // A frame written as it stands sets no read limit, which would also
        // switch on a notifier Qt has switched off: the link itself must
        // have, for the answer to be read.
        const int readsBefore = reads.count();
        rig.link.sendData(frame(GetProp), 6);
        QTRY_VERIFY2_WITH_TIMEOUT(reads.count() > readsBefore,
                                  qPrintable(QStringLiteral("port lost %1 times, port %2; ")
                                                 .arg(lost.count())
                                                 .arg(rig.link.serialPort()->isOpen() ? "open" : "closed")
                                             + lastLines(*log)),
                                  5000);
    }
    QCOMPARE(lost.count(), 0);
    QVERIFY2(portErrorLines(*log).isEmpty(), qPrintable(portErrorLines(*log).join('\n')));
    QVERIFY(rig.link.serialPort()->isOpen());

    // Reading goes on through the port's own notification: the records
    // after the request has returned are read and the set is complete.
    QVERIFY(rig.link.downloadDataSet(shortSet.startPage, shortSet.size));
    QTRY_COMPARE_WITH_TIMEOUT(downloaded.count(), 1, 15000);
    QCOMPARE(downloaded.at(0).at(0).toLongLong(), qlonglong(shortSet.size));
    QCOMPARE(lost.count(), 0);
    QVERIFY(rig.link.serialPort()->isOpen());
    const int readPast = log->count(QStringLiteral("- the device answers, reading goes on"));
    log.reset();
    // How often the race went the fault's way, for whoever reads the output.
    qInfo("%d port errors were read past", readPast);
}

void TestSerialPortErrors::unplugUnderLoad_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("mid-download") << true;
    QTest::newRow("idle") << false;
}

// Pulled out while a set is coming in or while nothing is asked: said once,
// within 2 s, with the machine loaded; the same path answers after the replug.
void TestSerialPortErrors::unplugUnderLoad()
{
    QFETCH(bool, busy);
    EmulatorConfig config = emulatorConfig();
    config.linkPath = m_dir.filePath(QStringLiteral("ttyLOADED%1").arg(int(busy)));
    config.flashSets = QList<FlashDataSet>{flashSet(1, 1, 2000, 7)};
    MeterRig rig(config);
    QVERIFY(rig.ok());
    rig.link.setOverRanges({ 19999.0f, 19999.0f, 19999.0f, 19999.0f });

    QSignalSpy lost(&rig.link, &SerialInterface::portLost);
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    LogCapture log;
    CpuLoad load;

    rig.link.getProperties();
    QTRY_COMPARE_WITH_TIMEOUT(props.count(), 1, 5000);
    if (busy) {
        const FlashDataSet set = rig.emulator->flashSets().first();
        const quint64 sentBefore = rig.emulator->bytesSent();
        QVERIFY(rig.link.downloadDataSet(set.startPage, set.size));
        QTRY_VERIFY_WITH_TIMEOUT(rig.emulator->bytesSent() >= sentBefore + 30 * 40, 10000);
    }
    rig.emulator->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 2000);
    QVERIFY(!rig.link.serialPort()->isOpen());
    QCOMPARE(portErrorLines(log).size(), 1);

    QVERIFY(rig.emulator->replug(true));
    rig.link.getProperties();
    QVERIFY(rig.link.serialPort()->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(props.count(), 2, 5000);
    QCOMPARE(lost.count(), 1);
}

QTEST_GUILESS_MAIN(TestSerialPortErrors)
#include "tst_serialinterface_porterrors.moc"
