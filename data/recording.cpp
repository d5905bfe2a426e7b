#include "data/recording.h"

#include "data/meterdatabuffer.h"
#include "data/storedetail.h"
#include "platform/filesync.h"

#include <QDebug>
#include <QFileInfo>
#include <QStringList>

using namespace StoreDetail;

void Recording::saveColumnHeaders(FileControl *file, QList<QString> *headers)
{
    BUFLOG << "STATUS/BUFFER/SAVE: Saving column headers";
    if (!file || !headers)
        return;
    if (file->type() != FileType::CSV && file->type() != FileType::TSV)
        return;
    const QString separator(QLatin1Char(file->delimiter()));
    // The header line ends in a line feed alone, as the files always have.
    file->writeString(QLatin1Char('#') + QStringList(*headers).join(separator) + QLatin1Char('\n'), true);
    m_headerWritten = true;
    BUFLOG << "STATUS/BUFFER/SAVE: File header written, num cols = " << headers->size();
}

bool Recording::initRecordFile(QString fileName, QList<uint> newDecPos, QList<float> maxList, QList<float> minList,
                               QList<QString> *headers)
{
    const FileType kind = dataFileKind(fileName);
    if (kind != FileType::CSV && kind != FileType::TSV) {
        BUFERR << "ERROR/DATA_BUFFER/RECORD: Invalid file type selected = " << int(kind);
        return false;
    }
    if (m_recordFile) {
        if (m_recordFile->isOpen() && !m_times.isEmpty())
            recordData();
        dropRecordFile();
    }
    // Samples held for no file at all cannot go into the new one's time line.
    clearRecordBuffer();
    m_backoffMs = 0;

    m_recordFile = new FileControl(fileName, kind);
    if (!m_recordFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFERR << "ERROR/RECORD: Unable to Open Record File";
        dropRecordFile();
        return false;
    }
    BUFLOG << "STATUS/METERDATABUFFER: Initializing record file = " << fileName << ", thread = " << threadText();
    m_buffer.m_lines.setOverRanges(maxList, minList);
    m_isRecording = true;
    m_headerWritten = false;
    if (!m_buffer.m_files.buffering())
        saveColumnHeaders(m_recordFile, headers);
    m_recordFile->flush();
    if (newDecPos.size() < m_buffer.m_series.m_numChan + 1)
        BUFERR << "ERROR/DATA_BUFFER/RECORD: " << newDecPos.size() << " decimal positions for " << m_buffer.m_series.m_numChan + 1
               << " columns; the others get " << FallbackDecimals;
    m_buffer.m_lines.m_decPos = newDecPos;
    m_clock.start();
    return true;
}

bool Recording::openRecordFile()
{
    if (!m_recordFile)
        return false;
    if (!m_recordFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFERR << "ERROR/RECORD: Unable to Open Record File";
        return false;
    }
    m_recordFile->seekToWritten();
    m_isRecording = true;
    m_clock.start();
    return true;
}

bool Recording::recordData()
{
    BUFLOG << "STATUS/RECORD: recordData()";
    if (!m_recordFile)
        return false;
    const int held = m_times.size();
    if (held == 0) {
        BUFERR << "ERROR/RECORD: Nothing in RecordBuff";
        return false;
    }
    if (!m_recordFile->isOpen()) {
        BUFERR << "ERROR/DATA_BUFFER/RECORD: record file has been closed";
        return false;
    }
    BUFLOG << "Recording, len = " << held << ", decPosLen=" << m_buffer.m_lines.decPos().size()
           << "Record file=" << m_recordFile->fileName() << ", thread = " << threadText();
    const bool logging = lcBuffer().isDebugEnabled();
    // Each sample is formatted and encoded once; what a failed write left
    // waits as bytes, so a retry costs only the write.
    QString batch;
    QList<float> values;
    for (int i = int(m_encodedCount); i < held; ++i) {
        values.clear();
        for (int c = 0; c < m_buffer.m_series.m_numChan; ++c)
            values << m_values[c].value(i);
        const QString line
            = m_buffer.m_lines.tableString(m_times.at(i), values, m_recordFile->type(), m_absoluteTime);
        if (logging)
            BUFLOG << "STATUS/BUFFER: Recording a line = " << line;
        batch += line;
    }
    m_encoded += windows1252() ? windows1252()->fromUnicode(batch) : batch.toLatin1();
    m_encodedCount = held;

    // Whole lines or nothing: a write that fails half-way is taken back, so
    // the file never ends in part of a line, and the samples stay pending
    // for the next try. The lines are written as bytes, so no stream keeps
    // a failed part of them to send again later.
    QFile *file = m_recordFile->file();
    m_recordFile->flush();
    const qint64 before = file->size();
    m_recordFile->writeBytes(m_encoded, true);
    m_recordFile->flush();
    if (file->error() != QFileDevice::NoError || file->size() != before + m_encoded.size()) {
        BUFERR << "ERROR/RECORD: Writing " << m_recordFile->fileName() << " failed (" << file->errorString()
               << "), " << held << " samples kept for the next write";
        m_writeError = file->errorString();
        // Closing drops what the file could not take; the part of the batch
        // that did reach it is cut off, and the count with it, so the next
        // write lands right after the last whole line.
        m_recordFile->close();
        m_recordFile->resize(before);
        // Tried again later and later, not every few seconds.
        m_backoffMs = qBound(MinRetryMs, 2 * qMax(m_backoffMs, m_buffer.m_tuning.recordFlushIntervalMs()),
                                   MaxRetryMs);
        if (m_encoded.size() > m_buffer.m_tuning.maxPendingBytes()) {
            endUnwritableRecording();
            return false;
        }
        if (!m_recordFile->open(QIODevice::WriteOnly | QIODevice::Append))
            BUFERR << "ERROR/RECORD: Unable to Open Record File";
        m_buffer.m_trouble.report();
        return false;
    }
    BUFLOG << "STATUS/RECORD: All data written";
    m_backoffMs = 0;
    clearRecordBuffer();
    m_buffer.m_trouble.report();
    return true;
}

void Recording::clearRecordBuffer()
{
    m_times.clear();
    for (int c = 0; c < MaxChannels; ++c)
        m_values[c].clear();
    m_encoded.clear();
    m_encodedCount = 0;
    // Nothing waits for the record file any more.
    m_writeError.clear();
}

// The record file has taken nothing for longer than memory may hold: the
// recording ends, its file keeps every line written before.
void Recording::endUnwritableRecording()
{
    const QString name = m_recordFile ? m_recordFile->fileName() : QString();
    BUFERR << "ERROR/RECORD: " << name << " cannot be written; recording stopped, " << m_times.size()
           << " samples not recorded";
    clearRecordBuffer();
    m_backoffMs = 0;
    m_headerWritten = false;
    dropRecordFile();
    m_buffer.m_trouble.report();
    emit m_buffer.storeStatus(
        QStringLiteral("Recording stopped: %1 cannot be written").arg(QFileInfo(name).fileName()));
}

bool Recording::pauseRecording()
{
    BUFLOG << "STATUS/BUFFER/RECORDING: Pausing recording";
    m_isRecording = false;
    const bool ok = recordData();
    if (m_recordFile)
        m_recordFile->close();
    return ok;
}

bool Recording::stopRecording()
{
    BUFLOG << "STATUS/BUFFER/RECORDING: Stopping recording";
    m_isRecording = false;
    m_headerWritten = false;
    const bool ok = recordData();
    // Stopped while the file takes nothing: what waits is lost, and said so.
    const QString lost = m_writeError.isEmpty() ? QString() : m_buffer.m_trouble.unwrittenSummary();
    if (m_recordFile)
        m_recordFile->close();
    dropRecordFile();
    m_buffer.clearBuffers();
    if (!lost.isEmpty()) {
        BUFERR << "ERROR/RECORD: Recording stopped, lost: " << lost;
        emit m_buffer.storeStatus(QStringLiteral("Recording stopped: ") + lost);
    }
    BUFLOG << "STATUS/RECORDING: Record file closed";
    return ok;
}

// No recording without its file.
void Recording::dropRecordFile()
{
    delete m_recordFile;
    m_recordFile = nullptr;
    m_isRecording = false;
}

// A recording is over for what comes next (a download, a comparison, a
// load); what it still holds goes to its file first.
void Recording::endRecordingKeepingSamples()
{
    if (m_isRecording && m_recordFile && m_recordFile->isOpen() && !m_times.isEmpty())
        recordData();
    m_isRecording = false;
}

void Recording::flushOnClock()
{
    // A crash or a power cut may cost only the last seconds of a recording,
    // not most of a block: what is pending goes to the record file every
    // recordFlushIntervalMs and through the system's cache to the disk. The
    // lines are the same as if they were written per block.
    if (!m_isRecording || !m_recordFile || !m_clock.isValid())
        return;
    const int interval = m_buffer.m_tuning.recordFlushIntervalMs();
    if (m_backoffMs > 0 ? m_clock.hasExpired(m_backoffMs) : interval <= 0 || m_clock.hasExpired(interval)) {
        if (recordData() && !Platform::syncFileData(*m_recordFile->file()))
            BUFERR << "ERROR/RECORD: " << m_recordFile->fileName() << " could not be synced to disk";
        m_clock.restart();
    }
}
