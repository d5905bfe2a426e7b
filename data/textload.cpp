/*
 * Reads text data files into the meter store and the data table. loadDelimitedDataSet empties the
 * store, opens a regular file, sizes the per-column width lists, skips the header line and hands a
 * TextDataReader to loadTextRows; loadASCIIBufferFile does the same for a file already open,
 * without emptying the store. loadTextRows turns each row into a table line and a record and
 * collects them in a LoadHandOver, whose callback deliverLoaded stores the records and emits
 * progress. A bad line ends the load through stopLoadAt, and the rows before it stay stored. The
 * header readers return the leading "#" and empty lines of a user's file or of a data set's text
 * copy.
 */
#include "data/textload.h"

#include "data/filecontrol.h"
#include "data/loadbatch.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer.h"
#include "data/storedetail.h"
#include "data/tableformatter.h"
#include "data/textdatareader.h"
#include "data/textlinereader.h"
#include "model/settings.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

using namespace StoreDetail;

bool TextLoad::loadDelimitedDataSet(QString path, TableFormatter *table, Settings *settings)
{
    BUFLOG << "STATUS/BUFFER: Loading delimited data set, thread = " << threadText();
    // The store is emptied and its buffering and recording are switched off before anything is
    // read.
    m_buffer.clearBuffers();
    m_buffer.m_files.setBuffering(false);
    m_buffer.m_recording.m_isRecording = false;

    const FileType kind = dataFileKind(path);
    FileControl file(path, kind);
    // Reset before the open, so a failed open leaves no stop line from an earlier load.
    m_loadStopLine = 0;
    // A pipe or a device would block the open, or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
        return false;
    }
    // Without settings, the store keeps its current channel count, and the width lists below are
    // sized from that.
    if (settings)
        m_buffer.adoptChannelCount(settings->adcSetting.numChan);
    m_buffer.m_lines.m_intPos.clear();
    m_buffer.m_lines.m_decPos.clear();
    // Gives numChan + 1 entries: entry 0 is the time column, entries 1 to numChan are the channels
    // (4 channels give 5 entries).
    for (int i = 0; i <= m_buffer.m_series.m_numChan; ++i) {
        m_buffer.m_lines.m_intPos << 0;
        m_buffer.m_lines.m_decPos << 0;
    }
    m_lineBuffer.clear();
    if (table)
        table->setTextBuffer(&m_lineBuffer);
    BUFLOG << "STATUS/LOAD FILE: Starting to read from hdd";
    // Only a default: loadTextRows overwrites it once the reader knows the file's time form.
    if (settings)
        settings->absoluteTime = true;
    m_loadStopLine = 0;
    TextDataReader reader(file.file(), codecForText(file.file()), QLatin1Char(file.delimiter()), m_buffer.m_series.m_numChan,
                          &m_localTimes);
    // A line longer than MaxLoadLineBytes (1 MiB) is refused unread.
    reader.setMaxLineBytes(MaxLoadLineBytes);
    // A header that cannot be skipped records its line and reason as the stop point, and nothing
    // is loaded.
    if (!reader.skipHeaderLine()) {
        stopLoadAt(reader.badLine(), reader.badReason());
        file.close();
        return false;
    }
    // Its return value is not used; success is judged below by whether any record was stored.
    loadTextRows(&reader, &file, table, true, 0, settings);
    // A file with only a header, or whose first data line is bad, stores nothing and counts as a
    // failed load.
    if (m_buffer.getTotalRecords() == 0) {
        BUFLOG << "ERROR/LOAD_DATAFILE: File is empty";
        file.close();
        return false;
    }
    file.close();
    return true;
}

bool TextLoad::loadASCIIBufferFile(FileControl *file, TableFormatter *table, bool print, uint step, Settings *settings)
{
    // The caller opens the file; unlike loadDelimitedDataSet, no header line is skipped and the
    // store is not emptied, so the rows are added to what it holds.
    if (!file || !file->isOpen()) {
        BUFLOG << "STATUS/METERDATABUFFER: loadASCIIBufferFile(), thread = " << threadText();
        BUFLOG << "ERROR/BUFFER/LOAD: No open file to read";
        return false;
    }
    TextDataReader reader(file->file(), codecForText(file->file()), QLatin1Char(file->delimiter()), m_buffer.m_series.m_numChan,
                          &m_localTimes);
    reader.setMaxLineBytes(MaxLoadLineBytes);
    return loadTextRows(&reader, file, table, print, step, settings);
}

bool TextLoad::loadTextRows(TextDataReader *reader, FileControl *file, TableFormatter *table, bool print, uint step,
                            Settings *settings)
{
    BUFLOG << "STATUS/METERDATABUFFER: loadASCIIBufferFile(), thread = " << threadText();
    m_lineBuffer.clear();
    if (table) {
        table->setTextBuffer(&m_lineBuffer);
        table->setTimeFieldWidth(14);
    }
    BUFLOG << "STATUS/BUFFER/LOAD: reading ASCII buff file";
    qint64 chars = 0;
    // Characters the reader consumed before this call are left out, so chars counts only what this
    // load reads.
    qint64 counted = reader->characters();
    // The loop below writes entries up to index numChan, so shorter lists are padded with zeros.
    while (m_buffer.m_lines.intPos().size() < m_buffer.m_series.m_numChan + 1)
        m_buffer.m_lines.m_intPos << 0;
    while (m_buffer.m_lines.decPos().size() < m_buffer.m_series.m_numChan + 1)
        m_buffer.m_lines.m_decPos << 0;

    // The file's values keep the limits of the range they were recorded
    // with (the caller's settings name it), not the current range's.
    struct LoadLimits
    {
        MeterDataBuffer &buffer;
        // Runs on every return, so the store never keeps a pointer to m_limits once the load is
        // over.
        ~LoadLimits() { buffer.m_clampLimits = nullptr; }
    } limitsInUse{m_buffer};
    for (int c = 0; c < MaxChannels; ++c) {
        const QList<float> *fileLimits = settings ? &settings->adcSetting.overRange.maxRanges : nullptr;
        // The limit is the settings' entry when present and positive, otherwise 0; for example
        // maxRanges {10, 0} gives 10 for channel 0 and 0 for every other channel.
        m_limits[c] = fileLimits && c < fileLimits->size() && fileLimits->at(c) > 0.0f ? fileLimits->at(c) : 0.0f;
    }
    m_buffer.m_clampLimits = m_limits;
    reader->setOverRangeLimits(QVector<float>(m_limits, m_limits + MaxChannels));

    m_loadStopLine = 0;
    bool formShown = false;
    QList<QString> tableFields;
    const QLocale cLocale = QLocale::c();
    // Every way out hands over what was read before it: the lines before a
    // bad line stay shown and stored.
    LoadHandOver handOver(table, &m_lineBuffer, [this, print, step](const LoadBatch &batch, int taken,
                                                                  const QStringList &lines) {
        // The hand-over reports how many of the batch's records the table took and their lines;
        // print and step come from this call.
        deliverLoaded(batch, taken, lines, print, step);
    });
    for (;;) {
        const TextDataReader::Step read = reader->next();
        // Every step, including a bad line or the end, adds the characters it consumed to the
        // progress count.
        chars += reader->characters() - counted;
        counted = reader->characters();
        // The time form is applied only once: the time column's width entries become 25 and 0 for
        // absolute times or 8 and 3 for elapsed ones, and the table's time field becomes 28 or 14
        // characters wide.
        if (!formShown && reader->timeFormKnown()) {
            formShown = true;
            const bool absolute = reader->absolute();
            m_buffer.m_lines.m_intPos[0] = absolute ? 25 : 8;
            m_buffer.m_lines.m_decPos[0] = absolute ? 0 : 3;
            if (settings)
                settings->absoluteTime = absolute;
            if (table)
                table->setTimeFieldWidth(absolute ? 28 : 14);
        }
        switch (read) {
        case TextDataReader::Step::Stopped:
            BUFLOG << "STATUS/BUFFER/LOAD: Load stopped, the worker is ending";
            // The rows read so far are handed over, but no stop line is recorded and the file is
            // left open.
            handOver.finish();
            return false;
        case TextDataReader::Step::End:
            // If the rest of the batch cannot be delivered, the loading flag is cleared and the
            // load fails.
            if (!handOver.finish()) {
                m_buffer.m_files.setLoading(false);
                return false;
            }
            BUFLOG << "STATUS/DATA_BUFFER/LOAD SET: Data Set loaded successfully len = " << chars;
            return true;
        case TextDataReader::Step::Bad:
            // The hand-over runs first, so the record total that stopLoadAt logs includes the rows
            // before the bad line.
            handOver.finish();
            if (!reader->badLog().isEmpty())
                BUFLOG << reader->badLog();
            stopLoadAt(reader->badLine(), reader->badReason());
            file->close();
            return false;
        case TextDataReader::Step::Row:
            break;
        }

        const bool absolute = reader->absolute();
        const QDateTime &time = reader->time();
        tableFields.clear();
        tableFields.reserve(m_buffer.m_series.m_numChan + 1);
        // A wall time from the reader is written by TimeText::wall; otherwise the time is
        // formatted in the C locale, as a full date when absolute and as the time of day only when
        // elapsed.
        if (reader->hasWallTime())
            tableFields << TimeText::wall(reader->wallTime(), absolute);
        else
            tableFields << (absolute ? cLocale.toString(time, absoluteTimeFormat())
                                     : cLocale.toString(time.time(), tableElapsedFormat()));
        tableFields << reader->valueTexts();
        for (int c = 0; c < m_buffer.m_series.m_numChan; ++c) {
            // Widths carry over from the last row that gave them.
            if (reader->integerWidth(c) < 0)
                continue; // an over-range text gives no widths
            m_buffer.m_lines.m_intPos[c + 1] = uint(reader->integerWidth(c));
            m_buffer.m_lines.m_decPos[c + 1] = uint(reader->decimalWidth(c));
        }

        handOver.batch().add(tableFields, time, reader->values(), m_buffer.m_series.m_numChan);
        // With step 1000, chars of 900 marks nothing, and 1950 marks one step and carries 950
        // forward. With step 0, every row marks a step.
        if (chars >= qint64(step)) {
            handOver.batch().markProgressStep();
            chars -= step;
        }
        // An optional pause between rows, set by the store's tuning.
        if (m_buffer.m_tuning.loadPauseMs() > 0)
            QThread::msleep(uint(m_buffer.m_tuning.loadPauseMs()));
        if (!handOver.send()) {
            m_buffer.m_files.setLoading(false);
            return false;
        }
    }
}

// A bad line ends a load; where it stopped is kept for the caller's status.
void TextLoad::stopLoadAt(qint64 line, const QString &why)
{
    // The line is kept for loadStoppedAtLine; the record count logged is what the store holds at
    // this point.
    m_loadStopLine = line;
    BUFLOG << "ERROR/LOAD: Stopped at line " << line << " (" << why << "), " << m_buffer.getTotalRecords()
           << " lines loaded before it";
}

QList<QByteArray> TextLoad::readFileHeaders(QString name)
{
    // A relative name is taken as a data set name and looked up among the store's copies; an
    // absolute path is read directly.
    if (!QDir::isAbsolutePath(name))
        return readDataSetHeaders(name);
    return headerLinesOf(name);
}

QList<QByteArray> TextLoad::readDataSetHeaders(QString name)
{
    const DataSetBufferPath where = m_buffer.m_copies.dataSetPath(name);
    // A data set without a usable copy yields no header lines, and the refusal is logged.
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return {};
    }
    // A BUF copy holds binary records, so it yields no header lines.
    if (where.kind == FileType::BUF) {
        BUFLOG << "ERROR/BUFFER: " << name << " is kept as records, it has no header lines";
        return {};
    }
    return headerLinesOf(where.path);
}

QList<QByteArray> TextLoad::headerLinesOf(const QString &path)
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
    // Interruption is checked before each line, so a worker that is asked to stop stops reading.
    QThread *const thread = QThread::currentThread();
    QList<QByteArray> lines;
    QByteArray line;
    while (!thread->isInterruptionRequested() && reader.nextBytes(&line)) {
        // The first line that is not empty and does not start with "#" ends the header and is not
        // included; empty lines count as header lines, so "#a", "", "#b", "1,2" gives three lines.
        if (!line.isEmpty() && !line.startsWith('#'))
            break;
        // Once MaxHeaderLines lines are held, the next header line is dropped, logged, and reading
        // stops.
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

void TextLoad::deliverLoaded(const LoadBatch &batch, int taken, const QStringList &lines, bool print, uint step)
{
    if (print && !lines.isEmpty()) {
        emit m_buffer.print_table_lines(lines);
        BUFLOG << "STATUS/LOAD_ASCII: thread = " << threadText();
    }
    QList<double> values;
    // Only the first `taken` records are stored, in order, reusing one values list for all of
    // them.
    for (int i = 0; i < taken; ++i) {
        batch.values(i, &values);
        m_buffer.appendDataPoints(batch.time(i), values);
    }
    // The progress steps that were marked among the taken records.
    const int steps = batch.progressSteps(taken);
    if (step == 0) {
        // recordsDownloaded(0) adds nothing: once shows what once per line did.
        if (steps > 0)
            emit m_buffer.recordsDownloaded(0);
    } else {
        // For example, 3 steps with step 1000 emit recordsDownloaded(1000) three times.
        for (int i = 0; i < steps; ++i)
            emit m_buffer.recordsDownloaded(step);
    }
}
