/*
 * Carries one data set from the meter into its buffered copy. setBuffFilename opens a part file
 * and points writes at it, writeRawData appends SD-file bytes chunk by chunk while DataSetTransfer
 * counts them, and finishRaw or finishRecords turns the part file into the copy. fail records a
 * reason and drops pending records, while abandon drops the part file's object and sends writes
 * back to the main file. m_transfer holds the paths and the transfer state, and m_buffer.m_files
 * holds the open file and the chosen target, so each step updates both together.
 */
#include "data/datasetdownload.h"

#include "data/meterdatabuffer.h"
#include "data/storedetail.h"

#include <QDebug>

using namespace StoreDetail;

void DataSetDownload::setBuffFilename(QString name, int compBuffLen)
{
    BUFLOG << "STATUS/SETBUFF: Setting buff filename = " << name;
    // A transfer still under way is dropped before a new one starts; abandon returns at once when
    // none is active.
    abandon();
    m_buffer.m_files.setBuffering(true);
    m_buffer.m_files.setTarget(BufferFiles::Target::DataSetPart);
    // What arrives now is the set's, for its copy; no panel shows it.
    m_transferSeries = true;
    const DataSetBufferPath where = m_buffer.m_copies.dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        // A refused name still begins a transfer, in its refused form with the expected length,
        // and deleting the file object leaves nothing for later chunks to be written into.
        m_transfer.beginRefused(compBuffLen);
        delete m_buffer.m_files.m_file;
        m_buffer.m_files.m_file = nullptr;
        return;
    }
    // Every transfer starts a part file of its own, header included; the
    // set's copy is replaced only once a whole set has arrived.
    m_transfer.begin(where.path, where.kind, compBuffLen);
    // The file open before is closed before the part file is created, header included, for the
    // set's kind.
    if (m_buffer.m_files.file())
        m_buffer.m_files.file()->close();
    // A failure to create is passed to fail with the file's error text when a file object exists,
    // else with an empty reason.
    if (!m_buffer.m_files.createBuffFile(m_transfer.partPath(), where.kind, m_buffer.m_series.m_adcIndex))
        fail(m_buffer.m_files.file() ? m_buffer.m_files.file()->file()->errorString() : QString());
    BUFLOG << "STATUS/BUFFER: setBuffFilename() to createBuffFile() ";
    BUFLOG << "STATUS/SETBUFF: Setting buff filename complete compBuff len = " << compBuffLen;
}

void DataSetDownload::startBuffering()
{
    m_buffer.m_recording.endRecordingKeepingSamples();
    m_buffer.m_files.setBuffering(true);
}

void DataSetDownload::writeRawData(QByteArray chunk)
{
    if (!m_transfer.accepting()) {
        BUFLOG << "ERROR/BUFFER: " << chunk.size() << " bytes of an SD file not buffered";
        return;
    }
    // Bytes go only into the open text part file of this transfer; a binary file or any other open
    // file is left alone without a log line.
    if (!m_buffer.m_files.file() || !m_buffer.m_files.file()->isOpen() || m_buffer.m_files.file()->type() == FileType::BUF
        || m_buffer.m_files.file()->fileName() != m_transfer.partPath())
        return;
    m_buffer.m_files.file()->writeBytes(chunk, true);
    // Handed to the system at once: a full disk shows at this chunk, not
    // only when the whole file is in.
    m_buffer.m_files.file()->flush();
    if (m_buffer.m_files.file()->file()->error() != QFileDevice::NoError) {
        const QString why = writeErrorOf(m_buffer.m_files.file()->file());
        BUFLOG << "ERROR/BUFFER: Writing " << m_transfer.partPath() << " failed: " << why;
        fail(why);
        abandon();
        return;
    }
    // The count against the expected length decides the step: Whole finishes the copy at once,
    // TooMany abandons the transfer, Waiting waits for more chunks.
    switch (m_transfer.addRawBytes(chunk.size())) {
    case DataSetTransfer::RawProgress::Whole:
        finishRaw();
        break;
    case DataSetTransfer::RawProgress::TooMany:
        abandon();
        break;
    case DataSetTransfer::RawProgress::Waiting:
        break;
    }
}

// The SD file has arrived byte for byte: its part file becomes the copy,
// which the buffer file then names.
bool DataSetDownload::finishRaw()
{
    const QString finalPath = m_transfer.finalPath();
    const QString partPath = m_transfer.partPath();
    const FileType kind = m_transfer.kind();
    if (m_buffer.m_files.file()) {
        // The write error is read before close and checked again after it, so a failure that shows
        // only while closing is still reported, with the earlier reason kept if there was one.
        const QString why = m_buffer.m_files.file()->file()->error() != QFileDevice::NoError
                                ? writeErrorOf(m_buffer.m_files.file()->file())
                                : QString();
        m_buffer.m_files.file()->close();
        if (!why.isEmpty() || m_buffer.m_files.file()->file()->error() != QFileDevice::NoError)
            fail(why.isEmpty() ? m_buffer.m_files.file()->file()->errorString() : why);
    }
    // When the transfer will not finish, the part file's object is dropped and writes go back to
    // the main file.
    if (!m_transfer.finishRaw()) {
        m_buffer.m_files.dropFileObject(partPath);
        m_buffer.m_files.setTarget(BufferFiles::Target::MainFile);
        return false;
    }
    if (m_buffer.m_files.file())
        m_buffer.m_files.file()->setFileName(finalPath, kind);
    m_buffer.m_files.setTarget(BufferFiles::Target::MainFile);
    return true;
}

bool DataSetDownload::finishRecords()
{
    const QString finalPath = m_transfer.finalPath();
    const QString partPath = m_transfer.partPath();
    if (m_buffer.m_files.file())
        m_buffer.m_files.file()->close();
    // Finishing is checked against the current channel count; unlike finishRaw, the target is left
    // as it is.
    if (!m_transfer.finishRecords(m_buffer.m_series.m_numChan)) {
        m_buffer.m_files.dropFileObject(partPath);
        return false;
    }
    if (m_buffer.m_files.file())
        m_buffer.m_files.file()->setFileName(finalPath, FileType::BUF);
    return true;
}

void DataSetDownload::fail(const QString &why)
{
    m_transfer.fail(why);
    dropRecords();
}

void DataSetDownload::dropRecords()
{
    m_buffer.m_files.dropPending(m_transfer.finalPath());
}

void DataSetDownload::abandon()
{
    if (!m_transfer.active())
        return;
    m_buffer.m_files.dropFileObject(m_transfer.partPath());
    m_transfer.abandon();
    // The target is reset only when this transfer chose the part file, so a target chosen
    // elsewhere stays.
    if (m_buffer.m_files.chosenTarget() == BufferFiles::Target::DataSetPart)
        m_buffer.m_files.setTarget(BufferFiles::Target::MainFile);
}

bool DataSetDownload::writing() const
{
    return m_buffer.m_files.chosenTarget() == BufferFiles::Target::DataSetPart && m_transfer.active();
}
