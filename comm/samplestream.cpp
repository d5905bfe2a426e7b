/*
 * Runs the meter's sample stream over the link. start puts the framer into the stream state with a
 * unit of numChan*6+1 bytes and then sends the start command. Each whole unit the framer hands
 * over reaches processUnit. There it is dropped, stops the stream on an ADC setting change, goes
 * to the peak displays, or is parsed into the link's data buffer. The per-group decimals and the
 * zero offsets persist from unit to unit. A re-zero request clears the offsets before one sample
 * is parsed and then sets new ones from that sample's stored values.
 */
#include "comm/samplestream.h"

#include "comm/legacyprotocol.h"
#include "comm/linkbytes.h"
#include "comm/linkport.h"
#include "comm/replyframer.h"
#include "comm/serialinterface.h"
#include "comm/textreplies.h"
#include "data/meterdatabuffer.h"
#include "platform/diagnostics.h"

#include <QMutexLocker>

#include <cmath>

namespace {

// The magnitude bytes of one value group are all zero.
bool zeroMagnitude(const QByteArray &record, int group)
{
    // Each group is six bytes and only bytes 2 to 5 are tested; group 2, for example, checks bytes
    // 14 to 17.
    const int base = group * 6;
    for (int i = 2; i < 6; ++i) {
        if (record.at(base + i) != 0)
            return false;
    }
    return true;
}

} // namespace

SampleStream::SampleStream(SerialInterface &link)
    : m_link(link)
{
    // One decimal and one offset per possible group. processUnit reaches takeDecimals and the
    // offsets only with a non-null record, which streamRecord gives only when numChan is within
    // this bound.
    for (int i = 0; i < SerialInterface::MaxGroupsPerRecord; ++i) {
        m_decimals.append(0);
        m_zeroOffsets.append(0.0f);
    }
}

void SampleStream::resetDecimals()
{
    for (quint32 &d : m_decimals)
        d = 0;
}

void SampleStream::start(const QString &portName, float period)
{
    LinkPort &port = m_link.port();
    // A port that is not usable is opened once more; if that fails, start returns before the
    // period or any framer state is touched.
    if (!port.usable()) {
        qCWarning(lcSerial) << "ERROR/STREAM: Unable to Open Port";
        if (!m_link.openPort())
            return;
    }
    // A period of zero means processUnit never asks for the next sample on its own after a good
    // unit.
    m_period = period;
    if (m_link.numChan() <= 0) {
        qCWarning(lcSerial) << "ERROR/STREAM: Properties not saved properly2";
        return;
    }
    // The caller names the port it already has; a name it does not know
    // (empty) would leave the port nothing to open again after a replug.
    if (!portName.isEmpty())
        port.rename(portName);
    LinkPort::pause(50);
    port.flush();
    // prepare runs before the start command is sent, so the framer already has the stream state
    // and unit size when the meter's first bytes arrive.
    prepare();
    const QByteArray &start = CommandFrames::fixedFrame(CommandFrames::CmdStartStream);
    m_link.sendData(start, start.size());
}

void SampleStream::prepare()
{
    ReplyFramer &framer = m_link.framer();
    // Record types are 0 to 3, so -1 matches none and the first record always counts as a change
    // and emits overRangeChanged.
    m_link.setDataType(-1);
    m_link.clearHeldAndText();
    // For 3 groups a unit is 19 bytes: an 18-byte record plus one acknowledgement byte.
    framer.setUnitSize(m_link.numChan() * 6 + 1);
    m_link.port().setReadLimit(framer.unitSize());
    framer.setState(SerialInterface::ReplyState::Stream);
    framer.beginStream();
}

void SampleStream::requestNextSample()
{
    qCDebug(lcSerial) << "STATUS/SERIAL: onReadySample()";
    LinkPort::pause(25);
    const QByteArray &request = CommandFrames::fixedFrame(CommandFrames::CmdGetSample);
    m_link.sendData(request, request.size());
}

bool SampleStream::checkAdcSettingChange(char flags)
{
    // Only bit 0x02 marks a change: flags 0x0A stop the stream, while 0x08 does not. A true result
    // tells the caller to handle nothing more of the unit.
    if (!(quint8(flags) & 0x02))
        return false;
    qCDebug(lcSerial) << "STATUS/SERIAL: ADC setting change detected";
    m_link.port().clearBuffers();
    m_link.framer().held().clear();
    emit m_link.readyStop();
    return true;
}

bool SampleStream::takeDecimals(const QByteArray &record, int groups, bool noteLarge)
{
    QList<quint32> &decimals = m_decimals;
    bool changed = false;
    for (int u = 0; u < groups; ++u) {
        // The low three bits of each group's second byte give 0 to 7 decimals; a byte of 0x2D
        // gives 5.
        const quint32 d = LinkBytes::at(record, u * 6 + 1) & 0x07;
        if (d != decimals.at(u)) {
            if (noteLarge && d > 3)
                qCDebug(lcSerial) << "decPos=" << d << "serialNumChan" << groups;
            decimals[u] = d;
            changed = true;
        }
    }
    return changed;
}

void SampleStream::processUnit(const QByteArray &unit)
{
    RepeatedLines &errors = m_link.errorLines();
    // A leading 0xFF drops the unit before any next-sample request is sent.
    if (!unit.isEmpty() && LinkBytes::at(unit, 0) == 0xFF) {
        if (errors.admit("ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF"))
            qCWarning(lcSerial) << "ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF";
        return;
    }
    // The next sample is asked for before decoding, including for units that are dropped below.
    if (m_period != 0.0f)
        requestNextSample();

    const int groups = m_link.numChan();
    bool misframed = false;
    const QByteArray record = groups >= 1 && groups <= SerialInterface::MaxGroupsPerRecord
        ? m_link.framer().streamRecord(unit, &misframed)
        : QByteArray();
    if (misframed) {
        if (errors.admit("ERROR/SERIAL: Misframed stream unit dropped"))
            qCWarning(lcSerial).noquote() << "ERROR/SERIAL: Misframed stream unit dropped, bytes ="
                                         << LinkBytes::hex(unit);
        // The rest of the shifted unit may still be on its way; the framing
        // takes the bytes up to the next whole unit as part of it.
        m_link.framer().resyncStream();
        return;
    }
    // Every test below reads the record's own flags byte, not an
    // acknowledgement that may stand in front of it.
    const quint8 flags = !record.isNull() ? LinkBytes::at(record, 0)
                                          : (unit.isEmpty() ? 0 : LinkBytes::at(unit, 0));
    // An invalid unit also asks for the next sample, even with a period of zero; the held bytes
    // and port buffers are cleared first so that what is left of it is not framed.
    if (unit.isEmpty() || flags == 0xFF || !(flags & 0x08)) {
        m_link.framer().clearHeld();
        m_link.port().clearBuffers();
        requestNextSample();
        return;
    }
    if (record.isNull()) {
        if (errors.admit("ERROR/SERIAL: Incomplete Data Chunk"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Incomplete Data Chunk";
        return;
    }
    QList<float> &zeroOffsets = m_zeroOffsets;
    // The offsets are zeroed before parsing, so this sample is stored raw and its stored values
    // become the new offsets below.
    if (m_rezeroRequested) {
        for (float &offset : zeroOffsets)
            offset = 0.0f;
    }
    if (checkAdcSettingChange(char(flags)))
        return;
    // Type bits 0x30: flags 0x28 give type 2, a peak record; 0x18 gives type 1, which is parsed as
    // samples.
    if ((flags & 0x30) == 0x20) {
        processPeakRecord(record);
        return;
    }

    bool changed = false;
    const int type = (flags & 0x30) >> 4;
    if (type != m_link.dataType()) {
        m_link.setDataType(type);
        changed = true;
    }

    MeterDataBuffer *buffer = m_link.dataBuffer();
    // A record that parses to nothing leaves the decimals unchanged and any re-zero still pending.
    if (LegacyProtocol::parseSamples(record, buffer, quint8(groups), zeroOffsets, false) == 0) {
        if (errors.admit("ERROR/SERIAL: Numparsed = 0"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Numparsed = 0, buffersize =" << m_link.port().readLimit();
        return;
    }
    const int received = int(buffer->series().newestIndex());

    if (takeDecimals(record, groups, true))
        changed = true;
    if (changed) {
        qCDebug(lcSerial) << "STATUS/SERIAL/DATA: Changing overrange";
        emit m_link.overRangeChanged(m_decimals);
    }

    if (m_rezeroRequested) {
        qCDebug(lcSerial) << "STATUS/SERIAL: Rezeroing";
        m_rezeroRequested = false;
        QMutexLocker lock(buffer->sampleStore()->mutex());
        // Group 0 is time, so channel c reads stored block c-1; a missing or out-of-range value
        // gives an offset of 0.
        for (int c = 1; c < groups; ++c) {
            const QVector<float> *stored
                = c - 1 < SerialInterface::MaxChannels ? &buffer->series().blockValues(c - 1) : nullptr;
            if (stored && received >= 0 && received < stored->size()) {
                zeroOffsets[c] = stored->at(received);
            } else {
                qCWarning(lcSerial) << "ERROR/SERIAL: No stored value to re-zero channel" << c;
                zeroOffsets[c] = 0.0f;
            }
        }
    }
    emit m_link.readyDataSample();
}

void SampleStream::processPeakRecord(const QByteArray &record)
{
    const int groups = m_link.numChan();
    const bool changed = takeDecimals(record, groups, false);
    QList<double> values;
    bool allZero = true;
    for (int u = 1; u < groups; ++u) {
        // The offset goes into the magnitude before the sign and the
        // decimals apply, as whole counts.
        const float offset = m_zeroOffsets.at(u);
        // The offset is truncated toward zero and clamped to int: 12.7 becomes 12 and -3.9 becomes
        // -3, while NaN or an infinity becomes 0.
        int whole = 0;
        if (std::isfinite(offset))
            whole = int(qBound(-2147483647.0, std::trunc(double(offset)), 2147483647.0));
        values.append(double(LegacyProtocol::decodeValue(record.constData() + u * 6, whole)));
        // A reset is recognised from what the meter sent, whatever offsets
        // a re-zero has set since.
        if (!zeroMagnitude(record, u))
            allZero = false;
    }
    if (changed) {
        qCDebug(lcSerial) << "STATUS/SERIAL: Attempting to change range based on peak";
        emit m_link.overRangeChanged(m_decimals);
    }
    // With one group or fewer the loop is empty and allZero stays true, so the record counts as a
    // reset.
    const bool fromMeter = allZero;
    if (fromMeter)
        qCDebug(lcSerial) << "STATUS/PEAKHOLD: Peak reset detected";
    // The meter's held peaks are no reading: they go to the peak displays
    // only, never into the store, the plot or the record and buffer files.
    emit m_link.newPeakReceived(values, fromMeter);
    qCDebug(lcSerial) << "STATUS/SERIAL: New Peak Received";
}
