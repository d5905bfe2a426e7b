/*
 * Turns samples that the buffer file has not taken yet into the file's big-endian record bytes,
 * and times the retries after a failed write. hold appends records to the pending bytes and count.
 * written and drop empty them without counting anything, giveUp empties them and adds them to the
 * lost count, and failed sets the next wait. retryDue then reports when that wait has passed.
 */
#include "data/pendingrecords.h"

#include "data/bufferfileheader.h"
#include "data/storedetail.h"

#include <QDebug>
#include <QStringList>
#include <QtEndian>

#include <cstring>

using namespace StoreDetail;

namespace {

// Builds the debug text of one sample, with its channel values in channel order joined by commas.
QString joinValues(const QVector<float> *vectors, int channels, qint64 index)
{
    QStringList parts;
    for (int c = 0; c < channels; ++c)
        parts << QString::number(double(vectors[c].at(int(index))));
    return parts.join(QStringLiteral(", "));
}

} // namespace

void PendingRecords::hold(const QVector<QDateTime> &times, const QVector<float> *values, int channels,
                          int held)
{
    // Each record is an 8-byte millisecond time followed by 4 bytes per channel, so the array
    // grows once for all `held` records before any are written into it.
    const int recordSize = int(BufferFileHeader::recordSize(channels));
    const bool logging = lcBuffer().isDebugEnabled();
    const int first = m_bytes.size();
    m_bytes.resize(first + held * recordSize);
    uchar *out = reinterpret_cast<uchar *>(m_bytes.data()) + first;
    for (int i = 0; i < held; ++i) {
        qToBigEndian<qint64>(times.at(i).toMSecsSinceEpoch(), out);
        out += 8;
        for (int c = 0; c < channels; ++c) {
            quint32 bits;
            const float v = values[c].at(i);
            std::memcpy(&bits, &v, sizeof bits);
            qToBigEndian<quint32>(bits, out);
            out += 4;
        }
        if (logging)
            BUFLOG << "STATUS/METERDATABUFFER: write dataPoints: (" << joinValues(values, channels, i) << ")";
    }
    m_count += held;
}

void PendingRecords::failed(const QString &why, int minimumMs)
{
    m_writeError = why;
    // The wait doubles from the larger of the last wait and `minimumMs`, clamped to
    // MinRetryMs..MaxRetryMs; for example, from 0 with minimumMs 1000 it is 2000, and the next
    // failure makes it 4000.
    m_retryMs = qBound(MinRetryMs, 2 * qMax(m_retryMs, minimumMs), MaxRetryMs);
    m_retryClock.start();
}

qint64 PendingRecords::giveUp()
{
    const qint64 n = m_count;
    m_lost += n;
    m_bytes.clear();
    m_count = 0;
    m_writeError.clear();
    return n;
}

void PendingRecords::drop()
{
    m_bytes.clear();
    m_count = 0;
    m_writeError.clear();
    m_retryMs = 0;
}

bool PendingRecords::retryDue()
{
    // No retry is due when no write has failed since the last drop, when nothing is held, or when
    // the wait has not yet passed.
    if (m_retryMs <= 0 || m_count == 0 || !m_retryClock.hasExpired(m_retryMs))
        return false;
    m_retryClock.restart();
    return true;
}
