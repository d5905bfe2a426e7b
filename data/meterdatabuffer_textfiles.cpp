// MeterDataBuffer: table lines, record files and saving text data files.
#include "data/meterdatabuffer.h"

#include "model/protocolvalues.h"
#include "data/datasetbufferpath.h"
#include "data/meterdatabuffer_p.h"
#include "data/timetext.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

using namespace MeterDataBufferDetail;

using TimeText::appendTwoDigits;
using TimeText::floorDiv;
using TimeText::MonthNames;
using TimeText::MsPerDay;

QString MeterDataBuffer::formatColumn(float value, int channel) const
{
    const int column = channel + 1;
    const int decimals = column < decPos.size() ? int(decPos.at(column)) : FallbackDecimals;
    const int width = column < intPos.size() ? int(intPos.at(column)) : 0;
    const float limit = channel < MaxChannels ? maxRanges[channel] : 0.0f;
    return ProtocolValues::formatValue(value, decimals, width, limit);
}

QString MeterDataBuffer::tableString(const QDateTime &t, const QList<float> &values, FileType kind, bool abs) const
{
    if (values.isEmpty()) {
        BUFERR << "ERROR/TABLE STRING:No data points or column headers";
        return QString();
    }
    if (!t.isValid())
        return QString();
    QString line;
    if (abs) {
        line = TimeText::local(t, true, &m_localTimes);
    } else {
        // Hours count modulo 24: the elapsed time is shown as a time of day.
        const qint64 elapsed = t0.isValid() ? t0.msecsTo(t) : 0;
        line = TimeText::elapsed(elapsed, TimeText::Hours::TwoDigits);
    }
    const QChar delimiter = kind == FileType::TSV ? QLatin1Char('\t') : QLatin1Char(',');
    for (int i = 0; i < values.size(); ++i) {
        const QString text = formatColumn(values.at(i), i);
        if (text.isEmpty())
            BUFERR << "ERROR/Get Table String";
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
        BUFERR << "ERROR/DATA_BUFFER/RECORD: Invalid file type selected = " << int(kind);
        return false;
    }
    if (recordFile) {
        if (recordFile->isOpen() && !RecordBuff.time_vector->isEmpty())
            recordData();
        dropRecordFile();
    }
    // Samples held for no file at all cannot go into the new one's time line.
    clearRecordBuffer();
    m_recordBackoffMs = 0;

    recordFile = new FileControl(fileName, kind);
    if (!recordFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFERR << "ERROR/RECORD: Unable to Open Record File";
        dropRecordFile();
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
        BUFERR << "ERROR/DATA_BUFFER/RECORD: " << newDecPos.size() << " decimal positions for " << numChan + 1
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
        BUFERR << "ERROR/RECORD: Unable to Open Record File";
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
        BUFERR << "ERROR/RECORD: Nothing in RecordBuff";
        return false;
    }
    if (!recordFile->isOpen()) {
        BUFERR << "ERROR/DATA_BUFFER/RECORD: record file has been closed";
        return false;
    }
    BUFLOG << "Recording, len = " << held << ", decPosLen=" << decPos.size() << "Record file=" << recordFile->fileName()
           << ", thread = " << threadText();
    const bool logging = lcBuffer().isDebugEnabled();
    // Each sample is formatted and encoded once; what a failed write left
    // waits as bytes, so a retry costs only the write.
    QString batch;
    QList<float> values;
    for (int i = int(m_recordEncodedCount); i < held; ++i) {
        values.clear();
        for (int c = 0; c < numChan; ++c)
            values << RecordBuff.vectors[c]->value(i);
        const QString line = tableString(RecordBuff.time_vector->at(i), values, recordFile->type(), absTime);
        if (logging)
            BUFLOG << "STATUS/BUFFER: Recording a line = " << line;
        batch += line;
    }
    m_recordEncoded += windows1252() ? windows1252()->fromUnicode(batch) : batch.toLatin1();
    m_recordEncodedCount = held;

    // Whole lines or nothing: a write that fails half-way is taken back, so
    // the file never ends in part of a line, and the samples stay pending
    // for the next try. The lines are written as bytes, so no stream keeps
    // a failed part of them to send again later.
    QFile *file = recordFile->file();
    recordFile->flush();
    const qint64 before = file->size();
    recordFile->writeBytes(m_recordEncoded, true);
    recordFile->flush();
    if (file->error() != QFileDevice::NoError || file->size() != before + m_recordEncoded.size()) {
        BUFERR << "ERROR/RECORD: Writing " << recordFile->fileName() << " failed (" << file->errorString() << "), "
               << held << " samples kept for the next write";
        m_recordWriteError = file->errorString();
        // Closing drops what the file could not take; the part of the batch
        // that did reach it is cut off, and the count with it, so the next
        // write lands right after the last whole line.
        recordFile->close();
        recordFile->resize(before);
        // Tried again later and later, not every few seconds.
        m_recordBackoffMs = qBound(MinRecordBackoffMs, 2 * qMax(m_recordBackoffMs, recordFlushIntervalMs),
                                   MaxRecordBackoffMs);
        if (m_recordEncoded.size() > maxPendingBytes) {
            endUnwritableRecording();
            return false;
        }
        if (!recordFile->open(QIODevice::WriteOnly | QIODevice::Append))
            BUFERR << "ERROR/RECORD: Unable to Open Record File";
        reportWriteTrouble();
        return false;
    }
    BUFLOG << "STATUS/RECORD: All data written";
    m_recordBackoffMs = 0;
    clearRecordBuffer();
    reportWriteTrouble();
    return true;
}

// What waits for a file that did not take it, and why: one text for the
// status bar and the exit, empty when everything was written.
QString MeterDataBuffer::unwrittenSummary() const
{
    QStringList parts;
    const qint64 recordHeld = RecordBuff.time_vector->size();
    if (!m_recordWriteError.isEmpty() && recordHeld > 0 && recordFile)
        parts << QStringLiteral("Cannot write %1 (%2): %3 samples not written")
                     .arg(QDir::toNativeSeparators(recordFile->fileName()), m_recordWriteError)
                     .arg(recordHeld);
    if (!m_bufferWriteError.isEmpty() && m_unwrittenCount > 0)
        parts << QStringLiteral("Cannot write %1 (%2): %3 samples not written")
                     .arg(QDir::toNativeSeparators(bufferPath), m_bufferWriteError)
                     .arg(m_unwrittenCount);
    return parts.join(QStringLiteral("; "));
}

qint64 MeterDataBuffer::unwrittenSampleCount() const
{
    qint64 n = m_recordWriteError.isEmpty() || !recordFile ? 0 : RecordBuff.time_vector->size();
    if (!m_bufferWriteError.isEmpty())
        n += m_unwrittenCount;
    return n;
}

void MeterDataBuffer::reportWriteTrouble()
{
    const QString text = unwrittenSummary();
    if (text == m_reportedTrouble)
        return;
    m_reportedTrouble = text;
    emit writeTrouble(text);
}

void MeterDataBuffer::clearRecordBuffer()
{
    RecordBuff.time_vector->clear();
    for (int c = 0; c < MaxChannels; ++c)
        RecordBuff.vectors[c]->clear();
    m_recordEncoded.clear();
    m_recordEncodedCount = 0;
    // Nothing waits for the record file any more.
    m_recordWriteError.clear();
}

// The record file has taken nothing for longer than memory may hold: the
// recording ends, its file keeps every line written before.
void MeterDataBuffer::endUnwritableRecording()
{
    const QString name = recordFile ? recordFile->fileName() : QString();
    BUFERR << "ERROR/RECORD: " << name << " cannot be written; recording stopped, " << RecordBuff.time_vector->size()
           << " samples not recorded";
    clearRecordBuffer();
    m_recordBackoffMs = 0;
    headerWritten = false;
    dropRecordFile();
    reportWriteTrouble();
    emit storeStatus(QStringLiteral("Recording stopped: %1 cannot be written").arg(QFileInfo(name).fileName()));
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
    // Stopped while the file takes nothing: what waits is lost, and said so.
    const QString lost = m_recordWriteError.isEmpty() ? QString() : unwrittenSummary();
    if (recordFile)
        recordFile->close();
    dropRecordFile();
    clearBuffers();
    if (!lost.isEmpty()) {
        BUFERR << "ERROR/RECORD: Recording stopped, lost: " << lost;
        emit storeStatus(QStringLiteral("Recording stopped: ") + lost);
    }
    BUFLOG << "STATUS/RECORDING: Record file closed";
    return ok;
}

// No recording without its file.
void MeterDataBuffer::dropRecordFile()
{
    delete recordFile;
    recordFile = nullptr;
    isRecording = false;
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
        BUFERR << "ERROR/SAVE: NumChan < 1";
        return false;
    }
    if (channels > MaxChannels) {
        BUFERR << "ERROR/SAVE: NumChan " << channels << " > " << MaxChannels;
        return false;
    }
    if (!out)
        return false;
    if (!out->isOpen() && !out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFERR << "ERROR/METERDATABUFFER/COMBINE: Unable to open file";
        return false;
    }

    // No new_data_mutex: the buffer file and the flags are the worker
    // thread's own, and the panels must not wait for a save of millions of
    // records. A recording goes on: saving the table is no reason to end it.
    isBuffering = false;
    retryUnwritten();
    if (!buffFile || buffFile->type() != FileType::BUF || !buffFile->open(QIODevice::ReadOnly)) {
        BUFERR << "ERROR/Save: Unable to open buffer file";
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
            BUFERR << "ERROR/BUFFER/SAVE: Time is invalid";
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
    BUFLOG << "STATUS/BUFFER: end of saveData()";
    if (!written)
        BUFERR << "ERROR/SAVE: Writing " << out->fileName() << " failed: " << out->file()->errorString();
    const qint64 missing = samplesMissingFromFile();
    if (missing > 0) {
        // What the buffer file holds is saved; the rest never reached it.
        BUFERR << "ERROR/SAVE: " << missing << " samples of this series are not in " << buffFile->fileName();
        emit storeStatus(QStringLiteral("Saved file incomplete: %1 samples could not be buffered").arg(missing));
        return false;
    }
    return written;
}
