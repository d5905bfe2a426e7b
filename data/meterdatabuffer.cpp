#include "data/meterdatabuffer.h"

#include "comm/properties.h"
#include "comm/settings.h"
#include "data/diagnostics.h"
#include "data/safefilename.h"

#include <QDebug>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

#define BUFLOG qCDebug(lcDefault).noquote().nospace()

bool MeterDataBuffer::isRecording = false;
bool MeterDataBuffer::isBuffering = false;
bool MeterDataBuffer::isLoading = false;
bool MeterDataBuffer::headerWritten = false;
int MeterDataBuffer::flushCount = 0;
int MeterDataBuffer::flushCapacity = 1;

namespace {

constexpr int StartReserve = 10000;

// Read access to the whole records of a binary buffer file. Zoom touches a
// few thousand records spread over hundreds of megabytes: each read fetches
// either the one record asked for or, when the next ones wanted lie close
// behind it, a window of records, straight from the file without Qt's read
// buffer (which would fill 16 KiB for every 32-byte record).
class BufferRecords
{
public:
    BufferRecords(const QString &path, int channels, qint64 count)
        : m_file(path), m_channels(channels), m_recordSize(BufferFileHeader::recordSize(channels)), m_count(count)
    {
        if (m_count > 0 && !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            m_count = 0;
    }

    qint64 count() const { return m_count; }
    bool readable() const { return m_file.isOpen(); }

    // stride: how many records on the caller will ask for next.
    bool time(qint64 index, qint64 *ms, qint64 stride)
    {
        const uchar *raw = fetch(index, stride);
        if (!raw)
            return false;
        *ms = qFromBigEndian<qint64>(raw);
        return true;
    }

    bool record(qint64 index, qint64 *ms, float *values, qint64 stride)
    {
        const uchar *raw = fetch(index, stride);
        if (!raw)
            return false;
        *ms = qFromBigEndian<qint64>(raw);
        for (int c = 0; c < m_channels; ++c) {
            const quint32 bits = qFromBigEndian<quint32>(raw + 8 + 4 * c);
            std::memcpy(&values[c], &bits, sizeof(float));
        }
        return true;
    }

    // Index of the last record whose time is at or before ms; 0 when every
    // record is later. Records are in time order but not evenly spaced (a
    // series may hold pauses), so this bisects instead of estimating.
    qint64 lastAtOrBefore(qint64 ms)
    {
        qint64 lo = 0;
        qint64 hi = m_count; // the first record known to be later than ms
        while (lo < hi) {
            const qint64 mid = lo + (hi - lo) / 2;
            qint64 t = 0;
            if (!time(mid, &t, m_count))
                break;
            if (t <= ms)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo > 0 ? lo - 1 : 0;
    }

private:
    static constexpr qint64 WindowBytes = 64 * 1024;

    const uchar *fetch(qint64 index, qint64 stride)
    {
        if (index < 0 || index >= m_count)
            return nullptr;
        if (index >= m_first && index < m_first + m_held)
            return reinterpret_cast<const uchar *>(m_window.constData()) + (index - m_first) * m_recordSize;
        const bool near = stride > 0 && stride * m_recordSize < WindowBytes;
        const qint64 records = qMin(m_count - index, near ? qMax<qint64>(1, WindowBytes / m_recordSize) : 1);
        m_window.resize(int(records * m_recordSize));
        m_held = 0;
        if (!m_file.seek(BufferFileHeader::Size + index * m_recordSize)
            || m_file.read(m_window.data(), m_window.size()) != m_window.size())
            return nullptr;
        m_first = index;
        m_held = records;
        return reinterpret_cast<const uchar *>(m_window.constData());
    }

    QFile m_file;
    int m_channels;
    qint64 m_recordSize;
    qint64 m_count;
    QByteArray m_window;
    qint64 m_first = 0;
    qint64 m_held = 0;
};

QString joinValues(const QVector<float> *const *vectors, int channels, qint64 index)
{
    QStringList parts;
    for (int c = 0; c < channels; ++c)
        parts << QString::number(double(vectors[c]->at(int(index))));
    return parts.join(QStringLiteral(", "));
}

} // namespace

MeterDataBuffer::MeterDataBuffer(QObject *parent)
    : QObject(parent), m_store(new SampleStore), new_stream_freq(m_store->streamFreq)
{
    new_data_mutex = &m_store->mutex;
    write_time_vector = &m_writeTimes;
    RecordBuff.time_vector = &m_recordTimes;
    for (int c = 0; c < MaxChannels; ++c) {
        writeVectors[c] = &m_writeValues[c];
        RecordBuff.vectors[c] = &m_recordValues[c];
        m_store->viewValues[c].reserve(StartReserve);
    }
    view_time_vector = &m_store->viewTimes;
    view_time_vector->reserve(StartReserve);
    data_vecs = &m_store->viewChannels;
    new_data = &m_store->newData;
    new_peaks = &m_store->newPeaks;
    zoomEnd = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    BUFLOG << "Creating meter data buffer, thread = " << QThread::currentThread();
}

MeterDataBuffer::~MeterDataBuffer()
{
    BUFLOG << "STATUS/METERDATABUFFER: Deleting data buffer";
    stopBufferingHDD(false);
    delete buffFile;
    buffFile = nullptr;
    delete recordFile;
    recordFile = nullptr;
    BUFLOG << "STATUS/METERDATABUFFER: Data buffer deleted";
}

// ---------------------------------------------------------------------------
// Sample store

void MeterDataBuffer::init(uchar channels, int capacity, QString name)
{
    Q_UNUSED(channels);
    if (capacity <= 0)
        return;
    BUFLOG << "STATUS/BUFFER: init()";
    bufferName = name;
    blockSize = capacity;
    viewCapacity = capacity;
    decimationCount = 1;
    {
        QMutexLocker lock(new_data_mutex);
        new_data->clear();
        new_peaks->clear();
    }
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir dir(appData);
    if (!dir.exists())
        QDir().mkpath(appData);
    if (!dir.exists(QStringLiteral("buffer")))
        dir.mkdir(QStringLiteral("buffer"));
    bufferDir = QDir(dir.filePath(QStringLiteral("buffer")));
    // The name comes from the meter: it must stay one component inside the
    // buffer folder.
    bufferPath = bufferDir.path() + QLatin1Char('/') + safeFileNameComponent(name) + QStringLiteral(".buf");
    BUFLOG << "STATUS/METERDATABUFFER: end of init()";
}

void MeterDataBuffer::setChannelSettings(Properties *properties, Settings *settings)
{
    Q_UNUSED(properties);
    if (!settings)
        return;
    adcIndex = settings->varAdc;
    int channels = settings->adcSetting.numChan;
    if (channels > MaxChannels) {
        BUFLOG << "ERROR/BUFFER: " << channels << " channels reported, keeping the first " << MaxChannels;
        channels = MaxChannels;
    }
    if (channels != numChan && holdsSamples())
        startNewSeries(channels);
    else
        numChan = channels;
}

void MeterDataBuffer::setOverRanges(QList<float> maxList, QList<float> minList)
{
    BUFLOG << "STATUS/METERDATABUFFER: setting overanges";
    for (int c = 0; c < MaxChannels; ++c) {
        minRanges[c] = 0.0f;
        maxRanges[c] = 0.0f;
    }
    for (int c = 0; c < numChan; ++c) {
        if (c < minList.size())
            minRanges[c] = minList.at(c);
        else
            BUFLOG << "ERROR/METERDATABUFFER: numChan(" << numChan << ") larger than minRanges list ("
                   << minList.size() << ")";
        if (c < maxList.size())
            maxRanges[c] = maxList.at(c);
        else
            BUFLOG << "ERROR/METERDATABUFFER: numChan(" << numChan << ") larger than maxRanges list ("
                   << maxList.size() << ")";
    }
}

void MeterDataBuffer::setDecPos(QList<uint> newDecPos, QList<uint> newIntPos)
{
    if (newDecPos.size() < numChan + 1 || newIntPos.size() < numChan + 1) {
        BUFLOG << "ERROR/BUFFER: Invalid decPos set";
        return;
    }
    decPos = newDecPos;
    intPos = newIntPos;
    QStringList parts;
    for (uint d : qAsConst(decPos))
        parts << QString::number(d);
    BUFLOG << "STATUS/BUFFER: New decpos = (" << parts.join(QStringLiteral(", ")) << ")";
}

QList<uint> MeterDataBuffer::getDecPos() const
{
    return decPos;
}

void MeterDataBuffer::appendDataPoints(const QDateTime &timeIn, const QList<double> &values)
{
    if (lcDefault().isDebugEnabled()) {
        BUFLOG << "MeterDataBuffer Thread ID: " << QThread::currentThread() << ",id " << QThread::currentThreadId()
               << ",priority " << int(QThread::currentThread()->priority());
        BUFLOG << "STATUS/BUFFER: Appending data points";
    }
    if (values.size() < numChan) {
        BUFLOG << "ERROR/BUFFER: Attempting to append points, length =" << values.size();
        return;
    }
    // An invalid time would reach the file as a bogus 1970 record and break
    // the time order that zoom's search relies on.
    if (!timeIn.isValid()) {
        BUFLOG << "ERROR/BUFFER: Attempting to append points, invalid time";
        return;
    }
    // Held in UTC: comparing and converting UTC times needs no time-zone
    // lookup, which a local time costs on every use.
    const QDateTime time = timeIn.timeSpec() == Qt::UTC ? timeIn : timeIn.toUTC();

    // A full block goes to disk first, outside the mutex: the panels only
    // wait for the view, never for the file.
    if (write_time_vector->size() >= blockSize) {
        if (!isBuffering && !isLoading) {
            writeHDD(adcIndex);
        } else if (isBuffering && !isLoading) {
            BUFLOG << "STATUS/BUFFERING: Writing Buffer to HDD" << ", thread = " << QThread::currentThread();
            bufferToHDD();
        }
        // Counted as flushed also when it could not be written.
        retireWriteBlock();
        ++flushCount;
        if (flushCount >= flushCapacity) {
            flushCapacity *= 2;
            allDataResFactor *= 2;
        }
        if (isRecording)
            recordData();
    }

    QMutexLocker lock(new_data_mutex);

    const qint64 before = lastFlushedIndex + 1 + writeIndex; // samples before this one, minus one
    const qint64 timeMs = time.toMSecsSinceEpoch();
    if (writeIndex >= 0) {
        const qint64 seconds = (timeMs - t0.toMSecsSinceEpoch()) / 1000;
        if (seconds != 0)
            new_stream_freq = double(before + 1) / double(seconds);
    }

    write_time_vector->append(time);
    if (before == -1) {
        t0 = time;
        BUFLOG << "STATUS/BUFFER: Setting t0 = " << t0;
    }
    m_writeBlockFromFile = isLoading;

    float stored[MaxChannels];
    for (int c = 0; c < numChan; ++c) {
        // Compared as the 32-bit value it is stored as, so a reading equal to
        // the limit as the meter reports it (99.99) is not taken for more.
        float v = float(values.at(c));
        if (std::fabs(v) > maxRanges[c]) // false for NaN, which passes unchanged
            v = v > 0 ? maxRanges[c] + 1.0f : -maxRanges[c] - 1.0f;
        stored[c] = v;
        writeVectors[c]->append(v);
    }
    ++writeIndex;

    if (isRecording) {
        BUFLOG << "Appending record data point";
        RecordBuff.time_vector->append(time);
        for (int c = 0; c < numChan; ++c)
            RecordBuff.vectors[c]->append(stored[c]);
    }

    bool take = false;
    if (scrollMode == ScrollMode::Compressing && viewIndex + 1 >= viewCapacity) {
        BUFLOG << "STATUS/BUFFER/APPEND: Auto Deres";
        resFactor *= 2;
        if (resFactor > allDataResFactor)
            allDataResFactor = resFactor;
        deres(2);
        take = true;
    } else if (quint64(decimationCount) < quint64(resFactor)) {
        ++decimationCount;
    } else {
        take = true;
    }
    if (take) {
        decimationCount = 0;
        const bool inView = scrollMode == ScrollMode::Compressing || scrollMode == ScrollMode::Scrolling
                            || timeMs < zoomEnd.toMSecsSinceEpoch();
        if (inView) {
            view_time_vector->append(time);
            for (int c = 0; c < numChan; ++c)
                data_vecs->at(c)->append(stored[c]);
            ++viewIndex;
        }
        decimationCount = 1;
    }
    lock.unlock();
    BUFLOG << "STATUS/BUFFER: Append points complete";
}

qint64 MeterDataBuffer::getTotalRecords() const
{
    return lastFlushedIndex + writeIndex + 2;
}

void MeterDataBuffer::clearView()
{
    BUFLOG << "STATUS/BUFFER: clearView()";
    QMutexLocker lock(new_data_mutex);
    view_time_vector->clear();
    view_time_vector->reserve(viewCapacity);
    for (int c = 0; c < MaxChannels; ++c) {
        data_vecs->at(c)->clear();
        if (c < numChan)
            data_vecs->at(c)->reserve(viewCapacity);
    }
    viewIndex = -1;
    BUFLOG << "STATUS/METERDATABUFFER: end of clearView()";
}

void MeterDataBuffer::clearBuffers()
{
    BUFLOG << "STATUS/BUFFER: Clearing all time buffers";
    delete recordFile;
    recordFile = nullptr;
    resetSeries();
    BUFLOG << "STATUS/BUFFER: Buffers cleared";
}

bool MeterDataBuffer::holdsSamples() const
{
    return getTotalRecords() > 0 || !view_time_vector->isEmpty() || !RecordBuff.time_vector->isEmpty();
}

// Records of different widths must never share a buffer file, nor vectors of
// different lengths the view: what was taken so far is written out as a stop
// would leave it, and the next sample begins a series of its own (with its own
// t0 and a fresh main buffer file).
void MeterDataBuffer::startNewSeries(int newChannels)
{
    BUFLOG << "STATUS/BUFFER: Channel count changes from " << numChan << " to " << newChannels
           << ", starting a new series";
    if (!write_time_vector->isEmpty() && !m_writeBlockFromFile && !isLoading)
        bufferToHDD();
    if (!RecordBuff.time_vector->isEmpty()) {
        if (isRecording)
            recordData();
        if (!RecordBuff.time_vector->isEmpty())
            BUFLOG << "ERROR/BUFFER: " << RecordBuff.time_vector->size()
                   << " samples not recorded at the channel change";
    }
    numChan = newChannels;
    resetSeries();
}

void MeterDataBuffer::resetSeries()
{
    QMutexLocker lock(new_data_mutex);
    delete buffFile;
    buffFile = nullptr;
    allDataResFactor = 1;
    write_time_vector->clear();
    write_time_vector->reserve(blockSize);
    RecordBuff.time_vector->clear();
    view_time_vector->clear();
    view_time_vector->reserve(viewCapacity);
    BUFLOG << "STATUS/BUFFER: Clearing all data buffers";
    for (int c = 0; c < MaxChannels; ++c) {
        writeVectors[c]->clear();
        RecordBuff.vectors[c]->clear();
        data_vecs->at(c)->clear();
        if (c < numChan) {
            writeVectors[c]->reserve(blockSize);
            data_vecs->at(c)->reserve(viewCapacity);
        }
    }
    resFactor = 1;
    decimationCount = 1;
    writeIndex = -1;
    lastFlushedIndex = -1;
    viewIndex = -1;
    flushCount = 0;
    flushCapacity = 1;
    m_writeBlockFromFile = false;
}

// The block's samples have left it (written, or given up on): count them and
// empty it.
void MeterDataBuffer::retireWriteBlock()
{
    const qint64 held = write_time_vector->size();
    if (held == 0)
        return;
    lastFlushedIndex += held;
    write_time_vector->clear();
    write_time_vector->reserve(blockSize);
    for (int c = 0; c < MaxChannels; ++c) {
        writeVectors[c]->clear();
        if (c < numChan)
            writeVectors[c]->reserve(blockSize);
    }
    writeIndex = -1;
    m_writeBlockFromFile = false;
}

// ---------------------------------------------------------------------------
// Binary buffer files

QPair<QString, FileType> MeterDataBuffer::getBuffFilePath(const QString &name) const
{
    const QString safe = safeFileNameComponent(name);
    const QString base = bufferDir.path() + QLatin1Char('/') + safe;
    if (safe.contains(QLatin1String(".csv")))
        return qMakePair(base, FileType::CSV);
    if (safe.contains(QLatin1String(".tsv")))
        return qMakePair(base, FileType::TSV);
    if (safe.contains(QLatin1String(".txt")))
        return qMakePair(base, FileType::TXT);
    return qMakePair(base + QStringLiteral(".buf"), FileType::BUF);
}

bool MeterDataBuffer::createBuffFile(const QString &path, FileType kind, int adc)
{
    BUFLOG << "STATUS/BUFFER: createBuffFile() - " << path;
    if (!buffFile)
        buffFile = new FileControl(path, kind);
    else if (buffFile->fileName() != path || buffFile->type() != kind)
        buffFile->setFileName(path, kind);
    if (!buffFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFLOG << "ERROR/BUFFER: Unable to create buffer file";
        return false;
    }
    adcIndex = adc;
    if (kind == FileType::BUF)
        writeBuffHeader(viewCapacity, blocksWritten, numChan, adc);
    BUFLOG << "STATUS/METERDATABUFFER: end of createBuffFile()";
    return true;
}

void MeterDataBuffer::writeBuffHeader(int capacity, qint64 blocks, int channels, int adc)
{
    if (!buffFile)
        return;
    buffFile->rewind();
    buffFile->writeInt32(capacity, true);
    buffFile->writeInt64(blocks, true);
    buffFile->writeInt32(channels, true);
    buffFile->writeInt32(adc, true);
}

bool MeterDataBuffer::readBuffHeader(BufferFileHeader *header)
{
    if (!buffFile || !header)
        return false;
    buffFile->rewind();
    const bool whole = buffFile->size() >= BufferFileHeader::Size;
    qint32 capacity = 0, channels = 0, adc = 0;
    qint64 blocks = 0;
    buffFile->readInt32(&capacity);
    buffFile->readInt64(&blocks);
    buffFile->readInt32(&channels);
    buffFile->readInt32(&adc);
    header->capacity = capacity;
    header->blocksWritten = blocks;
    header->numChan = channels;
    header->adcIndex = adc;
    return whole;
}

qint64 MeterDataBuffer::buffFileRecordCount(int channels)
{
    if (!buffFile || channels < 0)
        return 0;
    const qint64 body = buffFile->size() - BufferFileHeader::Size;
    if (body <= 0)
        return 0;
    const qint64 recordSize = BufferFileHeader::recordSize(channels);
    const qint64 remainder = body % recordSize;
    if (remainder != 0)
        BUFLOG << "ERROR/BUFFER: " << buffFile->fileName() << " ends in a cut-off record, " << remainder
               << " bytes left out";
    return body / recordSize;
}

// The write position goes to the end of the file's last whole record:
// appending must never land inside records that are already there (whatever
// the wrapper has counted so far), and a record cut short by an earlier
// failure must not shift every record after it.
void MeterDataBuffer::moveToEndOfBuffFile()
{
    qint64 end = buffFile->size();
    const qint64 body = end - BufferFileHeader::Size;
    const qint64 recordSize = BufferFileHeader::recordSize(numChan);
    if (body > 0 && body % recordSize != 0) {
        end -= body % recordSize;
        BUFLOG << "ERROR/BUFFER: " << buffFile->fileName() << " ends in a cut-off record, " << body % recordSize
               << " bytes dropped";
        buffFile->flush();
        buffFile->file()->resize(end);
    }
    buffFile->seek(end);
}

// Records are encoded big-endian into large chunks and handed to the file a
// chunk at a time: a block is up to 131072 records, and a device write per
// value would cost more than everything else a sample costs. The file
// position is set by the caller; nothing here relies on the wrapper's count.
bool MeterDataBuffer::writeBlockRecords()
{
    const int held = write_time_vector->size();
    const int recordSize = int(BufferFileHeader::recordSize(numChan));
    const int perChunk = qMax(1, (1 << 16) / recordSize);
    const bool logging = lcDefault().isDebugEnabled();
    QFile *file = buffFile->file();
    QByteArray chunk;
    bool ok = true;
    for (int first = 0; first < held && ok; first += perChunk) {
        const int n = qMin(perChunk, held - first);
        chunk.resize(n * recordSize);
        uchar *out = reinterpret_cast<uchar *>(chunk.data());
        for (int i = first; i < first + n; ++i) {
            qToBigEndian<qint64>(write_time_vector->at(i).toMSecsSinceEpoch(), out);
            out += 8;
            for (int c = 0; c < numChan; ++c) {
                quint32 bits;
                const float v = writeVectors[c]->at(i);
                std::memcpy(&bits, &v, sizeof bits);
                qToBigEndian<quint32>(bits, out);
                out += 4;
            }
            if (logging)
                BUFLOG << "STATUS/METERDATABUFFER: write dataPoints: (" << joinValues(writeVectors, numChan, i)
                       << ")";
        }
        ok = file->write(chunk) == chunk.size();
    }
    return ok && file->flush();
}

bool MeterDataBuffer::writeHDD(int adc)
{
    BUFLOG << "Writing HDD main buff file";
    if (!buffFile && !createBuffFile(bufferPath, FileType::BUF, adcIndex)) {
        BUFLOG << "ERROR/BUFFER: Unable To Create New File";
        return false;
    }
    if (buffFile->type() != FileType::BUF) {
        BUFLOG << "ERROR/BUFFER: " << buffFile->fileName() << " is not a binary buffer file";
        return false;
    }
    if (!buffFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
        return false;
    }
    writeBuffHeader(viewCapacity, blocksWritten, numChan, adc);
    moveToEndOfBuffFile();
    const bool ok = writeBlockRecords();
    buffFile->close();
    if (!ok)
        BUFLOG << "ERROR/BUFFER: Writing " << bufferPath << " failed";
    ++blocksWritten;
    BUFLOG << "STATUS/METERDATABUFFER: end of writeHDD()";
    return ok;
}

bool MeterDataBuffer::bufferToHDD()
{
    BUFLOG << "STATUS/BUFFER: Buffering data to hdd len = " << write_time_vector->size();
    if (write_time_vector->isEmpty()) {
        BUFLOG << "ERROR/BUFFER: Time vector length is zero";
        return false;
    }
    QMutexLocker lock(new_data_mutex);
    if (buffFile) {
        if (!buffFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            BUFLOG << "ERROR/BUFFER: Unable To Open File";
            return false;
        }
    } else {
        if (!createBuffFile(bufferPath, FileType::BUF, adcIndex)) {
            BUFLOG << "ERROR/BUFFER: Unable To Create New File";
            return false;
        }
        if (!buffFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            BUFLOG << "ERROR/BUFFER: Unable To Open File";
            return false;
        }
    }
    if (buffFile->type() != FileType::BUF) {
        // A data set kept as text takes raw bytes only; records would be lost.
        BUFLOG << "ERROR/BUFFER: " << buffFile->fileName() << " is not a binary buffer file";
        buffFile->close();
        return false;
    }
    moveToEndOfBuffFile();
    const qint64 written = write_time_vector->size();
    const bool ok = writeBlockRecords();
    retireWriteBlock();
    buffFile->close();
    BUFLOG << "STATUS/BUFFER: Buffering Data Complete len = " << written;
    return ok;
}

void MeterDataBuffer::stopBufferingHDD(bool flush)
{
    isBuffering = false;
    BUFLOG << "STATUS/METERDATABUFFER: Stopping Buffering";
    if (flush && !bufferToHDD())
        BUFLOG << "ERROR/BUFFER: stopBufferingHDD() Failed";
    BUFLOG << "STATUS/METERDATABUFFER: Buffering Stopped";
    if (buffFile)
        buffFile->close();
    BUFLOG << "STATUS/METERDATABUFFER: stopBufferingHDD()";
}

// ---------------------------------------------------------------------------
// Plot zoom and de-resolution

qint64 MeterDataBuffer::estimateIndex(const QDateTime &t)
{
    QMutexLocker lock(new_data_mutex);
    if (write_time_vector->isEmpty())
        return -1;
    const qint64 t0Ms = t0.toMSecsSinceEpoch();
    const qint64 span = write_time_vector->last().toMSecsSinceEpoch() - t0Ms;
    if (span == 0)
        return -1;
    const double estimate = double(t.toMSecsSinceEpoch() - t0Ms) / double(span) * double(getTotalRecords());
    // A time far outside the series must not overflow the conversion.
    constexpr double bound = double(std::numeric_limits<qint64>::max() / 2);
    if (!std::isfinite(estimate))
        return -1;
    return qint64(qBound(-bound, std::trunc(estimate), bound));
}

bool MeterDataBuffer::deres(quint64 z)
{
    BUFLOG << "STATUS/BUFFER: Deressing, z = " << z;
    if (z == 0)
        return false;
    QMutexLocker lock(new_data_mutex);
    if (getTotalRecords() < 0 || quint64(getTotalRecords()) < z)
        BUFLOG << "Deressing too high";
    const int n = view_time_vector->size();
    const int len = int(quint64(n) / z);
    for (int i = 0; i < len; ++i)
        (*view_time_vector)[i] = view_time_vector->at(int(quint64(i) * z));
    view_time_vector->resize(len);
    for (int c = 0; c < numChan; ++c) {
        QVector<float> &values = *data_vecs->at(c);
        const int keep = qMin(len, int(quint64(values.size()) / z));
        for (int i = 0; i < keep; ++i)
            values[i] = values.at(int(quint64(i) * z));
        values.resize(keep);
    }
    viewIndex = len - 1;
    if (viewIndex >= viewCapacity)
        BUFLOG << "viewIndex";
    return true;
}

bool MeterDataBuffer::zoom(QDateTime min, QDateTime max, bool zooming)
{
    const qint64 minMs = min.toMSecsSinceEpoch();
    const qint64 maxMs = max.toMSecsSinceEpoch();
    BUFLOG << "STATUS/BUFFER: Zooming, Min Time = " << minMs << ", Max Time = " << maxMs;
    QMutexLocker lock(new_data_mutex);
    if (write_time_vector->isEmpty())
        return false;

    // The thinning that makes the range fill about one block of view.
    const qint64 t0Ms = t0.toMSecsSinceEpoch();
    const quint64 span = quint64(maxMs - minMs);
    const quint64 total = quint64(write_time_vector->last().toMSecsSinceEpoch() - t0Ms);
    const quint64 records = quint64(getTotalRecords());
    qint64 factor = allDataResFactor;
    if (span < total) {
        const double wanted = std::ceil(double(span) / (double(total) / double(records)) / double(blockSize));
        // Beyond what a qint64 holds only for absurd ranges: then all data.
        if (!std::isfinite(wanted) || wanted > double(std::numeric_limits<qint64>::max() / 4))
            factor = allDataResFactor;
        else
            factor = qMax<qint64>(1, qint64(wanted));
    }

    const bool readFile = buffFile && lastFlushedIndex >= 0;
    if (buffFile && !buffFile->open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open main buffer file while buffering";
        return false;
    }
    qint64 count = 0;
    if (readFile) {
        BufferFileHeader header;
        const bool binary = buffFile->type() == FileType::BUF;
        if (!binary || !readBuffHeader(&header) || header.numChan != numChan) {
            BUFLOG << "ERROR/ZOOM: " << buffFile->fileName() << " does not hold records of " << numChan
                   << " channels";
            buffFile->close();
            return false;
        }
        // Only the records that left the write block belong to this series
        // from the file; the rest come from the block. A replayed file also
        // holds the samples of the block, which must not appear twice.
        count = qMin(buffFileRecordCount(numChan), lastFlushedIndex + 1);
    }
    BufferRecords file(readFile ? buffFile->fileName() : QString(), numChan, count);
    if (count > 0 && !file.readable()) {
        BUFLOG << "ERROR/BUFFER: Unable to open main buffer file while buffering";
        buffFile->close();
        return false;
    }

    qint64 index = 0;
    if (min > t0 && file.count() > 0)
        index = file.lastAtOrBefore(minMs);

    clearView();

    bool haveLast = false;
    qint64 lastMs = 0;
    if (readFile) {
        float values[MaxChannels];
        const qint64 first = index;
        for (; index < file.count(); index += factor) {
            qint64 ms = 0;
            if (!file.record(index, &ms, values, factor))
                break;
            const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            if (!time.isValid()) {
                BUFLOG << "ERROR/ZOOM: Invalid time";
                buffFile->close();
                return false;
            }
            if (view_time_vector->size() >= viewCapacity)
                break;
            if (index == first)
                BUFLOG << "First Time = " << ms;
            view_time_vector->append(time);
            ++viewIndex;
            for (int c = 0; c < numChan; ++c) {
                if (data_vecs->at(c)->size() < viewCapacity)
                    data_vecs->at(c)->append(values[c]);
            }
            haveLast = true;
            lastMs = ms;
            if (index == file.count() - 1) {
                BUFLOG << "STATUS/ZOOM: Reached end of buff_file";
                break;
            }
        }
    }
    if (buffFile)
        buffFile->close();

    BUFLOG << "STATUS/ZOOM: Loading from write_time_vector";
    if (!zooming) {
        const qint64 held = write_time_vector->size();
        qint64 i = 0;
        bool blockEnded = false;
        while (view_time_vector->size() < viewCapacity) {
            view_time_vector->append(write_time_vector->at(int(i)));
            ++viewIndex;
            for (int c = 0; c < numChan; ++c) {
                if (data_vecs->at(c)->size() >= viewCapacity) {
                    BUFLOG << "ERROR/BUFFER: Reached end of data_vecs";
                    break;
                }
                data_vecs->at(c)->append(writeVectors[c]->at(int(i)));
            }
            haveLast = true;
            lastMs = write_time_vector->at(int(i)).toMSecsSinceEpoch();
            i += factor;
            if (i >= held) {
                BUFLOG << "STATUS/BUFFER: Reached end of write_time_vector, i = " << i;
                blockEnded = true;
                break;
            }
        }
        if (!blockEnded)
            BUFLOG << "STATUS/BUFFER: Reached end of view_time_vector, i = " << i;
    }

    BUFLOG << "Last Time = " << (haveLast ? lastMs : 0);
    resFactor = factor;
    lock.unlock();
    BUFLOG << "STATUS/BUFFER: Done zooming, new resFactor = " << factor;
    return true;
}

// ---------------------------------------------------------------------------
// Record files

bool MeterDataBuffer::recordData()
{
    BUFLOG << "STATUS/RECORD: recordData()";
    if (!recordFile)
        return false;
    // The record file's lines are written by the table-line code that opens
    // record files; without it no record file can be open here.
    return false;
}
