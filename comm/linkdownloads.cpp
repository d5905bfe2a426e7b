/*
 * Runs three transfers over the serial link: a flash data set read record by record, an SD file
 * read byte by byte, and the deletion of an SD file. Each request first quiets the meter and
 * discards its input. It then puts the framer into the reply state and only after that sends the
 * request frame. The framer then hands the replies to processDataSetChunk or
 * processSDDataSetChunk, which count them, store them and end the transfer. Both check the
 * framer's generation after each signal they emit, because a slot may have ended or replaced the
 * transfer meanwhile.
 */
#include "comm/linkdownloads.h"

#include "comm/directorytransfer.h"
#include "comm/legacyprotocol.h"
#include "comm/linkbytes.h"
#include "comm/samplestream.h"
#include "comm/linkport.h"
#include "comm/replyframer.h"
#include "comm/serialinterface.h"
#include "data/meterdatabuffer.h"
#include "platform/diagnostics.h"

#include <climits>

namespace {

using ReplyState = SerialInterface::ReplyState;

const QByteArray &frame(quint8 command)
{
    return CommandFrames::fixedFrame(command);
}

} // namespace

LinkDownloads::LinkDownloads(SerialInterface &link)
    : m_link(link)
{
}

void LinkDownloads::reset()
{
    m_chunk.clear();
    m_received = 0;
}

bool LinkDownloads::downloadDataSet(qint64 page, qint64 size)
{
    // Negative values are refused before the port is touched; the upper bounds below are only
    // checked once the port is open, so a refused request can still leave it open.
    if (page < 0 || size < 0) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Page Number =" << page << ", size =" << size;
        return false;
    }
    if (!m_link.openPort())
        return false;
    // The page must fit in 0..0xFFFF and the size in 0..0xFFFFFF.
    if (page > 0xFFFF) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Requested page number out of bounds";
        return false;
    }
    if (size > 0xFFFFFF) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Requested dataset size out of bounds";
        return false;
    }
    LinkPort &port = m_link.port();
    dropEarlierTransfer();
    port.setReadLimit(0);
    // Each channel takes 6 bytes of a record, so 4 channels give 24-byte units; set here and again
    // in prepareDataSet.
    m_link.framer().setUnitSize(m_link.numChan() * 6);
    port.flush();
    m_link.framer().clearHeld();
    // Two terminates and a stop, each followed by a 100 ms pause, then a flush and a discard, so
    // that the meter's answers to them are not read as the data set.
    port.sendWaited(frame(CommandFrames::CmdTerminate));
    LinkPort::pause(100);
    port.sendWaited(frame(CommandFrames::CmdTerminate));
    LinkPort::pause(100);
    port.sendWaited(frame(CommandFrames::CmdStop));
    LinkPort::pause(100);
    port.flush();
    port.discardInput();
    // The framer must already be in the DataSet state when the first reply bytes arrive, so this
    // comes before the request is sent.
    prepareDataSet(size);
    port.sendWaited(CommandFrames::dataSetFrame(CommandFrames::CmdGetDataSet, page, size));
    qCDebug(lcSerial) << "Download command sent size=" << size;
    return true;
}

// Records or bytes of an earlier transfer may still come in while the meter
// is being stopped: they are dropped, not taken as this transfer's.
void LinkDownloads::dropEarlierTransfer()
{
    if (MeterDataBuffer *buffer = m_link.dataBuffer())
        buffer->clearView();
    m_link.framer().setState(ReplyState::Idle);
    m_received = 0;
}

void LinkDownloads::prepareDataSet(qint64 size)
{
    m_link.framer().enterReply(ReplyState::DataSet);
    m_link.clearHeldAndText();
    m_link.framer().setUnitSize(m_link.numChan() * 6);
    m_received = 0;
    m_recordCounter = 0;
    // Here the size is a count of records; bounding it to 0..0xFFFFFF keeps the int cast from
    // overflowing.
    m_recordsToDownload = int(qBound<qint64>(0, size, 0xFFFFFF));
}

bool LinkDownloads::downloadFile(const QString &fileName, qint64 size)
{
    // A file of no bytes has nothing to wait for; reported as downloaded it
    // would pass for a complete, empty data set.
    if (size <= 0) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: SD file" << fileName << "of size" << size << "not requested";
        return false;
    }
    if (!m_link.openPort())
        return false;
    LinkPort &port = m_link.port();
    dropEarlierTransfer();
    m_chunk.clear();
    // Set here and again in prepareSdFile; sizes above INT_MAX are held as INT_MAX.
    m_sdFileSize = int(qBound<qint64>(0, size, INT_MAX));
    port.setReadLimit(0);
    port.flush();
    m_link.framer().clearHeld();
    port.sendWaited(frame(CommandFrames::CmdStop));
    port.flush();
    // After the stop, 250 ms for the meter to go quiet, then its leftover bytes are discarded.
    LinkPort::pause(250);
    port.discardInput();
    prepareSdFile(size);
    port.sendWaited(m_link.directory().sdFileFrame(CommandFrames::CmdGetSdFile, fileName));
    qCDebug(lcSerial) << "STATUS/SERIAL: downloadFile() sent size =" << size;
    qCDebug(lcSerial) << "     filename =" << fileName;
    return true;
}

void LinkDownloads::prepareSdFile(qint64 size)
{
    m_link.framer().enterReply(ReplyState::SdDataSet);
    m_link.clearHeldAndText();
    m_received = 0;
    m_chunk.clear();
    m_sdFileSize = int(qBound<qint64>(0, size, INT_MAX));
}

void LinkDownloads::deleteFile(const QString &fileName)
{
    if (!m_link.openPort())
        return;
    LinkPort &port = m_link.port();
    if (MeterDataBuffer *buffer = m_link.dataBuffer())
        buffer->clearView();
    m_received = 0;
    m_chunk.clear();
    port.setReadLimit(0);
    port.flush();
    // Unlike the downloads, the reply state is set before the stop is sent, and input is not
    // discarded; the outcome arrives only through the framer, since nothing is returned.
    m_link.framer().enterReply(ReplyState::DeleteSdFile);
    port.sendWaited(frame(CommandFrames::CmdStop));
    LinkPort::pause(1000);
    port.flush();
    port.sendWaited(m_link.directory().sdFileFrame(CommandFrames::CmdDeleteSdFile, fileName));
    qCDebug(lcSerial) << "STATUS/SERIAL: deleteFile() sent filename =" << fileName;
}

void LinkDownloads::processDataSetChunk(const QByteArray &record)
{
    RepeatedLines &errors = m_link.errorLines();
    ReplyFramer &framer = m_link.framer();
    // A record starting with 0xFF is an error reply; it is logged when errors.admit allows it and
    // dropped.
    if (!record.isEmpty() && LinkBytes::at(record, 0) == 0xFF) {
        if (errors.admit("ERROR/SERIAL DATA: Data ="))
            qCWarning(lcSerial).noquote() << "ERROR/SERIAL DATA: Data =" << LinkBytes::hex(record);
        return;
    }
    const int unit = framer.unitSize();
    // Only whole units are parsed: with 24-byte units a 48-byte record passes and a 50-byte one is
    // dropped.
    if (unit <= 0 || record.size() % unit != 0) {
        if (errors.admit("ERROR/DOWNLOAD: Chunk contains partial"))
            qCWarning(lcSerial) << "ERROR/DOWNLOAD: Chunk contains partial";
        return;
    }
    if (!record.isEmpty())
        m_link.dataType = (LinkBytes::at(record, 0) & 0x30) >> 4;

    // The record's own decimals set the limits it is stored under: taken
    // after it, a record whose decimals changed would be clamped to the
    // limit of the record before.
    QList<quint32> &decimals = SampleStream::decimals();
    bool changed = false;
    const int groups = qMin(m_link.numChan(), decimals.size());
    for (int u = 0; u < groups; ++u) {
        // The decimal position is the low 3 bits of byte 1 in each channel's 6-byte group of the
        // first unit. Channel 0 needs no overrange entry; the others need d below overRanges'
        // size, or the download reports an error.
        const quint32 d = LinkBytes::at(record, u * 6 + 1) & 0x07;
        if (d == decimals.at(u))
            continue;
        if (u >= 1 && d >= quint32(m_link.overRanges.size())) {
            qCWarning(lcSerial) << "ERROR/SERIAL DOWNLOAD: No overrange specified for decPos received";
            emit m_link.downloadError();
            return;
        }
        decimals[u] = d;
        changed = true;
    }
    const quint32 generation = framer.generation();
    if (changed) {
        qCDebug(lcSerial) << "STATUS/SERIAL/DATASET: Changing overrange";
        emit m_link.overRangeChanged(decimals);
        // A slot of overRangeChanged may have stopped or restarted the transfer; a changed
        // generation means this record no longer belongs to a running one.
        if (framer.generation() != generation)
            return;
    }

    const int parsed = LegacyProtocol::parseSamples(record, m_link.dataBuffer(),
                                                    quint8(qBound(0, m_link.numChan(), 255)), m_link.zeroOffsets,
                                                    true);
    if (parsed == 0) {
        qCDebug(lcSerial) << "STATUS/SERIAL: Parse Error";
        emit m_link.downloadError();
        return;
    }
    ++m_recordCounter;
    // m_recordCounter counts records, m_received adds what parseSamples reports for each.
    m_received += parsed;

    // With 3 records requested, records 1 and 2 each emit recordsDownloaded(1) and record 3 ends
    // the download; with 0 requested, the first record ends it.
    if (m_recordCounter < m_recordsToDownload) {
        emit m_link.recordsDownloaded(1);
        return;
    }
    m_link.terminateDownload();
    m_link.stop();
    qCDebug(lcSerial) << "STATUS/GET_DATASET/SERIAL: download complete bufferCounter=" << m_recordCounter
                       << " recordsToDownload=" << m_recordsToDownload;
    emit m_link.fileDownloadComplete(m_recordCounter);
}

void LinkDownloads::processSDDataSetChunk(const QByteArray &bytes)
{
    ReplyFramer &framer = m_link.framer();
    qCDebug(lcSerial) << "STATUS/SERIAL: processSDDataSetChunk()";
    // A 0x07 byte anywhere in the chunk means the meter ended the request; the code after it is
    // logged and the reply is closed.
    if (bytes.contains(char(0x07))) {
        qCWarning(lcSerial) << "ERROR/SERIAL: SD data file request triggered TERMINATION";
        parseSDReadError(bytes);
        framer.endReply();
        emit m_link.downloadError();
        return;
    }

    m_chunk += bytes;
    // Summed in 64 bits; bytes past the file's size are cut off the tail. For example, with a size
    // of 1000, 900 received and 150 arriving, the total is 1050, so 50 bytes are chopped and
    // m_received becomes 1000.
    qint64 total = qint64(m_received) + bytes.size();
    if (total > m_sdFileSize) {
        const int surplus = int(total - m_sdFileSize);
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Bytes past the SD file's size dropped =" << surplus;
        m_chunk.chop(surplus);
        total = m_sdFileSize;
    }
    m_received = int(total);
    if (m_received < m_sdFileSize && m_chunk.size() < 512)
        return;

    // Pieces of at least 512 bytes, so that the buffer file is not written
    // for every small read.
    const quint32 generation = framer.generation();
    if (!m_chunk.isEmpty()) {
        emit m_link.recordsDownloaded(uint(m_chunk.size()));
        // If a slot ended or replaced the transfer, the held bytes are neither written nor
        // cleared.
        if (framer.generation() != generation)
            return;
        if (MeterDataBuffer *buffer = m_link.dataBuffer())
            buffer->writeRawData(m_chunk);
        m_chunk.clear();
    }
    // Completion is reported once, when the byte count reaches the file's size.
    if (m_received >= m_sdFileSize) {
        qCDebug(lcSerial) << "STATUS/DOWNLOAD: Set successfully in ram";
        framer.endReply();
        emit m_link.fileDownloadComplete(m_received);
    }
}

void LinkDownloads::parseSDReadError(const QByteArray &bytes)
{
    const int bell = bytes.lastIndexOf(char(0x07));
    // The code is the byte after the last 0x07; with none after it, code is 0 and nothing is
    // logged.
    const int code = bell >= 0 && bell + 1 < bytes.size() ? LinkBytes::at(bytes, bell + 1) : 0;
    const char *name = nullptr;
    switch (code) {
    case 1:
        name = "SD_ERROR_BAD_FILE";
        break;
    case 2:
        name = "SD_ERROR_NO_FILE";
        break;
    case 3:
        name = "SD_ERROR_FILE_OPEN";
        break;
    case 4:
        name = "SD_ERROR_FILE_READ";
        break;
    case 5:
        name = "SD_ERROR_FILE_CLOSE";
        break;
    case 6:
    case 7:
    case 8:
    case 9:
        name = "SD_ERROR_FILE_DELETE";
        break;
    // Codes outside 1..9 are not logged.
    default:
        return;
    }
    qCWarning(lcSerial, "ERROR/SERIAL: parseSDReadError() - %s", name);
}
