/*
 * Replays a saved data set into the store and the table. loadDataSetBuffer finds the set's file
 * and ends recording and buffering. A binary set is then read by loadRawBuffFile, while a text set
 * goes to TextLoad, with its blocks written to a scratch buffer file. loadRawBuffFile reads
 * records a window at a time, writes their table fields and batch records, and hands them over
 * through LoadHandOver, pausing at each progress step.
 */
#include "data/setreplay.h"

#include "data/bufferrecords.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer.h"
#include "data/storedetail.h"
#include "data/tableformatter.h"
#include "model/settings.h"

#include <QDebug>
#include <QThread>

using namespace StoreDetail;

bool SetReplay::loadDataSetBuffer(QString name, TableFormatter *table, BufferFileHeader *header, uint step, bool clear,
                                  bool print, Settings *settings)
{
    BUFLOG << "STATUS/METERDATABUFFER: Preparing to load dataset buffer filename = " << name
           << ", thread = " << threadText();
    // Without clear, the store keeps what it holds when the load begins.
    if (clear)
        m_buffer.clearBuffers();
    if (table)
        table->flushStream();
    // A running recording's held samples reach its file before the load changes the series.
    m_buffer.m_recording.endRecordingKeepingSamples();
    m_buffer.m_files.setBuffering(false);
    m_buffer.m_files.setLoading(true);
    // The guard's destructor runs on every return below, early refusals included, so loading never
    // stays set and a binary set's Nowhere target goes back to MainFile.
    struct Loading
    {
        BufferFiles &files;
        ~Loading()
        {
            files.setLoading(false);
            // A viewed text set's series lives in the scratch buffer until
            // the next clear; a binary set's is its own file, which nothing
            // is appended to.
            if (files.chosenTarget() == BufferFiles::Target::Nowhere)
                files.setTarget(BufferFiles::Target::MainFile);
        }
    } loading{m_buffer.m_files};

    const DataSetBufferPath where = m_buffer.m_copies.dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
        return false;
    }
    // Callers may pass no header; the local one then takes what is read.
    BufferFileHeader local;
    if (!header)
        header = &local;

    bool ok = false;
    if (where.kind == FileType::BUF) {
        const qint32 channels = BufferRecords::headerChannels(where.path);
        // -1 means the header could not be read; other counts outside 1..MaxChannels are refused
        // before the store adopts them.
        if (channels == -1) {
            BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
            return false;
        }
        if (channels < 1 || channels > MaxChannels) {
            BUFLOG << "ERROR/LOAD DATASET: " << where.path << " has records of " << channels << " channels";
            return false;
        }
        // The store takes the file's channel count first, because the decPos/intPos check and
        // loadRawBuffFile's channel check both use it.
        m_buffer.adoptChannelCount(channels);
        m_buffer.m_files.readFrom(where.path, FileType::BUF);
        m_buffer.m_files.setTarget(BufferFiles::Target::Nowhere);
        if (!m_buffer.m_files.file()->open(QIODevice::ReadOnly)) {
            BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
            return false;
        }
        BUFLOG << "STATUS/BUFFER/LOAD: buffFile name = " << where.path << ", size = " << m_buffer.m_files.file()->size()
               << " bytes";
        // Each list needs the time column plus one entry per channel, so 4 channels need 5.
        if (m_buffer.m_lines.intPos().size() < m_buffer.m_series.m_numChan + 1 || m_buffer.m_lines.decPos().size() < m_buffer.m_series.m_numChan + 1) {
            BUFLOG << "ERROR/LOAD DATASET: No decPos or intPos";
            m_buffer.m_files.file()->close();
            return false;
        }
        ok = loadRawBuffFile(table, header, print, step);
        // The file is closed on success and on failure alike.
        m_buffer.m_files.file()->close();
    } else {
        // Without settings, the store keeps its current channel count.
        if (settings)
            m_buffer.adoptChannelCount(settings->adcSetting.numChan);
        FileControl source(where.path, where.kind);
        if (!source.open(QIODevice::ReadOnly)) {
            BUFLOG << "ERROR/BUFFER: Unable to open buffer file while buffering";
            return false;
        }
        BUFLOG << "STATUS/BUFFER/LOAD: buffFile name = " << where.path << ", size = " << source.size() << " bytes";
        if (m_buffer.m_lines.intPos().size() < m_buffer.m_series.m_numChan + 1 || m_buffer.m_lines.decPos().size() < m_buffer.m_series.m_numChan + 1) {
            BUFLOG << "ERROR/LOAD DATASET: No decPos or intPos";
            source.close();
            return false;
        }
        // Zoom and saving read binary records: the text set's blocks go to
        // a scratch buffer file of their own, never into the text file.
        if (!m_buffer.m_files.createBuffFile(m_buffer.m_copies.viewScratchPath(), FileType::BUF, m_buffer.m_series.m_adcIndex))
            return false;
        // The scratch file is only created here; the ViewScratch target sends the text set's
        // blocks to it.
        m_buffer.m_files.file()->close();
        m_buffer.m_files.setTarget(BufferFiles::Target::ViewScratch);
        ok = m_buffer.m_textLoad.loadASCIIBufferFile(&source, table, print, step, settings);
        source.close();
        // A text file has no binary header, so the header is filled from the store's state after
        // the load.
        header->capacity = m_buffer.m_zoom.capacity();
        header->blocksWritten = m_buffer.m_files.blocksWritten();
        header->numChan = m_buffer.m_series.m_numChan;
        header->adcIndex = m_buffer.m_series.m_adcIndex;
    }
    if (!ok)
        return false;
    emit m_buffer.data_save_finished();
    // A set that loads without error but holds no records still yields false, after the signal.
    return m_buffer.getTotalRecords() > 0;
}

bool SetReplay::loadRawBuffFile(TableFormatter *table, BufferFileHeader *header, bool print, uint step)
{
    BufferFileHeader local;
    if (!header)
        header = &local;
    // This reads from the open BUF file the caller prepared; anything else is refused.
    if (!m_buffer.m_files.file() || m_buffer.m_files.file()->type() != FileType::BUF || !m_buffer.m_files.file()->isOpen()) {
        BUFLOG << "ERROR/BUFF/LOAD: No open buffer file to replay";
        return false;
    }
    // The table reads its lines from this buffer, which is emptied of any earlier load.
    m_buffer.m_textLoad.m_lineBuffer.clear();
    if (table) {
        table->setTextBuffer(&m_buffer.m_textLoad.m_lineBuffer);
        table->setTimeFieldWidth(14);
    }
    if (!m_buffer.m_files.readBuffHeader(header)) {
        BUFLOG << "ERROR/BUFF/LOAD: " << m_buffer.m_files.file()->fileName() << " has no whole header";
        return false;
    }
    BUFLOG << "STATUS/BUFFER/LOAD: reading raw buff file";
    const int channels = header->numChan;
    // The header's channel count must also equal the store's; in loadDataSetBuffer, the store's
    // count comes from this same file's header.
    if (channels < 1 || channels > MaxChannels || channels != m_buffer.m_series.m_numChan) {
        BUFLOG << "ERROR/BUFF/LOAD: Records of " << channels << " channels, the store takes " << m_buffer.m_series.m_numChan;
        return false;
    }

    // Stored values were clamped when they arrived, with the limits the
    // caller has set for this set; a limit of 0 is unknown.
    struct LoadLimits
    {
        MeterDataBuffer &buffer;
        // Resetting on every return keeps these limits from clamping samples after the load.
        ~LoadLimits() { buffer.m_clampLimits = nullptr; }
    } limitsInUse{m_buffer};
    for (int c = 0; c < MaxChannels; ++c)
        m_limits[c] = m_buffer.m_lines.maxRange(c);
    // m_clampLimits points at this object's own array only while the load runs.
    m_buffer.m_clampLimits = m_limits;

    const qint64 records = m_buffer.m_files.buffFileRecordCount(channels);
    // The records straight from the file, a window at a time, rather than a
    // stream read for each value.
    BufferRecords source(m_buffer.m_files.file()->fileName(), channels, records);
    // With no records, the loop is skipped and readability is not checked.
    if (records > 0 && !source.readable()) {
        BUFLOG << "ERROR/BUFF/LOAD: " << m_buffer.m_files.file()->fileName() << " cannot be read";
        return false;
    }
    float values[MaxChannels];
    double samples[MaxChannels];
    // Every way out hands over what was read before it.
    LoadHandOver handOver(table, &m_buffer.m_textLoad.m_lineBuffer, [this, print, step](const LoadBatch &batch, int taken,
                                                                  const QStringList &lines) {
        // Each batch goes to TextLoad's deliverLoaded with the caller's print and step.
        m_buffer.m_textLoad.deliverLoaded(batch, taken, lines, print, step);
    });
    for (qint64 n = 0; n < records; ++n) {
        // The check runs per record, so an ending worker stops within one record and what was read
        // is still handed over.
        if (QThread::currentThread()->isInterruptionRequested()) {
            BUFLOG << "STATUS/BUFFER/LOAD: Load stopped, the worker is ending";
            handOver.finish();
            return false;
        }
        qint64 ms = 0;
        if (!source.record(n, &ms, values, 1)) {
            // The file changed under the load: what was read stays shown.
            handOver.finish();
            BUFLOG << "ERROR/BUFF/LOAD: " << m_buffer.m_files.file()->fileName() << " ends before record " << n
                   << " of " << records;
            m_buffer.m_files.setLoading(false);
            return false;
        }
        // Stored times are milliseconds since the epoch, read as UTC; a value that gives no valid
        // time ends the load.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        if (!time.isValid()) {
            handOver.finish();
            BUFLOG << "ERROR/BUFF/LOAD: Time invalid = " << ms;
            m_buffer.m_files.setLoading(false);
            return false;
        }
        // The fields are written into the batch itself, with no string of
        // their own.
        TableFields &fields = handOver.batch().nextFields();
        // The table shows local time while the batch keeps UTC.
        TimeText::appendLocal(fields.text(), time, false, &m_localTimes);
        fields.endField();
        for (int c = 0; c < channels; ++c) {
            m_buffer.m_lines.appendColumn(fields.text(), values[c], c);
            fields.endField();
            samples[c] = double(values[c]);
        }
        handOver.batch().addRecord(time, samples, channels);
        // The table gets the lines so far before the pause, to show them
        // during it.
        const bool progressStep = step == 0 || n % step == 0;
        // A hand-over that fails ends the load with false.
        if (!handOver.send(progressStep)) {
            m_buffer.m_files.setLoading(false);
            return false;
        }
        if (progressStep) {
            // Emits the step, not a record count, then pauses RawLoadPauseMs; with step 0, that
            // pause comes after every record.
            emit m_buffer.recordsDownloaded(step);
            QThread::msleep(RawLoadPauseMs);
        }
    }
    // A failure of the final hand-over also ends the load with false.
    if (!handOver.finish()) {
        m_buffer.m_files.setLoading(false);
        return false;
    }
    BUFLOG << "STATUS/DATA_BUFFER/LOAD SET: Data Set loaded successfully len = " << records;
    return true;
}
