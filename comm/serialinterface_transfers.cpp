#include "comm/serialinterface.h"
#include "comm/serialinterface_shared.h"

#include "model/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "data/applog.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>

#include <cmath>

using namespace SerialLink;

// ---------------------------------------------------------------------------
// Directory and data-set transfers
//
// The requests set up these transfers; the handlers take each read (or,
// for a flash data set, each record) in its reply state.

void SerialInterface::processDirectory(const QByteArray &bytes)
{
    const quint32 generation = m_replyGeneration;

    QByteArray work;
    if (dirBytesReceived == 0) {
        // A count split over two reads is kept until its second byte comes;
        // taking the next read as the beginning would misread the directory.
        QByteArray start = partialReply;
        start += bytes;
        if (start.size() < 2) {
            qCWarning(lcSerial) << "ERROR/GETDIR: Directory size bytes=" << start.size();
            partialReply = start;
            return;
        }
        partialReply.clear();
        if (uncheckedByte(start, 0) == 0xFF && uncheckedByte(start, 1) == 0xFF) {
            qCWarning(lcSerial) << "ERROR/GETDIR: size invalid";
            return;
        }
        const int n = uncheckedByte(start, 0) * 256 + uncheckedByte(start, 1);
        dirEntryBytes = 16 * n;
        progressStep = dirEntryBytes / 230;
        dirTransferLength = qMax<qint64>(512, 512 * ((qint64(dirEntryBytes) + 1 + 511) / 512));
        work = start.mid(2);
        dirBytesReceived = start.size();
        emit dirSizeRcvd(uint(dirEntryBytes),
                         QStringLiteral("Downloading Directory Size= ") + QString::number(dirEntryBytes)
                             + QLatin1Char('B'));
        if (m_replyGeneration != generation)
            return;
    } else {
        work = bytes;
        dirBytesReceived += bytes.size();
    }

    const qint64 end = dirTransferLength + 2;
    if (dirBytesReceived > end) {
        const int surplus = int(dirBytesReceived - end);
        qCWarning(lcSerial) << "ERROR/GETDIR: Bytes past the directory's length dropped =" << surplus;
        work.chop(surplus);
        dirBytesReceived = int(end);
    }

    progressAccumulated += work.size();
    if (progressAccumulated > 0 && progressAccumulated >= progressStep) {
        emit recordsDownloaded(uint(progressAccumulated));
        progressAccumulated = 0;
        if (m_replyGeneration != generation)
            return;
    }

    partialReply += work;
    if (dirEntryBytes > 0) {
        const char *data = partialReply.constData();
        const int size = partialReply.size();
        int at = 0;
        bool bad = false;
        for (; size - at >= 16; at += 16) {
            if (quint8(data[at]) & 0x80)
                continue; // filler
            if (quint8(data[at + 6]) & 0x80) {
                bad = true;
                break;
            }
            directoryEntryBuffer.append(data + at, 16);
            ++dirEntryCount;
        }
        // The bad entry stays in front, so that every later read reports it
        // again until the controller repeats or abandons the request.
        partialReply.remove(0, at);
        if (bad) {
            qCWarning(lcSerial) << "ERROR/GETDIR: Bad directory entry after" << dirEntryCount << "entries";
            emit downloadError();
            return;
        }
    }

    if (dirBytesReceived >= end) {
        qCDebug(lcSerial) << "STATUS/SERIAL: All dir bytes rcvd =" << dirBytesReceived;
        const qint64 waiting = port && port->isOpen() ? port->bytesAvailable() : 0;
        if (waiting > 0)
            qCWarning(lcSerial) << "ERROR/SERIAL: All dir bytes received but atleast" << waiting
                               << " bytes are remaining";
        partialReply = directoryEntryBuffer;
        m_replyEnded = true;
        emit directoryComplete(dirEntryCount);
    }
}

void SerialInterface::processSDDirectory(const QByteArray &bytes)
{
    const quint32 generation = m_replyGeneration;
    // Where this read's bytes begin in the entry text.
    int from = partialReply.size();
    partialReply += bytes;

    if (sdEntryCount == 0) {
        if (partialReply.size() < 3) {
            const int bell = partialReply.indexOf(char(0x07));
            // An error answer split after its 0x07 is complete only with the
            // code byte that follows.
            if (bell < 0 || bell + 1 >= partialReply.size())
                return;
            qCWarning(lcSerial).noquote() << "ERROR/GET_SD_DIR: Error detected = " + hex(partialReply);
            const int code = bell + 1 < partialReply.size() ? uncheckedByte(partialReply, bell + 1) : 0;
            // An error answer holds no entries to hand out.
            partialReply.clear();
            m_replyEnded = true;
            emit directoryComplete(-code);
            return;
        }
        if (uncheckedByte(partialReply, 0) != 0) {
            qCWarning(lcSerial) << "ERROR/GET_SD_DIR: SD Directory size bytes=" << partialReply.size();
            partialReply.clear();
            m_replyEnded = true;
            emit directoryComplete(0);
            return;
        }
        const int n = uncheckedByte(partialReply, 1) * 256 + uncheckedByte(partialReply, 2);
        sdEntryCount = n;
        partialReply.remove(0, 3);
        from = 0;
        emit dirSizeRcvd(uint(n), QStringLiteral("Downloading Directory Size = ") + QString::number(n)
                                      + QLatin1Char('B'));
        if (m_replyGeneration != generation)
            return;
        if (n == 0) {
            m_replyEnded = true;
            emit directoryComplete(0);
            return;
        }
    }

    // Only the new bytes are looked at: the count of ';' and the last 0x07
    // are kept from read to read.
    const char *data = partialReply.constData();
    const int size = partialReply.size();
    int last = -1; // the ';' that ends the n-th entry
    int inRead = 0;
    for (int i = from; i < size; ++i) {
        if (data[i] == ';') {
            ++inRead;
            if (++m_sdSeparators == sdEntryCount) {
                last = i;
                break;
            }
        } else if (data[i] == char(0x07)) {
            m_sdLastBell = i;
        }
    }
    if (m_sdLastBell >= 0)
        parseSDReadError(partialReply.mid(m_sdLastBell, 2));
    // Progress as the entries come in, so that it adds up to n.
    if (inRead > 0) {
        emit recordsDownloaded(uint(inRead));
        if (m_replyGeneration != generation)
            return;
    }
    if (last < 0) {
        // No meter lists more than its announced entries at their longest;
        // a text beyond that is not a directory.
        if (qint64(partialReply.size()) > qint64(sdEntryCount) * MaxSdEntrySize) {
            qCWarning(lcSerial) << "ERROR/GET_SD_DIR: Directory text of" << partialReply.size()
                               << "bytes is longer than" << sdEntryCount << "entries can be, dropped";
            clearHeld();
            m_replyEnded = true;
            emit downloadError();
        }
        return;
    }

    if (last + 1 < partialReply.size())
        qCWarning(lcSerial) << "ERROR/GET_SD_DIR: Bytes after the last entry dropped ="
                           << partialReply.size() - last - 1;
    // The entries stay joined by ';', without the one after the last.
    partialReply.truncate(last);
    qCDebug(lcSerial) << "STATUS/SERIAL: All SD dir files rcvd = " << sdEntryCount;
    const qint64 waiting = port && port->isOpen() ? port->bytesAvailable() : 0;
    if (waiting > 0)
        qCWarning(lcSerial) << "ERROR/SERIAL: All SD dir bytes received but atleast" << waiting
                           << " bytes are remaining";

    m_sdNames.clear();
    const QList<QByteArray> entries = partialReply.split(';');
    for (const QByteArray &entry : entries) {
        QByteArray name = entry.left(entry.indexOf(','));
        const int nul = name.indexOf('\0');
        if (nul >= 0)
            name.truncate(nul);
        m_sdNames.append(name);
    }
    m_replyEnded = true;
    emit directoryComplete(sdEntryCount);
}

void SerialInterface::processDataSetChunk(const QByteArray &record)
{
    if (!record.isEmpty() && uncheckedByte(record, 0) == 0xFF) {
        if (m_errorLines.admit("ERROR/SERIAL DATA: Data ="))
            qCWarning(lcSerial).noquote() << "ERROR/SERIAL DATA: Data =" << hex(record);
        return;
    }
    if (expectedSize <= 0 || record.size() % expectedSize != 0) {
        if (m_errorLines.admit("ERROR/DOWNLOAD: Chunk contains partial"))
            qCWarning(lcSerial) << "ERROR/DOWNLOAD: Chunk contains partial";
        return;
    }
    if (!record.isEmpty())
        dataType = (uncheckedByte(record, 0) & 0x30) >> 4;

    // The record's own decimals set the limits it is stored under: taken
    // after it, a record whose decimals changed would be clamped to the
    // limit of the record before.
    bool changed = false;
    const int groups = qMin(groupsPerRecord, decPosList.size());
    for (int u = 0; u < groups; ++u) {
        const quint32 d = uncheckedByte(record, u * 6 + 1) & 0x07;
        if (d == decPosList.at(u))
            continue;
        if (u >= 1 && d >= quint32(overRanges.size())) {
            qCWarning(lcSerial) << "ERROR/SERIAL DOWNLOAD: No overrange specified for decPos received";
            emit downloadError();
            return;
        }
        decPosList[u] = d;
        changed = true;
    }
    const quint32 generation = m_replyGeneration;
    if (changed) {
        qCDebug(lcSerial) << "STATUS/SERIAL/DATASET: Changing overrange";
        emit overRangeChanged(decPosList);
        if (m_replyGeneration != generation)
            return;
    }

    const int parsed = LegacyProtocol::parseSamples(record, buffer, quint8(qBound(0, groupsPerRecord, 255)),
                                                    zeroOffsets, true);
    if (parsed == 0) {
        qCDebug(lcSerial) << "STATUS/SERIAL: Parse Error";
        emit downloadError();
        return;
    }
    ++recordCounter;
    received += parsed;

    if (recordCounter < recordsToDownload) {
        emit recordsDownloaded(1);
        return;
    }
    terminateDownload();
    stop();
    qCDebug(lcSerial) << "STATUS/GET_DATASET/SERIAL: download complete bufferCounter=" << recordCounter
                       << " recordsToDownload=" << recordsToDownload;
    emit fileDownloadComplete(recordCounter);
}

void SerialInterface::processSDDataSetChunk(const QByteArray &bytes)
{
    qCDebug(lcSerial) << "STATUS/SERIAL: processSDDataSetChunk()";
    if (bytes.contains(char(0x07))) {
        qCWarning(lcSerial) << "ERROR/SERIAL: SD data file request triggered TERMINATION";
        parseSDReadError(bytes);
        m_replyEnded = true;
        emit downloadError();
        return;
    }

    chunkBuffer += bytes;
    qint64 total = qint64(received) + bytes.size();
    if (total > sdFileSize) {
        const int surplus = int(total - sdFileSize);
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Bytes past the SD file's size dropped =" << surplus;
        chunkBuffer.chop(surplus);
        total = sdFileSize;
    }
    received = int(total);
    if (received < sdFileSize && chunkBuffer.size() < 512)
        return;

    // Pieces of at least 512 bytes, so that the buffer file is not written
    // for every small read.
    const quint32 generation = m_replyGeneration;
    if (!chunkBuffer.isEmpty()) {
        emit recordsDownloaded(uint(chunkBuffer.size()));
        if (m_replyGeneration != generation)
            return;
        if (buffer)
            buffer->writeRawData(chunkBuffer);
        chunkBuffer.clear();
    }
    if (received >= sdFileSize) {
        qCDebug(lcSerial) << "STATUS/DOWNLOAD: Set successfully in ram";
        m_replyEnded = true;
        emit fileDownloadComplete(received);
    }
}

void SerialInterface::parseSDReadError(const QByteArray &bytes)
{
    const int bell = bytes.lastIndexOf(char(0x07));
    const int code = bell >= 0 && bell + 1 < bytes.size() ? uncheckedByte(bytes, bell + 1) : 0;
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
    default:
        return;
    }
    qCWarning(lcSerial, "ERROR/SERIAL: parseSDReadError() - %s", name);
}

QByteArray SerialInterface::meterFileName(const QString &fileName) const
{
    // The controller names a file by its decoded text; the meter knows it by
    // its bytes, which need not be UTF-8. Only a name listed once is taken:
    // two listed names that decode alike must not be mistaken for each other.
    QByteArray match;
    int matches = 0;
    for (const QByteArray &name : m_sdNames) {
        if (QString::fromUtf8(name) == fileName) {
            match = name;
            ++matches;
        }
    }
    return matches == 1 ? match : fileName.toUtf8();
}

QByteArray SerialInterface::sdFileFrame(quint8 command, const QString &fileName) const
{
    return nameFrame(command, meterFileName(fileName));
}
