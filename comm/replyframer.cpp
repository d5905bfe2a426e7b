#include "comm/replyframer.h"

#include "comm/linkdownloads.h"
#include "comm/directorytransfer.h"
#include "comm/linkbytes.h"
#include "comm/meterdetection.h"
#include "comm/samplestream.h"
#include "comm/textreplies.h"
#include "comm/shortrequests.h"
#include "data/applog.h"
#include "platform/diagnostics.h"

namespace {

constexpr int TextPacketSize = TextReplies::TextPacketSize;

} // namespace

ReplyFramer::ReplyFramer(SerialInterface &link)
    : m_link(link)
{
}

void ReplyFramer::clearHeld()
{
    m_held.clear();
    m_midToken = false;
    m_streamResync = false;
    m_streamBytesSkipped = 0;
}

void ReplyFramer::beginStream()
{
    m_expectStartAck = true;
    m_streamAck = StreamAck::Unknown;
}

void ReplyFramer::handleBytes(const QByteArray &bytes)
{
    // A read of nothing carries nothing: it must not complete a held unit,
    // which would then be handled short and the rest of it lost.
    if (bytes.isEmpty())
        return;
    RepeatedLines &errors = m_link.errorLines();
    // Counts held back from a flood are written once their second is over.
    errors.flushDue();
    switch (m_state) {
    case ReplyState::SetSettingsResponse:
        qCDebug(lcSerial) << "STATUS/SERIAL/SET_SETTINGS: Response =" << int(LinkBytes::at(bytes, 0));
        m_link.getSettings();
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
        qCDebug(lcSerial).noquote() << "SERIAL:Get Settings:" << LinkBytes::hex(bytes);
        frameMultiPacket(bytes, TextPacketSize);
        break;
    case ReplyState::Directory:
    case ReplyState::SdDirectory:
        m_link.processReply(bytes);
        break;
    case ReplyState::DataSet:
        if (m_unitSize <= 0 || m_unitSize % 6 != 0) {
            if (errors.admit("ERROR/DOWNLOAD: No record size, bytes dropped"))
                qCWarning(lcSerial) << "ERROR/DOWNLOAD: No record size, bytes dropped =" << bytes.size();
            break;
        }
        if (!m_midToken && bytes.size() == m_unitSize)
            qCDebug(lcSerial) << "chunk length3=" << bytes.size();
        frameMultiPacket(bytes, m_unitSize);
        break;
    case ReplyState::SdDataSet:
        qCDebug(lcSerial).noquote() << "SERIAL:Read Data:" << LinkBytes::hex(bytes);
        m_link.processReply(bytes);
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
        m_link.shortRequests().handleAnswer(m_state, bytes);
        break;
    }
}

void ReplyFramer::processReply(const QByteArray &unit)
{
    // A finished directory waits in the held bytes for the controller, and
    // a finished or broken-off file must not reach its buffer: whatever
    // comes after the end of a reply in its state is no part of it.
    const ReplyState state = m_state;
    if (m_ended) {
        if (m_link.errorLines().admit("ERROR/SERIAL: Bytes after the end of the reply dropped"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Bytes after the end of the reply dropped =" << unit.size()
                               << "state" << int(state);
        return;
    }
    switch (state) {
    case ReplyState::Detect:
        m_link.texts().processDetectReply(unit);
        break;
    case ReplyState::AdcSettings:
        m_link.texts().processAdcSettingsPacket(unit);
        break;
    case ReplyState::Properties:
        m_link.texts().processPropertiesPacket(unit);
        break;
    case ReplyState::Settings:
        m_link.texts().processSettingsPacket(unit);
        break;
    case ReplyState::Directory:
        m_link.directory().processDirectory(unit);
        break;
    case ReplyState::SdDirectory:
        m_link.directory().processSDDirectory(unit);
        break;
    case ReplyState::DataSet:
        m_link.dataSets().processDataSetChunk(unit);
        break;
    case ReplyState::SdDataSet:
        m_link.dataSets().processSDDataSetChunk(unit);
        break;
    case ReplyState::Stream:
        m_link.stream().processUnit(unit);
        break;
    default:
        break;
    }
}

void ReplyFramer::beginReply(ReplyState state)
{
    switch (state) {
    case ReplyState::AdcSettings:
    case ReplyState::Properties:
    case ReplyState::Settings:
        m_link.texts().prepare(state);
        break;
    case ReplyState::DataSet:
        m_link.dataSets().prepareDataSet(0);
        break;
    case ReplyState::SdDataSet:
        m_link.dataSets().prepareSdFile(0);
        break;
    case ReplyState::Stream:
        m_link.stream().prepare();
        break;
    case ReplyState::Directory:
        m_link.directory().prepare();
        break;
    case ReplyState::SdDirectory:
        m_link.directory().prepareSd();
        break;
    case ReplyState::Detect:
        m_link.detection().setRunning(true);
        setState(state);
        clearHeld();
        break;
    default:
        enterReply(state);
        break;
    }
}

void ReplyFramer::beginTransfer(ReplyState state, qint64 size)
{
    if (state == ReplyState::DataSet)
        m_link.dataSets().prepareDataSet(size);
    else if (state == ReplyState::SdDataSet)
        m_link.dataSets().prepareSdFile(size);
    else
        beginReply(state);
}

void ReplyFramer::frameDetect(const QByteArray &bytes)
{
    const QByteArray text = LinkBytes::withoutMarkers(bytes);
    if (text == m_held) {
        if (m_link.errorLines().admit("ERROR/DETECT: Duplicate buffer detected"))
            qCWarning(lcSerial) << "ERROR/DETECT: Duplicate buffer detected";
        return;
    }
    m_held += text;
    const int start = m_held.indexOf(":METER_NAME");
    if (start < 0) {
        // Whatever a port without a meter sends must not pile up.
        if (m_held.size() > TextReplies::MaxTextReplySize) {
            qCWarning(lcSerial) << "ERROR/DETECT: Reply without a meter name, bytes =" << m_held.size();
            m_held.clear();
        }
        return;
    }
    m_held.remove(0, start);

    if (m_held.count(':') < 2) {
        if (m_held.size() > TextReplies::MaxTextReplySize) {
            qCWarning(lcSerial) << "ERROR/DETECT: Meter name item too long, bytes =" << m_held.size();
            logToFile(QStringLiteral("Corvane, Inc. meter is NOT detected!"));
            m_held.clear();
            m_link.detection().setRunning(false);
            return;
        }
        const QByteArray &ack = CommandFrames::fixedFrame(CommandFrames::CmdAck);
        m_link.sendData(ack, ack.size());
        return;
    }
    const QByteArray reply = m_held;
    m_held.clear();
    m_link.processReply(reply);
}

void ReplyFramer::frameTextPacket(const QByteArray &bytes)
{
    const int n = bytes.size();
    if (m_midToken && m_held.size() + n <= TextPacketSize) {
        // Continues a packet begun by an earlier read.
        completeHeldUnit(bytes, nullptr);
        return;
    }
    if (m_midToken || n > TextPacketSize) {
        // More than one packet: every whole packet at the front is handled
        // in turn and the rest is held for the next read.
        if (!m_midToken)
            qCDebug(lcSerial) << "Midtoken chunk byteBuffer size=" << n;
        frameMultiPacket(bytes, TextPacketSize);
        return;
    }
    if (n == TextPacketSize) {
        if (m_state == ReplyState::Properties)
            qCDebug(lcSerial) << "GET_PROP read 460";
        m_link.processReply(bytes);
        m_held.clear();
        return;
    }
    if (n > 0) {
        m_held += bytes;
        m_midToken = true;
    }
}

void ReplyFramer::frameMultiPacket(const QByteArray &bytes, int unit)
{
    // Whole units are walked with an offset and the rest is cut off once:
    // cutting each unit off the front would copy a large read over and over.
    QByteArray work;
    if (m_midToken) {
        work = m_held;
        work += bytes;
    } else {
        work = bytes;
    }
    m_midToken = false;
    m_held.clear();

    const quint32 generation = m_generation;
    const int n = work.size();
    int at = 0;
    while (n - at >= unit) {
        m_link.processReply(work.mid(at, unit));
        at += unit;
        // A handler that ended the reply, or a new request made from one of
        // its signals, owns what follows; the rest of this read is not part
        // of it.
        if (m_generation != generation)
            return;
    }
    if (at < n) {
        m_held = work.mid(at);
        m_midToken = true;
    }
}

void ReplyFramer::frameStream(const QByteArray &bytes)
{
    qCDebug(lcSerial).noquote() << "SERIAL:Read Data:" << LinkBytes::hex(bytes);
    QByteArray data = bytes;
    if (m_expectStartAck) {
        qCDebug(lcSerial) << "byteBuffer length=" << data.size();
        if (!data.isEmpty() && LinkBytes::at(data, 0) == 0x08) {
            qCDebug(lcSerial) << "Reset time ack received buffer length=" << data.size();
            m_expectStartAck = false;
            data.remove(0, 1);
        }
    }

    const int unit = m_unitSize;
    if (unit <= 0) {
        if (m_link.errorLines().admit("ERROR/SERIAL: No stream record size, bytes dropped"))
            qCWarning(lcSerial) << "ERROR/SERIAL: No stream record size, bytes dropped =" << data.size();
        return;
    }
    const int n = data.size();
    if (m_streamResync || (m_midToken && m_held.size() + n > unit)) {
        // The held bytes begin no unit that these complete: they are the rest
        // of a shifted unit, or a unit cut short.
        m_held += data;
        m_midToken = true;
        takeUnitEndingHere();
        return;
    }
    if (m_midToken) {
        completeHeldUnit(data, "STATUS/SERIAL: additional chunk read");
        return;
    }
    if (n == unit) {
        qCDebug(lcSerial) << "STATUS/SERIAL: perfect size match";
        m_link.processReply(data);
    } else if (n > unit) {
        processFirstHoldRest(data, unit);
    } else if (n > 0) {
        // A short read is read as a record's flags only when it could be
        // one: 0xFF bytes and bytes without the valid bit are no range change.
        const int at = m_streamAck == StreamAck::Front && n > 1 && LinkBytes::at(data, 0) == 0x08 ? 1 : 0;
        const quint8 flags = LinkBytes::at(data, at);
        if (flags != 0xFF && (flags & 0x08) && m_link.checkAdcSettingChange(char(flags))) {
            m_link.stop();
        } else {
            m_held += data;
            m_midToken = true;
            qCDebug(lcSerial).noquote() << "STATUS/SERIAL: smaller chunk read:" << LinkBytes::hex(data);
        }
    }
}

void ReplyFramer::takeUnitEndingHere()
{
    // A meter sends a unit only when it is asked, and it is asked once the
    // unit before is handled: the bytes come in end with the unit it sends.
    // A unit found there is handled and what stood before it is dropped;
    // until one is found, only bytes that a later unit could begin with are
    // kept, so that a line sending nothing but noise holds no more than one
    // unit.
    m_streamResync = true;
    const int unit = m_unitSize;
    const int held = m_held.size();
    if (held < unit)
        return;
    if (endsWithWholeStreamUnit(m_held)) {
        const int dropped = m_streamBytesSkipped + held - unit;
        const QByteArray next = m_held.right(unit);
        clearHeld();
        if (dropped > 0 && m_link.errorLines().admit("ERROR/SERIAL: Bytes before a whole stream unit dropped"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Bytes before a whole stream unit dropped =" << dropped;
        m_link.processReply(next);
        return;
    }
    m_streamBytesSkipped += held - (unit - 1);
    m_held.remove(0, held - (unit - 1));
}

void ReplyFramer::processFirstHoldRest(const QByteArray &bytes, int unit)
{
    m_held += bytes.mid(unit);
    m_midToken = true;
    qCDebug(lcSerial) << "Midtoken chunk byteBuffer size=" << bytes.size();
    m_link.processReply(bytes.left(unit));
}

void ReplyFramer::completeHeldUnit(const QByteArray &bytes, const char *note)
{
    m_midToken = false;
    m_held += bytes;
    if (note)
        qCDebug(lcSerial) << note;
    const QByteArray unit = m_held;
    m_held.clear();
    m_link.processReply(unit);
}

QByteArray ReplyFramer::streamRecord(const QByteArray &unit, bool *misframed)
{
    *misframed = false;
    const int recordSize = m_link.numChan() * 6;
    // The record is looked at through a view of the unit: a copy of every
    // record would cost an allocation per sample. The view does not outlive
    // the unit.
    if (unit.size() == recordSize)
        return QByteArray::fromRawData(unit.constData(), recordSize);
    if (recordSize <= 0 || unit.size() != recordSize + 1)
        return QByteArray();

    // The acknowledgement stands in front when the unit begins with 0x08
    // followed by a valid flags byte; behind when it ends with 0x08 and the
    // unit begins with a valid flags byte. A unit that fits both (a DC
    // record whose time format byte has bit 3 set, or one whose last
    // magnitude byte is 0x08) is read as the stream's earlier units showed;
    // before any unit showed it, the trailing acknowledgement is taken off
    // first, as the protocol's own order of steps reads such a unit.
    const quint8 first = LinkBytes::at(unit, 0);
    const quint8 second = LinkBytes::at(unit, 1);
    const bool front = first == 0x08 && second != 0xFF && (second & 0x08);
    const bool back = LinkBytes::at(unit, recordSize) == 0x08 && (first & 0x08);
    StreamAck position = m_streamAck;
    if (position == StreamAck::Unknown) {
        if (front != back) {
            position = front ? StreamAck::Front : StreamAck::Back;
            m_streamAck = position;
        } else {
            // Neither form fits: whichever byte is taken for the flags, the
            // unit is dropped; reading it from behind a leading 0x08 drops it
            // as invalid.
            position = front || first != 0x08 ? StreamAck::Back : StreamAck::Front;
        }
    }
    const int start = position == StreamAck::Front ? 1 : 0;
    // A valid flags byte without the acknowledgement where the stream has
    // it is a unit whose bytes have shifted: bytes got into it or were lost
    // from it, and whatever its groups hold is no reading. A unit without a
    // valid flags byte is left to the caller, which drops it as invalid.
    const bool fits = position == StreamAck::Front ? front : back;
    const quint8 flags = LinkBytes::at(unit, start);
    if (!fits && flags != 0xFF && (flags & 0x08)) {
        *misframed = true;
        return QByteArray();
    }
    return QByteArray::fromRawData(unit.constData() + start, recordSize);
}

bool ReplyFramer::endsWithWholeStreamUnit(const QByteArray &bytes) const
{
    const int unit = m_unitSize;
    if (unit <= 1 || bytes.size() < unit)
        return false;
    const bool front = LinkBytes::at(bytes, bytes.size() - unit) == 0x08;
    const bool back = LinkBytes::at(bytes, bytes.size() - 1) == 0x08;
    switch (m_streamAck) {
    case StreamAck::Front:
        return front;
    case StreamAck::Back:
        return back;
    case StreamAck::Unknown:
        break;
    }
    return front || back;
}
