/*
 * Reads a binary buffer file's header and records, each record being a big-endian millisecond time
 * followed by one big-endian 32-bit float per channel. fetch keeps a window of consecutive records
 * read from after the header, and time, record and lastAtOrBefore all go through it. The static
 * helpers read the header or count whole records without needing a reader.
 */
#include "data/bufferrecords.h"

#include <QtEndian>

#include <cstring>

BufferRecords::BufferRecords(const QString &path, int channels, qint64 count)
    : m_file(path), m_channels(channels), m_recordSize(BufferFileHeader::recordSize(channels)), m_count(count)
{
    // A file that will not open counts as empty, so every later fetch returns null instead of
    // reading a closed file.
    if (m_count > 0 && !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        m_count = 0;
}

bool BufferRecords::time(qint64 index, qint64 *ms, qint64 stride)
{
    const uchar *raw = fetch(index, stride);
    if (!raw)
        return false;
    *ms = qFromBigEndian<qint64>(raw);
    return true;
}

bool BufferRecords::record(qint64 index, qint64 *ms, float *values, qint64 stride)
{
    const uchar *raw = fetch(index, stride);
    if (!raw)
        return false;
    *ms = qFromBigEndian<qint64>(raw);
    for (int c = 0; c < m_channels; ++c) {
        const quint32 bits = qFromBigEndian<quint32>(raw + 8 + 4 * c);
        // The copy turns the swapped bits into a float without breaking aliasing rules.
        std::memcpy(&values[c], &bits, sizeof(float));
    }
    return true;
}

qint64 BufferRecords::lastAtOrBefore(qint64 ms)
{
    qint64 lo = 0;
    qint64 hi = m_count; // the first record known to be later than ms
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        qint64 t = 0;
        // Passing m_count as stride means a file whose records fit in 64 KiB is read whole on the
        // first probe, while a larger one reads one record per probe. A failed read ends the
        // search with the answer found so far.
        if (!time(mid, &t, m_count))
            break;
        if (t <= ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    // With times 10, 20, 30 and ms 25, lo ends at 2, giving index 1; ms 5 leaves lo at 0 and also
    // gives 0.
    return lo > 0 ? lo - 1 : 0;
}

const uchar *BufferRecords::fetch(qint64 index, qint64 stride)
{
    if (index < 0 || index >= m_count)
        return nullptr;
    if (index >= m_first && index < m_first + m_held)
        return reinterpret_cast<const uchar *>(m_window.constData()) + (index - m_first) * m_recordSize;
    // With 32-byte records, stride 100 is 3200 bytes, so 2048 records are read (fewer near the
    // end); stride 3000 reads only the one record.
    const bool near = stride > 0 && stride * m_recordSize < WindowBytes;
    const qint64 records = qMin(m_count - index, near ? qMax<qint64>(1, WindowBytes / m_recordSize) : 1);
    m_window.resize(int(records * m_recordSize));
    // Cleared before reading, so a failed seek or short read leaves no stale window to be returned
    // later.
    m_held = 0;
    if (!m_file.seek(BufferFileHeader::Size + index * m_recordSize)
        || m_file.read(m_window.data(), m_window.size()) != m_window.size())
        return nullptr;
    m_first = index;
    m_held = records;
    return reinterpret_cast<const uchar *>(m_window.constData());
}

qint32 BufferRecords::headerChannels(const QString &path)
{
    BufferFileHeader header;
    return readHeader(path, &header) ? header.numChan : -1;
}

bool BufferRecords::readHeader(const QString &path, BufferFileHeader *header)
{
    QFile file(path);
    if (!header || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(BufferFileHeader::Size);
    if (bytes.size() < BufferFileHeader::Size)
        return false;
    const uchar *raw = reinterpret_cast<const uchar *>(bytes.constData());
    header->capacity = qFromBigEndian<qint32>(raw);
    header->blocksWritten = qFromBigEndian<qint64>(raw + 4);
    header->numChan = qFromBigEndian<qint32>(raw + 12);
    header->adcIndex = qFromBigEndian<qint32>(raw + 16);
    return true;
}

qint64 BufferRecords::wholeRecords(qint64 size, int channels)
{
    const qint64 body = size - BufferFileHeader::Size;
    // The division drops a cut-off tail.
    if (body <= 0 || channels < 0)
        return 0;
    return body / BufferFileHeader::recordSize(channels);
}
