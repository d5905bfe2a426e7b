// Text replies (properties, settings, ADC settings) with their packets and
// acknowledgements, and the short answers to set-settings, delete and clock
// commands.

#include "serialtestkit.h"
#include "comm/textreplies.h"

using namespace SerialTestKit;
using namespace MeterCommand;

// Tests how SerialInterface frames text replies (properties, ADC settings and settings) out of
// packets, acknowledges them and reports each text once, and how it handles the short answers to
// set-settings, delete and clock commands. Most tests either drive a MeterRig, whose emulated
// meter answers real requests and can inject faults, or feed handleBytes directly after beginReply
// or a request has put the link into a reply state. Signal spies collect what the link reports,
// and the emulator's frame log shows what it sent back. FaultKind is declared as a meta type so
// data-driven rows can carry it through addColumn and QFETCH.
Q_DECLARE_METATYPE(FaultKind)

namespace {

// Collects the monotonic timestamps, in nanoseconds, of every frame with the given command byte,
// in frame-log order, so each one can be paired with the packet that caused it.
QList<qint64> frameTimes(const MeterEmulator &emulator, quint8 command)
{
    QList<qint64> times;
    for (const FrameLogEntry &entry : emulator.frameLog()) {
        if (entry.command == command)
            times << entry.monotonicNs;
    }
    return times;
}

} // namespace

class TestSerialText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void threePacketProperties();
    void twoLinksGatherTheirOwnTexts();
    void propertiesFromMeter_data();
    void propertiesFromMeter();
    void splitPacketProcessedOnce();
    void longReadKeepsRest();
    void shortPiecesAreOneSmallPacket();
    void malformedProperties();
    void endlessText_data();
    void endlessText();

    void adcPositions_data();
    void adcPositions();
    void adcSettingsFromMeter();
    void retryAfterBrokenOffReply_data();
    void retryAfterBrokenOffReply();
    void readSizes_data();
    void readSizes();
    void strayBytesBeforeText_data();
    void strayBytesBeforeText();
    void emptyReadKeepsHeldPacket();

    void settingsFromMeter();
    void settingsFailOnThirdUnmarkedPacket();
    void setSettingsAnswer_data();
    void setSettingsAnswer();

    void deleteAnswers_data();
    void deleteAnswers();
    void clockAnswers_data();
    void clockAnswers();
    void idleDropsBytes();
};

// Registers the project's meta types before any test, so spies can store Properties, Settings and
// string-list arguments and value<T>() can read them back.
void TestSerialText::initTestCase()
{
    registerMetaTypes();
}

// Three packets, the third marked last: an acknowledgement about 50 ms after
// each of the first two, and one report of all 60 payload bytes.
void TestSerialText::threePacketProperties()
{
    // NoStore rig: the link's port is opened by hand in the next step, so bytes can be handed in
    // directly while acknowledgements still reach the emulator.
    MeterRig rig(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QVERIFY(rig.link.serialPort()->open(QIODevice::ReadWrite));
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);

    const QByteArray text(":METER_NAME=KELDA2_GAUSSMETER:FIRMWARE=4.21:SERIAL=K2-773100");
    // 60 bytes at 20 payload bytes per packet gives exactly 3 packets; the size is checked so a
    // change to the text can't silently alter the packet count.
    QCOMPARE(text.size(), 60);
    const QList<QByteArray> parts = packets(text);
    QCOMPARE(parts.size(), 3);

    rig.link.beginReply(SerialInterface::ReplyState::Properties);
    QList<qint64> handed;
    for (const QByteArray &p : parts) {
        // Stamped just before each packet is handed in, so handed[i] lines up with the i-th
        // acknowledgement.
        handed << MeterEmulator::monotonicNs();
        rig.link.handleBytes(p);
    }
    QVERIFY(rig.emulator->waitForFrames(Ack, 2, 10000));
    const QList<qint64> acks = frameTimes(*rig.emulator, Ack);
    QCOMPARE(acks.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Nanoseconds to whole milliseconds; e.g. a 73,400,000 ns gap gives 73 ms, inside the 50
        // to 2000 window the link must keep before acknowledging.
        const qint64 afterMs = (acks.at(i) - handed.at(i)) / 1000000;
        QVERIFY2(afterMs >= 50 && afterMs < 2000, qPrintable(QString::number(afterMs)));
    }

    // Only the third, last-marked packet completes the text, so exactly one report is expected and
    // the state returns to Idle.
    QCOMPARE(props.count(), 1);
    const Properties p = props.at(0).at(0).value<Properties>();
    QCOMPARE(p.commProtocol, CommProtocol::Serial);
    QCOMPARE(p.meterName, QStringLiteral("KELDA2_GAUSSMETER"));
    QCOMPARE(p.firmware, QStringLiteral("4.21"));
    QCOMPARE(p.serialNumber, QStringLiteral("K2-773100"));
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
    QVERIFY(appLogText().contains("Meter properties received:"));
    QVERIFY(appLogText().contains("FIRMWARE=4.21"));
}

// Two meters' links take their texts packet by packet in turn: each text is
// gathered by its own link, none takes in the other's packets.
void TestSerialText::twoLinksGatherTheirOwnTexts()
{
    const QByteArray firstText(":METER_NAME=KELDA2_GAUSSMETER:FIRMWARE=4.21:SERIAL=K2-773100");
    const QByteArray secondText(":METER_NAME=ORVIK_PROBE:FIRMWARE=1.07:SERIAL=OR-000042");
    // Two bare links with no port: if reply buffering were shared between instances, the
    // interleaved packets would mix and at least one report would be wrong.
    SerialInterface first;
    SerialInterface second;
    QSignalSpy firstProps(&first, &SerialInterface::serialPropRcvd);
    QSignalSpy secondProps(&second, &SerialInterface::serialPropRcvd);
    first.beginReply(SerialInterface::ReplyState::Properties);
    second.beginReply(SerialInterface::ReplyState::Properties);
    const QList<QByteArray> firstPackets = packets(firstText);
    const QList<QByteArray> secondPackets = packets(secondText);
    QCOMPARE(firstPackets.size(), 3);
    QCOMPARE(secondPackets.size(), 3);
    // Packets alternate first, second, first and so on, so each link gets its second packet while
    // the other link is also part-way through a text.
    for (int i = 0; i < 3; ++i) {
        first.handleBytes(firstPackets.at(i));
        second.handleBytes(secondPackets.at(i));
    }

    QCOMPARE(firstProps.count(), 1);
    QCOMPARE(secondProps.count(), 1);
    const Properties a = firstProps.at(0).at(0).value<Properties>();
    const Properties b = secondProps.at(0).at(0).value<Properties>();
    QCOMPARE(a.meterName, QStringLiteral("KELDA2_GAUSSMETER"));
    QCOMPARE(a.firmware, QStringLiteral("4.21"));
    QCOMPARE(a.serialNumber, QStringLiteral("K2-773100"));
    QCOMPARE(b.meterName, QStringLiteral("ORVIK_PROBE"));
    QCOMPARE(b.firmware, QStringLiteral("1.07"));
    QCOMPARE(b.serialNumber, QStringLiteral("OR-000042"));
}

void TestSerialText::propertiesFromMeter_data()
{
    // withFault false leaves kind and value unused; value is the fault's parameter, e.g. 9 bytes
    // before the cut for Split and -1 where none applies.
    QTest::addColumn<bool>("withFault");
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << false << FaultKind::Silence << -1;
    QTest::newRow("packet split 9+12") << true << FaultKind::Split << 9;
    QTest::newRow("two packets in one write") << true << FaultKind::Merge << -1;
    QTest::newRow("embedded 07 and 08") << true << FaultKind::EmbeddedMarkers << -1;
}

// However the packets arrive, the same properties are reported once, with
// one acknowledgement per packet but the last.
void TestSerialText::propertiesFromMeter()
{
    QFETCH(bool, withFault);
    QFETCH(FaultKind, kind);
    QFETCH(int, value);

    EmulatorConfig config = emulatorConfig();
    // The fault applies only to the GetProp reply, so the rest of the rig behaves normally.
    if (withFault)
        config.faults << fault(kind, GetProp, value);
    MeterRig rig(config, MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);

    rig.link.getProperties();
    // The signal may already have fired before wait() runs, so the count is checked first;
    // otherwise wait() would block for the next emission and fail.
    QVERIFY(props.count() == 1 || props.wait(20000));
    QTest::qWait(200); // a second report would follow at once
    QCOMPARE(props.count(), 1);

    const Properties p = props.at(0).at(0).value<Properties>();
    QCOMPARE(p.meterName, QStringLiteral("ORVEL"));
    QCOMPARE(p.firmware, QStringLiteral("3.07"));
    QCOMPARE(p.serialNumber, QStringLiteral("OG-20417"));
    QCOMPARE(p.tableHeaders.channelNames,
             QStringList({ "Time", "Bx (gauss)", "By (gauss)", "Bz (gauss)", "Magnitude (gauss)" }));
    QCOMPARE(p.avblFreqs, QList<quint16>({ 1, 2, 5, 10, 50, 100 }));
    QCOMPARE(p.overRanges, QList<float>({ 19999.0f, 1999.9f, 199.99f, 19.999f }));
    QVERIFY(p.varAdcSett);

    if (!withFault) {
        // Round-up division by 20 payload bytes; e.g. a 95-byte text gives (95+19)/20 = 5 packets
        // and 4 acknowledgements, since the last packet is not acknowledged. Only the plain row
        // checks this, since the faults change how packets arrive.
        const int packetCount = (rig.emulator->profile().propertiesText().size() + 19) / 20;
        QCOMPARE(rig.emulator->frameCount(Ack), packetCount - 1);
    }
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
}

void TestSerialText::splitPacketProcessedOnce()
{
    SerialInterface link;
    QSignalSpy props(&link, &SerialInterface::serialPropRcvd);
    link.beginReply(SerialInterface::ReplyState::Properties);
    // ":METER_NAME=KELDA2" is 18 bytes and frames to one 21-byte packet, small enough to be the
    // last packet.
    const QByteArray packet = packets(":METER_NAME=KELDA2").first();
    QCOMPARE(packet.size(), 21);

    // The first 9 bytes are not a whole packet: they must be held and the link marked mid-token,
    // with nothing reported yet.
    link.handleBytes(packet.left(9));
    QCOMPARE(props.count(), 0);
    QCOMPARE(link.heldReply(), packet.left(9));
    QVERIFY(link.isMidToken());

    // The remaining 12 bytes complete the packet; the held bytes are used once and cleared, and
    // mid-token ends.
    link.handleBytes(packet.mid(9));
    QCOMPARE(props.count(), 1);
    QVERIFY(link.heldReply().isEmpty());
    QVERIFY(!link.isMidToken());
    QCOMPARE(props.at(0).at(0).value<Properties>().meterName, QStringLiteral("KELDA2"));
}

// A read of 30 bytes: the first 21 are a packet, 9 wait for the next read.
void TestSerialText::longReadKeepsRest()
{
    SerialInterface link;
    QSignalSpy props(&link, &SerialInterface::serialPropRcvd);
    link.beginReply(SerialInterface::ReplyState::Properties);
    // 40 text bytes give two packets, 21 bytes each when the text frames like the single-packet
    // case above.
    const QList<QByteArray> parts = packets(":METER_NAME=KELDA2_GAUSSMETER:FIRMWARE=4");
    QCOMPARE(parts.size(), 2);
    const QByteArray stream = parts.at(0) + parts.at(1);

    LogCapture log;
    // 30 bytes: 21 are framed and acknowledged as the first packet, and bytes 21 to 29 stay held
    // as the start of the second.
    link.handleBytes(stream.left(30));
    QVERIFY(log.contains("Midtoken chunk byteBuffer size="));
    QCOMPARE(link.heldReply(), stream.mid(21, 9));
    QVERIFY(link.isMidToken());
    QCOMPARE(props.count(), 0);

    // The rest completes the second packet, which ends the text; FIRMWARE is just "4" because the
    // text stops there.
    link.handleBytes(stream.mid(30));
    QCOMPARE(props.count(), 1);
    QCOMPARE(props.at(0).at(0).value<Properties>().firmware, QStringLiteral("4"));
}

void TestSerialText::shortPiecesAreOneSmallPacket()
{
    SerialInterface link;
    QSignalSpy props(&link, &SerialInterface::serialPropRcvd);
    link.beginReply(SerialInterface::ReplyState::Properties);
    LogCapture log;
    // Two pieces of 6 and 5 bytes add up to 11, which can't be a full packet; the link logs a
    // small chunk and a malformed text but stays in the Properties state rather than returning to
    // Idle.
    link.handleBytes(QByteArray(":METER"));
    link.handleBytes(QByteArray("_NAME"));
    QVERIFY(log.contains("ERROR/GET_PROP: Small property chunk detected"));
    QVERIFY(appLogText().contains("Meter properties malformed!"));
    QCOMPARE(props.count(), 0);
    QCOMPARE(link.replyState(), SerialInterface::ReplyState::Properties);
}

// A reply that begins FF FF stops the link; nothing is reported.
void TestSerialText::malformedProperties()
{
    // The emulator's properties reply begins FF FF; the link must give up on it rather than parse
    // or acknowledge it.
    MeterRig rig(emulatorConfig(fault(FaultKind::PropFFFF, GetProp)), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);

    rig.link.getProperties();
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.replyState(), SerialInterface::ReplyState::Idle, 10000);
    QVERIFY(rig.emulator->waitForFrames(Terminate, 1, 10000));
    // Compares the whole sequence of frames the link sent, in order, so an extra acknowledgement
    // or a missing frame fails the test.
    const QStringList sent = hexList(frames(*rig.emulator));
    QCOMPARE(sent, QStringList({ "ff ff ff ff ff ff", "01 01 01 01 01 01", "ff ff ff ff ff ff",
                                 "14 14 14 14 14 14" }));
    QCOMPARE(props.count(), 0);
    // -1 is what dataType() reads once the link has stopped after the malformed reply.
    QCOMPARE(rig.link.dataType(), -1);
    QVERIFY(appLogText().contains("Meter properties malformed!"));
}

void TestSerialText::endlessText_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("properties") << int(GetProp);
    QTest::newRow("adc settings") << int(GetAdcSett);
}

// A text whose last packet never comes is not acknowledged for ever: past
// the cap the link stops and the controller's timer repeats the request.
void TestSerialText::endlessText()
{
    QFETCH(int, command);
    // EndlessText keeps sending unmarked packets for the chosen command, so only the link's size
    // cap can end the reply.
    EmulatorConfig config = emulatorConfig(fault(FaultKind::EndlessText, quint8(command)));
    config.paced = false;
    MeterRig rig(config, MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    QSignalSpy adc(&rig.link, &SerialInterface::adcSettRecv);

    if (command == GetProp)
        rig.link.getProperties();
    else
        rig.link.getAdcSettings();
    // The long timeout allows for acknowledging packets up to the cap before the link gives up.
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.replyState(), SerialInterface::ReplyState::Idle, 120000);
    QVERIFY(rig.emulator->waitForFrames(Terminate, 1, 10000));

    const int acks = rig.emulator->frameCount(Ack);
    // The cap in packets: TextReplies::MaxTextReplySize divided by 20 payload bytes, plus one. The
    // count may fall one short depending on where the link cuts off relative to the packet that
    // crosses the cap.
    const int limit = TextReplies::MaxTextReplySize / 20 + 1;
    QVERIFY2(acks >= limit - 1 && acks <= limit, qPrintable(QString::number(acks)));
    const QList<QByteArray> sent = frames(*rig.emulator);
    // After the cap is reached, the last two frames sent must be Stop then Terminate, in that
    // order.
    QCOMPARE(sent.at(sent.size() - 2), frame(Stop));
    QCOMPARE(sent.last(), frame(Terminate));
    QCOMPARE(props.count() + adc.count(), 0);

    // Nothing more is acknowledged once the link has stopped.
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    // Used as a pause of up to 300 ms; if the link took more packets it would emit restartTimeout,
    // and the unchanged ack count shows nothing was acknowledged.
    reads.wait(300);
    QCOMPARE(rig.emulator->frameCount(Ack), acks);
}

void TestSerialText::adcPositions_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");
    // Items are kept from position 0 only while each item's number matches its position: 5 at
    // position 2 ends the list, so 3:D is dropped too.
    QTest::newRow("items not at their position") << QByteArray(";0:A;1:B;5:C;3:D") << QStringList{ "0:A", "1:B" };
    // The empty item still takes position 1 but is not reported, so 2:C is in place at position 2.
    QTest::newRow("empty items count") << QByteArray(";0:A;;2:C") << QStringList{ "0:A", "2:C" };
    QTest::newRow("no leading separator") << QByteArray("0:A;1:B") << QStringList{ "0:A", "1:B" };
    // An item whose number doesn't parse counts as 0, so X:A is accepted at position 0.
    QTest::newRow("item without number is 0") << QByteArray(";X:A;1:B") << QStringList{ "X:A", "1:B" };
    // Position 0 holds item 1, so nothing at all is reported.
    QTest::newRow("nothing at 0") << QByteArray(";1:A;2:B") << QStringList{};
    // The literal is split after \x07 so that B isn't read as part of the hex escape; both marker
    // bytes are removed from the items.
    QTest::newRow("markers inside") << QByteArray(";0:A\x08;1:\x07" "B") << QStringList{ "0:A", "1:B" };
}

void TestSerialText::adcPositions()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    SerialInterface link;
    QSignalSpy adc(&link, &SerialInterface::adcSettRecv);
    // No port is needed: beginReply alone sets the state that makes handleBytes gather
    // ADC-settings text.
    link.beginReply(SerialInterface::ReplyState::AdcSettings);
    for (const QByteArray &p : packets(text))
        link.handleBytes(p);
    QCOMPARE(adc.count(), 1);
    QCOMPARE(adc.at(0).at(0).value<QList<QString>>(), expected);
    QCOMPARE(link.replyState(), SerialInterface::ReplyState::Idle);
}

void TestSerialText::adcSettingsFromMeter()
{
    MeterRig rig(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy adc(&rig.link, &SerialInterface::adcSettRecv);
    LogCapture log;
    rig.link.getAdcSettings();
    // Checks the count first in case the report came before wait() started.
    QVERIFY(adc.count() == 1 || adc.wait(20000));
    const QList<QString> items = adc.at(0).at(0).value<QList<QString>>();
    QCOMPARE(items.size(), 3);
    // Only the start of each item is checked, so the rest of each item can vary without breaking
    // the test.
    QVERIFY(items.at(0).startsWith("0:LABEL=-20 to 20 G:"));
    QVERIFY(items.at(1).startsWith("1:LABEL=-200 to 200 G:"));
    QVERIFY(items.at(2).startsWith("2:LABEL=-2000 to 2000 G:"));
    QVERIFY(log.contains("STATUS/SERIAL: Requesting ADC Settings"));
    QVERIFY(log.contains("STATUS/SERIAL: ADC Settings complete"));
    QVERIFY(appLogText().contains("ADC Settings detected:"));
}

void TestSerialText::settingsFromMeter()
{
    // A bare emulator and a link set up by init() with its own data buffer, rather than a
    // MeterRig, so the link's channel count can be set by hand before the request.
    auto emulator = startEmulator(emulatorConfig());
    QVERIFY(emulator);
    SerialInterface link;
    MeterDataBuffer buffer;
    link.init(emulator->portPath(), &buffer);
    QSignalSpy settings(&link, &SerialInterface::settingsReceived);
    link.setNumChan(5);
    link.getSettings();
    QVERIFY(settings.count() == 1 || settings.wait(20000));
    const Settings s = settings.at(0).at(0).value<Settings>();
    QCOMPARE(s.currFreq, quint16(1));
    QCOMPARE(s.varAdc, quint8(1));
    QCOMPARE(s.dcWithPh, true);
    // The settings text holds no channel count: the group count stays the
    // one the controller set.
    QCOMPARE(link.numChan(), 5);
    QCOMPARE(link.replyState(), SerialInterface::ReplyState::Idle);
    // 46 text bytes: three packets, two acknowledgements.
    QCOMPARE(emulator->frameCount(Ack), 2);
}

void TestSerialText::settingsFailOnThirdUnmarkedPacket()
{
    // LongSettings makes the settings reply run past two packets without the last mark; the third
    // such packet is rejected.
    MeterRig rig(emulatorConfig(fault(FaultKind::LongSettings, GetSett)), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy settings(&rig.link, &SerialInterface::settingsReceived);
    LogCapture log;
    rig.link.getSettings();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("ERROR/SERIAL: Settings packet isn't correct"), 20000);
    QVERIFY(appLogText().contains("Meter Settings failed!"));
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    // Gives the link up to 300 ms to act on any further bytes before the ack count is taken; it
    // must stay at the 2 sent before the bad packet.
    reads.wait(300);
    QCOMPARE(rig.emulator->frameCount(Ack), 2);
    QCOMPARE(settings.count(), 0);
}

void TestSerialText::setSettingsAnswer_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("freqAfter");
    // answer is the byte the link logs; freqAfter is the frequency the settings read afterwards
    // report: 2 if the meter took the new period, 1, the unchanged value, if it refused.
    QTest::newRow("taken") << false << 0x08 << 2;
    QTest::newRow("refused") << true << 0x15 << 1;
}

// Whatever the answer, it is logged and the settings are read again.
void TestSerialText::setSettingsAnswer()
{
    QFETCH(bool, refused);
    QFETCH(int, answer);
    QFETCH(int, freqAfter);
    EmulatorConfig config = emulatorConfig();
    if (refused)
        config.faults << fault(FaultKind::RefuseSettings, SetSettings);
    MeterRig rig(config, MeterRig::NoStore);
    QVERIFY(rig.ok());
    QVERIFY(rig.link.serialPort()->open(QIODevice::ReadWrite));
    QSignalSpy settings(&rig.link, &SerialInterface::settingsReceived);
    LogCapture log;
    // Asking for a stream period of 2 sends set-settings; the link then reads the settings back
    // with GET_SETT, which is what produces the settingsReceived checked below.
    rig.link.setStreamPeriod(2);
    QVERIFY(settings.count() == 1 || settings.wait(20000));
    QCOMPARE(settings.at(0).at(0).value<Settings>().currFreq, quint16(freqAfter));
    // arg(int) formats in decimal, so the log must read "Response = 8" or "Response = 21", not the
    // hex form.
    QVERIFY(log.contains(QStringLiteral("STATUS/SERIAL/SET_SETTINGS: Response = %1").arg(answer)));
    QVERIFY(log.contains("STATUS/SERIAL: Sent GET_SETT command"));
}

void TestSerialText::deleteAnswers_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("completions");
    QTest::newRow("chip 08") << "flash-gauss" << "chip" << false << 1;
    QTest::newRow("chip 15") << "flash-gauss" << "chip" << true << 0;
    QTest::newRow("data set 08") << "flash-gauss" << "set" << false << 1;
    QTest::newRow("sd all 08") << "sd-card" << "sdall" << false << 1;
    QTest::newRow("sd all 15") << "sd-card" << "sdall" << true << 0;
}

void TestSerialText::deleteAnswers()
{
    QFETCH(QString, profile);
    QFETCH(QString, operation);
    QFETCH(bool, refused);
    QFETCH(int, completions);
    EmulatorConfig config = emulatorConfig(profile);
    if (refused)
        config.faults << fault(FaultKind::NakDelete, 0);
    MeterRig rig(config, MeterRig::NoStore);
    QVERIFY(rig.ok());
    QVERIFY(rig.link.serialPort()->open(QIODevice::ReadWrite));
    QSignalSpy done(&rig.link, &SerialInterface::deleteComplete);
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);

    if (operation == "chip") {
        rig.link.deleteChip();
    } else if (operation == "sdall") {
        rig.link.deleteAllSDFiles();
    } else {
        // The data set to delete is taken from the emulator's own flash contents, so the start
        // page and size match what the meter holds.
        const QList<FlashDataSet> sets = rig.emulator->flashSets();
        QVERIFY(!sets.isEmpty());
        rig.link.deleteDataSet(sets.first().startPage, sets.first().size);
    }
    // restartTimeout marks that the link has read the answer; only then are completions counted.
    QVERIFY(reads.count() > 0 || reads.wait(10000));
    QCOMPARE(done.count(), completions);
    // After a delete answer the link is expected not to be Idle, whether or not the delete
    // succeeded.
    QCOMPARE(rig.link.replyState() == SerialInterface::ReplyState::Idle, false);
}

void TestSerialText::clockAnswers_data()
{
    QTest::addColumn<bool>("date");
    QTest::addColumn<bool>("refused");
    QTest::newRow("time 08") << false << false;
    QTest::newRow("time 15") << false << true;
    QTest::newRow("date 08") << true << false;
    QTest::newRow("date 15") << true << true;
}

void TestSerialText::clockAnswers()
{
    QFETCH(bool, date);
    QFETCH(bool, refused);
    EmulatorConfig config = emulatorConfig();
    if (refused)
        config.faults << fault(FaultKind::NakClock, SetClock);
    MeterRig rig(config, MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy timeDone(&rig.link, &SerialInterface::setTimeComplete);
    QSignalSpy dateDone(&rig.link, &SerialInterface::setDateComplete);
    LogCapture log;
    if (date)
        rig.link.setMeterDate();
    else
        rig.link.setMeterTime();
    // Picks the spy that matches the request; the other one must not fire at all.
    QSignalSpy &spy = date ? dateDone : timeDone;
    QVERIFY(spy.count() == 1 || spy.wait(10000));
    // The signal's flag is true for an accepted answer and false for a refusal.
    QCOMPARE(spy.at(0).at(0).toBool(), !refused);
    QCOMPARE((date ? timeDone : dateDone).count(), 0);
    if (!date)
        QVERIFY(log.contains(QStringLiteral("STATUS/SERIAL: setMeterTime() response: ")
                             + (refused ? "15" : "08")));
}

void TestSerialText::idleDropsBytes()
{
    SerialInterface link;
    QSignalSpy props(&link, &SerialInterface::serialPropRcvd);
    QCOMPARE(link.replyState(), SerialInterface::ReplyState::Idle);
    // In Idle the link holds no reply, so a whole packet must be dropped rather than kept for
    // later.
    link.handleBytes(packets(":METER_NAME=X").first());
    QVERIFY(link.heldReply().isEmpty());
    QCOMPARE(props.count(), 0);
}

namespace {

// What the link reports for a text request: the properties, settings or
// ADC-settings items in a comparable form.
QStringList reported(const QSignalSpy &props, const QSignalSpy &adc, const QSignalSpy &sett)
{
    // Flattens each kind of report into strings in a fixed order, with channel names joined by
    // '|', so a report from one rig can be compared with another's in a single QCOMPARE.
    QStringList out;
    for (const QList<QVariant> &args : props) {
        const Properties p = args.at(0).value<Properties>();
        out << p.meterName << p.firmware << p.serialNumber << p.tableHeaders.channelNames.join('|');
    }
    for (const QList<QVariant> &args : adc)
        out << args.at(0).value<QList<QString>>();
    for (const QList<QVariant> &args : sett) {
        const Settings st = args.at(0).value<Settings>();
        out << QString::number(st.currFreq) << QString::number(st.varAdc);
    }
    return out;
}

void request(SerialInterface *link, quint8 command)
{
    // Any command other than GetProp or GetSett is treated as an ADC-settings request.
    if (command == GetProp)
        link->getProperties();
    else if (command == GetSett)
        link->getSettings();
    else
        link->getAdcSettings();
}

} // namespace

void TestSerialText::retryAfterBrokenOffReply_data()
{
    QTest::addColumn<quint8>("command");
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("properties, asked again") << quint8(GetProp) << false;
    QTest::newRow("ADC settings, asked again") << quint8(GetAdcSett) << false;
    QTest::newRow("ADC settings, stopped and asked again") << quint8(GetAdcSett) << true;
    QTest::newRow("settings, stopped and asked again") << quint8(GetSett) << true;
}

// A reply that breaks off mid-packet leaves bytes held; the request that is
// sent again (the controller's retry) must frame its own first packet afresh,
// even when that packet comes in two reads.
void TestSerialText::retryAfterBrokenOffReply()
{
    QFETCH(quint8, command);
    QFETCH(bool, stopFirst);

    // A fault-free rig first gives the expected report for this command, so the retry below must
    // match it exactly.
    MeterRig plain(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(plain.ok());
    QSignalSpy plainProps(&plain.link, &SerialInterface::serialPropRcvd);
    QSignalSpy plainAdc(&plain.link, &SerialInterface::adcSettRecv);
    QSignalSpy plainSett(&plain.link, &SerialInterface::settingsReceived);
    request(&plain.link, command);
    QTRY_COMPARE_WITH_TIMEOUT(plainProps.count() + plainAdc.count() + plainSett.count(), 1, 20000);
    const QStringList expected = reported(plainProps, plainAdc, plainSett);

    EmulatorConfig config = emulatorConfig();
    // ShortPacket cuts the first packet short so the meter goes silent mid-packet, leaving bytes
    // held in the link.
    config.faults << fault(FaultKind::ShortPacket, command, 10, 1);
    // The Split fault then cuts the retry's first packet after 9 bytes, so it arrives in two reads
    // on top of the earlier held bytes.
    InjectedFault split = fault(FaultKind::Split, command, 9, 1);
    split.skip = 1; // the cut packet is the first unit, the retry's first packet the second
    config.faults << split;
    MeterRig rig(config, MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    QSignalSpy adc(&rig.link, &SerialInterface::adcSettRecv);
    QSignalSpy sett(&rig.link, &SerialInterface::settingsReceived);
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);

    request(&rig.link, command);
    QVERIFY(reads.count() >= 1 || reads.wait(5000));
    // A pause of up to 300 ms with no further bytes: the reply has broken off and the link must
    // still be mid-token.
    reads.wait(300); // the meter has fallen silent mid-packet
    QVERIFY(rig.link.isMidToken());
    if (stopFirst)
        rig.link.stop();
    request(&rig.link, command);
    QTRY_COMPARE_WITH_TIMEOUT(props.count() + adc.count() + sett.count(), 1, 20000);
    QCOMPARE(reported(props, adc, sett), expected);
}

void TestSerialText::readSizes_data()
{
    QTest::addColumn<quint8>("command");
    QTest::addColumn<int>("readSize");
    for (const quint8 command : { quint8(GetProp), quint8(GetAdcSett) }) {
        // Read sizes just below, at and just above one and two packets (20, 21, 22, 41, 42), plus
        // 63.
        for (const int size : { 20, 21, 22, 41, 42, 63 }) {
            const QString name = (command == GetProp ? QStringLiteral("properties, reads of %1")
                                                     : QStringLiteral("ADC settings, reads of %1"))
                                     .arg(size);
            QTest::newRow(qPrintable(name)) << command << size;
        }
    }
}

// However the port cuts the packets into reads, the text is framed into the
// same packets and gives the same result; bytes beyond the reply are not
// part of it.
void TestSerialText::readSizes()
{
    QFETCH(quint8, command);
    QFETCH(int, readSize);

    // The meter stays silent; its reply is handed to the link in reads of
    // the given size after the real request has set the link up.
    MeterRig rig(emulatorConfig(fault(FaultKind::Silence, command)), MeterRig::NoStore);
    QVERIFY(rig.ok());
    const QByteArray text = command == GetProp ? rig.emulator->profile().propertiesText()
                                               : rig.emulator->profile().adcSettingsText();
    QByteArray all;
    for (const QByteArray &p : packets(text))
        all += p;
    // At least 63 bytes so that even the largest read size cuts the reply into more than one read.
    QVERIFY(all.size() >= 63);
    // A stray byte after the reply, and the cut placed so that the last read
    // is a whole read: the last packet then comes with more bytes than one
    // packet, in a read of its own.
    all += '\x08';
    QList<QByteArray> reads;
    // Reads are cut backwards from the end so the last one is always full; e.g. 64 bytes in reads
    // of 20 give [0,4), [4,24), [24,44), [44,64).
    for (int end = all.size(); end > 0; end -= readSize)
        reads.prepend(all.mid(qMax(0, end - readSize), end - qMax(0, end - readSize)));
    QCOMPARE(reads.last().size(), readSize);

    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    QSignalSpy adc(&rig.link, &SerialInterface::adcSettRecv);
    QSignalSpy sett(&rig.link, &SerialInterface::settingsReceived);
    request(&rig.link, command);
    for (const QByteArray &read : reads)
        rig.link.handleBytes(read);
    // Exactly one report, from the last packet; the stray trailing byte must not start a second
    // text or stop the state returning to Idle.
    QCOMPARE(props.count() + adc.count(), 1);
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
    if (command == GetProp) {
        const Properties p = props.at(0).at(0).value<Properties>();
        QCOMPARE(p.meterName, QStringLiteral("ORVEL"));
        QCOMPARE(p.serialNumber, QStringLiteral("OG-20417"));
        QCOMPARE(p.tableHeaders.channelNames,
                 QStringList({ "Time", "Bx (gauss)", "By (gauss)", "Bz (gauss)", "Magnitude (gauss)" }));
    } else {
        const QList<QString> items = adc.at(0).at(0).value<QList<QString>>();
        QCOMPARE(items.size(), 3);
        QVERIFY(items.at(2).startsWith("2:LABEL=-2000 to 2000 G:"));
    }
}

void TestSerialText::strayBytesBeforeText_data()
{
    QTest::addColumn<quint8>("command");
    QTest::newRow("properties") << quint8(GetProp);
    QTest::newRow("settings") << quint8(GetSett);
    QTest::newRow("ADC settings") << quint8(GetAdcSett);
}

// The tail of a record still on the line when the meter took the STOP is
// not the start of the text reply.
void TestSerialText::strayBytesBeforeText()
{
    QFETCH(quint8, command);
    // InFlight leaves bytes of a data record on the line after the Stop, so they arrive ahead of
    // the text reply that the request asks for.
    MeterRig rig(emulatorConfig(fault(FaultKind::InFlight, Stop, 13, 1)), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    QSignalSpy adc(&rig.link, &SerialInterface::adcSettRecv);
    QSignalSpy sett(&rig.link, &SerialInterface::settingsReceived);
    request(&rig.link, command);
    // Whichever text was asked for, exactly one report must arrive, and a field from it is checked
    // to show the stray bytes didn't shift the framing.
    QTRY_COMPARE_WITH_TIMEOUT(props.count() + adc.count() + sett.count(), 1, 20000);
    if (command == GetProp)
        QCOMPARE(props.at(0).at(0).value<Properties>().serialNumber, QStringLiteral("OG-20417"));
    else if (command == GetSett)
        QCOMPARE(sett.at(0).at(0).value<Settings>().varAdc, quint8(1));
    else
        QCOMPARE(adc.at(0).at(0).value<QList<QString>>().size(), 3);
}

// An empty read between the two pieces of a packet changes nothing.
void TestSerialText::emptyReadKeepsHeldPacket()
{
    MeterRig rig(emulatorConfig(fault(FaultKind::Silence, GetProp)), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    // The meter is silent, so the properties request only sets the state and the packet pieces are
    // handed in by hand.
    rig.link.getProperties();
    const QByteArray packet = packets(":METER_NAME=KELDA2").first();
    rig.link.handleBytes(packet.left(9));
    // An empty read between the pieces must neither clear the held 9 bytes nor end mid-token.
    rig.link.handleBytes(QByteArray());
    QVERIFY(rig.link.isMidToken());
    rig.link.handleBytes(packet.mid(9));
    QCOMPARE(props.count(), 1);
    QCOMPARE(props.at(0).at(0).value<Properties>().meterName, QStringLiteral("KELDA2"));
}

QTEST_GUILESS_MAIN(TestSerialText)
#include "tst_serialinterface_text.moc"
