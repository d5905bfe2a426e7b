// MeterDataBuffer: table lines, record files, saving and loading text data
// files.
#include "data/meterdatabuffer.h"

#include "comm/legacyprotocol.h"
#include "comm/settings.h"
#include "data/datasetbufferpath.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer_p.h"
#include "data/tableloader.h"
#include "data/textlinereader.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QVarLengthArray>

#include <cmath>
#include <limits>

using namespace MeterDataBufferDetail;

namespace {

// The kind of a user's data file: as FileControl reads the name, and a
// name it does not know by its upper-case extension ("RUN.CSV").
FileType dataFileKind(const QString &name)
{
    const FileType kind = FileControl::typeFromName(name);
    return kind == FileType::NONE ? textFileKind(name) : kind;
}

using TimeText::MonthNames;
using TimeText::MsPerDay;

// The digits at [from, from + count) of `text`, or -1.
int digitsAt(QStringView text, int from, int count)
{
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        const ushort ch = text.at(i).unicode();
        if (ch < '0' || ch > '9')
            return -1;
        v = v * 10 + (ch - '0');
    }
    return v;
}

// "hh:mm:ss.zzz" at `from` as milliseconds of the day, or -1.
qint64 clockAt(QStringView text, int from)
{
    if (text.at(from + 2) != QLatin1Char(':') || text.at(from + 5) != QLatin1Char(':')
        || text.at(from + 8) != QLatin1Char('.'))
        return -1;
    const int h = digitsAt(text, from, 2);
    const int m = digitsAt(text, from + 3, 2);
    const int s = digitsAt(text, from + 6, 2);
    const int z = digitsAt(text, from + 9, 3);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || z < 0)
        return -1;
    return ((qint64(h) * 60 + m) * 60 + s) * 1000 + z;
}

// The wall time of the exact forms this program writes, "d MMM yyyy
// hh:mm:ss.zzz" and "hh:mm:ss.zzz" (on 1970-01-01); false for any other
// text, which then takes the general parser.
bool parseWrittenTime(QStringView text, qint64 *wallMs)
{
    if (text.size() == 12) {
        const qint64 ms = clockAt(text, 0);
        if (ms < 0)
            return false;
        *wallMs = ms;
        return true;
    }
    if (text.size() != 23 && text.size() != 24)
        return false;
    const int dayDigits = int(text.size()) - 22;
    const int day = digitsAt(text, 0, dayDigits);
    int at = dayDigits;
    if (day < 1 || text.at(at) != QLatin1Char(' ') || text.at(at + 4) != QLatin1Char(' ')
        || text.at(at + 9) != QLatin1Char(' '))
        return false;
    int month = 0;
    while (month < 12
           && (text.at(at + 1) != QLatin1Char(MonthNames[month][0]) || text.at(at + 2) != QLatin1Char(MonthNames[month][1])
               || text.at(at + 3) != QLatin1Char(MonthNames[month][2])))
        ++month;
    const int year = digitsAt(text, at + 5, 4);
    if (month == 12 || year < 1000)
        return false;
    const QDate date(year, month + 1, day);
    const qint64 ms = clockAt(text, at + 10);
    if (!date.isValid() || ms < 0)
        return false;
    *wallMs = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * MsPerDay + ms;
    return true;
}

// A time field of a loaded line, in the order the files have used: an
// absolute time, an elapsed time of day, a number of seconds. Elapsed times
// become times on 1970-01-01 in local time, where the callers put the plot's
// origin. Month names are the C locale's, whatever the system's is. The
// forms the program writes are read directly where their local time needs
// no zone lookup; `wallMs` then holds the wall time read. Every other text
// is read by QLocale, as it always was.
QDateTime parseLoadedTime(QStringView field, LocalTimeCache *zone, qint64 *wallMs = nullptr,
                          bool *haveWall = nullptr)
{
    const QStringView trimmed = field.trimmed();
    qint64 wall = 0;
    qint64 utc = 0;
    if (haveWall)
        *haveWall = false;
    if (parseWrittenTime(trimmed, &wall) && zone->cachedUtcFromLocal(wall, &utc)) {
        if (wallMs)
            *wallMs = wall;
        if (haveWall)
            *haveWall = true;
        return QDateTime::fromMSecsSinceEpoch(utc, Qt::UTC);
    }
    const QString text = trimmed.toString();
    const QLocale c = QLocale::c();
    const QDateTime absolute = c.toDateTime(text, absoluteTimeFormat());
    if (absolute.isValid())
        return absolute;
    const QDateTime origin(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    const QTime elapsed = c.toTime(text, elapsedTimeFormat());
    if (elapsed.isValid())
        return QDateTime(QDate(1970, 1, 1), elapsed, Qt::LocalTime);
    bool ok = false;
    const double seconds = c.toDouble(text, &ok);
    // Beyond some 30000 years a time means nothing.
    if (ok && std::isfinite(seconds) && std::fabs(seconds) < 1.0e12)
        return origin.addMSecs(qint64(std::llround(seconds * 1000.0)));
    return QDateTime();
}

// Whether `text` is a decimal number that QString::number writes back
// digit for digit: an optional "-", an integer part without leading zeros,
// optional decimals, at most 15 digits (what a double keeps), and not
// "-0..." (whose zero may lose or keep its sign).
bool isPlainDecimal(QStringView text)
{
    int at = 0;
    const int size = int(text.size());
    if (at < size && text.at(at) == QLatin1Char('-'))
        ++at;
    const int intStart = at;
    while (at < size && text.at(at).isDigit() && text.at(at).unicode() < 128)
        ++at;
    const int intDigits = at - intStart;
    if (intDigits == 0 || (text.at(intStart) == QLatin1Char('0') && (intDigits > 1 || intStart > 0)))
        return false;
    int digits = intDigits;
    if (at < size) {
        if (text.at(at) != QLatin1Char('.'))
            return false;
        ++at;
        const int decStart = at;
        while (at < size && text.at(at).isDigit() && text.at(at).unicode() < 128)
            ++at;
        if (at != size || at == decStart)
            return false;
        digits += at - decStart;
    }
    return digits <= 15;
}

// A plain decimal's value, read as QLocale reads it: its digits make an
// integer below 2^53 and its decimals a power of ten below 10^16, both held
// exactly, so their one division is the correctly rounded value of the text.
bool readPlainDecimal(QStringView text, double *value)
{
    if (!isPlainDecimal(text))
        return false;
    static const double PowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = text.at(0) == QLatin1Char('-');
    qint64 digits = 0;
    int decimals = -1;
    for (int at = negative ? 1 : 0; at < int(text.size()); ++at) {
        const ushort ch = text.at(at).unicode();
        if (ch == '.') {
            decimals = 0;
            continue;
        }
        digits = digits * 10 + (ch - '0');
        if (decimals >= 0)
            ++decimals;
    }
    const double v = double(digits) / PowersOfTen[qMax(decimals, 0)];
    *value = negative ? -v : v;
    return true;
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

// Whether a line reads as one sample of `channels` values: a time and one
// number (or over-range text) per channel.
bool isDataLine(const QString &line, QChar delimiter, int channels, LocalTimeCache *zone)
{
    if (line.startsWith(QLatin1Char('#')))
        return false;
    const QStringList fields = line.split(delimiter, Qt::KeepEmptyParts);
    if (fields.size() != channels + 1 || !parseLoadedTime(fields.at(0), zone).isValid())
        return false;
    for (int c = 1; c < fields.size(); ++c) {
        const QString text = fields.at(c).trimmed();
        bool ok = false;
        QLocale::c().toDouble(text, &ok);
        if (!ok && !text.contains(QLatin1Char('-')))
            return false;
    }
    return true;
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
        dropRecordFile();
    }
    // Samples held for no file at all cannot go into the new one's time line.
    clearRecordBuffer();
    m_recordBackoffMs = 0;

    recordFile = new FileControl(fileName, kind);
    if (!recordFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFLOG << "ERROR/RECORD: Unable to Open Record File";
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
        BUFLOG << "ERROR/RECORD: Writing " << recordFile->fileName() << " failed (" << file->errorString() << "), "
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
            BUFLOG << "ERROR/RECORD: Unable to Open Record File";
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
    BUFLOG << "ERROR/RECORD: " << name << " cannot be written; recording stopped, " << RecordBuff.time_vector->size()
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
        BUFLOG << "ERROR/RECORD: Recording stopped, lost: " << lost;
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

    // No new_data_mutex: the buffer file and the flags are the worker
    // thread's own, and the panels must not wait for a save of millions of
    // records. A recording goes on: saving the table is no reason to end it.
    isBuffering = false;
    retryUnwritten();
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
    BUFLOG << "STATUS/BUFFER: end of saveData()";
    if (!written)
        BUFLOG << "ERROR/SAVE: Writing " << out->fileName() << " failed: " << out->file()->errorString();
    const qint64 missing = samplesMissingFromFile();
    if (missing > 0) {
        // What the buffer file holds is saved; the rest never reached it.
        BUFLOG << "ERROR/SAVE: " << missing << " samples of this series are not in " << buffFile->fileName();
        emit storeStatus(QStringLiteral("Saved file incomplete: %1 samples could not be buffered").arg(missing));
        return false;
    }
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
    m_loadStopLine = 0;
    // A pipe or a device would block the open, or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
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
    m_loadStopLine = 0;
    {
        // The first line is the column header line, with or without its
        // "#" (files from elsewhere have none); a file without a header
        // begins with data, which must not be lost.
        TextLineReader reader(&file);
        reader.setMaxLineBytes(MaxLoadLineBytes);
        const qint64 start = reader.pos();
        QString first;
        const bool read = reader.next(&first);
        if (reader.lineTooLong()) {
            stopLoadAt(1, QStringLiteral("longer than %1 bytes").arg(MaxLoadLineBytes));
            file.close();
            return false;
        }
        m_loadLineBase = 1;
        if (read && isDataLine(first, QLatin1Char(file.delimiter()), numChan, &m_localTimes)) {
            reader.seek(start);
            m_loadLineBase = 0;
        }
    }
    loadASCIIBufferFile(&file, table, true, 0, settings);
    m_loadLineBase = 0;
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
    // A line longer than any table line is a bad line, refused unread.
    reader.setMaxLineBytes(MaxLoadLineBytes);
    m_loadStopLine = 0;
    qint64 lineNumber = m_loadLineBase;
    bool firstLine = true;
    bool absolute = settings ? settings->absoluteTime : false;
    QString line;
    QList<QString> tableFields;
    QVarLengthArray<double, MaxChannels> values(numChan);
    QVarLengthArray<int, MaxChannels + 1> fieldEnds;
    const QLocale cLocale = QLocale::c();
    // Elapsed times are written as a time of day, so a recording longer than
    // a day starts again at 00:00:00.000 in its file. Its lines are in time
    // order: an elapsed time earlier than the line before is in the next
    // day, as it was when recorded, not back before the first sample.
    qint64 elapsedDays = 0;
    qint64 lastElapsedMs = std::numeric_limits<qint64>::min();
    QThread *const thread = QThread::currentThread();
    // Every way out hands over what was read before it: the lines before a
    // bad line stay shown and stored.
    LoadHandOver handOver(table, &lineBuffer, [this, print, step](const LoadBatch &batch, int taken,
                                                                  const QStringList &lines) {
        deliverLoaded(batch, taken, lines, print, step);
    });
    for (;;) {
        if (thread->isInterruptionRequested()) {
            BUFLOG << "STATUS/BUFFER/LOAD: Load stopped, the worker is ending";
            handOver.finish();
            return false;
        }
        if (!reader.next(&line)) {
            const bool good = handOver.finish();
            if (reader.lineTooLong()) {
                stopLoadAt(lineNumber + 1, QStringLiteral("longer than %1 bytes").arg(MaxLoadLineBytes));
                file->close();
                return false;
            }
            if (!good) {
                isLoading = false;
                return false;
            }
            BUFLOG << "STATUS/DATA_BUFFER/LOAD SET: Data Set loaded successfully len = " << chars;
            return true;
        }
        ++lineNumber;
        chars += line.size();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The fields are read in place, found in one pass over the line;
        // only the value texts the table shows are copied out of it.
        const QChar *text = line.constData();
        const int size = line.size();
        int fieldCount = 1;
        fieldEnds.resize(0);
        for (int i = 0; i < size; ++i) {
            if (text[i] == delimiter) {
                if (fieldCount <= numChan)
                    fieldEnds.append(i);
                ++fieldCount;
            }
        }
        fieldEnds.append(size);
        if (fieldCount == 1) {
            handOver.finish();
            BUFLOG << "ERROR/LOAD: Delimiter not found on line: " << delimiter;
            stopLoadAt(lineNumber, QStringLiteral("no delimiter"));
            file->close();
            return false;
        }
        if (fieldCount != numChan + 1) {
            handOver.finish();
            BUFLOG << "ERROR/LOAD: " << fieldCount << " fields on a line, " << numChan + 1 << " expected";
            stopLoadAt(lineNumber, QStringLiteral("%1 fields").arg(fieldCount));
            file->close();
            return false;
        }
        const QStringView timeField = QStringView(line).left(fieldEnds.at(0));
        qint64 wall = 0;
        bool haveWall = false;
        QDateTime time = parseLoadedTime(timeField, &m_localTimes, &wall, &haveWall);
        if (!time.isValid()) {
            handOver.finish();
            BUFLOG << "ERROR/LOAD DELIMITED: Can't parse time data point = " << timeField.left(100).toString();
            stopLoadAt(lineNumber, QStringLiteral("no time"));
            file->close();
            return false;
        }
        if (firstLine) {
            firstLine = false;
            absolute = timeField.trimmed().size() > 12;
            AdcSettingSubRecord::setTimeColumn(&decPos, &intPos, absolute);
            if (settings)
                settings->absoluteTime = absolute;
            if (table)
                table->setTimeFieldWidth(absolute ? 28 : 14);
        }
        if (!absolute && timeField.contains(QLatin1Char(':'))) {
            if (time.toMSecsSinceEpoch() + elapsedDays * MsPerDay < lastElapsedMs)
                ++elapsedDays;
            if (elapsedDays > 0)
                time = time.addMSecs(elapsedDays * MsPerDay);
            lastElapsedMs = time.toMSecsSinceEpoch();
        }

        tableFields.clear();
        tableFields.reserve(numChan + 1);
        if (haveWall)
            tableFields << TimeText::wall(wall, absolute);
        else
            tableFields << (absolute ? cLocale.toString(time, absoluteTimeFormat())
                                     : cLocale.toString(time.time(), tableElapsedFormat()));
        for (int c = 0; c < numChan; ++c) {
            const int from = fieldEnds.at(c) + 1;
            const QString field = line.mid(from, fieldEnds.at(c + 1) - from);
            tableFields << field;
            const QStringView text = QStringView(field).trimmed();
            // Plain decimals, nearly every value of a file, are read here;
            // QLocale reads the rest.
            double value = 0.0;
            const bool plain = readPlainDecimal(text, &value);
            bool ok = plain;
            if (!plain)
                value = cLocale.toDouble(text, &ok);
            if (ok) {
                const int point = int(text.indexOf(QLatin1Char('.')));
                const int decimals = point < 0 ? 0 : qMin(int(text.size()) - point - 1, 99);
                // A plain decimal is its own text written back; only other
                // forms need the writing.
                int length = int(text.size());
                int p = point;
                if (!plain) {
                    const QString back = QString::number(value, 'f', decimals);
                    length = back.size();
                    p = back.indexOf(QLatin1Char('.'));
                }
                if (decimals > 0 && p >= 0) {
                    intPos[c + 1] = uint(p);
                    decPos[c + 1] = uint(length - p - 1);
                } else {
                    intPos[c + 1] = uint(length);
                    decPos[c + 1] = 0;
                }
                values[c] = value;
            } else if (text.indexOf(QLatin1Char('-')) >= 0) {
                // An over-range text: beyond the file's limit, which its
                // settings give or, failing them, the text's own shape.
                float limit = m_loadLimits[c];
                if (!(limit > 0.0f))
                    limit = overRangeLimitOf(text.toString());
                values[c] = text.startsWith(QLatin1Char('-')) ? -double(limit) - 1.0 : double(limit) + 1.0;
            } else {
                handOver.finish();
                BUFLOG << "ERROR/LOAD DATA FILE: Couldn't parse data point = " << field.left(100);
                stopLoadAt(lineNumber, QStringLiteral("not a number"));
                file->close();
                return false;
            }
        }

        handOver.batch().add(tableFields, time, values.constData(), numChan);
        if (chars >= qint64(step)) {
            handOver.batch().markProgressStep();
            chars -= step;
        }
        if (loadPauseMs > 0)
            QThread::msleep(uint(loadPauseMs));
        if (!handOver.send()) {
            isLoading = false;
            return false;
        }
    }
}

// A bad line ends a load; where it stopped is kept for the caller's status.
void MeterDataBuffer::stopLoadAt(qint64 line, const QString &why)
{
    m_loadStopLine = line;
    BUFLOG << "ERROR/LOAD: Stopped at line " << line << " (" << why << "), " << getTotalRecords()
           << " lines loaded before it";
}

QList<QByteArray> MeterDataBuffer::readFileHeaders(QString name)
{
    if (!QDir::isAbsolutePath(name))
        return readDataSetHeaders(name);
    return headerLinesOf(name);
}

QList<QByteArray> MeterDataBuffer::readDataSetHeaders(QString name)
{
    const DataSetBufferPath where = dataSetPath(name);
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
    // Anything but a regular file (a pipe, a device) could block the open
    // or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file to read header";
        return {};
    }
    QList<QByteArray> lines;
    bool first = true;
    while (!file.atEnd()) {
        // Header lines are short; a longer line is none, and is not read whole.
        QByteArray line = file.readLine(MaxLoadLineBytes + 3);
        if (line.isEmpty() || (!line.endsWith('\n') && !file.atEnd()))
            break;
        if (first && line.startsWith(utf8Bom()))
            line.remove(0, utf8Bom().size());
        first = false;
        chopLineEnd(&line);
        if (!line.isEmpty() && !line.startsWith('#'))
            break;
        lines << line;
    }
    file.close();
    return lines;
}
