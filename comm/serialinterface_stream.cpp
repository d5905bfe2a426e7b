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
// Sample stream

bool SerialInterface::checkAdcSettingChange(char flags)
{
    if (!(quint8(flags) & 0x02))
        return false;
    qCDebug(lcSerial) << "STATUS/SERIAL: ADC setting change detected";
    clearPortBuffers();
    partialReply.clear();
    emit readyStop();
    return true;
}

QByteArray SerialInterface::streamRecord(const QByteArray &unit, bool *misframed)
{
    *misframed = false;
    const int recordSize = groupsPerRecord * 6;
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
    const quint8 first = uncheckedByte(unit, 0);
    const quint8 second = uncheckedByte(unit, 1);
    const bool front = first == 0x08 && second != 0xFF && (second & 0x08);
    const bool back = uncheckedByte(unit, recordSize) == 0x08 && (first & 0x08);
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
    const quint8 flags = uncheckedByte(unit, start);
    if (!fits && flags != 0xFF && (flags & 0x08)) {
        *misframed = true;
        return QByteArray();
    }
    return QByteArray::fromRawData(unit.constData() + start, recordSize);
}

bool SerialInterface::endsWithWholeStreamUnit(const QByteArray &bytes) const
{
    const int unit = expectedSize;
    if (unit <= 1 || bytes.size() < unit)
        return false;
    const bool front = uncheckedByte(bytes, bytes.size() - unit) == 0x08;
    const bool back = uncheckedByte(bytes, bytes.size() - 1) == 0x08;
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

void SerialInterface::processStreamData(const QByteArray &unit)
{
    if (!unit.isEmpty() && uncheckedByte(unit, 0) == 0xFF) {
        if (m_errorLines.admit("ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF"))
            qCWarning(lcSerial) << "ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF";
        return;
    }
    if (streamPeriod != 0.0f)
        requestNextSample();

    const int groups = groupsPerRecord;
    bool misframed = false;
    const QByteArray record =
        groups >= 1 && groups <= MaxGroupsPerRecord ? streamRecord(unit, &misframed) : QByteArray();
    if (misframed) {
        if (m_errorLines.admit("ERROR/SERIAL: Misframed stream unit dropped"))
            qCWarning(lcSerial).noquote() << "ERROR/SERIAL: Misframed stream unit dropped, bytes =" << hex(unit);
        // The rest of the shifted unit may still be on its way; the framing
        // takes the bytes up to the next whole unit as part of it.
        m_streamResync = true;
        return;
    }
    // Every test below reads the record's own flags byte, not an
    // acknowledgement that may stand in front of it.
    const quint8 flags = !record.isNull() ? uncheckedByte(record, 0) : (unit.isEmpty() ? 0 : uncheckedByte(unit, 0));
    if (unit.isEmpty() || flags == 0xFF || !(flags & 0x08)) {
        clearHeld();
        clearPortBuffers();
        requestNextSample();
        return;
    }
    if (record.isNull()) {
        if (m_errorLines.admit("ERROR/SERIAL: Incomplete Data Chunk"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Incomplete Data Chunk";
        return;
    }
    if (rezeroRequested) {
        for (float &offset : zeroOffsets)
            offset = 0.0f;
    }
    if (checkAdcSettingChange(char(flags)))
        return;
    if ((flags & 0x30) == 0x20) {
        processPeakRecord(record);
        return;
    }

    bool changed = false;
    const int type = (flags & 0x30) >> 4;
    if (type != dataType) {
        dataType = type;
        changed = true;
    }

    if (LegacyProtocol::parseSamples(record, buffer, quint8(groups), zeroOffsets, false) == 0) {
        if (m_errorLines.admit("ERROR/SERIAL: Numparsed = 0"))
            qCWarning(lcSerial) << "ERROR/SERIAL: Numparsed = 0, buffersize ="
                               << (port ? port->readBufferSize() : 0);
        return;
    }
    received = int(buffer->writeIndex);

    for (int u = 0; u < groups; ++u) {
        const quint32 d = uncheckedByte(record, u * 6 + 1) & 0x07;
        if (d != decPosList.at(u)) {
            if (d > 3)
                qCDebug(lcSerial) << "decPos=" << d << "serialNumChan" << groups;
            decPosList[u] = d;
            changed = true;
        }
    }
    if (changed) {
        qCDebug(lcSerial) << "STATUS/SERIAL/DATA: Changing overrange";
        emit overRangeChanged(decPosList);
    }

    if (rezeroRequested) {
        qCDebug(lcSerial) << "STATUS/SERIAL: Rezeroing";
        rezeroRequested = false;
        QMutexLocker lock(buffer->new_data_mutex);
        for (int c = 1; c < groups; ++c) {
            const QVector<float> *stored = c - 1 < MaxChannels ? buffer->writeVectors[c - 1] : nullptr;
            if (stored && received >= 0 && received < stored->size()) {
                zeroOffsets[c] = stored->at(received);
            } else {
                qCWarning(lcSerial) << "ERROR/SERIAL: No stored value to re-zero channel" << c;
                zeroOffsets[c] = 0.0f;
            }
        }
    }
    emit readyDataSample();
}

void SerialInterface::processPeakRecord(const QByteArray &record)
{
    const int groups = groupsPerRecord;
    bool changed = false;
    QList<double> values;
    bool allZero = true;
    for (int u = 0; u < groups; ++u) {
        const quint32 d = uncheckedByte(record, u * 6 + 1) & 0x07;
        if (d != decPosList.at(u)) {
            decPosList[u] = d;
            changed = true;
        }
        if (u == 0)
            continue;
        // The offset goes into the magnitude before the sign and the
        // decimals apply, as whole counts.
        const float offset = zeroOffsets.at(u);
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
        emit overRangeChanged(decPosList);
    }
    const bool fromMeter = allZero;
    if (fromMeter)
        qCDebug(lcSerial) << "STATUS/PEAKHOLD: Peak reset detected";
    // The meter's held peaks are no reading: they go to the peak displays
    // only, never into the store, the plot or the record and buffer files.
    emit newPeakReceived(values, fromMeter);
    qCDebug(lcSerial) << "STATUS/SERIAL: New Peak Received";
}
