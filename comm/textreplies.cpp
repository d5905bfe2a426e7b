/*
 * Gathers the meter's multi-packet text replies and turns them into records. A request stops the
 * meter, prepares the framer and port for 21-byte units, discards stale input and sends its
 * command. Each unit that arrives goes to the matching process method. That method appends the
 * unit's first 20 bytes to m_text; when byte 20 is 0x07 it splits and parses the whole text and
 * emits the result, otherwise it acknowledges to ask for the next packet. m_text carries over
 * between packets and is cleared once a reply ends or grows past MaxTextReplySize. A detection
 * reply is one text, searched for METER_NAME=.
 */
#include "comm/textreplies.h"

#include "comm/legacyprotocol.h"
#include "comm/linkport.h"
#include "comm/linkbytes.h"
#include "comm/meterdetection.h"
#include "comm/replyframer.h"
#include "data/applog.h"
#include "model/commprotocol.h"
#include "platform/diagnostics.h"

namespace {


// Shorthand for the fixed command frames this file sends.
const QByteArray &frame(quint8 command)
{
    return CommandFrames::fixedFrame(command);
}

void logEachToFile(const QStringList &items)
{
    // Logs each item as a separate entry.
    for (const QString &item : items)
        logToFile(item);
}

} // namespace

TextReplies::TextReplies(SerialInterface &link)
    : m_link(link)
{
}

void TextReplies::prepare(ReplyState state)
{
    // All four steps come before the request is sent, so the first packet is already cut into
    // 21-byte units.
    m_link.framer().setState(state);
    m_link.clearHeldAndText();
    m_link.framer().setUnitSize(TextPacketSize);
    m_link.port().setReadLimit(TextPacketSize);
}

bool TextReplies::beginRequest(ReplyState state)
{
    if (!m_link.openPort())
        return false;
    // The STOP goes out without waiting for it to be written; the pause in each request follows
    // it.
    const QByteArray &stop = frame(CommandFrames::CmdStop);
    m_link.sendData(stop, stop.size());
    prepare(state);
    return true;
}

void TextReplies::getProperties()
{
    if (!beginRequest(ReplyState::Properties))
        return;
    // The pause before the discard differs by request: 50 ms here, 150 ms for settings and 250 ms
    // for ADC settings.
    LinkPort::pause(50);
    // A record still in flight when the meter took the STOP is no part of
    // the text; taken as its first packet it would misframe the reply.
    m_link.port().discardInput();
    const QByteArray &request = frame(CommandFrames::CmdGetProp);
    m_link.sendData(request, request.size());
}

void TextReplies::getSettings()
{
    if (!beginRequest(ReplyState::Settings))
        return;
    LinkPort::pause(150);
    m_link.port().discardInput();
    // Unlike the other two requests, the settings request waits until its frame is written.
    m_link.port().sendWaited(frame(CommandFrames::CmdGetSett));
    qCDebug(lcSerial) << "STATUS/SERIAL: Sent GET_SETT command";
}

void TextReplies::getAdcSettings()
{
    if (!beginRequest(ReplyState::AdcSettings))
        return;
    qCDebug(lcSerial) << "STATUS/SERIAL: Requesting ADC Settings";
    LinkPort::pause(250);
    m_link.port().discardInput();
    const QByteArray &request = frame(CommandFrames::CmdGetAdcSett);
    m_link.sendData(request, request.size());
}

void TextReplies::processDetectReply(const QByteArray &text)
{
    // Items are split on ':' and empty ones are dropped; only the first item holding METER_NAME=
    // is used.
    const QStringList items = splitItems(text, ':', false);
    const QString key = QStringLiteral("METER_NAME=");
    for (const QString &item : items) {
        if (!item.contains(key))
            continue;
        // Takes the text between the first and second '='. For example, "METER_NAME=ABC" gives
        // "ABC".
        const QString identifier = item.section(QLatin1Char('='), 1, 1);
        const QString displayName = LegacyProtocol::meterDisplayName(identifier);
        logToFile(QStringLiteral("Corvane, Inc. meter is detected: ") + displayName);
        const QString portName = m_link.port().name();
        // The signal carries the display name and the port name joined by a comma.
        const QByteArray commInfo = displayName.toUtf8() + ',' + portName.toUtf8();
        // The port is closed before the signal goes out, and detection is marked as finished after
        // it.
        m_link.port().closeDevice();
        emit m_link.serialMeterDetected(int(CommProtocol::Serial), commInfo);
        m_link.detection().setRunning(false);
        return;
    }
    logToFile(QStringLiteral("Corvane, Inc. meter is NOT detected!"));
    qCWarning(lcSerial) << "ERROR/DETECT: Meter name not found";
    // Detection ends whether or not a name was found.
    m_link.detection().setRunning(false);
}

// Each part is cut at its first NUL byte, so padding is dropped. For example, "A:\0\0:B" split on
// ':' gives ["A","B"], or ["A","","B"] when keepEmpty is true.
QStringList TextReplies::splitItems(const QByteArray &text, char separator, bool keepEmpty)
{
    QStringList items;
    const QList<QByteArray> parts = text.split(separator);
    for (QByteArray part : parts) {
        const int nul = part.indexOf('\0');
        if (nul >= 0)
            part.truncate(nul);
        if (part.isEmpty() && !keepEmpty)
            continue;
        items.append(QString::fromUtf8(part));
    }
    return items;
}

bool TextReplies::tooLong(const char *what)
{
    // The limit is inclusive: a text of exactly 4096 bytes still gets its next packet.
    if (m_text.size() <= MaxTextReplySize)
        return false;
    qCWarning(lcSerial) << "ERROR/SERIAL:" << what << "text longer than" << MaxTextReplySize
                       << "bytes without its last packet, dropped";
    return true;
}

void TextReplies::requestNextPacket(const char *what, const QString &malformed, const QString &nextPacket)
{
    // A text that is too long is dropped and the link is stopped; with no acknowledgment, the
    // meter is not asked for more.
    if (tooLong(what)) {
        logToFile(malformed);
        m_text.clear();
        m_link.stop();
        return;
    }
    logToFile(nextPacket);
    sendAck();
}

void TextReplies::sendAck()
{
    // Each acknowledgment is preceded by a 50 ms pause.
    LinkPort::pause(50);
    const QByteArray &ack = frame(CommandFrames::CmdAck);
    m_link.sendData(ack, ack.size());
}

void TextReplies::processPropertiesPacket(const QByteArray &unit)
{
    QByteArray packet = unit;
    // A unit longer than 21 bytes is cut to 21. A shorter one is dropped, with no acknowledgment
    // and no change to the text.
    if (packet.size() > TextPacketSize) {
        qCWarning(lcSerial) << "ERROR/GET_PROP: Large property chunk detected";
        packet.truncate(TextPacketSize);
    }
    if (packet.size() < TextPacketSize) {
        logToFile(QStringLiteral("Meter properties malformed!"));
        qCWarning(lcSerial) << "ERROR/GET_PROP: Small property chunk detected";
        return;
    }
    // A packet that opens with two 0xFF bytes ends the request with a stop.
    if (LinkBytes::at(packet, 0) == 0xFF && LinkBytes::at(packet, 1) == 0xFF) {
        logToFile(QStringLiteral("Meter properties malformed!"));
        m_link.stop();
        return;
    }

    // Bytes 0 to 19 are payload and byte 20 is the last-packet marker.
    m_text += packet.left(20);
    if (LinkBytes::at(packet, 20) == 0x07) {
        logToFile(QStringLiteral("Meter properties received:"));
        const QStringList items = splitItems(LinkBytes::withoutMarkers(m_text), ':', false);
        logEachToFile(items);
        m_link.framer().setState(ReplyState::Idle);
        m_text.clear();
        // The properties are parsed into a fresh record marked as serial.
        Properties properties;
        properties.commProtocol = CommProtocol::Serial;
        LegacyProtocol::parseProperties(items, &properties);
        emit m_link.serialPropRcvd(properties);
        return;
    }

    requestNextPacket("Properties", QStringLiteral("Meter properties malformed!"),
                      QStringLiteral("Meter properties - get next packet."));
}

void TextReplies::processAdcSettingsPacket(const QByteArray &packet)
{
    // Unlike properties, an ADC packet of any size is kept; an oversized one only draws a warning.
    if (packet.size() > m_link.framer().unitSize())
        qCWarning(lcSerial) << "ERROR/GET_PROP: Large property chunk detected";

    m_text += packet.left(20);
    // The size test keeps a short packet from being read past its end.
    if (packet.size() > 20 && LinkBytes::at(packet, 20) == 0x07) {
        QByteArray text = LinkBytes::withoutMarkers(m_text);
        logToFile(QStringLiteral("ADC Settings detected:"));
        // A leading ';' is removed so that the first item stands at position 0.
        if (text.startsWith(';'))
            text.remove(0, 1);

        // An item is taken only where it names its own position; the
        // position counts the items taken and the empty ones.
        QList<QString> list;
        int position = 0;
        const QStringList items = splitItems(text, ';', true);
        for (const QString &item : items) {
            if (item.isEmpty()) {
                ++position;
                continue;
            }
            // For example, "0:a;;2:b;5:c" keeps "0:a" (position 1 next), counts the empty item
            // (position 2), keeps "2:b" (position 3) and skips "5:c". Skipped items do not advance
            // the position.
            if (LegacyProtocol::toDecimalInteger(item.section(QLatin1Char(':'), 0, 0)) != position)
                continue;
            list.append(item);
            logToFile(item);
            ++position;
        }
        qCDebug(lcSerial) << "STATUS/SERIAL: ADC Settings complete";
        m_link.framer().setState(ReplyState::Idle);
        m_text.clear();
        emit m_link.adcSettRecv(list);
        return;
    }

    requestNextPacket("ADC settings", QStringLiteral("ADC Settings malformed!"),
                      QStringLiteral("ADC Settings - get next packet."));
}

void TextReplies::processSettingsPacket(const QByteArray &packet)
{
    // Settings packets get no size check before their first 20 bytes are taken.
    m_text += packet.left(20);
    if (packet.size() > 20 && LinkBytes::at(packet, 20) == 0x07) {
        qCDebug(lcSerial) << "STATUS/SERIAL/GET_SETT: All settings received";
        logToFile(QStringLiteral("Meter Settings complete:"));
        const QStringList items = splitItems(LinkBytes::withoutMarkers(m_text), ':', false);
        logEachToFile(items);
        qCDebug(lcSerial) << "STATUS/SERIAL: Settings complete";
        m_link.framer().setState(ReplyState::Idle);
        Settings settings;
        LegacyProtocol::parseSettings(items, &settings);
        // The settings name their range only by index; the controller
        // resolves it against the meter's ranges and sets the group count
        // with setNumChan.
        m_link.resetDecPosList();
        emit m_link.settingsReceived(settings);
        m_text.clear();
        return;
    }

    logToFile(QStringLiteral("Meter Settings - get next packet."));
    // After two packets the text is 40 bytes, so a third packet with no 0x07 anywhere in it fails.
    // When the first test already fails, tooLong is not called. A failure sends neither an
    // acknowledgment nor a stop, and keeps the text unless it is over the limit.
    if ((m_text.size() > 41 && !packet.contains(char(0x07))) || tooLong("Settings")) {
        qCWarning(lcSerial) << "ERROR/SERIAL: Settings packet isn't correct";
        logToFile(QStringLiteral("Meter Settings failed!"));
        if (m_text.size() > MaxTextReplySize)
            m_text.clear();
        return;
    }
    sendAck();
    // Waits until the acknowledgment has been written before returning.
    m_link.port().waitWritten();
}
