#include "comm/serialinterface.h"
#include "comm/serialinterface_shared.h"

#include "comm/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "data/applog.h"
#include "data/diagnostics.h"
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
    qCDebug(lcDefault) << "STATUS/SERIAL: ADC setting change detected";
    clearPortBuffers();
    partialReply.clear();
    emit readyStop();
    return true;
}

void SerialInterface::processStreamData(const QByteArray &unit)
{
    const QDateTime entryTime = QDateTime::currentDateTimeUtc();

    if (!unit.isEmpty() && byteAt(unit, 0) == 0xFF) {
        qCDebug(lcDefault) << "ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF";
        return;
    }
    if (streamPeriod != 0.0f)
        requestNextSample();
    if (unit.isEmpty() || !(byteAt(unit, 0) & 0x08)) {
        partialReply.clear();
        clearPortBuffers();
        requestNextSample();
        return;
    }

    const int groups = groupsPerRecord;
    if (groups < 1 || groups > MaxGroupsPerRecord) {
        qCDebug(lcDefault) << "ERROR/SERIAL: Record of" << groups
                           << "value groups refused, the link holds at most" << MaxGroupsPerRecord;
        return;
    }
    const int recordSize = groups * 6;

    // The acknowledgement may stand in front of the record; then a record
    // whose last byte happens to be 0x08 must not lose that byte as if it
    // were a trailing acknowledgement.
    const bool ackInFront = unit.size() == recordSize + 1 && byteAt(unit, 0) == 0x08
                            && byteAt(unit, 1) == 0x08;
    int length = unit.size();
    if (!ackInFront && byteAt(unit, length - 1) == 0x08)
        --length;

    if (length / 6 / groups != 1) {
        qCDebug(lcDefault) << "ERROR/SERIAL: Incomplete Data Chunk";
        return;
    }
    if (rezeroRequested) {
        for (float &offset : zeroOffsets)
            offset = 0.0f;
    }
    if (checkAdcSettingChange(unit.at(0)))
        return;
    // The acknowledgements are cut off by looking at the unit's own bytes
    // through views: a copy of every record would cost an allocation per
    // sample. Neither view outlives this call.
    if ((byteAt(unit, 0) & 0x30) == 0x20) {
        processPeakRecord(QByteArray::fromRawData(unit.constData(), length), entryTime);
        return;
    }
    const int start = ackInFront ? 1 : 0;
    const QByteArray record = QByteArray::fromRawData(unit.constData() + start, length - start);

    bool changed = false;
    const quint8 flags = byteAt(record, 0);
    const int type = (flags & 0x30) >> 4;
    if (type != dataType) {
        dataType = type;
        changed = true;
    }

    if ((flags & 0x30) == 0x20
        || LegacyProtocol::parseSamples(record, buffer, quint8(groups), zeroOffsets, false) == 0) {
        qCDebug(lcDefault) << "ERROR/SERIAL: Numparsed = 0, buffersize ="
                           << (port ? port->readBufferSize() : 0);
        return;
    }
    received = int(buffer->writeIndex);

    for (int u = 0; u < groups; ++u) {
        const quint32 d = byteAt(record, u * 6 + 1) & 0x07;
        if (d != decPosList.at(u)) {
            if (d > 3)
                qCDebug(lcDefault) << "decPos=" << d << "serialNumChan" << groups;
            decPosList[u] = d;
            changed = true;
        }
    }
    if (changed) {
        qCDebug(lcDefault) << "STATUS/SERIAL/DATA: Changing overrange";
        emit overRangeChanged(decPosList);
    }

    if (rezeroRequested) {
        qCDebug(lcDefault) << "STATUS/SERIAL: Rezeroing";
        rezeroRequested = false;
        QMutexLocker lock(buffer->new_data_mutex);
        for (int c = 1; c < groups; ++c) {
            const QVector<float> *stored = c - 1 < MeterDataBuffer::MaxChannels ? buffer->writeVectors[c - 1] : nullptr;
            if (stored && received >= 0 && received < stored->size()) {
                zeroOffsets[c] = stored->at(received);
            } else {
                qCDebug(lcDefault) << "ERROR/SERIAL: No stored value to re-zero channel" << c;
                zeroOffsets[c] = 0.0f;
            }
        }
    }
    emit readyDataSample();
}

void SerialInterface::processPeakRecord(const QByteArray &record, const QDateTime &entryTime)
{
    const int groups = groupsPerRecord;
    bool changed = false;
    QList<double> values;
    bool allZero = true;
    for (int u = 0; u < groups; ++u) {
        const quint32 d = byteAt(record, u * 6 + 1) & 0x07;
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
        qCDebug(lcDefault) << "STATUS/SERIAL: Attempting to change range based on peak";
        emit overRangeChanged(decPosList);
    }
    const bool fromMeter = allZero;
    if (fromMeter)
        qCDebug(lcDefault) << "STATUS/PEAKHOLD: Peak reset detected";
    if (buffer)
        buffer->appendDataPoints(entryTime, values);
    emit newPeakReceived(values, fromMeter);
    qCDebug(lcDefault) << "STATUS/SERIAL: New Peak Received";
}
