#include "comm/directorytransfer.h"

#include "comm/linkbytes.h"
#include "comm/linkport.h"
#include "comm/replyframer.h"
#include "comm/serialinterface.h"
#include "platform/diagnostics.h"

DirectoryTransfer::DirectoryTransfer(SerialInterface &link)
    : m_link(link)
{
}

void DirectoryTransfer::getDirectory()
{
    if (!m_link.openPort())
        return;
    m_link.framer().setState(SerialInterface::ReplyState::Idle);
    m_link.setDataType(-1);
    m_bytesReceived = 0;
    m_transferLength = 512;
    stopForDirectory();
    prepare();
    qCDebug(lcSerial) << "STATUS/GETDIR: Sending directory request";
    // Whatever arrived before the request is no part of its answer.
    m_link.port().discardInput();
    const QByteArray &request = CommandFrames::fixedFrame(CommandFrames::CmdGetDir);
    m_link.sendData(request, request.size());
    m_link.port().waitWritten(3000);
}

void DirectoryTransfer::prepare()
{
    m_link.framer().setState(SerialInterface::ReplyState::Directory);
    m_bytesReceived = 0;
    m_transferLength = 512;
    m_entryBytes = 0;
    m_entries.clear();
    m_entryCount = 0;
    m_progressStep = 0;
    m_progressAccumulated = 0;
    m_link.clearHeldAndText();
}

void DirectoryTransfer::stopForDirectory()
{
    LinkPort &port = m_link.port();
    m_link.sendStopCommands();
    port.sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdTerminate));
    port.setReadLimit(0);
    port.sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdStop));
}

void DirectoryTransfer::getSDDirectory()
{
    if (!m_link.openPort())
        return;
    m_link.framer().setState(SerialInterface::ReplyState::Idle);
    m_link.setDataType(-1);
    m_sdEntryCount = 0;
    stopForDirectory();
    prepareSd();
    qCDebug(lcSerial) << "STATUS/GETDIR: Sending SD directory request";
    LinkPort::pause(200);
    m_link.port().discardInput();
    m_link.framer().clearHeld();
    m_link.port().sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdGetSdDir));
}

void DirectoryTransfer::prepareSd()
{
    m_link.framer().enterReply(SerialInterface::ReplyState::SdDirectory);
    m_link.clearHeldAndText();
    m_sdEntryCount = 0;
    m_sdSeparators = 0;
    m_sdLastBell = -1;
}

void DirectoryTransfer::complete(int entries)
{
    m_link.framer().endReply();
    emit m_link.directoryComplete(entries);
}

void DirectoryTransfer::processDirectory(const QByteArray &bytes)
{
    ReplyFramer &framer = m_link.framer();
    QByteArray &held = framer.held();
    const quint32 generation = framer.generation();

    QByteArray work;
    if (m_bytesReceived == 0) {
        // A count split over two reads is kept until its second byte comes;
        // taking the next read as the beginning would misread the directory.
        QByteArray start = held;
        start += bytes;
        if (start.size() < 2) {
            qCWarning(lcSerial) << "ERROR/GETDIR: Directory size bytes=" << start.size();
            held = start;
            return;
        }
        held.clear();
        if (LinkBytes::at(start, 0) == 0xFF && LinkBytes::at(start, 1) == 0xFF) {
            qCWarning(lcSerial) << "ERROR/GETDIR: size invalid";
            return;
        }
        const int n = LinkBytes::at(start, 0) * 256 + LinkBytes::at(start, 1);
        m_entryBytes = 16 * n;
        m_progressStep = m_entryBytes / 230;
        m_transferLength = qMax<qint64>(512, 512 * ((qint64(m_entryBytes) + 1 + 511) / 512));
        work = start.mid(2);
        m_bytesReceived = start.size();
        emit m_link.dirSizeRcvd(uint(m_entryBytes), QStringLiteral("Downloading Directory Size= ")
                                                        + QString::number(m_entryBytes) + QLatin1Char('B'));
        if (framer.generation() != generation)
            return;
    } else {
        work = bytes;
        m_bytesReceived += bytes.size();
    }

    const qint64 end = m_transferLength + 2;
    if (m_bytesReceived > end) {
        const int surplus = int(m_bytesReceived - end);
        qCWarning(lcSerial) << "ERROR/GETDIR: Bytes past the directory's length dropped =" << surplus;
        work.chop(surplus);
        m_bytesReceived = int(end);
    }

    m_progressAccumulated += work.size();
    if (m_progressAccumulated > 0 && m_progressAccumulated >= m_progressStep) {
        emit m_link.recordsDownloaded(uint(m_progressAccumulated));
        m_progressAccumulated = 0;
        if (framer.generation() != generation)
            return;
    }

    held += work;
    if (m_entryBytes > 0) {
        const char *data = held.constData();
        const int size = held.size();
        int at = 0;
        bool bad = false;
        for (; size - at >= 16; at += 16) {
            if (quint8(data[at]) & 0x80)
                continue; // filler
            if (quint8(data[at + 6]) & 0x80) {
                bad = true;
                break;
            }
            m_entries.append(data + at, 16);
            ++m_entryCount;
        }
        // The bad entry stays in front, so that every later read reports it
        // again until the controller repeats or abandons the request.
        held.remove(0, at);
        if (bad) {
            qCWarning(lcSerial) << "ERROR/GETDIR: Bad directory entry after" << m_entryCount << "entries";
            emit m_link.downloadError();
            return;
        }
    }

    if (m_bytesReceived >= end) {
        qCDebug(lcSerial) << "STATUS/SERIAL: All dir bytes rcvd =" << m_bytesReceived;
        const qint64 waiting = m_link.port().isOpen() ? m_link.port().bytesAvailable() : 0;
        if (waiting > 0)
            qCWarning(lcSerial) << "ERROR/SERIAL: All dir bytes received but atleast" << waiting
                               << " bytes are remaining";
        held = m_entries;
        complete(m_entryCount);
    }
}

void DirectoryTransfer::processSDDirectory(const QByteArray &bytes)
{
    ReplyFramer &framer = m_link.framer();
    QByteArray &held = framer.held();
    const quint32 generation = framer.generation();
    // Where this read's bytes begin in the entry text.
    int from = held.size();
    held += bytes;

    if (m_sdEntryCount == 0) {
        if (held.size() < 3) {
            const int bell = held.indexOf(char(0x07));
            // An error answer split after its 0x07 is complete only with the
            // code byte that follows.
            if (bell < 0 || bell + 1 >= held.size())
                return;
            qCWarning(lcSerial).noquote() << "ERROR/GET_SD_DIR: Error detected = " + LinkBytes::hex(held);
            const int code = LinkBytes::at(held, bell + 1);
            // An error answer holds no entries to hand out.
            held.clear();
            complete(-code);
            return;
        }
        if (LinkBytes::at(held, 0) != 0) {
            qCWarning(lcSerial) << "ERROR/GET_SD_DIR: SD Directory size bytes=" << held.size();
            held.clear();
            complete(0);
            return;
        }
        const int n = LinkBytes::at(held, 1) * 256 + LinkBytes::at(held, 2);
        m_sdEntryCount = n;
        held.remove(0, 3);
        from = 0;
        emit m_link.dirSizeRcvd(uint(n), QStringLiteral("Downloading Directory Size = ") + QString::number(n)
                                             + QLatin1Char('B'));
        if (framer.generation() != generation)
            return;
        if (n == 0) {
            complete(0);
            return;
        }
    }

    // Only the new bytes are looked at: the count of ';' and the last 0x07
    // are kept from read to read.
    const char *data = held.constData();
    const int size = held.size();
    int last = -1; // the ';' that ends the n-th entry
    int inRead = 0;
    for (int i = from; i < size; ++i) {
        if (data[i] == ';') {
            ++inRead;
            if (++m_sdSeparators == m_sdEntryCount) {
                last = i;
                break;
            }
        } else if (data[i] == char(0x07)) {
            m_sdLastBell = i;
        }
    }
    if (m_sdLastBell >= 0)
        SerialInterface::parseSDReadError(held.mid(m_sdLastBell, 2));
    // Progress as the entries come in, so that it adds up to n.
    if (inRead > 0) {
        emit m_link.recordsDownloaded(uint(inRead));
        if (framer.generation() != generation)
            return;
    }
    if (last < 0) {
        // No meter lists more than its announced entries at their longest;
        // a text beyond that is not a directory.
        if (qint64(held.size()) > qint64(m_sdEntryCount) * MaxSdEntrySize) {
            qCWarning(lcSerial) << "ERROR/GET_SD_DIR: Directory text of" << held.size()
                               << "bytes is longer than" << m_sdEntryCount << "entries can be, dropped";
            m_link.framer().clearHeld();
            framer.endReply();
            emit m_link.downloadError();
        }
        return;
    }

    if (last + 1 < held.size())
        qCWarning(lcSerial) << "ERROR/GET_SD_DIR: Bytes after the last entry dropped =" << held.size() - last - 1;
    // The entries stay joined by ';', without the one after the last.
    held.truncate(last);
    qCDebug(lcSerial) << "STATUS/SERIAL: All SD dir files rcvd = " << m_sdEntryCount;
    const qint64 waiting = m_link.port().isOpen() ? m_link.port().bytesAvailable() : 0;
    if (waiting > 0)
        qCWarning(lcSerial) << "ERROR/SERIAL: All SD dir bytes received but atleast" << waiting
                           << " bytes are remaining";

    m_sdNames.clear();
    const QList<QByteArray> entries = held.split(';');
    for (const QByteArray &entry : entries) {
        QByteArray name = entry.left(entry.indexOf(','));
        const int nul = name.indexOf('\0');
        if (nul >= 0)
            name.truncate(nul);
        m_sdNames.append(name);
    }
    complete(m_sdEntryCount);
}

QByteArray DirectoryTransfer::meterFileName(const QString &fileName) const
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

QByteArray DirectoryTransfer::sdFileFrame(quint8 command, const QString &fileName) const
{
    return CommandFrames::nameFrame(command, meterFileName(fileName));
}
