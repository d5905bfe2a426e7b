// Detection: which ports are tried, in which order, and what a detection
// reply yields.

#include "serialtestkit.h"
#include "comm/textreplies.h"

using namespace SerialTestKit;
using namespace MeterCommand;

// Port-selection tests run real emulators and call detect(). Reply-parsing tests call
// beginReply(Detect) and feed bytes through handleBytes, which gives exact control over how a
// reply is split.
class TestSerialDetect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void manufacturerFilter();
    void firstAnsweringPortEndsPass();
    void announcedPortIsFound();
    void portThatFailsToOpen();
    void noPorts();

    void nameAcrossTwoPackets();
    void detectionReplies_data();
    void detectionReplies();
    void duplicateRead();
    void endlessGarbage();
    void nameItemAtTheCap_data();
    void nameItemAtTheCap();
};

void TestSerialDetect::initTestCase()
{
    // QtTest runs initTestCase before every other slot, so the kit's registrations are in place
    // before any spy or emulator exists.
    registerMetaTypes();
}

// Only "FTDI" and "Corvane Inc." (exactly) are kept; the last kept port is
// tried first, and a port that answers ends the pass.
void TestSerialDetect::manufacturerFilter()
{
    auto first = startEmulator(emulatorConfig());
    auto lowerCase = startEmulator(emulatorConfig());
    auto second = startEmulator(emulatorConfig("kelda2"));
    auto other = startEmulator(emulatorConfig());
    QVERIFY(first && lowerCase && second && other);

    SerialInterface link;
    link.setPortCatalog(SerialPortCatalog({ { first->portPath(), "FTDI" },
                                            { lowerCase->portPath(), "ftdi" },
                                            { second->portPath(), "Corvane Inc." },
                                            { other->portPath(), "Prolific" } }));
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    link.detect();
    // Detection may already have signalled before the spy waits, so the count is checked first;
    // otherwise wait would block until its timeout.
    QVERIFY(detected.count() == 1 || detected.wait(10000));

    const QString log = appLogText();
    QVERIFY(log.contains("Searching for devices."));
    // Only "FTDI" and "Corvane Inc." are kept. The lowercase "ftdi" and "Prolific" are dropped, so
    // two devices remain.
    QVERIFY(log.contains("Devices found:2"));
    // Device 2 is the last kept port, second. It is tried first, and because it answers, device 1
    // is never opened.
    QVERIFY(log.contains("Device 2 opened."));
    QVERIFY(!log.contains("Device 1 opened."));
    QVERIFY(log.contains("Corvane, Inc. meter is detected: KELDA2"));

    QCOMPARE(detected.count(), 1);
    QCOMPARE(detected.at(0).at(0).toInt(), 0);
    QCOMPARE(detected.at(0).at(1).toByteArray(), "KELDA2," + portNameOf(second->portPath()).toUtf8());
    // Both kept ports stay listed after the pass, although only one was opened.
    QCOMPARE(link.detectedPorts().size(), 2);
    QVERIFY(!link.serialPort()->isOpen());
    QVERIFY(!link.isDetecting());

    QCOMPARE(first->frameCount(), 0);
    QCOMPARE(lowerCase->frameCount(), 0);
    QCOMPARE(other->frameCount(), 0);
    // Only the first three frames sent to the answering port are pinned; each is one byte repeated
    // six times.
    QCOMPARE(hexList(frames(*second)).mid(0, 3),
             QStringList({ "14 14 14 14 14 14", "ff ff ff ff ff ff", "01 01 01 01 01 01" }));
}

// The port tried first stays silent; the pass goes on and finds the other.
void TestSerialDetect::firstAnsweringPortEndsPass()
{
    auto answering = startEmulator(emulatorConfig());
    EmulatorConfig silentConfig = emulatorConfig();
    // The silenced port is last in the catalog, so it is tried first and must time out on GetProp
    // before the pass moves on.
    silentConfig.faults << fault(FaultKind::Silence, GetProp);
    auto silent = startEmulator(silentConfig);
    QVERIFY(answering && silent);

    SerialInterface link;
    link.setPortCatalog(SerialPortCatalog({ { answering->portPath(), "FTDI" },
                                            { silent->portPath(), "FTDI" } }));
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    link.detect();
    QVERIFY(detected.count() == 1 || detected.wait(10000));
    QCOMPARE(detected.at(0).at(1).toByteArray(), "ORVEL," + portNameOf(answering->portPath()).toUtf8());
    // Exactly one GetProp reaches the silent port; it is not retried.
    QVERIFY(silent->frameCount(GetProp) == 1);
    const QString log = appLogText();
    QVERIFY(log.indexOf("Device 2 opened.") < log.indexOf("Device 1 opened."));
}

// The catalog's own list: an emulated bridge announced by its emulator.
void TestSerialDetect::announcedPortIsFound()
{
    // No catalog is set, so the link uses its default list, which must contain the port this
    // emulator announces.
    EmulatorConfig config = emulatorConfig("unknown");
    config.announce = true;
    config.manufacturer = QStringLiteral("Corvane Inc.");
    auto emulator = startEmulator(config);
    QVERIFY(emulator);

    SerialInterface link;
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    link.detect();
    QVERIFY(detected.count() == 1 || detected.wait(10000));
    // An identifier missing from the model table is its own display name.
    QCOMPARE(detected.at(0).at(1).toByteArray(),
             "VARNO_FLUX_PROBE," + portNameOf(emulator->portPath()).toUtf8());
}

void TestSerialDetect::portThatFailsToOpen()
{
    auto emulator = startEmulator(emulatorConfig());
    QVERIFY(emulator);
    SerialInterface link;
    // The missing path is kept as FTDI and, being last, is tried first; its open failure must not
    // end the pass.
    link.setPortCatalog(SerialPortCatalog({ { emulator->portPath(), "FTDI" },
                                            { "/nonexistent/vintrel-port", "FTDI" } }));
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    // The status line goes to this capture, while the device lines go to the application log.
    LogCapture capture;
    link.detect();
    QVERIFY(detected.count() == 1 || detected.wait(10000));
    QVERIFY(appLogText().contains("Device 2 FAILED to open."));
    QVERIFY(capture.contains("STATUS/DETECT: Port failed to open!"));
    QVERIFY(appLogText().contains("Device 1 opened."));
}

void TestSerialDetect::noPorts()
{
    SerialInterface link;
    // The only entry is filtered out, so no port is tried and nothing is signalled. The link is
    // left detecting, with its port closed.
    link.setPortCatalog(SerialPortCatalog(QList<SerialPortCatalog::Entry>{ { "/dev/null", "Prolific" } }));
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    link.detect();
    QVERIFY(appLogText().contains("Devices found:0"));
    QCOMPARE(detected.count(), 0);
    QVERIFY(link.isDetecting());
    QVERIFY(!link.serialPort()->isOpen());
}

// ":METER_NAME=ORVEL_GAUSSMETER" alone is acknowledged; the next packet's
// ":FIRMWARE=" completes the text.
void TestSerialDetect::nameAcrossTwoPackets()
{
    MeterRig rig(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(rig.ok());
    // detect() is bypassed here, so the port is opened by hand and the reply state is set
    // directly.
    QVERIFY(rig.link.serialPort()->open(QIODevice::ReadWrite));
    QSignalSpy detected(&rig.link, &SerialInterface::serialMeterDetected);
    rig.link.beginReply(SerialInterface::ReplyState::Detect);

    // 28 text bytes plus the 0x08 marker. This packet alone must be acknowledged once, without
    // finishing detection.
    rig.link.handleBytes(QByteArray(":METER_NAME=ORVEL_GAUSSMETER\x08", 29));
    QVERIFY(rig.emulator->waitForFrames(Ack, 1, 10000));
    QCOMPARE(detected.count(), 0);
    QVERIFY(rig.link.isDetecting());

    // The completing packet triggers detection at once, with no wait. It closes the port and sends
    // no second acknowledgement.
    rig.link.handleBytes(QByteArray(":FIRMWARE=\x07"));
    QCOMPARE(detected.count(), 1);
    QCOMPARE(detected.at(0).at(0).toInt(), 0);
    // The identifier ORVEL_GAUSSMETER is reported as ORVEL. An identifier missing from the model
    // table passes through unchanged.
    QCOMPARE(detected.at(0).at(1).toByteArray(), "ORVEL," + portNameOf(rig.emulator->portPath()).toUtf8());
    QVERIFY(!rig.link.serialPort()->isOpen());
    QVERIFY(!rig.link.isDetecting());
    QCOMPARE(rig.emulator->frameCount(Ack), 1);
}

void TestSerialDetect::detectionReplies_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("name");
    // "METER_NAMES" and a bare "METER_NAME" are not the "METER_NAME=" item, so no name is found.
    QTest::newRow("no METER_NAME= item") << QList<QByteArray>{ ":METER_NAMES:FIRMWARE=1:" } << QString();
    QTest::newRow("a later item names it")
        << QList<QByteArray>{ ":METER_NAME:X=1:METER_NAME=KELDA2_GAUSSMETER:" } << "KELDA2";
    // Text before the first item is ignored, and the name item ends at the next colon.
    QTest::newRow("text in front dropped") << QList<QByteArray>{ "xx:yy:METER_NAME=PELVO3Pro:F=1" }
                                           << "PELVO3Pro";
    QTest::newRow("identifier ends at the next =")
        << QList<QByteArray>{ ":METER_NAME=ORVEL_GAUSSMETER=2:" } << "ORVEL";
    // The explicit length 35 keeps the NUL byte and the junk after it in the read.
    QTest::newRow("item ends at NUL")
        << QList<QByteArray>{ QByteArray(":METER_NAME=ORVEL_GAUSSMETER\0junk:F", 35) } << "ORVEL";
    // The 0x08 and 0x07 markers are removed even inside words and across the two reads.
    QTest::newRow("markers removed") << QList<QByteArray>{ ":METER_\x08NAME=ORV", "EL_GAUSS\x07METER:F=" }
                                     << "ORVEL";
}

void TestSerialDetect::detectionReplies()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, name);
    SerialInterface link;
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    link.beginReply(SerialInterface::ReplyState::Detect);
    LogCapture log;
    for (const QByteArray &read : reads)
        link.handleBytes(read);
    // Every row finishes detection, whether or not a name is found.
    QVERIFY(!link.isDetecting());
    if (name.isEmpty()) {
        QCOMPARE(detected.count(), 0);
        QVERIFY(log.contains("ERROR/DETECT: Meter name not found"));
        QVERIFY(appLogText().contains("Corvane, Inc. meter is NOT detected!"));
    } else {
        QCOMPARE(detected.count(), 1);
        // No port was opened, so the part after the comma is empty.
        QCOMPARE(detected.at(0).at(1).toByteArray(), name.toUtf8() + ',');
    }
    // Finishing detection clears the held text.
    QVERIFY(link.heldReply().isEmpty());
}

void TestSerialDetect::duplicateRead()
{
    SerialInterface link;
    link.beginReply(SerialInterface::ReplyState::Detect);
    LogCapture log;
    link.handleBytes(":METER_NAME=ORV");
    // With its markers removed, this read equals the first one, so it is rejected and only one
    // copy is held.
    link.handleBytes(":METER_NAME=\x08ORV\x07");
    QVERIFY(log.contains("ERROR/DETECT: Duplicate buffer detected"));
    QCOMPARE(link.heldReply(), QByteArray(":METER_NAME=ORV"));
}

// A port that sends and sends never makes the collected text grow without
// bound.
void TestSerialDetect::endlessGarbage()
{
    SerialInterface link;
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    link.beginReply(SerialInterface::ReplyState::Detect);
    // 300 reads of 20 bytes is 6000 bytes with no name item. The held text may overshoot the cap
    // by at most one read, and detection goes on.
    for (int i = 0; i < 300; ++i) {
        link.handleBytes(QByteArray(20, char('a' + i % 26)));
        QVERIFY(link.heldReply().size() <= TextReplies::MaxTextReplySize + 20);
    }
    QVERIFY(link.isDetecting());

    // Once a name item has begun, further garbage ends detection without a signal. The loop stops
    // at whichever comes first: that end or 300 reads.
    link.handleBytes(":METER_NAME=");
    for (int i = 0; i < 300 && link.isDetecting(); ++i)
        link.handleBytes(QByteArray(20, char('a' + i % 26)));
    QVERIFY(!link.isDetecting());
    QCOMPARE(detected.count(), 0);
    QVERIFY(link.heldReply().isEmpty());
}

void TestSerialDetect::nameItemAtTheCap_data()
{
    QTest::addColumn<int>("itemSize");
    QTest::addColumn<bool>("found");
    // The two rows straddle the cap: exactly at it, and one byte past it.
    QTest::newRow("at the cap") << TextReplies::MaxTextReplySize << true;
    QTest::newRow("one byte past it") << TextReplies::MaxTextReplySize + 1 << false;
}

// A name item as long as the cap allows still completes; one byte more is
// dropped as too long.
void TestSerialDetect::nameItemAtTheCap()
{
    QFETCH(int, itemSize);
    QFETCH(bool, found);
    SerialInterface link;
    link.detect_init();
    QSignalSpy detected(&link, &SerialInterface::serialMeterDetected);
    link.beginReply(SerialInterface::ReplyState::Detect);
    LogCapture log;
    // 12 is the length of ":METER_NAME=", so the item is exactly itemSize bytes.
    const QByteArray item = ":METER_NAME=" + QByteArray(itemSize - 12, 'N');
    QCOMPARE(item.size(), itemSize);
    // The item arrives in 20-byte reads, so it is collected across many calls.
    for (int at = 0; at < item.size(); at += 20)
        link.handleBytes(item.mid(at, 20));
    // The following item's colon closes the name item.
    link.handleBytes(":FIRMWARE=1:");
    QCOMPARE(detected.count(), found ? 1 : 0);
    QCOMPARE(log.contains("ERROR/DETECT: Meter name item too long"), !found);
    if (found)
        QCOMPARE(detected.at(0).at(1).toByteArray(), QByteArray(itemSize - 12, 'N') + ',');
}

// A core application is created so that signal waits and serial I/O have an event loop.
QTEST_GUILESS_MAIN(TestSerialDetect)
#include "tst_serialinterface_detect.moc"
