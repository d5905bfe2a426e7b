// MeterDataBuffer: loading text data files into the store and the table.
#include "data/meterdatabuffer.h"

#include "model/settings.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer_p.h"
#include "data/tableformatter.h"
#include "data/textdatareader.h"
#include "data/textlinereader.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

using namespace MeterDataBufferDetail;

// The data set's (or file's) channel count becomes the store's before its
// first sample, so the caller's later setChannelSettings with the same
// settings finds nothing to change and the loaded view stays.
void MeterDataBuffer::adoptChannelCount(int channels)
{
    // A count below 1, above MaxChannels or equal to the current one leaves the store untouched.
    if (channels < 1 || channels > MaxChannels || channels == numChan)
        return;
    // Samples already held go through startNewSeries with the new count; an empty store only takes
    // the number.
    if (holdsSamples())
        startNewSeries(channels);
    else
        numChan = channels;
}

// Clears the store, ends buffering and recording, opens the file, skips its header line and loads
// every row with printing on and a step of 0; it succeeds only if at least one record was stored.
bool MeterDataBuffer::loadDelimitedDataSet(QString path, TableFormatter *table, Settings *settings)
{
    BUFLOG << "STATUS/BUFFER: Loading delimited data set, thread = " << threadText();
    clearBuffers();
    isBuffering = false;
    isRecording = false;

    // The path's file kind decides the delimiter that the reader below splits rows on.
    const FileType kind = dataFileKind(path);
    FileControl file(path, kind);
    m_loadStopLine = 0;
    // A pipe or a device would block the open, or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
        return false;
    }
    // The count is adopted before the width lists are sized, so they hold numChan + 1 entries:
    // entry 0 for the time column and one per channel.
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
    // Absolute time is the default until loadTextRows sees the first row that reveals the time
    // form.
    if (settings)
        settings->absoluteTime = true;
    m_loadStopLine = 0;
    TextDataReader reader(file.file(), codecForText(file.file()), QLatin1Char(file.delimiter()), numChan,
                          &m_localTimes);
    reader.setMaxLineBytes(MaxLoadLineBytes);
    // A header that cannot be read stops the load before any row, with its line and reason kept
    // through stopLoadAt.
    if (!reader.skipHeaderLine()) {
        stopLoadAt(reader.badLine(), reader.badReason());
        file.close();
        return false;
    }
    loadTextRows(&reader, &file, table, true, 0, settings);
    // loadTextRows's own result is not used here; only whether any record reached the store
    // decides.
    if (getTotalRecords() == 0) {
        BUFLOG << "ERROR/LOAD_DATAFILE: File is empty";
        file.close();
        return false;
    }
    file.close();
    return true;
}

// Reads from an already open file at its current position, with no header skip and no clearing,
// through the same row loop.
bool MeterDataBuffer::loadASCIIBufferFile(FileControl *file, TableFormatter *table, bool print, uint step,
                                          Settings *settings)
{
    if (!file || !file->isOpen()) {
        BUFLOG << "STATUS/METERDATABUFFER: loadASCIIBufferFile(), thread = " << threadText();
        BUFLOG << "ERROR/BUFFER/LOAD: No open file to read";
        return false;
    }
    TextDataReader reader(file->file(), codecForText(file->file()), QLatin1Char(file->delimiter()), numChan,
                          &m_localTimes);
    reader.setMaxLineBytes(MaxLoadLineBytes);
    return loadTextRows(&reader, file, table, print, step, settings);
}

// Reads rows until the reader reports Stopped, End or Bad, batching each row through the
// hand-over; returns true only when the end was reached and the final hand-over succeeded.
bool MeterDataBuffer::loadTextRows(TextDataReader *reader, FileControl *file, TableFormatter *table, bool print,
                                   uint step, Settings *settings)
{
    BUFLOG << "STATUS/METERDATABUFFER: loadASCIIBufferFile(), thread = " << threadText();
    lineBuffer.clear();
    if (table) {
        table->setTextBuffer(&lineBuffer);
        table->setTimeFieldWidth(14);
    }
    BUFLOG << "STATUS/BUFFER/LOAD: reading ASCII buff file";
    qint64 chars = 0;
    // `counted` holds the reader's character total at the previous step, so each row adds only its
    // own characters to `chars`.
    qint64 counted = reader->characters();
    // Pads the width lists for callers that did not size them, such as loadASCIIBufferFile.
    while (intPos.size() < numChan + 1)
        intPos << 0;
    while (decPos.size() < numChan + 1)
        decPos << 0;

    // The file's values keep the limits of the range they were recorded
    // with (the caller's settings name it), not the current range's.
    struct LoadLimits
    {
        MeterDataBuffer *buffer;
        // The destructor clears m_useLoadLimits on every return below.
        ~LoadLimits() { buffer->m_useLoadLimits = false; }
    } limitsInUse{this};
    for (int c = 0; c < MaxChannels; ++c) {
        const QList<float> *fileLimits = settings ? &settings->adcSetting.overRange.maxRanges : nullptr;
        // For example, maxRanges {10, -1} gives limit 10 to channel 0 and 0 to channel 1 and to
        // every channel past the list.
        m_loadLimits[c] = fileLimits && c < fileLimits->size() && fileLimits->at(c) > 0.0f ? fileLimits->at(c) : 0.0f;
    }
    m_useLoadLimits = true;
    reader->setOverRangeLimits(QVector<float>(m_loadLimits, m_loadLimits + MaxChannels));

    m_loadStopLine = 0;
    bool formShown = false;
    QList<QString> tableFields;
    const QLocale cLocale = QLocale::c();
    // Every way out hands over what was read before it: the lines before a
    // bad line stay shown and stored.
    LoadHandOver handOver(table, &lineBuffer, [this, print, step](const LoadBatch &batch, int taken,
                                                                  const QStringList &lines) {
        deliverLoaded(batch, taken, lines, print, step);
    });
    for (;;) {
        const TextDataReader::Step read = reader->next();
        chars += reader->characters() - counted;
        counted = reader->characters();
        // The time form is settled once: absolute times get integer width 25, no decimals and a
        // 28-wide table field; elapsed times get 8 and 3 and a 14-wide field.
        if (!formShown && reader->timeFormKnown()) {
            formShown = true;
            const bool absolute = reader->absolute();
            intPos[0] = absolute ? 25 : 8;
            decPos[0] = absolute ? 0 : 3;
            if (settings)
                settings->absoluteTime = absolute;
            if (table)
                table->setTimeFieldWidth(absolute ? 28 : 14);
        }
        switch (read) {
        case TextDataReader::Step::Stopped:
            BUFLOG << "STATUS/BUFFER/LOAD: Load stopped, the worker is ending";
            // A stop hands over what was read but records no stop line.
            handOver.finish();
            return false;
        case TextDataReader::Step::End:
            // Reaching the end counts as success only if the last batch is taken.
            if (!handOver.finish()) {
                isLoading = false;
                return false;
            }
            BUFLOG << "STATUS/DATA_BUFFER/LOAD SET: Data Set loaded successfully len = " << chars;
            return true;
        case TextDataReader::Step::Bad:
            handOver.finish();
            if (!reader->badLog().isEmpty())
                BUFLOG << reader->badLog();
            // The file is closed here, so a caller of loadASCIIBufferFile finds it closed after a
            // bad line.
            stopLoadAt(reader->badLine(), reader->badReason());
            file->close();
            return false;
        case TextDataReader::Step::Row:
            break;
        }

        const bool absolute = reader->absolute();
        const QDateTime &time = reader->time();
        tableFields.clear();
        tableFields.reserve(numChan + 1);
        // Without a wall time, the row's time is formatted in the C locale, so the table text does
        // not depend on the user's locale.
        if (reader->hasWallTime())
            tableFields << TimeText::wall(reader->wallTime(), absolute);
        else
            tableFields << (absolute ? cLocale.toString(time, absoluteTimeFormat())
                                     : cLocale.toString(time.time(), tableElapsedFormat()));
        tableFields << reader->valueTexts();
        for (int c = 0; c < numChan; ++c) {
            // A negative width marks an over-range value, and that channel keeps the widths it had
            // before.
            if (reader->integerWidth(c) < 0)
                continue; // an over-range text gives no widths
            intPos[c + 1] = uint(reader->integerWidth(c));
            decPos[c + 1] = uint(reader->decimalWidth(c));
        }

        handOver.batch().add(tableFields, time, reader->values(), numChan);
        // For example, with step 4096 and 5000 characters read, the row marks a progress step and
        // 904 carry over; with step 0 every row marks one.
        if (chars >= qint64(step)) {
            handOver.batch().markProgressStep();
            chars -= step;
        }
        // Pauses after each row when a load pause is set.
        if (loadPauseMs > 0)
            QThread::msleep(uint(loadPauseMs));
        // A refused hand-over ends the load and clears isLoading.
        if (!handOver.send()) {
            isLoading = false;
            return false;
        }
    }
}

// A bad line ends a load; where it stopped is kept for the caller's status.
void MeterDataBuffer::stopLoadAt(qint64 line, const QString &why)
{
    // Each load resets m_loadStopLine to 0 at its start, so 0 means no bad line stopped it.
    m_loadStopLine = line;
    BUFLOG << "ERROR/LOAD: Stopped at line " << line << " (" << why << "), " << getTotalRecords()
           << " lines loaded before it";
}

QList<QByteArray> MeterDataBuffer::readFileHeaders(QString name)
{
    // A relative name is taken as a data set's name and an absolute one as a file path.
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
    // A BUF data set holds binary records and no header lines.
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
    // Header lines are short and few: a longer line is none, and is not read
    // whole; beyond the most a header may hold, the load refuses the file.
    TextLineReader reader(&file, nullptr);
    reader.setMaxLineBytes(MaxLoadLineBytes);
    QThread *const thread = QThread::currentThread();
    QList<QByteArray> lines;
    QByteArray line;
    // An interruption request on the calling thread ends the read with the lines gathered so far.
    while (!thread->isInterruptionRequested() && reader.nextBytes(&line)) {
        // Header lines are the leading empty lines and lines that start with '#'; the first other
        // line ends them and is not kept.
        if (!line.isEmpty() && !line.startsWith('#'))
            break;
        // At the cap the list holds exactly MaxHeaderLines lines, and the rest of the file is left
        // unread.
        if (lines.size() == TextDataReader::MaxHeaderLines) {
            BUFLOG << "ERROR/BUFFER: " << path << " has more than " << TextDataReader::MaxHeaderLines
                   << " header lines; the rest is not read";
            break;
        }
        lines << line;
    }
    file.close();
    return lines;
}
