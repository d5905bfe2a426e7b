#include "data/bufferfiles.h"

#include "data/meterdatabuffer.h"

#include "data/storedetail.h"
#include "platform/filesync.h"

#include <QDebug>
#include <QSaveFile>
#include <QThread>

using namespace StoreDetail;

BufferFiles::~BufferFiles()
{
    delete m_file;
}

bool BufferFiles::createBuffFile(const QString &path, FileType kind, int adc)
{
    BUFLOG << "STATUS/BUFFER: createBuffFile() - " << path;
    m_isMain = false;
    if (!m_file)
        m_file = new FileControl(path, kind);
    else if (m_file->fileName() != path || m_file->type() != kind)
        m_file->setFileName(path, kind);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFERR << "ERROR/BUFFER: Unable to create buffer file";
        return false;
    }
    m_buffer.m_series.m_adcIndex = adc;
    if (kind == FileType::BUF)
        writeBuffHeader(m_buffer.m_zoom.capacity(), m_blocksWritten, m_buffer.m_series.m_numChan, adc);
    BUFLOG << "STATUS/METERDATABUFFER: end of createBuffFile()";
    return true;
}

void BufferFiles::writeBuffHeader(int capacity, qint64 blocks, int channels, int adc)
{
    if (!m_file)
        return;
    m_file->rewind();
    m_file->writeInt32(capacity, true);
    m_file->writeInt64(blocks, true);
    m_file->writeInt32(channels, true);
    m_file->writeInt32(adc, true);
}

bool BufferFiles::readBuffHeader(BufferFileHeader *header)
{
    if (!m_file || !header)
        return false;
    m_file->rewind();
    const bool whole = m_file->size() >= BufferFileHeader::Size;
    qint32 capacity = 0, channels = 0, adc = 0;
    qint64 blocks = 0;
    m_file->readInt32(&capacity);
    m_file->readInt64(&blocks);
    m_file->readInt32(&channels);
    m_file->readInt32(&adc);
    header->capacity = capacity;
    header->blocksWritten = blocks;
    header->numChan = channels;
    header->adcIndex = adc;
    return whole;
}

qint64 BufferFiles::buffFileRecordCount(int channels)
{
    if (!m_file || channels < 0)
        return 0;
    const qint64 body = m_file->size() - BufferFileHeader::Size;
    if (body <= 0)
        return 0;
    const qint64 recordSize = BufferFileHeader::recordSize(channels);
    const qint64 remainder = body % recordSize;
    if (remainder != 0)
        BUFERR << "ERROR/BUFFER: " << m_file->fileName() << " ends in a cut-off record, " << remainder
               << " bytes left out";
    return body / recordSize;
}

// The write position goes to the end of the file's last whole record:
// appending must never land inside records that are already there (whatever
// the wrapper has counted so far), and a record cut short by an earlier
// failure must not shift every record after it.
void BufferFiles::moveToEndOfBuffFile()
{
    qint64 end = m_file->size();
    const qint64 body = end - BufferFileHeader::Size;
    const qint64 recordSize = BufferFileHeader::recordSize(m_buffer.m_series.m_numChan);
    if (body > 0 && body % recordSize != 0) {
        end -= body % recordSize;
        BUFERR << "ERROR/BUFFER: " << m_file->fileName() << " ends in a cut-off record, "
               << body % recordSize << " bytes dropped";
        m_file->flush();
        m_file->file()->resize(end);
    }
    m_file->seek(end);
}

// The write block's records join the records still waiting for the file;
// the block itself may then be emptied.
void BufferFiles::holdWriteBlock()
{
    const int held = m_buffer.m_series.m_times.size();
    if (held == 0)
        return;
    if (m_pending.size() > m_buffer.m_tuning.maxPendingBytes())
        giveUpUnwritten();
    m_pending.hold(m_buffer.m_series.m_times, m_buffer.m_series.m_values, m_buffer.m_series.m_numChan, held);
}

// Writes the records waiting for the open buffer file at its current position,
// synced to the disk. A write that fails is cut back off the file and the
// records wait for the next block (or save); beyond maxPendingBytes they are
// given up and the series' file is known to be incomplete.
bool BufferFiles::writeUnwritten()
{
    const QByteArray &bytes = m_pending.bytes();
    if (bytes.isEmpty())
        return true;
    QFile *file = m_file->file();
    const qint64 start = file->pos();
    bool ok = true;
    constexpr int Chunk = 1 << 16;
    for (int at = 0; at < bytes.size() && ok; at += Chunk) {
        const int n = qMin(Chunk, bytes.size() - at);
        ok = file->write(bytes.constData() + at, n) == n;
    }
    if (ok && Platform::syncFileData(*file)) {
        m_pending.written();
        m_buffer.m_trouble.report();
        return true;
    }
    const QString why = writeErrorOf(file);
    // Closing drops what the file could not take; what it took is cut off.
    if (m_buffer.m_download.writing()) {
        BUFLOG << "ERROR/BUFFER: Writing " << m_file->fileName() << " failed (" << why << "), no copy of "
               << m_buffer.m_download.transfer().finalPath() << " kept";
        m_file->close();
        m_file->resize(start);
        m_buffer.m_download.fail(why);
        return false;
    }
    BUFLOG << "ERROR/BUFFER: Writing " << m_file->fileName() << " failed (" << why << "), "
           << m_pending.count() << " samples kept for the next try";
    m_pending.failed(why, m_buffer.m_tuning.recordFlushIntervalMs());
    m_file->close();
    m_file->resize(start);
    if (m_pending.size() > m_buffer.m_tuning.maxPendingBytes())
        giveUpUnwritten();
    m_buffer.m_trouble.report();
    return false;
}

void BufferFiles::retryBufferFileOnClock()
{
    if (m_isBuffering || target() != Target::MainFile || !m_pending.retryDue())
        return;
    if (useMainBufferFile())
        retryUnwritten();
}

void BufferFiles::giveUpUnwritten()
{
    if (m_pending.count() == 0)
        return;
    const qint64 n = m_pending.giveUp();
    BUFERR << "ERROR/BUFFER: " << n << " samples could not be written; "
           << (m_file ? m_file->fileName() : m_buffer.m_copies.bufferPath()) << " misses "
           << m_pending.lost() << " samples";
    m_buffer.m_trouble.report();
    emit m_buffer.storeStatus(
        QStringLiteral("Buffer file incomplete: %1 samples could not be written").arg(m_pending.lost()));
}

bool BufferFiles::retryUnwritten()
{
    if (m_pending.count() == 0)
        return true;
    if (!m_file || m_file->type() != FileType::BUF
        || !m_file->open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    moveToEndOfBuffFile();
    const bool ok = writeUnwritten();
    m_file->close();
    return ok;
}

// Points the buffer file at the meter's main buffer file, creating that file (with
// its header) for the series' first block.
bool BufferFiles::useMainBufferFile()
{
    if (m_file && !m_isMain) {
        BUFLOG << "STATUS/BUFFER: Live blocks go to " << m_buffer.m_copies.bufferPath() << ", not to "
               << m_file->fileName();
        delete m_file;
        m_file = nullptr;
    }
    if (!m_file) {
        if (!createMainBufferFile())
            return false;
        m_isMain = true;
    }
    return true;
}

// A series' main buffer file takes the place of the previous series' only
// once its header and first records are on the disk: a full disk leaves
// the old file as it was, never cut to nothing.
bool BufferFiles::createMainBufferFile()
{
    BUFLOG << "STATUS/BUFFER: createBuffFile() - " << m_buffer.m_copies.bufferPath();
    QSaveFile out(m_buffer.m_copies.bufferPath());
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok) {
        QDataStream header(&out);
        header.setByteOrder(QDataStream::BigEndian);
        header << qint32(m_buffer.m_zoom.capacity()) << qint64(m_blocksWritten) << qint32(m_buffer.m_series.m_numChan)
               << qint32(m_buffer.m_series.m_adcIndex);
        // Flushed first: a commit does not notice a write that fails while
        // it closes the file, and would put a cut-off file in place.
        ok = header.status() == QDataStream::Ok && out.write(m_pending.bytes()) == m_pending.size() && out.flush()
             && out.commit();
    }
    if (!ok) {
        BUFERR << "ERROR/BUFFER: Writing " << m_buffer.m_copies.bufferPath() << " failed (" << out.errorString() << "), "
               << m_pending.count() << " samples kept for the next try";
        m_pending.failed(out.errorString(), m_buffer.m_tuning.recordFlushIntervalMs());
        if (m_pending.size() > m_buffer.m_tuning.maxPendingBytes())
            giveUpUnwritten();
        m_buffer.m_trouble.report();
        return false;
    }
    m_pending.written();
    m_buffer.m_trouble.report();
    delete m_file;
    m_file = new FileControl(m_buffer.m_copies.bufferPath(), FileType::BUF);
    BUFLOG << "STATUS/METERDATABUFFER: end of createBuffFile()";
    return true;
}

// file() names the file a block target writes to (not the main file).
void BufferFiles::pointAt(const QString &path, FileType kind)
{
    if (!m_file)
        m_file = new FileControl(path, kind);
    else if (m_file->fileName() != path || m_file->type() != kind)
        m_file->setFileName(path, kind);
    m_isMain = false;
}

bool BufferFiles::writeHDD(int adc)
{
    BUFLOG << "Writing HDD main buff file";
    // Held until the file has it, whatever fails on the way.
    holdWriteBlock();
    if (!useMainBufferFile()) {
        BUFERR << "ERROR/BUFFER: Unable To Create New File";
        return false;
    }
    if (m_file->type() != FileType::BUF) {
        BUFERR << "ERROR/BUFFER: " << m_file->fileName() << " is not a binary buffer file";
        return false;
    }
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFERR << "ERROR/BUFFER: Unable to open buffer file while buffering";
        m_pending.setWriteError(m_file->file()->errorString());
        m_buffer.m_trouble.report();
        return false;
    }
    writeBuffHeader(m_buffer.m_zoom.capacity(), m_blocksWritten, m_buffer.m_series.m_numChan, adc);
    moveToEndOfBuffFile();
    const bool ok = writeUnwritten();
    m_file->close();
    if (!ok)
        BUFERR << "ERROR/BUFFER: Writing " << m_buffer.m_copies.bufferPath() << " failed";
    ++m_blocksWritten;
    BUFLOG << "STATUS/METERDATABUFFER: end of writeHDD()";
    return ok;
}

bool BufferFiles::bufferToHDD()
{
    BUFLOG << "STATUS/BUFFER: Buffering data to hdd len = " << m_buffer.m_series.m_times.size();
    if (m_buffer.m_series.m_times.isEmpty()) {
        BUFERR << "ERROR/BUFFER: Time vector length is zero";
        return false;
    }
    // Without the store's mutex here: the write block, the file and the transfer
    // belong to the worker thread alone, and the panels' refresh must not
    // wait for a whole block to reach the disk.
    if (m_buffer.m_download.transfer().active() && !m_buffer.m_download.transfer().accepting()) {
        // The set has no copy under its name: its records go nowhere.
        BUFERR << "ERROR/BUFFER: Data set not buffered, " << m_buffer.m_series.m_times.size() << " records dropped";
        m_buffer.retireWriteBlock();
        return false;
    }
    const qint64 written = m_buffer.m_series.m_times.size();
    if (target() == Target::Nowhere) {
        BUFLOG << "STATUS/BUFFER: " << written << " samples replayed from their file, nothing to write";
        m_buffer.retireWriteBlock();
        return true;
    }
    // Held until the file has it, whatever fails on the way.
    holdWriteBlock();
    m_buffer.retireWriteBlock();
    // Blocks go to a transfer's part file, to the scratch buffer of a viewed
    // text set or to the meter's main buffer file, never into a data set's
    // finished copy that the buffer file may still name.
    switch (m_target) {
    case Target::MainFile:
        if (!useMainBufferFile()) {
            BUFERR << "ERROR/BUFFER: Unable To Create New File";
            return false;
        }
        break;
    case Target::DataSetPart:
        // A comparison may have pointed the buffer file at the set's copy meanwhile.
        pointAt(m_buffer.m_download.transfer().partPath(), m_buffer.m_download.transfer().kind());
        break;
    case Target::ViewScratch:
        pointAt(m_buffer.m_copies.viewScratchPath(), FileType::BUF);
        break;
    case Target::Nowhere:
        break; // left above
    }
    if (!m_file || !m_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/BUFFER: Unable To Open File";
        if (m_buffer.m_download.writing()) {
            m_buffer.m_download.fail(m_file ? m_file->file()->errorString() : QString());
        } else if (m_file) {
            m_pending.setWriteError(m_file->file()->errorString());
            m_buffer.m_trouble.report();
        }
        return false;
    }
    if (m_file->type() != FileType::BUF) {
        // A data set kept as text takes raw bytes only; records would be lost.
        BUFERR << "ERROR/BUFFER: " << m_file->fileName() << " is not a binary buffer file";
        m_file->close();
        return false;
    }
    moveToEndOfBuffFile();
    const bool ok = writeUnwritten();
    m_file->close();
    BUFLOG << "STATUS/BUFFER: Buffering Data Complete len = " << written;
    return ok;
}

void BufferFiles::stopBufferingHDD(bool flush)
{
    const bool transferEnds = m_target == Target::DataSetPart;
    m_isBuffering = false;
    BUFLOG << "STATUS/METERDATABUFFER: Stopping Buffering";
    if (flush) {
        if (m_blockFromFile) {
            // A replayed set's samples are in its file already; writing the
            // block again would append a second copy of them.
            BUFLOG << "STATUS/BUFFER: Samples held come from "
                   << (m_file ? m_file->fileName() : QString()) << ", nothing to write";
        } else if (m_buffer.m_series.m_times.isEmpty() ? !retryUnwritten() : !bufferToHDD()) {
            BUFERR << "ERROR/BUFFER: stopBufferingHDD() Failed";
        }
    }
    BUFLOG << "STATUS/METERDATABUFFER: Buffering Stopped";
    if (m_file)
        m_file->close();
    if (m_buffer.m_download.transfer().active()) {
        if (flush && m_buffer.m_download.transfer().kind() == FileType::BUF)
            m_buffer.m_download.finishRecords();
        else
            m_buffer.m_download.abandon();
    }
    if (transferEnds) {
        // What is still held is the set's (a comparison's first records, or
        // what a dropped transfer brought): it is not the live series', and
        // a later flush (a save, the exit) must not put it in the main
        // buffer file. The view keeps it for the comparison.
        if (!m_buffer.m_series.m_times.isEmpty())
            BUFLOG << "STATUS/BUFFER: " << m_buffer.m_series.m_times.size() << " records of the transfer dropped";
        m_buffer.retireWriteBlock();
        m_buffer.m_download.dropRecords();
        m_target = Target::MainFile;
    }
    BUFLOG << "STATUS/METERDATABUFFER: stopBufferingHDD()";
}


BufferFiles::Target BufferFiles::target() const
{
    if (m_isLoading && m_target != Target::ViewScratch)
        return Target::Nowhere;
    return m_target;
}

void BufferFiles::flushFullBlock()
{
    switch (target()) {
    case Target::MainFile:
        if (!m_isBuffering) {
            writeHDD(m_buffer.m_series.m_adcIndex);
            break;
        }
        Q_FALLTHROUGH();
    case Target::DataSetPart:
    case Target::ViewScratch:
        BUFLOG << "STATUS/BUFFERING: Writing Buffer to HDD" << ", thread = " << QThread::currentThread();
        bufferToHDD();
        break;
    case Target::Nowhere:
        break;
    }
    // Counted as flushed also when it could not be written.
    m_buffer.retireWriteBlock();
    m_buffer.m_series.countFlush();
    if (m_buffer.m_recording.isRecording() && !m_buffer.m_recording.heldTimes().isEmpty())
        m_buffer.m_recording.recordData();
}

void BufferFiles::endSeries()
{
    giveUpUnwritten();
    m_pending.forgetLost();
    m_isMain = false;
    m_target = Target::MainFile;
    m_blockFromFile = false;
}

void BufferFiles::dropFileObject(const QString &path)
{
    if (m_file && !path.isEmpty() && m_file->fileName() == path) {
        delete m_file;
        m_file = nullptr;
        m_isMain = false;
    }
}

void BufferFiles::dropPending(const QString &setPath)
{
    if (m_pending.count() > 0)
        BUFLOG << "STATUS/BUFFER: " << m_pending.count() << " records of " << setPath << " dropped with its transfer";
    m_pending.drop();
    m_buffer.m_trouble.report();
}

void BufferFiles::readFrom(const QString &path, FileType kind)
{
    if (!m_file)
        m_file = new FileControl(path, kind);
    else
        m_file->setFileName(path, kind);
    m_isMain = false;
}
