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

MeterDataBuffer::MeterDataBuffer(QObject *parent)
    : QObject(parent), m_store(new SampleStore)
{
    {
        SampleStore::Locked view = m_store->lock();
        view.times().reserve(StartReserve);
        for (int c = 0; c < MaxChannels; ++c)
            view.values(c).reserve(StartReserve);
    }
    BUFLOG << "Creating meter data buffer, thread = " << QThread::currentThread();
}

MeterDataBuffer::~MeterDataBuffer()
{
    BUFLOG << "STATUS/METERDATABUFFER: Deleting data buffer";
    stopBufferingHDD(false);
    // The program's exit must not lose what a recording still holds.
    if (m_recording.isRecording())
        stopRecording();
    delete m_files.m_file;
    m_files.m_file = nullptr;
    delete m_recording.m_recordFile;
    m_recording.m_recordFile = nullptr;
    BUFLOG << "STATUS/METERDATABUFFER: Data buffer deleted";
}

void MeterDataBuffer::init(uchar channels, int capacity, QString name, QString owner)
{
    Q_UNUSED(channels);
    if (capacity <= 0)
        return;
    BUFLOG << "STATUS/BUFFER: init()";
    m_series.m_blockSize = capacity;
    m_zoom.m_viewCapacity = capacity;
    m_zoom.m_decimationCount = 1;
    m_store->clearTexts();
    m_copies.openFolders(name, owner);
    BUFLOG << "STATUS/METERDATABUFFER: end of init()";
}

void MeterDataBuffer::setChannelSettings(Properties *properties, Settings *settings)
{
    Q_UNUSED(properties);
    if (!settings)
        return;
    m_series.m_adcIndex = settings->varAdc;
    int channels = settings->adcSetting.numChan;
    if (channels > MaxChannels) {
        BUFERR << "ERROR/BUFFER: " << channels << " channels reported, keeping the first " << MaxChannels;
        channels = MaxChannels;
    }
    if (channels != m_series.m_numChan && holdsSamples())
        startNewSeries(channels);
    else
        m_series.m_numChan = channels;
}

void MeterDataBuffer::appendDataPoints(const QDateTime &timeIn, const QList<double> &values)
{
    if (lcBuffer().isDebugEnabled()) {
        BUFLOG << "MeterDataBuffer Thread ID: " << QThread::currentThread() << ",id " << QThread::currentThreadId()
               << ",priority " << int(QThread::currentThread()->priority());
        BUFLOG << "STATUS/BUFFER: Appending data points";
    }
    SampleSeries &series = m_series;
    if (values.size() < series.m_numChan) {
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
    if (series.m_times.size() >= series.m_blockSize)
        m_files.flushFullBlock();

    SampleStore::Locked view = m_store->lock();

    const qint64 before = series.m_lastFlushedIndex + 1 + series.m_writeIndex; // samples before this one, minus one
    const qint64 timeMs = time.toMSecsSinceEpoch();
    if (series.m_writeIndex >= 0) {
        const qint64 seconds = (timeMs - series.m_t0.toMSecsSinceEpoch()) / 1000;
        if (seconds != 0)
            view.setStreamFreq(double(before + 1) / double(seconds));
    }

    if (before == -1) {
        series.m_t0 = time;
        BUFLOG << "STATUS/BUFFER: Setting t0 = " << series.m_t0;
    }

    const float *limits = m_clampLimits ? m_clampLimits : m_lines.maxRanges();
    const int numChan = series.m_numChan;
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
    }
    series.append(time, stored);
    m_files.noteSampleHeld();

    if (m_recording.isRecording())
        m_recording.take(time, stored, numChan);

    m_zoom.takeSample(view, time, stored);
    view.unlock();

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
    const FileControl *recordFile = m_recording.file();
    if (recordFile && recordFile->isOpen() && !m_recording.heldTimes().isEmpty())
        m_recording.recordData();
    resetSeries();
    BUFLOG << "STATUS/BUFFER: Buffers cleared";
}

bool MeterDataBuffer::holdsSamples() const
{
    return getTotalRecords() > 0 || !m_store->lock().times().isEmpty() || !m_recording.heldTimes().isEmpty();
}

// Records of different widths must never share a buffer file, nor vectors of
// different lengths the view: the samples held go to the old series' buffer
// file and, while recording, to the record file; the next sample begins a
// series of its own (with its own t0 and a fresh main buffer file).
void MeterDataBuffer::startNewSeries(int newChannels)
{
    BUFLOG << "STATUS/BUFFER: Channel count changes from " << m_series.m_numChan << " to " << newChannels
           << ", starting a new series";
    if (!m_series.m_times.isEmpty() && !m_files.blockFromFile() && !m_files.loading())
        bufferToHDD();
    if (!m_recording.heldTimes().isEmpty()) {
        if (m_recording.isRecording())
            recordData();
        if (!m_recording.heldTimes().isEmpty())
            BUFERR << "ERROR/BUFFER: " << m_recording.heldTimes().size()
                   << " samples not recorded at the channel change";
    }
    m_series.m_numChan = newChannels;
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
    SampleStore::Locked view = m_store->lock();
    delete m_files.m_file;
    m_files.m_file = nullptr;
    m_recording.clearRecordBuffer();
    m_zoom.resetView(view);
    BUFLOG << "STATUS/BUFFER: Clearing all data buffers";
    m_series.restart();
    view.unlock();
    m_trouble.report();
}

// The block's samples have left it (written, or given up on): count them and
// empty it.
void MeterDataBuffer::retireWriteBlock()
{
    if (m_series.m_times.isEmpty())
        return;
    m_series.retireBlock();
    m_files.blockLeft();
}

// The data set's (or file's) channel count becomes the store's before its
// first sample, so the caller's later setChannelSettings with the same
// settings finds nothing to change and the loaded view stays.
void MeterDataBuffer::adoptChannelCount(int channels)
{
    if (channels < 1 || channels > MaxChannels || channels == m_series.m_numChan)
        return;
    if (holdsSamples())
        startNewSeries(channels);
    else
        m_series.m_numChan = channels;
}
