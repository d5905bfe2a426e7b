#include "data/meterdatabuffer.h"

#include "data/storedetail.h"
#include "model/repeatedlines.h"
#include "model/settings.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <cmath>

using namespace StoreDetail;

namespace {

// A file or a stream of bad records would refuse every one of them: each
// kind is written once a second at most, for all stores.
RepeatedLines &appendErrorLines()
{
    static RepeatedLines lines(&lcBuffer);
    return lines;
}

} // namespace

bool MeterDataBuffer::isRecording = false;
bool MeterDataBuffer::isBuffering = false;
bool MeterDataBuffer::isLoading = false;
bool MeterDataBuffer::headerWritten = false;
int MeterDataBuffer::flushCount = 0;
int MeterDataBuffer::flushCapacity = 1;

MeterDataBuffer::MeterDataBuffer(QObject *parent)
    : QObject(parent), m_store(new SampleStore), new_stream_freq(m_store->streamFreq)
{
    new_data_mutex = &m_store->mutex;
    write_time_vector = &m_writeTimes;
    RecordBuff.time_vector = m_recording.times();
    for (int c = 0; c < MaxChannels; ++c) {
        writeVectors[c] = &m_writeValues[c];
        RecordBuff.vectors[c] = m_recording.values(c);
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

void MeterDataBuffer::init(uchar channels, int capacity, QString name, QString owner)
{
    Q_UNUSED(channels);
    if (capacity <= 0)
        return;
    BUFLOG << "STATUS/BUFFER: init()";
    bufferName = name;
    blockSize = capacity;
    viewCapacity = capacity;
    decimationCount = 1;
    m_store->clearTexts();
    m_copies.openFolders(name, owner);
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
        BUFERR << "ERROR/BUFFER: " << channels << " channels reported, keeping the first " << MaxChannels;
        channels = MaxChannels;
    }
    if (channels != numChan && holdsSamples())
        startNewSeries(channels);
    else
        numChan = channels;
}

void MeterDataBuffer::appendDataPoints(const QDateTime &timeIn, const QList<double> &values)
{
    if (lcBuffer().isDebugEnabled()) {
        BUFLOG << "MeterDataBuffer Thread ID: " << QThread::currentThread() << ",id " << QThread::currentThreadId()
               << ",priority " << int(QThread::currentThread()->priority());
        BUFLOG << "STATUS/BUFFER: Appending data points";
    }
    if (values.size() < numChan) {
        if (appendErrorLines().admit("ERROR/BUFFER: Attempting to append points, length"))
            BUFERR << "ERROR/BUFFER: Attempting to append points, length =" << values.size();
        return;
    }
    // An invalid time would reach the file as a bogus 1970 record and break
    // the time order that zoom's search relies on.
    if (!timeIn.isValid()) {
        if (appendErrorLines().admit("ERROR/BUFFER: Attempting to append points, invalid time"))
            BUFERR << "ERROR/BUFFER: Attempting to append points, invalid time";
        return;
    }
    // Held in UTC: comparing and converting UTC times needs no time-zone
    // lookup, which a local time costs on every use.
    const QDateTime time = timeIn.timeSpec() == Qt::UTC ? timeIn : timeIn.toUTC();

    // A full block goes to disk first, outside the mutex: the panels only
    // wait for the view, never for the file.
    if (write_time_vector->size() >= blockSize)
        m_files.flushFullBlock();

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
    m_files.noteSampleHeld();

    const float *limits = m_clampLimits ? m_clampLimits : maxRanges;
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

    if (isRecording)
        m_recording.take(time, stored, numChan);

    m_zoom.takeSample(time, stored);
    lock.unlock();

    m_recording.flushOnClock();
    m_files.retryOnClock();
    BUFLOG << "STATUS/BUFFER: Append points complete";
}

void MeterDataBuffer::clearBuffers()
{
    BUFLOG << "STATUS/BUFFER: Clearing all time buffers";
    // Samples taken for a record file that is still open belong in it. The
    // record file itself outlives the series, paused or not: only
    // stopRecording (or a new record file) ends it.
    if (recordFile && recordFile->isOpen() && !RecordBuff.time_vector->isEmpty())
        m_recording.recordData();
    resetSeries();
    BUFLOG << "STATUS/BUFFER: Buffers cleared";
}

bool MeterDataBuffer::holdsSamples() const
{
    return getTotalRecords() > 0 || !view_time_vector->isEmpty() || !RecordBuff.time_vector->isEmpty();
}

// Records of different widths must never share a buffer file, nor vectors of
// different lengths the view: the samples held go to the old series' buffer
// file and, while recording, to the record file; the next sample begins a
// series of its own (with its own t0 and a fresh main buffer file).
void MeterDataBuffer::startNewSeries(int newChannels)
{
    BUFLOG << "STATUS/BUFFER: Channel count changes from " << numChan << " to " << newChannels
           << ", starting a new series";
    if (!write_time_vector->isEmpty() && !m_files.blockFromFile() && !isLoading)
        bufferToHDD();
    if (!RecordBuff.time_vector->isEmpty()) {
        if (isRecording)
            recordData();
        if (!RecordBuff.time_vector->isEmpty())
            BUFERR << "ERROR/BUFFER: " << RecordBuff.time_vector->size()
                   << " samples not recorded at the channel change";
    }
    numChan = newChannels;
    resetSeries();
}

void MeterDataBuffer::resetSeries()
{
    // The table may go on showing the series after it leaves the store.
    m_table.nextSeries();
    // A transfer that had not finished is over with the series it fed, and
    // so are records its file never took.
    m_download.endSeries();
    m_files.endSeries();
    QMutexLocker lock(new_data_mutex);
    delete buffFile;
    buffFile = nullptr;
    allDataResFactor = 1;
    m_recording.clearRecordBuffer();
    m_zoom.resetView();
    BUFLOG << "STATUS/BUFFER: Clearing all data buffers";
    emptyWriteBlock();
    lastFlushedIndex = -1;
    flushCount = 0;
    flushCapacity = 1;
    lock.unlock();
    m_trouble.report();
}

// The block's samples have left it (written, or given up on): count them and
// empty it.
void MeterDataBuffer::retireWriteBlock()
{
    const qint64 held = write_time_vector->size();
    if (held == 0)
        return;
    lastFlushedIndex += held;
    emptyWriteBlock();
    m_files.blockLeft();
}

void MeterDataBuffer::emptyWriteBlock()
{
    write_time_vector->clear();
    write_time_vector->reserve(blockSize);
    for (int c = 0; c < MaxChannels; ++c) {
        writeVectors[c]->clear();
        if (c < numChan)
            writeVectors[c]->reserve(blockSize);
    }
    writeIndex = -1;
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
