#include "comm/serialinterface.h"
#include "comm/serialinterface_shared.h"

#include "model/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "data/applog.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>

#include <cmath>

using namespace SerialLink;

// ---------------------------------------------------------------------------
// Detection replies

void SerialInterface::frameDetect(const QByteArray &bytes)
{
    const QByteArray text = withoutMarkers(bytes);
    if (text == partialReply) {
        if (m_errorLines.admit("ERROR/DETECT: Duplicate buffer detected"))
            qCWarning(lcSerial) << "ERROR/DETECT: Duplicate buffer detected";
        return;
    }
    partialReply += text;
    const int start = partialReply.indexOf(":METER_NAME");
    if (start < 0) {
        // Whatever a port without a meter sends must not pile up.
        if (partialReply.size() > MaxTextReplySize) {
            qCWarning(lcSerial) << "ERROR/DETECT: Reply without a meter name, bytes =" << partialReply.size();
            partialReply.clear();
        }
        return;
    }
    partialReply.remove(0, start);

    if (partialReply.count(':') < 2) {
        if (partialReply.size() > MaxTextReplySize) {
            qCWarning(lcSerial) << "ERROR/DETECT: Meter name item too long, bytes =" << partialReply.size();
            logToFile(QStringLiteral("Corvane, Inc. meter is NOT detected!"));
            partialReply.clear();
            detecting = false;
            return;
        }
        sendData(ACK, ACK.size());
        return;
    }
    const QByteArray reply = partialReply;
    partialReply.clear();
    processReply(reply);
}

void SerialInterface::processDetectReply(const QByteArray &text)
{
    const QStringList items = splitItems(text, ':', false);
    const QString key = QStringLiteral("METER_NAME=");
    for (const QString &item : items) {
        if (!item.contains(key))
            continue;
        const QString identifier = item.section(QLatin1Char('='), 1, 1);
        const QString displayName = LegacyProtocol::meterDisplayName(identifier);
        logToFile(QStringLiteral("Corvane, Inc. meter is detected: ") + displayName);
        const QString portName = port ? port->portName() : QString();
        const QByteArray commInfo = displayName.toUtf8() + ',' + portName.toUtf8();
        if (port)
            port->close();
        emit serialMeterDetected(int(CommProtocol::Serial), commInfo);
        detecting = false;
        return;
    }
    logToFile(QStringLiteral("Corvane, Inc. meter is NOT detected!"));
    qCWarning(lcSerial) << "ERROR/DETECT: Meter name not found";
    detecting = false;
}

// ---------------------------------------------------------------------------
// Reading

void SerialInterface::readData()
{
    if (!portUsable())
        return;
    if (m_reading) {
        // Bytes that come in while a read is being handled (in one of its
        // sleeps or write waits) are taken up once it returns.
        return;
    }
    m_reading = true;
    const QByteArray bytes = port->readAll();
    m_bytesTaken += quint64(bytes.size());
    emit restartTimeout();
    handleBytes(bytes);
    m_reading = false;

    // Qt does not signal readyRead again for bytes that arrived while this
    // slot was running, so ask for another read here.
    if (portUsable() && port->bytesAvailable() > 0 && !m_rereadQueued) {
        m_rereadQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_rereadQueued = false;
                // A request's wait may have taken the bytes meanwhile.
                if (portUsable() && port->bytesAvailable() > 0)
                    readData();
            },
            Qt::QueuedConnection);
    }
}

void SerialInterface::handleBytes(const QByteArray &bytes)
{
    // A read of nothing carries nothing: it must not complete a held unit,
    // which would then be handled short and the rest of it lost.
    if (bytes.isEmpty())
        return;
    // Counts held back from a flood are written once their second is over.
    m_errorLines.flushDue();
    switch (m_replyState) {
    case ReplyState::SetSettingsResponse:
        if (!bytes.isEmpty()) {
            qCDebug(lcSerial) << "STATUS/SERIAL/SET_SETTINGS: Response =" << int(uncheckedByte(bytes, 0));
            getSettings();
        }
        break;
    case ReplyState::Idle:
        break;
    case ReplyState::Detect:
        frameDetect(bytes);
        break;
    case ReplyState::AdcSettings:
    case ReplyState::Properties:
        frameTextPacket(bytes);
        break;
    case ReplyState::Settings:
        qCDebug(lcSerial).noquote() << "SERIAL:Get Settings:" << hex(bytes);
        frameMultiPacket(bytes, TextPacketSize);
        break;
    case ReplyState::Directory:
    case ReplyState::SdDirectory:
        processReply(bytes);
        break;
    case ReplyState::DataSet:
        if (expectedSize <= 0 || expectedSize % 6 != 0) {
            if (m_errorLines.admit("ERROR/DOWNLOAD: No record size, bytes dropped"))
                qCWarning(lcSerial) << "ERROR/DOWNLOAD: No record size, bytes dropped =" << bytes.size();
            break;
        }
        if (!midToken && bytes.size() == expectedSize)
            qCDebug(lcSerial) << "chunk length3=" << bytes.size();
        frameMultiPacket(bytes, expectedSize);
        break;
    case ReplyState::SdDataSet:
        qCDebug(lcSerial).noquote() << "SERIAL:Read Data:" << hex(bytes);
        processReply(bytes);
        break;
    case ReplyState::Stream:
        frameStream(bytes);
        break;
    case ReplyState::DeleteDataSet:
    case ReplyState::DeleteSdFile:
    case ReplyState::DeleteChip:
    case ReplyState::DeleteSdAll:
    case ReplyState::SetTime:
    case ReplyState::SetDate:
        handleShortAnswer(bytes);
        break;
    }
}

void SerialInterface::frameTextPacket(const QByteArray &bytes)
{
    const int n = bytes.size();
    if (midToken && partialReply.size() + n <= TextPacketSize) {
        // Continues a packet begun by an earlier read.
        completeHeldUnit(bytes, nullptr);
        return;
    }
    if (midToken || n > TextPacketSize) {
        // More than one packet: every whole packet at the front is handled
        // in turn and the rest is held for the next read.
        if (!midToken)
            qCDebug(lcSerial) << "Midtoken chunk byteBuffer size=" << n;
        frameMultiPacket(bytes, TextPacketSize);
        return;
    }
    if (n == TextPacketSize) {
        if (m_replyState == ReplyState::Properties)
            qCDebug(lcSerial) << "GET_PROP read 460";
        processReply(bytes);
        partialReply.clear();
        return;
    }
    if (n > 0) {
        partialReply += bytes;
        midToken = true;
    }
}

void SerialInterface::frameMultiPacket(const QByteArray &bytes, int unit)
{
    // Whole units are walked with an offset and the rest is cut off once:
    // cutting each unit off the front would copy a large read over and over.
    QByteArray work;
    if (midToken) {
        work = partialReply;
        work += bytes;
    } else {
        work = bytes;
    }
    midToken = false;
    partialReply.clear();

    const quint32 generation = m_replyGeneration;
    const int n = work.size();
    int at = 0;
    while (n - at >= unit) {
        processReply(work.mid(at, unit));
        at += unit;
        // A handler that ended the reply, or a new request made from one of
        // its signals, owns what follows; the rest of this read is not part
        // of it.
        if (m_replyGeneration != generation)
            return;
    }
    if (at < n) {
        partialReply = work.mid(at);
        midToken = true;
    }
}

void SerialInterface::frameStream(const QByteArray &bytes)
{
    qCDebug(lcSerial).noquote() << "SERIAL:Read Data:" << hex(bytes);
    QByteArray data = bytes;
    if (expectStreamAck) {
        qCDebug(lcSerial) << "byteBuffer length=" << data.size();
        if (!data.isEmpty() && uncheckedByte(data, 0) == 0x08) {
            qCDebug(lcSerial) << "Reset time ack received buffer length=" << data.size();
            expectStreamAck = false;
            data.remove(0, 1);
        }
    }

    const int unit = expectedSize;
    if (unit <= 0) {
        if (m_errorLines.admit("ERROR/SERIAL: No stream record size, bytes dropped"))
            qCWarning(lcSerial) << "ERROR/SERIAL: No stream record size, bytes dropped =" << data.size();
        return;
    }
    const int n = data.size();
    if (m_streamResync || (midToken && partialReply.size() + n > unit)) {
        // The held bytes begin no unit that these complete: they are the rest
        // of a shifted unit, or a unit cut short.
        partialReply += data;
        midToken = true;
        takeUnitEndingHere();
        return;
    }
    if (midToken) {
        completeHeldUnit(data, "STATUS/SERIAL: additional chunk read");
        return;
    }
    if (n == unit) {
        qCDebug(lcSerial) << "STATUS/SERIAL: perfect size match";
        processReply(data);
    } else if (n > unit) {
        processFirstHoldRest(data, unit);
    } else if (n > 0) {
        // A short read is read as a record's flags only when it could be
        // one: 0xFF bytes and bytes without the valid bit are no range change.
        const int at = m_streamAck == StreamAck::Front && n > 1 && uncheckedByte(data, 0) == 0x08 ? 1 : 0;
        const quint8 flags = uncheckedByte(data, at);
        if (flags != 0xFF && (flags & 0x08) && checkAdcSettingChange(char(flags))) {
            stop();
        } else {
            partialReply += data;
            midToken = true;
            qCDebug(lcSerial).noquote() << "STATUS/SERIAL: smaller chunk read:" << hex(data);
        }
    }
}

void SerialInterface::takeUnitEndingHere()
{
    // A meter sends a unit only when it is asked, and it is asked once the
    // unit before is handled: the bytes come in end with the unit it sends.
    // A unit found there is handled and what stood before it is dropped;
    // until one is found, only bytes that a later unit could begin with are
    // kept, so that a line sending nothing but noise holds no more than one
    // unit.
    m_streamResync = true;
    const int unit = expectedSize;
    const int held = partialReply.size();
    if (held < unit)
        return;
    if (endsWithWholeStreamUnit(partialReply)) {
        const int dropped = m_streamBytesSkipped + held - unit;
        const QByteArray next = partialReply.right(unit);
        clearHeld();
        if (dropped > 0 && m_errorLines.admit("ERROR/SERIAL: Bytes before a whole stream unit dropped"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Bytes before a whole stream unit dropped =" << dropped;
        processReply(next);
        return;
    }
    m_streamBytesSkipped += held - (unit - 1);
    partialReply.remove(0, held - (unit - 1));
}

void SerialInterface::processFirstHoldRest(const QByteArray &bytes, int unit)
{
    partialReply += bytes.mid(unit);
    midToken = true;
    qCDebug(lcSerial) << "Midtoken chunk byteBuffer size=" << bytes.size();
    processReply(bytes.left(unit));
}

void SerialInterface::completeHeldUnit(const QByteArray &bytes, const char *note)
{
    midToken = false;
    partialReply += bytes;
    if (note)
        qCDebug(lcSerial) << note;
    const QByteArray unit = partialReply;
    partialReply.clear();
    processReply(unit);
}

void SerialInterface::handleShortAnswer(const QByteArray &bytes)
{
    switch (m_replyState) {
    case ReplyState::SetTime:
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: setMeterTime() response:" << hex(bytes);
        if (!bytes.isEmpty())
            emit setTimeComplete(uncheckedByte(bytes, 0) == 0x08);
        break;
    case ReplyState::SetDate:
        if (!bytes.isEmpty())
            emit setDateComplete(uncheckedByte(bytes, 0) == 0x08);
        break;
    default:
        if (!bytes.isEmpty() && uncheckedByte(bytes, 0) == 0x08)
            emit deleteComplete();
        break;
    }
}

void SerialInterface::processReply(const QByteArray &unit)
{
    // A finished directory waits in partialReply for the controller, and a
    // finished or broken-off file must not reach its buffer: whatever comes
    // after the end of a reply in its state is no part of it.
    if (m_replyEnded) {
        if (m_errorLines.admit("ERROR/SERIAL: Bytes after the end of the reply dropped"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Bytes after the end of the reply dropped =" << unit.size()
                               << "state" << int(m_replyState);
        return;
    }
    switch (m_replyState) {
    case ReplyState::Detect:
        processDetectReply(unit);
        break;
    case ReplyState::AdcSettings:
        processAdcSettingsPacket(unit);
        break;
    case ReplyState::Properties:
        processPropertiesPacket(unit);
        break;
    case ReplyState::Settings:
        processSettingsPacket(unit);
        break;
    case ReplyState::Directory:
        processDirectory(unit);
        break;
    case ReplyState::SdDirectory:
        processSDDirectory(unit);
        break;
    case ReplyState::DataSet:
        processDataSetChunk(unit);
        break;
    case ReplyState::SdDataSet:
        processSDDataSetChunk(unit);
        break;
    case ReplyState::Stream:
        processStreamData(unit);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Text replies

QStringList SerialInterface::splitItems(const QByteArray &text, char separator, bool keepEmpty)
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

bool SerialInterface::textReplyTooLong(const char *what)
{
    if (textReplyBuffer.size() <= MaxTextReplySize)
        return false;
    qCWarning(lcSerial) << "ERROR/SERIAL:" << what << "text longer than" << MaxTextReplySize
                       << "bytes without its last packet, dropped";
    return true;
}

void SerialInterface::requestNextPacket(const char *what, const QString &malformed, const QString &nextPacket)
{
    if (textReplyTooLong(what)) {
        logToFile(malformed);
        textReplyBuffer.clear();
        stop();
        return;
    }
    logToFile(nextPacket);
    sendAck();
}

void SerialInterface::sendAck()
{
    pause(50);
    sendData(ACK, ACK.size());
}

void SerialInterface::processPropertiesPacket(const QByteArray &unit)
{
    QByteArray packet = unit;
    if (packet.size() > TextPacketSize) {
        qCWarning(lcSerial) << "ERROR/GET_PROP: Large property chunk detected";
        packet.truncate(TextPacketSize);
    }
    if (packet.size() < TextPacketSize) {
        logToFile(QStringLiteral("Meter properties malformed!"));
        qCWarning(lcSerial) << "ERROR/GET_PROP: Small property chunk detected";
        return;
    }
    if (uncheckedByte(packet, 0) == 0xFF && uncheckedByte(packet, 1) == 0xFF) {
        logToFile(QStringLiteral("Meter properties malformed!"));
        stop();
        return;
    }

    textReplyBuffer += packet.left(20);
    if (uncheckedByte(packet, 20) == 0x07) {
        logToFile(QStringLiteral("Meter properties received:"));
        const QStringList items = splitItems(withoutMarkers(textReplyBuffer), ':', false);
        logEachToFile(items);
        setState(ReplyState::Idle);
        textReplyBuffer.clear();
        Properties properties;
        properties.commProtocol = CommProtocol::Serial;
        LegacyProtocol::parseProperties(items, &properties);
        emit serialPropRcvd(properties);
        return;
    }

    requestNextPacket("Properties", QStringLiteral("Meter properties malformed!"),
                      QStringLiteral("Meter properties - get next packet."));
}

void SerialInterface::processAdcSettingsPacket(const QByteArray &packet)
{
    if (packet.size() > expectedSize)
        qCWarning(lcSerial) << "ERROR/GET_PROP: Large property chunk detected";

    textReplyBuffer += packet.left(20);
    if (packet.size() > 20 && uncheckedByte(packet, 20) == 0x07) {
        QByteArray text = withoutMarkers(textReplyBuffer);
        logToFile(QStringLiteral("ADC Settings detected:"));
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
            if (LegacyProtocol::toDecimalInteger(item.section(QLatin1Char(':'), 0, 0)) != position)
                continue;
            list.append(item);
            logToFile(item);
            ++position;
        }
        qCDebug(lcSerial) << "STATUS/SERIAL: ADC Settings complete";
        setState(ReplyState::Idle);
        textReplyBuffer.clear();
        emit adcSettRecv(list);
        return;
    }

    requestNextPacket("ADC settings", QStringLiteral("ADC Settings malformed!"),
                      QStringLiteral("ADC Settings - get next packet."));
}

void SerialInterface::processSettingsPacket(const QByteArray &packet)
{
    textReplyBuffer += packet.left(20);
    if (packet.size() > 20 && uncheckedByte(packet, 20) == 0x07) {
        qCDebug(lcSerial) << "STATUS/SERIAL/GET_SETT: All settings received";
        logToFile(QStringLiteral("Meter Settings complete:"));
        const QStringList items = splitItems(withoutMarkers(textReplyBuffer), ':', false);
        logEachToFile(items);
        qCDebug(lcSerial) << "STATUS/SERIAL: Settings complete";
        setState(ReplyState::Idle);
        Settings settings;
        LegacyProtocol::parseSettings(items, &settings);
        // The settings name their range only by index; the controller
        // resolves it against the meter's ranges and sets the group count
        // with setNumChan.
        resetDecPosList();
        emit settingsReceived(settings);
        textReplyBuffer.clear();
        return;
    }

    logToFile(QStringLiteral("Meter Settings - get next packet."));
    if ((textReplyBuffer.size() > 41 && !packet.contains(char(0x07))) || textReplyTooLong("Settings")) {
        qCWarning(lcSerial) << "ERROR/SERIAL: Settings packet isn't correct";
        logToFile(QStringLiteral("Meter Settings failed!"));
        if (textReplyBuffer.size() > MaxTextReplySize)
            textReplyBuffer.clear();
        return;
    }
    sendAck();
    waitWritten();
}
