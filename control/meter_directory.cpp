// Meter: the directory and the clock.

#include "control/meter.h"

#include "comm/eventtimer.h"
#include "comm/legacyprotocol.h"
#include "comm/serialinterface.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QThread>

namespace {

constexpr int FlashEntrySize = 16;

// Flash is asked first: a meter that names both keeps its sets in flash.
LegacyProtocol::headerDataType directoryKind(const Properties *properties)
{
    if (properties->possFileHead)
        return LegacyProtocol::FlashHeader;
    if (properties->sdCard)
        return LegacyProtocol::SdCardFile;
    return LegacyProtocol::NoDataStorage;
}

// The same parse and the same rule for an entry that does not parse
// (dropped) as the data-set manager's, so that index i here is row i there.
QList<DataSetHeader> parseEntries(const QByteArrayList &entries, LegacyProtocol::headerDataType kind)
{
    QList<DataSetHeader> parsed;
    for (const QByteArray &entry : entries) {
        DataSetHeader header;
        const bool ok = kind == LegacyProtocol::FlashHeader ? LegacyProtocol::parseFlashHeader(&header, entry)
                                                            : LegacyProtocol::parseSdFileEntry(&header, entry);
        if (ok)
            parsed.append(header);
    }
    return parsed;
}

} // namespace

void Meter::onGetDirectory()
{
    qCDebug(lcMeter) << "STATUS/METER: getDirectory()";
    setOperation(MeterOperation::GET_DIR);
}

void Meter::requestDirectory()
{
    qCDebug(lcMeter) << "STATUS/METER: requestDirectory()";
    if (!properties->isSerial() || !serialInterface)
        return;
    switch (directoryKind(properties)) {
    case LegacyProtocol::FlashHeader:
        retryTimer->start(RequestTimeout);
        serialInterface->getDirectory();
        break;
    case LegacyProtocol::SdCardFile:
        emit setDownloadingMessage(QStringLiteral("Downloading Directory"));
        retryTimer->start(SdDirectoryTimeout);
        serialInterface->getSDDirectory();
        break;
    case LegacyProtocol::NoDataStorage:
        break;
    }
}

void Meter::onDirSizeRcvd(qlonglong len)
{
    qCDebug(lcMeter) << "STATUS/METER: onDirSizeRcvd()";
    emit setStatus(QStringLiteral("Downloading Directory Size = ") + QString::number(len) + QLatin1Char('B'));
    if (len > 0)
        emit updateUIOnDownload(static_cast<qulonglong>(len));
}

void Meter::onDirectoryRcvd(int len)
{
    QByteArray reply = serialInterface ? serialInterface->getDirectoryData() : QByteArray();
    setOperation(MeterOperation::NONE);
    qCDebug(lcMeter) << "STATUS/DIR_RCVD: NumDir = " << len;
    emit reset_download_prog_bar();

    const LegacyProtocol::headerDataType kind = directoryKind(properties);
    // An empty directory, an error code and a directory of which nothing
    // could be read all end the same way: the lists of the previous one go
    // (the manager gets an empty list, the controller's copy is emptied) and
    // the meter's clock is set.
    auto endEmpty = [this, kind](const QString &message) {
        directoryEntries.clear();
        directoryWhole = false;
        ++directoryGeneration;
        emit add_data_set(QByteArrayList(), kind, directoryGeneration);
        if (!message.isEmpty())
            emit setDownloadingMessage(message);
        emit setStatus(QStringLiteral("Ready"));
        emit meter_ready(true, QStringLiteral("Ready"));
        setOperation(MeterOperation::SET_TIME);
    };

    if (properties->isSerial() && serialInterface) {
        serialInterface->terminateDownload();
        if (len <= 0) {
            QString message;
            if (len == 0)
                message = QStringLiteral("Meter Memory Blank");
            // An empty card has no file left for a copy to stand for; an
            // error code (no card) says nothing of the files.
            if (len == 0 && kind == LegacyProtocol::SdCardFile)
                meterDataBuffer->deleteStaleBuffers(QList<QByteArray>());
            else if (len == -9)
                message = QStringLiteral("No SD Card ");
            endEmpty(message);
            return;
        }

        QByteArrayList entries;
        switch (kind) {
        case LegacyProtocol::FlashHeader:
            for (int i = 0; i < len; ++i) {
                if (reply.size() < FlashEntrySize) {
                    emit setStatus(QStringLiteral("Error: Incomplete Dir Header"));
                    break;
                }
                entries.append(reply.left(FlashEntrySize));
                reply.remove(0, FlashEntrySize);
            }
            compareFirst = true;
            break;
        case LegacyProtocol::SdCardFile:
            entries = reply.split(';');
            compareFirst = false;
            break;
        case LegacyProtocol::NoDataStorage:
            qCWarning(lcMeter) << "METER/ERROR: After Directory Download properties has no data storage type.";
            break;
        }

        directoryEntries = parseEntries(entries, kind);
        // Erasing everything at once is allowed only for a list that shows
        // every set the meter announced.
        directoryWhole = directoryEntries.size() == len;
        if (directoryEntries.isEmpty()) {
            // Nothing to list and nothing to download: left at "Downloading
            // Data Sets" the meter would wait for a run that never comes.
            qCWarning(lcMeter) << "ERROR/DIR_RCVD: None of the" << entries.size()
                               << "directory entries could be read";
            endEmpty(QString());
            return;
        }
        directoryWhole = entries.size() == len && directoryEntries.size() == entries.size();
        ++directoryGeneration;
        directoryLoaded = true;
        emit setStatus(QStringLiteral("Downloading Data Sets"));
        meterDataBuffer->stopBufferingHDD(false);
        retryTimer->reset();
        serialInterface->resetDecPosList();

        emit add_data_set(entries, kind, directoryGeneration);
        if (kind == LegacyProtocol::SdCardFile)
            meterDataBuffer->deleteStaleBuffers(entries);
    }
    qCDebug(lcMeter) << "STATUS/METER/GET_DIR: Finished downloading data file headers";
}

void Meter::startNewDirectoryGeneration()
{
    ++directoryGeneration;
    qCDebug(lcMeter) << "STATUS/METER: Directory generation" << directoryGeneration
                       << ", earlier lists are stale";
    if (directoryEntries.isEmpty())
        return;
    // A list nothing can be chosen from any more goes, from the manager as
    // from here, and the manager says how to have the meter's list again.
    // It is not read unasked: that would start a download run over the
    // stream or recording the user takes up.
    directoryEntries.clear();
    directoryWhole = false;
    emit add_data_set(QByteArrayList(), directoryKind(properties), directoryGeneration);
    emit setDownloadingMessage(QStringLiteral("Press Download to list the meter's data sets again"));
}

// ---------------------------------------------------------------------------
// Meter clock

bool Meter::setMeterTime()
{
    qCDebug(lcMeter) << "STATUS/METER: setMeterTime(), thread =" << QThread::currentThread();
    if (!properties->trackTime)
        return false;
    if (!properties->isSerial() || !serialInterface)
        return true;
    emit setStatus(QStringLiteral("Sync Time"));
    retryTimer->start(RequestTimeout);
    serialInterface->setMeterTime();
    return true;
}

bool Meter::setMeterDate()
{
    qCDebug(lcMeter) << "STATUS/METER: setMeterDate(), thread =" << QThread::currentThread();
    if (!properties->trackTime)
        return false;
    if (!properties->isSerial() || !serialInterface)
        return true;
    emit setStatus(QStringLiteral("Sync Date"));
    retryTimer->start(RequestTimeout);
    serialInterface->setMeterDate();
    return true;
}

void Meter::onSetTimeComplete(bool success)
{
    setOperation(MeterOperation::NONE);
    // A failed clock has no date step: the run's own end is said now.
    emit setStatus(success ? QStringLiteral("Ready") : takeStatusAfterClock());
    if (success) {
        qCDebug(lcMeter) << "STATUS/METER: setMeterTime() SUCCESS!!!";
        setOperation(MeterOperation::SET_DATE);
    }
}

void Meter::onSetDateComplete(bool success)
{
    setOperation(MeterOperation::NONE);
    emit setStatus(takeStatusAfterClock());
    if (success)
        qCDebug(lcMeter) << "STATUS/METER: setMeterDate() SUCCESS!!!";
}
