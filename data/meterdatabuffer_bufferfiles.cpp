// MeterDataBuffer: the binary buffer files, their headers and blocks.
#include "data/meterdatabuffer.h"

#include "data/datasetbufferpath.h"
#include "data/meterdatabuffer_p.h"
#include "platform/filesync.h"

#include <QDebug>
#include <QSaveFile>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#include <cstring>

using namespace MeterDataBufferDetail;

namespace {

QString joinValues(const QVector<float> *const *vectors, int channels, qint64 index)
{
    QStringList parts;
    for (int c = 0; c < channels; ++c)
        parts << QString::number(double(vectors[c]->at(int(index))));
    return parts.join(QStringLiteral(", "));
}

} // namespace

// A refused name (see dataSetBufferPath) gives an empty path and
// FileType::NONE: the set has no buffered copy.
QPair<QString, FileType> MeterDataBuffer::getBuffFilePath(const QString &name) const
{
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFERR << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return qMakePair(QString(), FileType::NONE);
    }
    return qMakePair(where.path, where.kind);
}

QString MeterDataBuffer::bufferFolder() const
{
    // Before init() the buffer has no folder of its own, and "." is none.
    return bufferPath.isEmpty() ? QString() : bufferDir.path();
}

QString MeterDataBuffer::setsFolder() const
{
    if (bufferPath.isEmpty())
        return QString();
    return m_setsFolder.isEmpty() ? bufferDir.path() : m_setsFolder;
}

bool MeterDataBuffer::createBuffFile(const QString &path, FileType kind, int adc)
{
    BUFLOG << "STATUS/BUFFER: createBuffFile() - " << path;
    m_buffFileIsMain = false;
    if (!buffFile)
        buffFile = new FileControl(path, kind);
    else if (buffFile->fileName() != path || buffFile->type() != kind)
        buffFile->setFileName(path, kind);
    if (!buffFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFERR << "ERROR/BUFFER: Unable to create buffer file";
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
        BUFERR << "ERROR/BUFFER: " << buffFile->fileName() << " ends in a cut-off record, " << remainder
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
        BUFERR << "ERROR/BUFFER: " << buffFile->fileName() << " ends in a cut-off record, " << body % recordSize
               << " bytes dropped";
        buffFile->flush();
        buffFile->file()->resize(end);
    }
    buffFile->seek(end);
}

// The write block's records, encoded big-endian, join the records still
// waiting for the file; the block itself may then be emptied. A block is up
// to 131072 records, and a device write per value would cost more than
// everything else a sample costs.
void MeterDataBuffer::holdWriteBlock()
{
    const int held = write_time_vector->size();
    if (held == 0)
        return;
    if (m_unwritten.size() > maxPendingBytes)
        giveUpUnwritten();
    const int recordSize = int(BufferFileHeader::recordSize(numChan));
    const bool logging = lcBuffer().isDebugEnabled();
    const int first = m_unwritten.size();
    m_unwritten.resize(first + held * recordSize);
    uchar *out = reinterpret_cast<uchar *>(m_unwritten.data()) + first;
    for (int i = 0; i < held; ++i) {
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
            BUFLOG << "STATUS/METERDATABUFFER: write dataPoints: (" << joinValues(writeVectors, numChan, i) << ")";
    }
    m_unwrittenCount += held;
}

// Writes the records waiting for the open buffFile at its current position,
// synced to the disk. A write that fails is cut back off the file and the
// records wait for the next block (or save); beyond maxPendingBytes they are
// given up and the series' file is known to be incomplete.
bool MeterDataBuffer::writeUnwritten()
{
    if (m_unwritten.isEmpty())
        return true;
    QFile *file = buffFile->file();
    const qint64 start = file->pos();
    bool ok = true;
    constexpr int Chunk = 1 << 16;
    for (int at = 0; at < m_unwritten.size() && ok; at += Chunk) {
        const int n = qMin(Chunk, m_unwritten.size() - at);
        ok = file->write(m_unwritten.constData() + at, n) == n;
    }
    if (ok && Platform::syncFileData(*file)) {
        m_unwritten.clear();
        m_unwrittenCount = 0;
        m_bufferWriteError.clear();
        m_bufferRetryMs = 0;
        reportWriteTrouble();
        return true;
    }
    const QString why = writeErrorOf(file);
    // Closing drops what the file could not take; what it took is cut off.
    if (writingTransfer()) {
        BUFLOG << "ERROR/BUFFER: Writing " << buffFile->fileName() << " failed (" << why << "), no copy of "
               << m_transfer.finalPath() << " kept";
        buffFile->close();
        buffFile->resize(start);
        failTransfer(why);
        return false;
    }
    BUFLOG << "ERROR/BUFFER: Writing " << buffFile->fileName() << " failed (" << why << "), "
           << m_unwrittenCount << " samples kept for the next try";
    noteBufferWriteFailed(why);
    buffFile->close();
    buffFile->resize(start);
    if (m_unwritten.size() > maxPendingBytes)
        giveUpUnwritten();
    reportWriteTrouble();
    return false;
}

// The records waiting are a transfer's, bound for its part file.
bool MeterDataBuffer::writingTransfer() const
{
    return m_blockTarget == BlockTarget::DataSetPart && m_transfer.active();
}

void MeterDataBuffer::noteBufferWriteFailed(const QString &why)
{
    m_bufferWriteError = why;
    m_bufferRetryMs = qBound(MinRecordBackoffMs, 2 * qMax(m_bufferRetryMs, recordFlushIntervalMs), MaxRecordBackoffMs);
    m_bufferRetryClock.start();
}

// Between blocks, the live series' waiting records get another try once
// their wait is over.
void MeterDataBuffer::retryBufferFileOnClock()
{
    if (m_bufferRetryMs <= 0 || m_unwrittenCount == 0 || isBuffering || blockTarget() != BlockTarget::MainFile
        || !m_bufferRetryClock.hasExpired(m_bufferRetryMs))
        return;
    m_bufferRetryClock.restart();
    if (useMainBufferFile())
        retryUnwritten();
}

void MeterDataBuffer::giveUpUnwritten()
{
    if (m_unwrittenCount == 0)
        return;
    m_lostRecords += m_unwrittenCount;
    BUFERR << "ERROR/BUFFER: " << m_unwrittenCount << " samples could not be written; "
           << (buffFile ? buffFile->fileName() : bufferPath) << " misses " << m_lostRecords << " samples";
    m_unwritten.clear();
    m_unwrittenCount = 0;
    m_bufferWriteError.clear();
    reportWriteTrouble();
    emit storeStatus(QStringLiteral("Buffer file incomplete: %1 samples could not be written").arg(m_lostRecords));
}

qint64 MeterDataBuffer::samplesMissingFromFile() const
{
    return m_lostRecords + m_unwrittenCount;
}

// Another try for records that are waiting, outside a block write.
bool MeterDataBuffer::retryUnwritten()
{
    if (m_unwrittenCount == 0)
        return true;
    if (!buffFile || buffFile->type() != FileType::BUF || !buffFile->open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    moveToEndOfBuffFile();
    const bool ok = writeUnwritten();
    buffFile->close();
    return ok;
}

// Points buffFile at the meter's main buffer file, creating that file (with
// its header) for the series' first block.
bool MeterDataBuffer::useMainBufferFile()
{
    if (buffFile && !m_buffFileIsMain) {
        BUFLOG << "STATUS/BUFFER: Live blocks go to " << bufferPath << ", not to " << buffFile->fileName();
        delete buffFile;
        buffFile = nullptr;
    }
    if (!buffFile) {
        if (!createMainBufferFile())
            return false;
        m_buffFileIsMain = true;
    }
    return true;
}

// A series' main buffer file takes the place of the previous series' only
// once its header and first records are on the disk: a full disk leaves
// the old file as it was, never cut to nothing.
bool MeterDataBuffer::createMainBufferFile()
{
    BUFLOG << "STATUS/BUFFER: createBuffFile() - " << bufferPath;
    QSaveFile out(bufferPath);
    bool ok = out.open(QIODevice::WriteOnly);
    if (ok) {
        QDataStream header(&out);
        header.setByteOrder(QDataStream::BigEndian);
        header << qint32(viewCapacity) << qint64(blocksWritten) << qint32(numChan) << qint32(adcIndex);
        // Flushed first: a commit does not notice a write that fails while
        // it closes the file, and would put a cut-off file in place.
        ok = header.status() == QDataStream::Ok && out.write(m_unwritten) == m_unwritten.size() && out.flush()
             && out.commit();
    }
    if (!ok) {
        BUFERR << "ERROR/BUFFER: Writing " << bufferPath << " failed (" << out.errorString() << "), "
               << m_unwrittenCount << " samples kept for the next try";
        noteBufferWriteFailed(out.errorString());
        if (m_unwritten.size() > maxPendingBytes)
            giveUpUnwritten();
        reportWriteTrouble();
        return false;
    }
    m_unwritten.clear();
    m_unwrittenCount = 0;
    m_bufferWriteError.clear();
    m_bufferRetryMs = 0;
    reportWriteTrouble();
    delete buffFile;
    buffFile = new FileControl(bufferPath, FileType::BUF);
    BUFLOG << "STATUS/METERDATABUFFER: end of createBuffFile()";
    return true;
}

// buffFile names the file a block target writes to (not the main file).
void MeterDataBuffer::pointBuffFileAt(const QString &path, FileType kind)
{
    if (!buffFile)
        buffFile = new FileControl(path, kind);
    else if (buffFile->fileName() != path || buffFile->type() != kind)
        buffFile->setFileName(path, kind);
    m_buffFileIsMain = false;
}

bool MeterDataBuffer::writeHDD(int adc)
{
    BUFLOG << "Writing HDD main buff file";
    // Held until the file has it, whatever fails on the way.
    holdWriteBlock();
    if (!useMainBufferFile()) {
        BUFERR << "ERROR/BUFFER: Unable To Create New File";
        return false;
    }
    if (buffFile->type() != FileType::BUF) {
        BUFERR << "ERROR/BUFFER: " << buffFile->fileName() << " is not a binary buffer file";
        return false;
    }
    if (!buffFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFERR << "ERROR/BUFFER: Unable to open buffer file while buffering";
        m_bufferWriteError = buffFile->file()->errorString();
        reportWriteTrouble();
        return false;
    }
    writeBuffHeader(viewCapacity, blocksWritten, numChan, adc);
    moveToEndOfBuffFile();
    const bool ok = writeUnwritten();
    buffFile->close();
    if (!ok)
        BUFERR << "ERROR/BUFFER: Writing " << bufferPath << " failed";
    ++blocksWritten;
    BUFLOG << "STATUS/METERDATABUFFER: end of writeHDD()";
    return ok;
}

bool MeterDataBuffer::bufferToHDD()
{
    BUFLOG << "STATUS/BUFFER: Buffering data to hdd len = " << write_time_vector->size();
    if (write_time_vector->isEmpty()) {
        BUFERR << "ERROR/BUFFER: Time vector length is zero";
        return false;
    }
    // No new_data_mutex here: the write block, the file and the transfer
    // belong to the worker thread alone, and the panels' refresh must not
    // wait for a whole block to reach the disk.
    if (m_transfer.active() && !m_transfer.accepting()) {
        // The set has no copy under its name: its records go nowhere.
        BUFERR << "ERROR/BUFFER: Data set not buffered, " << write_time_vector->size() << " records dropped";
        retireWriteBlock();
        return false;
    }
    const qint64 written = write_time_vector->size();
    if (blockTarget() == BlockTarget::Nowhere) {
        BUFLOG << "STATUS/BUFFER: " << written << " samples replayed from their file, nothing to write";
        retireWriteBlock();
        return true;
    }
    // Held until the file has it, whatever fails on the way.
    holdWriteBlock();
    retireWriteBlock();
    // Blocks go to a transfer's part file, to the scratch buffer of a viewed
    // text set or to the meter's main buffer file, never into a data set's
    // finished copy that buffFile may still name.
    switch (m_blockTarget) {
    case BlockTarget::MainFile:
        if (!useMainBufferFile()) {
            BUFERR << "ERROR/BUFFER: Unable To Create New File";
            return false;
        }
        break;
    case BlockTarget::DataSetPart:
        // A comparison may have pointed buffFile at the set's copy meanwhile.
        pointBuffFileAt(m_transfer.partPath(), m_transfer.kind());
        break;
    case BlockTarget::ViewScratch:
        pointBuffFileAt(viewScratchPath(), FileType::BUF);
        break;
    case BlockTarget::Nowhere:
        break; // left above
    }
    if (!buffFile || !buffFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/BUFFER: Unable To Open File";
        if (writingTransfer()) {
            failTransfer(buffFile ? buffFile->file()->errorString() : QString());
        } else if (buffFile) {
            m_bufferWriteError = buffFile->file()->errorString();
            reportWriteTrouble();
        }
        return false;
    }
    if (buffFile->type() != FileType::BUF) {
        // A data set kept as text takes raw bytes only; records would be lost.
        BUFERR << "ERROR/BUFFER: " << buffFile->fileName() << " is not a binary buffer file";
        buffFile->close();
        return false;
    }
    moveToEndOfBuffFile();
    const bool ok = writeUnwritten();
    buffFile->close();
    BUFLOG << "STATUS/BUFFER: Buffering Data Complete len = " << written;
    return ok;
}

void MeterDataBuffer::stopBufferingHDD(bool flush)
{
    const bool transferEnds = m_blockTarget == BlockTarget::DataSetPart;
    isBuffering = false;
    BUFLOG << "STATUS/METERDATABUFFER: Stopping Buffering";
    if (flush) {
        if (m_writeBlockFromFile) {
            // A replayed set's samples are in its file already; writing the
            // block again would append a second copy of them.
            BUFLOG << "STATUS/BUFFER: Samples held come from " << (buffFile ? buffFile->fileName() : QString())
                   << ", nothing to write";
        } else if (write_time_vector->isEmpty() ? !retryUnwritten() : !bufferToHDD()) {
            BUFERR << "ERROR/BUFFER: stopBufferingHDD() Failed";
        }
    }
    BUFLOG << "STATUS/METERDATABUFFER: Buffering Stopped";
    if (buffFile)
        buffFile->close();
    if (m_transfer.active()) {
        if (flush && m_transfer.kind() == FileType::BUF)
            finishRecordTransfer();
        else
            abandonTransfer();
    }
    if (transferEnds) {
        // What is still held is the set's (a comparison's first records, or
        // what a dropped transfer brought): it is not the live series', and
        // a later flush (a save, the exit) must not put it in the main
        // buffer file. The view keeps it for the comparison.
        if (!write_time_vector->isEmpty())
            BUFLOG << "STATUS/BUFFER: " << write_time_vector->size() << " records of the transfer dropped";
        retireWriteBlock();
        dropTransferRecords();
        m_blockTarget = BlockTarget::MainFile;
    }
    BUFLOG << "STATUS/METERDATABUFFER: stopBufferingHDD()";
}
