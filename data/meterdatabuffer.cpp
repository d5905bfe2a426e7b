#include "data/meterdatabuffer.h"

#include "comm/legacyprotocol.h"
#include "comm/properties.h"
#include "comm/settings.h"
#include "data/datasetbufferpath.h"
#include "data/diagnostics.h"
#include "data/safefilename.h"
#include "data/tableloader.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStringList>
#include <QTextCodec>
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
    // The program's exit must not lose what a recording still holds.
    if (isRecording)
        stopRecording();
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
        } else if ((isBuffering && !isLoading) || (isLoading && m_scratchReplay)) {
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
        if (isRecording && !RecordBuff.time_vector->isEmpty())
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
    // A text set replayed into the scratch buffer is not on disk as records.
    m_writeBlockFromFile = isLoading && !m_scratchReplay;

    const float *limits = m_useLoadLimits ? m_loadLimits : maxRanges;
    float stored[MaxChannels];
    for (int c = 0; c < numChan; ++c) {
        // Compared as the 32-bit value it is stored as, so a reading equal to
        // the limit as the meter reports it (99.99) is not taken for more.
        // A limit of 0 is unknown: clamping to it would turn every reading
        // into 1 or -1.
        float v = float(values.at(c));
        const float limit = limits[c];
        if (limit > 0.0f && std::fabs(v) > limit) // false for NaN, which passes unchanged
            v = v > 0 ? limit + 1.0f : -limit - 1.0f;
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

    // A crash or a power cut must not take most of a block of recording
    // with it: what is pending goes to the record file every few seconds.
    // The file's content is the same as if it were written per block.
    if (isRecording && recordFile && m_recordClock.isValid()
        && (recordFlushIntervalMs <= 0 || m_recordClock.hasExpired(recordFlushIntervalMs))) {
        recordData();
        m_recordClock.restart();
    }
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
    ++m_store->viewGeneration;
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
    // Samples taken for a record file that is still open belong in it.
    if (recordFile && recordFile->isOpen() && !RecordBuff.time_vector->isEmpty())
        recordData();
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
    // A transfer that had not finished is over with the series it fed.
    abandonTransfer();
    QMutexLocker lock(new_data_mutex);
    delete buffFile;
    buffFile = nullptr;
    allDataResFactor = 1;
    write_time_vector->clear();
    write_time_vector->reserve(blockSize);
    RecordBuff.time_vector->clear();
    ++m_store->viewGeneration;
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

// A refused name (see dataSetBufferPath) gives an empty path and
// FileType::NONE: the set has no buffered copy.
QPair<QString, FileType> MeterDataBuffer::getBuffFilePath(const QString &name) const
{
    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return qMakePair(QString(), FileType::NONE);
    }
    return qMakePair(where.path, where.kind);
}

QString MeterDataBuffer::bufferFolder() const
{
    // Before init() the buffer has no folder of its own, and "." is none.
    return bufferPath.isEmpty() ? QString() : bufferDir.path();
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
    // Live blocks belong in the meter's main buffer file. buffFile may still
    // name a data set's copy or the scratch buffer of a viewed set, which
    // live samples must never be appended to.
    if (buffFile && buffFile->fileName() != bufferPath) {
        BUFLOG << "STATUS/BUFFER: Live blocks go to " << bufferPath << ", not to " << buffFile->fileName();
        delete buffFile;
        buffFile = nullptr;
    }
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
    // No new_data_mutex here: the write block, the file and the transfer
    // belong to the worker thread alone, and the panels' refresh must not
    // wait for a whole block to reach the disk.
    if (m_transfer.active && (m_transfer.refused || m_transfer.failed)) {
        // The set has no copy under its name: its records go nowhere.
        BUFLOG << "ERROR/BUFFER: Data set not buffered, " << write_time_vector->size() << " records dropped";
        retireWriteBlock();
        return false;
    }
    // Blocks go to a transfer's part file, to the scratch buffer of a viewed
    // text set or to the meter's main buffer file, never into a data set's
    // finished copy that buffFile may still name.
    if (buffFile && !m_transfer.active && buffFile->fileName() != bufferPath
        && buffFile->fileName() != viewScratchPath()) {
        BUFLOG << "STATUS/BUFFER: Samples go to " << bufferPath << ", not to " << buffFile->fileName();
        delete buffFile;
        buffFile = nullptr;
    }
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
    if (flush) {
        if (m_writeBlockFromFile) {
            // A replayed set's samples are in its file already; writing the
            // block again would append a second copy of them.
            BUFLOG << "STATUS/BUFFER: Samples held come from " << (buffFile ? buffFile->fileName() : QString())
                   << ", nothing to write";
        } else if (!bufferToHDD()) {
            BUFLOG << "ERROR/BUFFER: stopBufferingHDD() Failed";
        }
    }
    BUFLOG << "STATUS/METERDATABUFFER: Buffering Stopped";
    if (buffFile)
        buffFile->close();
    if (m_transfer.active) {
        if (flush && m_transfer.kind == FileType::BUF)
            finishRecordTransfer();
        else
            abandonTransfer();
    }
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
    ++m_store->viewGeneration;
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
    // The write block and the buffer file are the worker thread's own: the
    // new view is read into vectors of its own and only handed over under
    // new_data_mutex, so the panels' refresh never waits for the file.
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

    QVector<QDateTime> times;
    QVector<float> channels[MaxChannels];
    times.reserve(viewCapacity);
    for (int c = 0; c < numChan; ++c)
        channels[c].reserve(viewCapacity);
    const auto publish = [&] {
        QMutexLocker lock(new_data_mutex);
        ++m_store->viewGeneration;
        view_time_vector->swap(times);
        for (int c = 0; c < MaxChannels; ++c)
            data_vecs->at(c)->swap(channels[c]);
        viewIndex = view_time_vector->size() - 1;
    };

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
                publish();
                return false;
            }
            if (times.size() >= viewCapacity)
                break;
            if (index == first)
                BUFLOG << "First Time = " << ms;
            times.append(time);
            for (int c = 0; c < numChan; ++c) {
                if (channels[c].size() < viewCapacity)
                    channels[c].append(values[c]);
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
        while (times.size() < viewCapacity) {
            times.append(write_time_vector->at(int(i)));
            for (int c = 0; c < numChan; ++c) {
                if (channels[c].size() >= viewCapacity) {
                    BUFLOG << "ERROR/BUFFER: Reached end of data_vecs";
                    break;
                }
                channels[c].append(writeVectors[c]->at(int(i)));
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
    publish();
    BUFLOG << "STATUS/BUFFER: Done zooming, new resFactor = " << factor;
    return true;
}

// ---------------------------------------------------------------------------
// Text data files

namespace {

constexpr int LoadPauseMs = 5;     // after each loaded text line
constexpr int RawLoadPauseMs = 10; // at each progress step of a binary replay
// Decimals for a column whose decimal position is unknown: as many as a
// reading text can carry, so no digit the meter gave is lost.
constexpr int FallbackDecimals = 5;
const QString AbsoluteTimeFormat = QStringLiteral("d MMM yyyy hh:mm:ss.zzz");
const QString ElapsedTimeFormat = QStringLiteral("hh:mm:ss.zzz");
const QString TableElapsedFormat = QStringLiteral("h:mm:ss.zzz");
const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// The kind of a user's data file: as FileControl reads the name, and a
// name it does not know by its upper-case extension ("RUN.CSV").
FileType dataFileKind(const QString &name)
{
    const FileType kind = FileControl::typeFromName(name);
    return kind == FileType::NONE ? textFileKind(name) : kind;
}

QString threadText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
}

QTextCodec *windows1252()
{
    return QTextCodec::codecForName("Windows-1252");
}

// The program writes its data files in Windows-1252; files from elsewhere
// (or edited by hand) are often UTF-8. A file whose bytes are all valid
// UTF-8 is read as UTF-8, any other as Windows-1252.
QTextCodec *codecForFile(const QString &path)
{
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QFile file(path);
    if (!utf8 || !file.open(QIODevice::ReadOnly))
        return windows1252();
    QTextCodec::ConverterState state;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        utf8->toUnicode(chunk.constData(), chunk.size(), &state);
        if (state.invalidChars > 0)
            return windows1252();
    }
    return state.remainingChars > 0 ? windows1252() : utf8;
}

void chopLineEnd(QByteArray *line)
{
    if (line->endsWith('\n'))
        line->chop(1);
    if (line->endsWith('\r'))
        line->chop(1);
}

// Lines of an open text file, decoded as codecForFile() decides, without
// their line ends; reads go through the file itself from its current
// position, so a caller can read a line and step back to it.
class TextLineReader
{
public:
    explicit TextLineReader(FileControl *file)
        : m_file(file && file->isOpen() ? file->file() : nullptr)
    {
        if (m_file)
            m_codec = codecForFile(m_file->fileName());
    }

    bool next(QString *line)
    {
        if (!m_file || m_file->atEnd())
            return false;
        const qint64 start = m_file->pos();
        QByteArray bytes = m_file->readLine();
        if (bytes.isEmpty())
            return false;
        if (start == 0 && bytes.startsWith(Utf8Bom))
            bytes.remove(0, Utf8Bom.size());
        chopLineEnd(&bytes);
        *line = m_codec ? m_codec->toUnicode(bytes) : QString::fromLatin1(bytes);
        return true;
    }

    qint64 pos() const { return m_file ? m_file->pos() : 0; }
    void seek(qint64 pos)
    {
        if (m_file)
            m_file->seek(pos);
    }

private:
    QFile *m_file = nullptr;
    QTextCodec *m_codec = nullptr;
};

// A time field of a loaded line, in the order the files have used: an
// absolute time, an elapsed time of day, a number of seconds. Elapsed times
// become times on 1970-01-01 in local time, where the callers put the plot's
// origin. Month names are the C locale's, whatever the system's is.
QDateTime parseLoadedTime(const QString &field)
{
    const QString text = field.trimmed();
    const QLocale c = QLocale::c();
    const QDateTime absolute = c.toDateTime(text, AbsoluteTimeFormat);
    if (absolute.isValid())
        return absolute;
    const QDateTime origin(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    const QTime elapsed = c.toTime(text, ElapsedTimeFormat);
    if (elapsed.isValid())
        return QDateTime(QDate(1970, 1, 1), elapsed, Qt::LocalTime);
    bool ok = false;
    const double seconds = c.toDouble(text, &ok);
    // Beyond some 30000 years a time means nothing.
    if (ok && std::isfinite(seconds) && std::fabs(seconds) < 1.0e12)
        return origin.addMSecs(qint64(std::llround(seconds * 1000.0)));
    return QDateTime();
}

// The limit an over-range text shows: "1---.--" is written for readings
// beyond 999.99 (one dash per integer digit and per decimal). 0 when the
// text is not of that form.
float overRangeLimitOf(const QString &text)
{
    QString body = text;
    if (body.startsWith(QLatin1Char('-')))
        body.remove(0, 1);
    if (!body.startsWith(QLatin1Char('1')))
        return 0.0f;
    body.remove(0, 1);
    const int point = body.indexOf(QLatin1Char('.'));
    const QString integer = point < 0 ? body : body.left(point);
    const QString decimals = point < 0 ? QString() : body.mid(point + 1);
    if (integer.isEmpty() || integer.count(QLatin1Char('-')) != integer.size()
        || decimals.count(QLatin1Char('-')) != decimals.size() || (point >= 0 && decimals.isEmpty())
        || integer.size() > 30 || decimals.size() > 30)
        return 0.0f;
    return float(std::pow(10.0, integer.size()) - std::pow(10.0, -decimals.size()));
}

qint32 headerChannelsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(BufferFileHeader::Size);
    if (header.size() < BufferFileHeader::Size)
        return -1;
    return qFromBigEndian<qint32>(reinterpret_cast<const uchar *>(header.constData()) + 12);
}

} // namespace

QString MeterDataBuffer::formatColumn(float value, int channel) const
{
    const int column = channel + 1;
    const int decimals = column < decPos.size() ? int(decPos.at(column)) : FallbackDecimals;
    const int width = column < intPos.size() ? int(intPos.at(column)) : 0;
    const float limit = channel < MaxChannels ? maxRanges[channel] : 0.0f;
    return LegacyProtocol::formatValue(value, decimals, width, limit);
}

QString MeterDataBuffer::tableString(const QDateTime &t, const QList<float> &values, FileType kind, bool abs) const
{
    if (values.isEmpty()) {
        BUFLOG << "ERROR/TABLE STRING:No data points or column headers";
        return QString();
    }
    if (!t.isValid())
        return QString();
    QString line;
    if (abs) {
        line = QLocale::c().toString(t.toLocalTime(), AbsoluteTimeFormat);
    } else {
        // Hours count modulo 24: the elapsed time is shown as a time of day.
        const qint64 elapsed = t0.isValid() ? t0.msecsTo(t) : 0;
        line = QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(elapsed, Qt::UTC).time(), ElapsedTimeFormat);
    }
    const QChar delimiter = kind == FileType::TSV ? QLatin1Char('\t') : QLatin1Char(',');
    for (int i = 0; i < values.size(); ++i) {
        const QString text = formatColumn(values.at(i), i);
        if (text.isEmpty())
            BUFLOG << "ERROR/Get Table String";
        line += delimiter;
        line += text;
    }
    line += QLatin1String("\r\n");
    return line;
}

void MeterDataBuffer::saveColumnHeaders(FileControl *file, QList<QString> *headers)
{
    BUFLOG << "STATUS/BUFFER/SAVE: Saving column headers";
    if (!file || !headers)
        return;
    if (file->type() != FileType::CSV && file->type() != FileType::TSV)
        return;
    const QString separator(QLatin1Char(file->delimiter()));
    // The header line ends in a line feed alone, as the files always have.
    file->writeString(QLatin1Char('#') + QStringList(*headers).join(separator) + QLatin1Char('\n'), true);
    headerWritten = true;
    BUFLOG << "STATUS/BUFFER/SAVE: File header written, num cols = " << headers->size();
}

bool MeterDataBuffer::initRecordFile(QString fileName, QList<uint> newDecPos, QList<float> maxList,
                                     QList<float> minList, QList<QString> *headers)
{
    const FileType kind = dataFileKind(fileName);
    if (kind != FileType::CSV && kind != FileType::TSV) {
        BUFLOG << "ERROR/DATA_BUFFER/RECORD: Invalid file type selected = " << int(kind);
        return false;
    }
    if (recordFile) {
        if (recordFile->isOpen() && !RecordBuff.time_vector->isEmpty())
            recordData();
        delete recordFile;
        recordFile = nullptr;
    }
    // Samples held for no file at all cannot go into the new one's time line.
    RecordBuff.time_vector->clear();
    for (int c = 0; c < MaxChannels; ++c)
        RecordBuff.vectors[c]->clear();

    recordFile = new FileControl(fileName, kind);
    if (!recordFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFLOG << "ERROR/RECORD: Unable to Open Record File";
        delete recordFile;
        recordFile = nullptr;
        return false;
    }
    BUFLOG << "STATUS/METERDATABUFFER: Initializing record file = " << fileName << ", thread = " << threadText();
    setOverRanges(maxList, minList);
    isRecording = true;
    headerWritten = false;
    if (!isBuffering)
        saveColumnHeaders(recordFile, headers);
    recordFile->flush();
    if (newDecPos.size() < numChan + 1)
        BUFLOG << "ERROR/DATA_BUFFER/RECORD: " << newDecPos.size() << " decimal positions for " << numChan + 1
               << " columns; the others get " << FallbackDecimals;
    decPos = newDecPos;
    m_recordClock.start();
    return true;
}

bool MeterDataBuffer::openRecordFile()
{
    if (!recordFile)
        return false;
    if (!recordFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/RECORD: Unable to Open Record File";
        return false;
    }
    recordFile->seekToWritten();
    isRecording = true;
    m_recordClock.start();
    return true;
}

bool MeterDataBuffer::recordData()
{
    BUFLOG << "STATUS/RECORD: recordData()";
    if (!recordFile)
        return false;
    const int held = RecordBuff.time_vector->size();
    if (held == 0) {
        BUFLOG << "ERROR/RECORD: Nothing in RecordBuff";
        return false;
    }
    if (!recordFile->isOpen()) {
        BUFLOG << "ERROR/DATA_BUFFER/RECORD: record file has been closed";
        return false;
    }
    BUFLOG << "Recording, len = " << held << ", decPosLen=" << decPos.size() << "Record file=" << recordFile->fileName()
           << ", thread = " << threadText();
    const bool logging = lcDefault().isDebugEnabled();
    QString batch;
    QList<float> values;
    for (int i = 0; i < held; ++i) {
        values.clear();
        for (int c = 0; c < numChan; ++c)
            values << RecordBuff.vectors[c]->value(i);
        const QString line = tableString(RecordBuff.time_vector->at(i), values, recordFile->type(), absTime);
        if (logging)
            BUFLOG << "STATUS/BUFFER: Recording a line = " << line;
        batch += line;
    }

    // Whole lines or nothing: a write that fails half-way is taken back, so
    // the file never ends in part of a line, and the samples stay pending
    // for the next try. The lines are encoded here and written as bytes, so
    // no stream keeps a failed part of them to send again later.
    const QByteArray encoded = windows1252() ? windows1252()->fromUnicode(batch) : batch.toLatin1();
    QFile *file = recordFile->file();
    recordFile->flush();
    const qint64 before = file->size();
    recordFile->writeBytes(encoded, true);
    recordFile->flush();
    if (file->error() != QFileDevice::NoError || file->size() != before + encoded.size()) {
        BUFLOG << "ERROR/RECORD: Writing " << recordFile->fileName() << " failed (" << file->errorString() << "), "
               << held << " samples kept for the next write";
        recordFile->close();
        QFile::resize(recordFile->fileName(), before);
        if (!recordFile->open(QIODevice::WriteOnly | QIODevice::Append))
            BUFLOG << "ERROR/RECORD: Unable to Open Record File";
        return false;
    }
    BUFLOG << "STATUS/RECORD: All data written";
    RecordBuff.time_vector->clear();
    for (int c = 0; c < MaxChannels; ++c)
        RecordBuff.vectors[c]->clear();
    return true;
}

bool MeterDataBuffer::pauseRecording()
{
    BUFLOG << "STATUS/BUFFER/RECORDING: Pausing recording";
    isRecording = false;
    const bool ok = recordData();
    if (recordFile)
        recordFile->close();
    return ok;
}

bool MeterDataBuffer::stopRecording()
{
    BUFLOG << "STATUS/BUFFER/RECORDING: Stopping recording";
    isRecording = false;
    headerWritten = false;
    const bool ok = recordData();
    if (recordFile)
        recordFile->close();
    clearBuffers();
    BUFLOG << "STATUS/RECORDING: Record file closed";
    return ok;
}

// A recording is over for what comes next (a download, a comparison, a
// load); what it still holds goes to its file first.
void MeterDataBuffer::endRecordingKeepingSamples()
{
    if (isRecording && recordFile && recordFile->isOpen() && !RecordBuff.time_vector->isEmpty())
        recordData();
    isRecording = false;
}

bool MeterDataBuffer::saveBufferData(FileControl *out, int channels, bool abs)
{
    BUFLOG << "STATUS/BUFFER: saveBufferData()";
    if (channels < 1) {
        BUFLOG << "ERROR/SAVE: NumChan < 1";
        return false;
    }
    if (channels > MaxChannels) {
        BUFLOG << "ERROR/SAVE: NumChan " << channels << " > " << MaxChannels;
        return false;
    }
    if (!out)
        return false;
    if (!out->isOpen() && !out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Unable to open file";
        return false;
    }

    QMutexLocker lock(new_data_mutex);
    // A recording goes on: saving the table is no reason to end it.
    isBuffering = false;
    if (!buffFile || buffFile->type() != FileType::BUF || !buffFile->open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/Save: Unable to open buffer file";
        return false;
    }
    buffFile->seek(BufferFileHeader::Size);
    BUFLOG << "STATUS/BUFFER/SAVE: Saving data from HDD to text";
    const qint64 records = buffFileRecordCount(channels);
    QList<float> values;
    for (qint64 k = 0; k < records; ++k) {
        qint64 ms = 0;
        buffFile->readInt64(&ms);
        values.clear();
        buffFile->readFloats(channels, &values);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        if (!time.isValid())
            BUFLOG << "ERROR/BUFFER/SAVE: Time is invalid";
        else
            out->writeString(tableString(time, values, out->type(), abs), true);
        if (k % 1000000 == 0)
            BUFLOG << "Data points written = " << k + 1;
    }
    out->flush();
    const bool written = out->file()->error() == QFileDevice::NoError;
    BUFLOG << "STATUS/SAVE: HddBuff Saved";
    BUFLOG << "Data points written = " << records;
    buffFile->close();
    BUFLOG << "STATUS/SAVE: Get Last Vector";
    lock.unlock();
    BUFLOG << "STATUS/BUFFER: end of saveData()";
    if (!written)
        BUFLOG << "ERROR/SAVE: Writing " << out->fileName() << " failed: " << out->file()->errorString();
    return written;
}

// The data set's (or file's) channel count becomes the store's before its
// first sample, so the caller's later setChannelSettings with the same
// settings finds nothing to change and the loaded view stays.
void MeterDataBuffer::adoptChannelCount(int channels)
{
    if (channels < 1 || channels > MaxChannels || channels == numChan)
        return;
    if (holdsSamples())
        startNewSeries(channels);
    else
        numChan = channels;
}

bool MeterDataBuffer::loadDelimitedDataSet(QString path, TableLoader *table, Settings *settings)
{
    BUFLOG << "STATUS/BUFFER: Loading delimited data set, thread = " << threadText();
    clearBuffers();
    isBuffering = false;
    isRecording = false;

    const FileType kind = dataFileKind(path);
    FileControl file(path, kind);
    if (!file.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
        return false;
    }
    if (settings)
        adoptChannelCount(settings->adcSetting.numChan);
    intPos.clear();
    decPos.clear();
    for (int i = 0; i <= numChan; ++i) {
        intPos << 0;
        decPos << 0;
    }
    lineBuffer.clear();
    if (table)
        table->setTextBuffer(&lineBuffer);
    BUFLOG << "STATUS/LOAD FILE: Starting to read from hdd";
    if (settings)
        settings->absoluteTime = true;
    {
        // The program's files begin with their column header line; a file
        // without one begins with data, which must not be lost.
        TextLineReader reader(&file);
        const qint64 start = reader.pos();
        QString first;
        if (reader.next(&first) && !first.startsWith(QLatin1Char('#')))
            reader.seek(start);
    }
    loadASCIIBufferFile(&file, table, true, 0, settings);
    if (getTotalRecords() == 0) {
        BUFLOG << "ERROR/LOAD_DATAFILE: File is empty";
        file.close();
        return false;
    }
    file.close();
    return true;
}

bool MeterDataBuffer::loadASCIIBufferFile(FileControl *file, TableLoader *table, bool print, uint step,
                                          Settings *settings)
{
    BUFLOG << "STATUS/METERDATABUFFER: loadASCIIBufferFile(), thread = " << threadText();
    if (!file || !file->isOpen()) {
        BUFLOG << "ERROR/BUFFER/LOAD: No open file to read";
        return false;
    }
    lineBuffer.clear();
    if (table) {
        table->setTextBuffer(&lineBuffer);
        table->setTimeFieldWidth(14);
    }
    const QChar delimiter = QLatin1Char(file->delimiter());
    BUFLOG << "STATUS/BUFFER/LOAD: reading ASCII buff file";
    qint64 chars = 0;
    while (intPos.size() < numChan + 1)
        intPos << 0;
    while (decPos.size() < numChan + 1)
        decPos << 0;

    // The file's values keep the limits of the range they were recorded
    // with (the caller's settings name it), not the current range's.
    struct LoadLimits
    {
        MeterDataBuffer *buffer;
        ~LoadLimits() { buffer->m_useLoadLimits = false; }
    } limitsInUse{this};
    for (int c = 0; c < MaxChannels; ++c) {
        const QList<float> *fileLimits = settings ? &settings->adcSetting.overRange.maxRanges : nullptr;
        m_loadLimits[c] = fileLimits && c < fileLimits->size() && fileLimits->at(c) > 0.0f ? fileLimits->at(c) : 0.0f;
    }
    m_useLoadLimits = true;

    TextLineReader reader(file);
    bool firstLine = true;
    bool absolute = settings ? settings->absoluteTime : false;
    QString line;
    QList<QString> tableFields;
    QList<double> values;
    for (;;) {
        if (!reader.next(&line)) {
            BUFLOG << "STATUS/DATA_BUFFER/LOAD SET: Data Set loaded successfully len = " << chars;
            return true;
        }
        chars += line.size();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!line.contains(delimiter)) {
            BUFLOG << "ERROR/LOAD: Delimiter not found on line: " << delimiter;
            file->close();
            return false;
        }
        const QStringList fields = line.split(delimiter, Qt::KeepEmptyParts);
        if (fields.size() != numChan + 1) {
            BUFLOG << "ERROR/LOAD: " << fields.size() << " fields on a line, " << numChan + 1 << " expected";
            file->close();
            return false;
        }
        const QDateTime time = parseLoadedTime(fields.at(0));
        if (!time.isValid()) {
            BUFLOG << "ERROR/LOAD DELIMITED: Can't parse time data point = " << fields.at(0);
            file->close();
            return false;
        }
        if (firstLine) {
            firstLine = false;
            absolute = fields.at(0).trimmed().size() > 12;
            intPos[0] = absolute ? 25 : 8;
            decPos[0] = absolute ? 0 : 3;
            if (settings)
                settings->absoluteTime = absolute;
            if (table)
                table->setTimeFieldWidth(absolute ? 28 : 14);
        }

        tableFields.clear();
        tableFields << (absolute ? QLocale::c().toString(time, AbsoluteTimeFormat)
                                 : QLocale::c().toString(time.time(), TableElapsedFormat));
        values.clear();
        for (int c = 0; c < numChan; ++c) {
            const QString &field = fields.at(c + 1);
            tableFields << field;
            const QString text = field.trimmed();
            bool ok = false;
            const double value = QLocale::c().toDouble(text, &ok);
            if (ok) {
                const int point = text.indexOf(QLatin1Char('.'));
                const int decimals = point < 0 ? 0 : qMin(text.size() - point - 1, 99);
                const QString back = QString::number(value, 'f', decimals);
                const int p = back.indexOf(QLatin1Char('.'));
                if (decimals > 0 && p >= 0) {
                    intPos[c + 1] = uint(p);
                    decPos[c + 1] = uint(back.size() - p - 1);
                } else {
                    intPos[c + 1] = uint(back.size());
                    decPos[c + 1] = 0;
                }
                values << value;
            } else if (text.contains(QLatin1Char('-'))) {
                // An over-range text: beyond the file's limit, which its
                // settings give or, failing them, the text's own shape.
                float limit = m_loadLimits[c];
                if (!(limit > 0.0f))
                    limit = overRangeLimitOf(text);
                values << (text.startsWith(QLatin1Char('-')) ? -double(limit) - 1.0 : double(limit) + 1.0);
            } else {
                BUFLOG << "ERROR/LOAD DATA FILE: Couldn't parse data point = " << field;
                file->close();
                return false;
            }
        }

        if (table) {
            table->addLineToTable(tableFields);
            if (print) {
                emit print_table_line(lineBuffer);
                BUFLOG << "STATUS/LOAD_ASCII: thread = " << threadText();
            }
        }
        lineBuffer.clear();
        appendDataPoints(time, values);
        if (chars >= qint64(step)) {
            emit recordsDownloaded(step);
            chars -= step;
        }
        QThread::msleep(LoadPauseMs);
        if (table && !table->checkStream()) {
            isLoading = false;
            return false;
        }
    }
}

QList<QByteArray> MeterDataBuffer::readFileHeaders(QString name)
{
    if (!QDir::isAbsolutePath(name))
        return readDataSetHeaders(name);
    return headerLinesOf(name);
}

QList<QByteArray> MeterDataBuffer::readDataSetHeaders(QString name)
{
    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return {};
    }
    if (where.kind == FileType::BUF) {
        BUFLOG << "ERROR/BUFFER: " << name << " is kept as records, it has no header lines";
        return {};
    }
    return headerLinesOf(where.path);
}

QList<QByteArray> MeterDataBuffer::headerLinesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file to read header";
        return {};
    }
    QList<QByteArray> lines;
    bool first = true;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.isEmpty())
            break;
        if (first && line.startsWith(Utf8Bom))
            line.remove(0, Utf8Bom.size());
        first = false;
        chopLineEnd(&line);
        if (!line.isEmpty() && !line.startsWith('#'))
            break;
        lines << line;
    }
    file.close();
    return lines;
}

// ---------------------------------------------------------------------------
// Data-set buffers

QString MeterDataBuffer::viewScratchPath() const
{
    const QString folder = bufferFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + safeFileNameComponent(bufferName) + QStringLiteral("_view.buf");
}

void MeterDataBuffer::setBuffFilename(QString name, int compBuffLen)
{
    BUFLOG << "STATUS/SETBUFF: Setting buff filename = " << name;
    abandonTransfer();
    isBuffering = true;
    m_transfer.active = true;
    m_transfer.expected = compBuffLen;
    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        m_transfer.refused = true;
        delete buffFile;
        buffFile = nullptr;
        return;
    }
    // Every transfer starts a part file of its own, header included; the
    // set's copy is replaced only once a whole set has arrived.
    m_transfer.finalPath = where.path;
    m_transfer.partPath = where.path + QStringLiteral(".part");
    m_transfer.kind = where.kind;
    if (buffFile)
        buffFile->close();
    if (!createBuffFile(m_transfer.partPath, where.kind, adcIndex))
        m_transfer.failed = true;
    BUFLOG << "STATUS/BUFFER: setBuffFilename() to createBuffFile() ";
    BUFLOG << "STATUS/SETBUFF: Setting buff filename complete compBuff len = " << compBuffLen;
}

void MeterDataBuffer::startBuffering()
{
    endRecordingKeepingSamples();
    isBuffering = true;
}

void MeterDataBuffer::writeRawData(QByteArray chunk)
{
    if (!m_transfer.active || m_transfer.refused || m_transfer.failed) {
        BUFLOG << "ERROR/BUFFER: " << chunk.size() << " bytes of an SD file not buffered";
        return;
    }
    if (!buffFile || !buffFile->isOpen() || buffFile->type() == FileType::BUF
        || buffFile->fileName() != m_transfer.partPath)
        return;
    buffFile->writeBytes(chunk, true);
    m_transfer.rawBytes += chunk.size();
    if (buffFile->file()->error() != QFileDevice::NoError) {
        BUFLOG << "ERROR/BUFFER: Writing " << m_transfer.partPath << " failed: " << buffFile->file()->errorString();
        m_transfer.failed = true;
        abandonTransfer();
        return;
    }
    if (m_transfer.rawBytes == m_transfer.expected) {
        finishRawTransfer();
    } else if (m_transfer.rawBytes > m_transfer.expected) {
        BUFLOG << "ERROR/BUFFER: " << m_transfer.rawBytes << " bytes received for " << m_transfer.finalPath
               << ", the meter listed " << m_transfer.expected << "; no copy kept";
        m_transfer.failed = true;
        abandonTransfer();
    }
}

// The SD file has arrived byte for byte: its part file becomes the copy.
bool MeterDataBuffer::finishRawTransfer()
{
    buffFile->close();
    const qint64 size = QFileInfo(m_transfer.partPath).size();
    if (size != m_transfer.expected) {
        BUFLOG << "ERROR/BUFFER: " << m_transfer.partPath << " holds " << size << " bytes of "
               << m_transfer.expected << "; no copy kept";
        abandonTransfer();
        return false;
    }
    const bool ok = promotePartFile();
    if (ok) {
        buffFile->setFileName(m_transfer.finalPath, m_transfer.kind);
        BUFLOG << "STATUS/BUFFER: Buffered copy complete = " << m_transfer.finalPath;
    }
    m_transfer = Transfer();
    return ok;
}

// The records of a flash transfer are all in its part file: a whole set
// replaces the set's copy; the first records of a comparison (or what a
// broken-off transfer brought) leave the copy as it was.
bool MeterDataBuffer::finishRecordTransfer()
{
    if (m_transfer.refused || m_transfer.failed || m_transfer.partPath.isEmpty()) {
        abandonTransfer();
        return false;
    }
    if (buffFile)
        buffFile->close();
    const qint64 size = QFileInfo(m_transfer.partPath).size();
    const qint32 channels = headerChannelsOf(m_transfer.partPath);
    const qint64 recordSize = BufferFileHeader::recordSize(numChan);
    const qint64 body = size - BufferFileHeader::Size;
    const bool whole = channels == numChan && numChan >= 1 && body >= 0 && body % recordSize == 0
                       && body / recordSize == m_transfer.expected;
    if (!whole) {
        BUFLOG << "STATUS/BUFFER: " << (body >= 0 && numChan > 0 ? body / recordSize : 0) << " of "
               << m_transfer.expected << " records received, " << m_transfer.finalPath << " left as it was";
        abandonTransfer();
        return false;
    }
    const bool ok = promotePartFile();
    if (ok && buffFile) {
        buffFile->setFileName(m_transfer.finalPath, FileType::BUF);
        BUFLOG << "STATUS/BUFFER: Buffered copy complete = " << m_transfer.finalPath;
    }
    m_transfer = Transfer();
    return ok;
}

bool MeterDataBuffer::promotePartFile()
{
    if (buffFile && buffFile->fileName() == m_transfer.finalPath)
        buffFile->close();
    if (QFileInfo::exists(m_transfer.finalPath) && !QFile::remove(m_transfer.finalPath)) {
        BUFLOG << "ERROR/BUFFER: Unable to delete buffer file " << m_transfer.finalPath;
        QFile::remove(m_transfer.partPath);
        return false;
    }
    if (!QFile::rename(m_transfer.partPath, m_transfer.finalPath)) {
        BUFLOG << "ERROR/BUFFER: Unable to rename " << m_transfer.partPath << " to " << m_transfer.finalPath;
        QFile::remove(m_transfer.partPath);
        return false;
    }
    return true;
}

void MeterDataBuffer::abandonTransfer()
{
    if (!m_transfer.active)
        return;
    if (buffFile && !m_transfer.partPath.isEmpty() && buffFile->fileName() == m_transfer.partPath) {
        delete buffFile;
        buffFile = nullptr;
    }
    if (!m_transfer.partPath.isEmpty() && QFileInfo::exists(m_transfer.partPath)) {
        QFile::remove(m_transfer.partPath);
        BUFLOG << "STATUS/BUFFER: Unfinished transfer of " << m_transfer.finalPath << " dropped";
    }
    m_transfer = Transfer();
}

bool MeterDataBuffer::removeBufferFile(const QString &path, const QString &name)
{
    if (buffFile && buffFile->fileName() == path)
        buffFile->close();
    QFile file(path);
    if (file.remove())
        return true;
    BUFLOG << "ERROR/BUFFER: Unable to delete buffer file " << name;
    BUFLOG << "ERROR/BUFFER: Response " << file.errorString();
    return false;
}

bool MeterDataBuffer::compareFileNameWithBufferedFiles(QString name, qint64 expectedSize)
{
    BUFLOG << "STATUS/METERDATABUFFER: compareFileNameWithBufferedFiles()";
    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    const QFileInfo info(where.path);
    if (!info.exists() || !info.isFile())
        return false;
    const qint64 size = info.size();
    if (size == 0) {
        removeBufferFile(where.path, name);
        BUFLOG << "STATUS/METERDATABUFFER: file size is 0. No data... " << name;
        return false;
    }
    bool valid = false;
    if (where.kind == FileType::BUF) {
        // A flash set's size is its record count, and a copy is whole only
        // with every record of it.
        const qint32 channels = headerChannelsOf(where.path);
        if (channels >= 1 && channels <= MaxChannels) {
            const qint64 body = size - BufferFileHeader::Size;
            const qint64 recordSize = BufferFileHeader::recordSize(channels);
            valid = body >= 0 && body % recordSize == 0 && body / recordSize == expectedSize;
        }
    } else {
        const qint64 upper = qint64(1.1 * double(expectedSize));
        const qint64 lower = qint64(0.9 * double(expectedSize));
        valid = lower <= size && size <= upper;
    }
    if (valid) {
        BUFLOG << "STATUS/METERDATABUFFER: file matches. Buffer is valid." << name;
        return true;
    }
    removeBufferFile(where.path, name);
    BUFLOG << "STATUS/METERDATABUFFER: file size is not within target. Some data missing or invalid... " << name;
    return false;
}

bool MeterDataBuffer::compareBuffer(QString name, uint count, uint start)
{
    endRecordingKeepingSamples();
    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    if (!buffFile)
        buffFile = new FileControl(where.path, where.kind);
    else
        buffFile->setFileName(where.path, where.kind);
    // Opening a missing file read-only creates nothing: a set never
    // buffered is simply no match.
    if (where.kind != FileType::BUF || !buffFile->exists() || !buffFile->open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while comparing (may not exist), filename = "
               << where.path;
        return false;
    }
    if (intPos.size() < numChan + 1 || decPos.size() < numChan + 1) {
        BUFLOG << "ERROR/LOAD DATASET: No decPos or intPos";
        buffFile->close();
        return false;
    }
    BufferFileHeader header;
    if (!readBuffHeader(&header) || header.numChan != numChan) {
        BUFLOG << "ERROR/BUFFER/COMPARE: " << where.path << " holds records of " << header.numChan
               << " channels, not " << numChan;
        buffFile->close();
        return false;
    }
    buffFile->seek(BufferFileHeader::Size);
    viewIndex = -1;

    bool match = true;
    if (count > 0) {
        const qint64 records = buffFileRecordCount(numChan);
        QMutexLocker lock(new_data_mutex);
        if (records < qint64(count))
            match = false; // a shorter file cannot begin with these records
        QList<float> values;
        for (qint64 k = 0; match && k < qint64(count); ++k) {
            const qint64 i = qint64(start) + k;
            if (i >= view_time_vector->size()) {
                match = false;
                break;
            }
            qint64 ms = 0;
            buffFile->readInt64(&ms);
            values.clear();
            if (!buffFile->readFloats(numChan, &values)) {
                match = false;
                break;
            }
            for (int c = 0; c < numChan && match; ++c) {
                const QVector<float> &view = *data_vecs->at(c);
                // Exactly equal as 32-bit floats; NaN equals nothing.
                if (i >= view.size() || !(values.at(c) == view.at(int(i))))
                    match = false;
            }
        }
    }
    buffFile->close();
    if (match)
        BUFLOG << "STATUS/BUFFER/COMPARE: Finished found a match";
    return match;
}

bool MeterDataBuffer::deleteBufferFile(QString name)
{
    BUFLOG << "Deleting Buffer, thread: " << threadText();
    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    // An unfinished transfer of the set goes with it.
    QFile::remove(where.path + QStringLiteral(".part"));
    if (!QFileInfo(where.path).isFile()) {
        BUFLOG << "ERROR/BUFF DELETE: File does NOT exist!";
        return false;
    }
    if (buffFile && buffFile->fileName() == where.path)
        buffFile->close();
    // Whether some other process holds it; opened without emptying it, so a
    // copy that stays keeps its data.
    QFile file(where.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/BUFF DELETE: File can't be opened. Some other process is blocking.";
        return false;
    }
    file.close();
    if (!file.remove()) {
        BUFLOG << "ERROR/BUFF DELETE: Failed to delete file " << where.path;
        BUFLOG << "ERROR/BUFF DELETE: Error: " << file.errorString();
        return false;
    }
    return true;
}

void MeterDataBuffer::deleteStaleBuffers(QList<QByteArray> dirList)
{
    const QString folder = bufferFolder();
    if (folder.isEmpty() || !QDir(folder).exists())
        return;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        // Binary buffer files are never stale copies of SD files.
        if (entry.endsWith(QLatin1String(".buf"), Qt::CaseInsensitive))
            continue;
        if (!entry.contains(QLatin1String(".csv"), Qt::CaseInsensitive)
            && !entry.contains(QLatin1String(".tsv"), Qt::CaseInsensitive))
            continue;
        if (isFileInDirectory(entry, &dirList))
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        if (buffFile && buffFile->fileName() == path)
            buffFile->close();
        QFile::remove(path);
    }
}

bool MeterDataBuffer::isFileInDirectory(const QString &name, const QList<QByteArray> *dirList)
{
    if (!dirList)
        return false;
    for (const QByteArray &entry : *dirList) {
        QByteArray text = entry;
        const int nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        const int comma = text.indexOf(',');
        if (comma >= 0)
            text.truncate(comma);
        if (QString::compare(name, QString::fromUtf8(text), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool MeterDataBuffer::combineFile(FileControl *out, QString name, uint step)
{
    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    if (where.kind == FileType::BUF) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: " << name << " is kept as records, not as text";
        return false;
    }
    if (!out)
        return false;
    FileControl input(where.path, where.kind);
    if (!out->isOpen() && !out->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Unable to open file";
        return false;
    }
    if (!input.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Unable to open " << where.path;
        return false;
    }
    out->seekToWritten();
    qint64 chars = 0;
    TextLineReader reader(&input);
    QString line;
    while (reader.next(&line)) {
        out->writeString(line + QLatin1Char('\n'), true);
        chars += line.size();
        while (step != 0 && chars >= qint64(step)) {
            emit recordsDownloaded(step);
            chars -= step;
        }
    }
    out->writeString(QStringLiteral("\n\n"), true);
    out->flush();
    const bool written = out->file()->error() == QFileDevice::NoError;
    if (!written)
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Writing " << out->fileName() << " failed: "
               << out->file()->errorString();
    input.close();
    out->close();
    emit data_save_finished();
    return written;
}

bool MeterDataBuffer::loadDataSetBuffer(QString name, TableLoader *table, BufferFileHeader *header, uint step,
                                        bool clear, bool print, Settings *settings)
{
    BUFLOG << "STATUS/METERDATABUFFER: Preparing to load dataset buffer filename = " << name
           << ", thread = " << threadText();
    if (clear)
        clearBuffers();
    if (table)
        table->flushStream();
    endRecordingKeepingSamples();
    isBuffering = false;
    isLoading = true;
    struct Loading
    {
        MeterDataBuffer *buffer;
        ~Loading()
        {
            isLoading = false;
            buffer->m_scratchReplay = false;
        }
    } loading{this};

    const DataSetBufferPath where = dataSetBufferPath(bufferFolder(), name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
        return false;
    }
    BufferFileHeader local;
    if (!header)
        header = &local;

    bool ok = false;
    if (where.kind == FileType::BUF) {
        const qint32 channels = headerChannelsOf(where.path);
        if (channels == -1) {
            BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
            return false;
        }
        if (channels < 1 || channels > MaxChannels) {
            BUFLOG << "ERROR/LOAD DATASET: " << where.path << " has records of " << channels << " channels";
            return false;
        }
        adoptChannelCount(channels);
        if (!buffFile)
            buffFile = new FileControl(where.path, FileType::BUF);
        else
            buffFile->setFileName(where.path, FileType::BUF);
        if (!buffFile->open(QIODevice::ReadOnly)) {
            BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
            return false;
        }
        BUFLOG << "STATUS/BUFFER/LOAD: buffFile name = " << where.path << ", size = " << buffFile->size() << " bytes";
        if (intPos.size() < numChan + 1 || decPos.size() < numChan + 1) {
            BUFLOG << "ERROR/LOAD DATASET: No decPos or intPos";
            buffFile->close();
            return false;
        }
        ok = loadRawBuffFile(table, header, print, step);
        buffFile->close();
    } else {
        if (settings)
            adoptChannelCount(settings->adcSetting.numChan);
        FileControl source(where.path, where.kind);
        if (!source.open(QIODevice::ReadOnly)) {
            BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
            return false;
        }
        BUFLOG << "STATUS/BUFFER/LOAD: buffFile name = " << where.path << ", size = " << source.size() << " bytes";
        if (intPos.size() < numChan + 1 || decPos.size() < numChan + 1) {
            BUFLOG << "ERROR/LOAD DATASET: No decPos or intPos";
            source.close();
            return false;
        }
        // Zoom and saving read binary records: the text set's blocks go to
        // a scratch buffer file of their own, never into the text file.
        if (!createBuffFile(viewScratchPath(), FileType::BUF, adcIndex))
            return false;
        buffFile->close();
        m_scratchReplay = true;
        ok = loadASCIIBufferFile(&source, table, print, step, settings);
        source.close();
        header->capacity = viewCapacity;
        header->blocksWritten = blocksWritten;
        header->numChan = numChan;
        header->adcIndex = adcIndex;
    }
    if (!ok)
        return false;
    emit data_save_finished();
    return getTotalRecords() > 0;
}

bool MeterDataBuffer::loadRawBuffFile(TableLoader *table, BufferFileHeader *header, bool print, uint step)
{
    BufferFileHeader local;
    if (!header)
        header = &local;
    if (!buffFile || buffFile->type() != FileType::BUF || !buffFile->isOpen()) {
        BUFLOG << "ERROR/BUFF/LOAD: No open buffer file to replay";
        return false;
    }
    lineBuffer.clear();
    if (table) {
        table->setTextBuffer(&lineBuffer);
        table->setTimeFieldWidth(14);
    }
    if (!readBuffHeader(header)) {
        BUFLOG << "ERROR/BUFF/LOAD: " << buffFile->fileName() << " has no whole header";
        return false;
    }
    BUFLOG << "STATUS/BUFFER/LOAD: reading raw buff file";
    const int channels = header->numChan;
    if (channels < 1 || channels > MaxChannels || channels != numChan) {
        BUFLOG << "ERROR/BUFF/LOAD: Records of " << channels << " channels, the store takes " << numChan;
        return false;
    }

    // Stored values were clamped when they arrived, with the limits the
    // caller has set for this set; a limit of 0 is unknown.
    struct LoadLimits
    {
        MeterDataBuffer *buffer;
        ~LoadLimits() { buffer->m_useLoadLimits = false; }
    } limitsInUse{this};
    for (int c = 0; c < MaxChannels; ++c)
        m_loadLimits[c] = maxRanges[c];
    m_useLoadLimits = true;

    const qint64 records = buffFileRecordCount(channels);
    buffFile->seek(BufferFileHeader::Size);
    QList<float> values;
    QList<double> samples;
    QList<QString> fields;
    for (qint64 n = 0; n < records; ++n) {
        qint64 ms = 0;
        buffFile->readInt64(&ms);
        values.clear();
        buffFile->readFloats(channels, &values);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        if (!time.isValid()) {
            BUFLOG << "ERROR/BUFF/LOAD: Time invalid = " << ms;
            isLoading = false;
            return false;
        }
        fields.clear();
        fields << QLocale::c().toString(time.toLocalTime().time(), TableElapsedFormat);
        samples.clear();
        for (int c = 0; c < channels; ++c) {
            const float v = values.value(c);
            fields << formatColumn(v, c);
            samples << double(v);
        }
        if (table) {
            table->addLineToTable(fields);
            if (print)
                emit print_table_line(lineBuffer);
        }
        lineBuffer.clear();
        appendDataPoints(time, samples);
        if (step == 0 || n % step == 0) {
            emit recordsDownloaded(step);
            QThread::msleep(RawLoadPauseMs);
        }
        if (table && !table->checkStream()) {
            isLoading = false;
            return false;
        }
    }
    BUFLOG << "STATUS/DATA_BUFFER/LOAD SET: Data Set loaded successfully len = " << records;
    return true;
}

