#include "data/meterdatabuffer.h"

#include "model/properties.h"
#include "model/settings.h"
#include "data/meterdatabuffer_p.h"
#include "model/repeatedlines.h"
#include "data/safefilename.h"
#include "platform/filesync.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cmath>

using namespace MeterDataBufferDetail;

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
    // Copies are taken as a set's by name and size alone, so another unit's
    // file of the same name must never be found here: each meter keeps its
    // own folder, and copies it cannot be tied to are not looked at.
    m_setsFolder.clear();
    if (!owner.isEmpty()) {
        const QString folder = safeFileNameComponent(owner);
        if (bufferDir.exists(folder) || bufferDir.mkdir(folder))
            m_setsFolder = bufferDir.filePath(folder);
        else
            BUFLOG << "ERROR/BUFFER: Unable to create the folder " << folder << " in " << bufferDir.path();
    }
    // A ".part" file is a transfer under way; with none under way here, any in
    // the folder were left by a run that never ended (a crash, a stalled
    // exit) and would only take room.
    if (!m_transfer.active()) {
        for (const QString &folder : {bufferDir.path(), m_setsFolder}) {
            if (folder.isEmpty())
                continue;
            const QDir dir(folder);
            const QStringList parts = dir.entryList({QStringLiteral("*.part")}, QDir::Files);
            for (const QString &part : parts) {
                if (QFile::remove(dir.filePath(part)))
                    BUFLOG << "STATUS/BUFFER: Unfinished transfer removed = " << part;
            }
        }
    }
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
            BUFERR << "ERROR/METERDATABUFFER: numChan(" << numChan << ") larger than minRanges list ("
                   << minList.size() << ")";
        if (c < maxList.size())
            maxRanges[c] = maxList.at(c);
        else
            BUFERR << "ERROR/METERDATABUFFER: numChan(" << numChan << ") larger than maxRanges list ("
                   << maxList.size() << ")";
    }
}

void MeterDataBuffer::setDecPos(QList<uint> newDecPos, QList<uint> newIntPos)
{
    if (newDecPos.size() < numChan + 1 || newIntPos.size() < numChan + 1) {
        BUFERR << "ERROR/BUFFER: Invalid decPos set";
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
    if (write_time_vector->size() >= blockSize) {
        switch (blockTarget()) {
        case BlockTarget::MainFile:
            if (!isBuffering) {
                writeHDD(adcIndex);
                break;
            }
            Q_FALLTHROUGH();
        case BlockTarget::DataSetPart:
        case BlockTarget::ViewScratch:
            BUFLOG << "STATUS/BUFFERING: Writing Buffer to HDD" << ", thread = " << QThread::currentThread();
            bufferToHDD();
            break;
        case BlockTarget::Nowhere:
            break;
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
    m_writeBlockFromFile = blockTarget() == BlockTarget::Nowhere;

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
            m_store->viewChanged();
        }
        decimationCount = 1;
    }
    lock.unlock();

    // A crash or a power cut may cost only the last seconds of a recording,
    // not most of a block: what is pending goes to the record file every
    // recordFlushIntervalMs and through the system's cache to the disk. The
    // lines are the same as if they were written per block.
    if (isRecording && recordFile && m_recordClock.isValid()
        && (m_recordBackoffMs > 0 ? m_recordClock.hasExpired(m_recordBackoffMs)
                                  : recordFlushIntervalMs <= 0 || m_recordClock.hasExpired(recordFlushIntervalMs))) {
        if (recordData() && !Platform::syncFileData(*recordFile->file()))
            BUFERR << "ERROR/RECORD: " << recordFile->fileName() << " could not be synced to disk";
        m_recordClock.restart();
    }
    retryBufferFileOnClock();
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
    m_store->viewChanged();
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
    // Samples taken for a record file that is still open belong in it. The
    // record file itself outlives the series, paused or not: only
    // stopRecording (or a new record file) ends it.
    if (recordFile && recordFile->isOpen() && !RecordBuff.time_vector->isEmpty())
        recordData();
    resetSeries();
    BUFLOG << "STATUS/BUFFER: Buffers cleared";
}

// A replay announced by isLoading alone (its samples come from a file)
// writes nowhere either.
MeterDataBuffer::BlockTarget MeterDataBuffer::blockTarget() const
{
    if (isLoading && m_blockTarget != BlockTarget::ViewScratch)
        return BlockTarget::Nowhere;
    return m_blockTarget;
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
    if (!write_time_vector->isEmpty() && !m_writeBlockFromFile && !isLoading)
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
    sealShownSeries();
    ++m_series;
    // A transfer that had not finished is over with the series it fed, and
    // so are records its file never took.
    abandonTransfer();
    giveUpUnwritten();
    m_lostRecords = 0;
    m_transferSeries = false;
    QMutexLocker lock(new_data_mutex);
    delete buffFile;
    buffFile = nullptr;
    m_buffFileIsMain = false;
    m_blockTarget = BlockTarget::MainFile;
    allDataResFactor = 1;
    write_time_vector->clear();
    write_time_vector->reserve(blockSize);
    clearRecordBuffer();
    ++m_store->viewGeneration;
    m_store->viewChanged();
    view_time_vector->clear();
    view_time_vector->reserve(viewCapacity);
    BUFLOG << "STATUS/BUFFER: Clearing all data buffers";
    for (int c = 0; c < MaxChannels; ++c) {
        writeVectors[c]->clear();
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
    lock.unlock();
    reportWriteTrouble();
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
