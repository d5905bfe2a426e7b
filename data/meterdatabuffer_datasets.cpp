// MeterDataBuffer: the buffered copies of the meter's data sets.
#include "data/meterdatabuffer.h"

#include "model/settings.h"
#include "data/bufferrecords.h"
#include "data/datasetbufferpath.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer_p.h"
#include "data/safefilename.h"
#include "data/tableformatter.h"
#include "data/textlinereader.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QThread>
#include <QtEndian>

using namespace MeterDataBufferDetail;

namespace {

// The channel count a buffer file's header gives; -1 without a whole header.
qint32 headerChannelsOf(const QString &path)
{
    BufferFileHeader header;
    return BufferRecords::readHeader(path, &header) ? header.numChan : -1;
}

} // namespace

QString MeterDataBuffer::viewScratchPath() const
{
    const QString folder = bufferFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + safeFileNameComponent(bufferName) + QStringLiteral("_view.buf");
}

// Where a data set's copy lives, as dataSetBufferPath() gives it; a name that
// would land on the store's own files (the live buffer file, the scratch
// buffer, in any letter case as Windows sees them) has no copy either.
DataSetBufferPath MeterDataBuffer::dataSetPath(const QString &name) const
{
    DataSetBufferPath where = dataSetBufferPath(setsFolder(), name);
    if (!where.valid)
        return where;
    for (const QString &own : {bufferPath, viewScratchPath()}) {
        if (!own.isEmpty() && QString::compare(where.path, own, Qt::CaseInsensitive) == 0) {
            where.valid = false;
            where.path.clear();
            where.kind = FileType::NONE;
            where.refusal = QStringLiteral("names one of the store's own files");
        }
    }
    return where;
}

void MeterDataBuffer::setBuffFilename(QString name, int compBuffLen)
{
    BUFLOG << "STATUS/SETBUFF: Setting buff filename = " << name;
    abandonTransfer();
    isBuffering = true;
    m_blockTarget = BlockTarget::DataSetPart;
    // What arrives now is the set's, for its copy; no panel shows it.
    m_transferSeries = true;
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        m_transfer.beginRefused(compBuffLen);
        delete buffFile;
        buffFile = nullptr;
        return;
    }
    // Every transfer starts a part file of its own, header included; the
    // set's copy is replaced only once a whole set has arrived.
    m_transfer.begin(where.path, where.kind, compBuffLen);
    if (buffFile)
        buffFile->close();
    if (!createBuffFile(m_transfer.partPath(), where.kind, adcIndex))
        failTransfer(buffFile ? buffFile->file()->errorString() : QString());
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
    if (!m_transfer.accepting()) {
        BUFLOG << "ERROR/BUFFER: " << chunk.size() << " bytes of an SD file not buffered";
        return;
    }
    if (!buffFile || !buffFile->isOpen() || buffFile->type() == FileType::BUF
        || buffFile->fileName() != m_transfer.partPath())
        return;
    buffFile->writeBytes(chunk, true);
    // Handed to the system at once: a full disk shows at this chunk, not
    // only when the whole file is in.
    buffFile->flush();
    if (buffFile->file()->error() != QFileDevice::NoError) {
        const QString why = writeErrorOf(buffFile->file());
        BUFLOG << "ERROR/BUFFER: Writing " << m_transfer.partPath() << " failed: " << why;
        failTransfer(why);
        abandonTransfer();
        return;
    }
    switch (m_transfer.addRawBytes(chunk.size())) {
    case DataSetTransfer::RawProgress::Whole:
        finishRawTransfer();
        break;
    case DataSetTransfer::RawProgress::TooMany:
        abandonTransfer();
        break;
    case DataSetTransfer::RawProgress::Waiting:
        break;
    }
}

// The SD file has arrived byte for byte: its part file becomes the copy,
// which buffFile then names.
bool MeterDataBuffer::finishRawTransfer()
{
    const QString finalPath = m_transfer.finalPath();
    const QString partPath = m_transfer.partPath();
    const FileType kind = m_transfer.kind();
    if (buffFile) {
        const QString why = buffFile->file()->error() != QFileDevice::NoError ? writeErrorOf(buffFile->file())
                                                                               : QString();
        buffFile->close();
        if (!why.isEmpty() || buffFile->file()->error() != QFileDevice::NoError)
            failTransfer(why.isEmpty() ? buffFile->file()->errorString() : why);
    }
    if (!m_transfer.finishRaw()) {
        dropFileObject(partPath);
        m_blockTarget = BlockTarget::MainFile;
        return false;
    }
    if (buffFile)
        buffFile->setFileName(finalPath, kind);
    m_blockTarget = BlockTarget::MainFile;
    return true;
}

// The records of a flash transfer are all in its part file: a whole set
// replaces the set's copy; the first records of a comparison (or what a
// broken-off transfer brought) leave the copy as it was.
bool MeterDataBuffer::finishRecordTransfer()
{
    const QString finalPath = m_transfer.finalPath();
    const QString partPath = m_transfer.partPath();
    if (buffFile)
        buffFile->close();
    if (!m_transfer.finishRecords(numChan)) {
        dropFileObject(partPath);
        return false;
    }
    if (buffFile)
        buffFile->setFileName(finalPath, FileType::BUF);
    return true;
}

// buffFile goes when it names a file that is gone (a transfer's part file).
void MeterDataBuffer::dropFileObject(const QString &path)
{
    if (buffFile && !path.isEmpty() && buffFile->fileName() == path) {
        delete buffFile;
        buffFile = nullptr;
        m_buffFileIsMain = false;
    }
}

// The set's copy cannot be made: what arrives for it is dropped, and what
// waited for its part file is the set's, never the live series' (nor lost
// samples of the stream).
void MeterDataBuffer::failTransfer(const QString &why)
{
    m_transfer.fail(why);
    dropTransferRecords();
}

void MeterDataBuffer::dropTransferRecords()
{
    if (m_unwrittenCount > 0)
        BUFLOG << "STATUS/BUFFER: " << m_unwrittenCount << " records of " << m_transfer.finalPath()
               << " dropped with its transfer";
    m_unwritten.clear();
    m_unwrittenCount = 0;
    m_bufferWriteError.clear();
    m_bufferRetryMs = 0;
    reportWriteTrouble();
}

QString MeterDataBuffer::transferFailure() const
{
    return m_transfer.lastFailure();
}

void MeterDataBuffer::abandonTransfer()
{
    if (!m_transfer.active())
        return;
    dropFileObject(m_transfer.partPath());
    m_transfer.abandon();
    if (m_blockTarget == BlockTarget::DataSetPart)
        m_blockTarget = BlockTarget::MainFile;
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
    const DataSetBufferPath where = dataSetPath(name);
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
        // An SD file is copied byte for byte, so a copy of another size is
        // of a file the meter has changed since (extended, or a reused name).
        valid = size == expectedSize;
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
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    if (!buffFile)
        buffFile = new FileControl(where.path, where.kind);
    else
        buffFile->setFileName(where.path, where.kind);
    m_buffFileIsMain = false;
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
        // The samples as they arrived, from the write block where it holds
        // them: the view leaves samples out in the Free style (those past
        // the plot's visible end) and once it is thinned, and a set must
        // not be fetched again only because of how the plot is set.
        const qint64 blockFirst = lastFlushedIndex + 1;
        for (qint64 k = 0; match && k < qint64(count); ++k) {
            const qint64 i = qint64(start) + k;
            const qint64 j = i - blockFirst;
            const bool inBlock = j >= 0 && j < write_time_vector->size();
            if (!inBlock && i >= view_time_vector->size()) {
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
                const QVector<float> &held = inBlock ? *writeVectors[c] : *data_vecs->at(c);
                const qint64 at = inBlock ? j : i;
                // Exactly equal as 32-bit floats; NaN equals nothing.
                if (at >= held.size() || !(values.at(c) == held.at(int(at))))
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
    const DataSetBufferPath where = dataSetPath(name);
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
    const QString folder = setsFolder();
    if (folder.isEmpty() || !QDir(folder).exists())
        return;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        // Binary buffer files are never stale copies of SD files.
        if (entry.endsWith(QLatin1String(".buf"), Qt::CaseInsensitive))
            continue;
        // A card's .txt files are data files like its .csv and .tsv ones: a
        // copy of one the card no longer lists would pass for a later file
        // of that name and size.
        if (!entry.contains(QLatin1String(".csv"), Qt::CaseInsensitive)
            && !entry.contains(QLatin1String(".tsv"), Qt::CaseInsensitive)
            && !entry.contains(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        if (isFileInDirectory(entry, &dirList))
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        if (buffFile && buffFile->fileName() == path)
            buffFile->close();
        QFile::remove(path);
    }
}

void MeterDataBuffer::deleteFlashSetCopies(const QString &meterName)
{
    const QString folder = setsFolder();
    if (folder.isEmpty() || meterName.isEmpty() || !QDir(folder).exists())
        return;
    const QString prefix = meterName + QLatin1Char('_');
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        QString base = entry;
        if (base.endsWith(QLatin1String(".part"), Qt::CaseInsensitive))
            base.chop(5);
        if (!base.endsWith(QLatin1String(".buf"), Qt::CaseInsensitive))
            continue;
        base.chop(4);
        // The set's name is the meter name, "_" and the set number: any
        // other buffer file (the live one, another meter's) stays.
        if (!base.startsWith(prefix, Qt::CaseInsensitive) || base.size() == prefix.size())
            continue;
        bool digits = true;
        for (int i = prefix.size(); i < base.size() && digits; ++i)
            digits = base.at(i).isDigit() && base.at(i).unicode() < 128;
        if (!digits)
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        if (buffFile && buffFile->fileName() == path)
            buffFile->close();
        if (QFile::remove(path))
            BUFLOG << "STATUS/BUFFER: Copy of an erased data set removed = " << entry;
        else
            BUFLOG << "ERROR/BUFFER: Unable to delete buffer file " << entry;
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

bool MeterDataBuffer::combineFile(FileControl *out, QString name, uint step, QString *writeError)
{
    if (writeError)
        writeError->clear();
    const DataSetBufferPath where = dataSetPath(name);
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
        if (writeError)
            *writeError = out->file()->errorString();
        return false;
    }
    if (!input.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Unable to open " << where.path;
        return false;
    }
    out->seekToWritten();
    qint64 chars = 0;
    qint64 lines = 0;
    TextLineReader reader(input.file(), codecForText(input.file()));
    // A card's file is outside input: one endless line (a damaged card) must
    // not be taken whole into memory.
    reader.setMaxLineBytes(MaxLoadLineBytes);
    QString line;
    while (reader.next(&line)) {
        ++lines;
        out->writeString(line + QLatin1Char('\n'), true);
        chars += line.size();
        while (step != 0 && chars >= qint64(step)) {
            emit recordsDownloaded(step);
            chars -= step;
        }
    }
    const bool whole = !reader.lineTooLong();
    if (!whole)
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Line " << lines + 1 << " of " << where.path << " is longer than "
               << MaxLoadLineBytes << " bytes; the rest of the file is not combined";
    out->writeString(QStringLiteral("\n\n"), true);
    out->flush();
    const bool written = out->file()->error() == QFileDevice::NoError;
    if (!written) {
        const QString reason = writeErrorOf(out->file());
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Writing " << out->fileName() << " failed: " << reason;
        if (writeError)
            *writeError = reason;
    }
    input.close();
    out->close();
    emit data_save_finished();
    return written && whole;
}

bool MeterDataBuffer::loadDataSetBuffer(QString name, TableFormatter *table, BufferFileHeader *header, uint step,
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
            // A viewed text set's series lives in the scratch buffer until
            // the next clear; a binary set's is its own file, which nothing
            // is appended to.
            if (buffer->m_blockTarget == BlockTarget::Nowhere)
                buffer->m_blockTarget = BlockTarget::MainFile;
        }
    } loading{this};

    const DataSetBufferPath where = dataSetPath(name);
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
        m_buffFileIsMain = false;
        m_blockTarget = BlockTarget::Nowhere;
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
        m_blockTarget = BlockTarget::ViewScratch;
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

bool MeterDataBuffer::loadRawBuffFile(TableFormatter *table, BufferFileHeader *header, bool print, uint step)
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
    // Every way out hands over what was read before it.
    LoadHandOver handOver(table, &lineBuffer, [this, print, step](const LoadBatch &batch, int taken,
                                                                  const QStringList &lines) {
        deliverLoaded(batch, taken, lines, print, step);
    });
    for (qint64 n = 0; n < records; ++n) {
        if (QThread::currentThread()->isInterruptionRequested()) {
            BUFLOG << "STATUS/BUFFER/LOAD: Load stopped, the worker is ending";
            handOver.finish();
            return false;
        }
        qint64 ms = 0;
        buffFile->readInt64(&ms);
        values.clear();
        buffFile->readFloats(channels, &values);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        if (!time.isValid()) {
            handOver.finish();
            BUFLOG << "ERROR/BUFF/LOAD: Time invalid = " << ms;
            isLoading = false;
            return false;
        }
        fields.clear();
        fields << TimeText::local(time, false, &m_localTimes);
        samples.clear();
        for (int c = 0; c < channels; ++c) {
            const float v = values.value(c);
            fields << formatColumn(v, c);
            samples << double(v);
        }
        handOver.batch().add(fields, time, samples);
        // The table gets the lines so far before the pause, to show them
        // during it.
        const bool progressStep = step == 0 || n % step == 0;
        if (!handOver.send(progressStep)) {
            isLoading = false;
            return false;
        }
        if (progressStep) {
            emit recordsDownloaded(step);
            QThread::msleep(RawLoadPauseMs);
        }
    }
    if (!handOver.finish()) {
        isLoading = false;
        return false;
    }
    BUFLOG << "STATUS/DATA_BUFFER/LOAD SET: Data Set loaded successfully len = " << records;
    return true;
}

