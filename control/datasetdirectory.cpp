#include "control/datasetdirectory.h"

#include "control/datasetrun.h"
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

DataSetDirectory::DataSetDirectory(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

void DataSetDirectory::onGetDirectory()
{
    qCDebug(lcMeter) << "STATUS/METER: getDirectory()";
    m_meter.setOperation(MeterOperation::GET_DIR);
}

void DataSetDirectory::requestDirectory()
{
    qCDebug(lcMeter) << "STATUS/METER: requestDirectory()";
    if (!m_meter.properties->isSerial() || !m_meter.serialInterface)
        return;
    switch (directoryKind(m_meter.properties)) {
    case LegacyProtocol::FlashHeader:
        m_meter.retryTimer->start(Meter::RequestTimeout);
        m_meter.serialInterface->getDirectory();
        break;
    case LegacyProtocol::SdCardFile:
        emit m_meter.setDownloadingMessage(QStringLiteral("Downloading Directory"));
        m_meter.retryTimer->start(Meter::SdDirectoryTimeout);
        m_meter.serialInterface->getSDDirectory();
        break;
    case LegacyProtocol::NoDataStorage:
        break;
    }
}

void DataSetDirectory::onDirSizeRcvd(qlonglong len)
{
    qCDebug(lcMeter) << "STATUS/METER: onDirSizeRcvd()";
    emit m_meter.setStatus(QStringLiteral("Downloading Directory Size = ") + QString::number(len) + QLatin1Char('B'));
    if (len > 0)
        emit m_meter.updateUIOnDownload(static_cast<qulonglong>(len));
}

void DataSetDirectory::onDirectoryRcvd(int len)
{
    QByteArray reply = m_meter.serialInterface ? m_meter.serialInterface->getDirectoryData() : QByteArray();
    m_meter.setOperation(MeterOperation::NONE);
    qCDebug(lcMeter) << "STATUS/DIR_RCVD: NumDir = " << len;
    emit m_meter.reset_download_prog_bar();

    const LegacyProtocol::headerDataType kind = directoryKind(m_meter.properties);
    // An empty directory, an error code and a directory of which nothing
    // could be read all end the same way: the lists of the previous one go
    // (the manager gets an empty list, the controller's copy is emptied) and
    // the meter's clock is set.
    auto endEmpty = [this, kind](const QString &message) {
        setEntries(QList<DataSetHeader>(), false);
        ++m_generation;
        emit m_meter.add_data_set(QByteArrayList(), kind, m_generation);
        if (!message.isEmpty())
            emit m_meter.setDownloadingMessage(message);
        emit m_meter.setStatus(QStringLiteral("Ready"));
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        m_meter.setOperation(MeterOperation::SET_TIME);
    };

    if (m_meter.properties->isSerial() && m_meter.serialInterface) {
        m_meter.serialInterface->terminateDownload();
        if (len <= 0) {
            QString message;
            if (len == 0)
                message = QStringLiteral("Meter Memory Blank");
            // An empty card has no file left for a copy to stand for; an
            // error code (no card) says nothing of the files.
            if (len == 0 && kind == LegacyProtocol::SdCardFile)
                m_meter.meterDataBuffer->deleteStaleBuffers(QList<QByteArray>());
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
                    emit m_meter.setStatus(QStringLiteral("Error: Incomplete Dir Header"));
                    break;
                }
                entries.append(reply.left(FlashEntrySize));
                reply.remove(0, FlashEntrySize);
            }
            m_meter.dataSetRun().expectComparison(true);
            break;
        case LegacyProtocol::SdCardFile:
            entries = reply.split(';');
            m_meter.dataSetRun().expectComparison(false);
            break;
        case LegacyProtocol::NoDataStorage:
            qCWarning(lcMeter) << "METER/ERROR: After Directory Download properties has no data storage type.";
            break;
        }

        const QList<DataSetHeader> parsed = parseEntries(entries, kind);
        if (parsed.isEmpty()) {
            // Nothing to list and nothing to download: left at "Downloading
            // Data Sets" the meter would wait for a run that never comes.
            qCWarning(lcMeter) << "ERROR/DIR_RCVD: None of the" << entries.size()
                               << "directory entries could be read";
            endEmpty(QString());
            return;
        }
        // Erasing everything at once is allowed only for a list that shows
        // every set the meter announced.
        setEntries(parsed, entries.size() == len && parsed.size() == entries.size());
        ++m_generation;
        m_loaded = true;
        emit m_meter.setStatus(QStringLiteral("Downloading Data Sets"));
        m_meter.meterDataBuffer->stopBufferingHDD(false);
        m_meter.retryTimer->reset();
        m_meter.serialInterface->resetDecPosList();

        emit m_meter.add_data_set(entries, kind, m_generation);
        if (kind == LegacyProtocol::SdCardFile)
            m_meter.meterDataBuffer->deleteStaleBuffers(entries);
    }
    qCDebug(lcMeter) << "STATUS/METER/GET_DIR: Finished downloading data file headers";
}

void DataSetDirectory::startNewDirectoryGeneration()
{
    ++m_generation;
    qCDebug(lcMeter) << "STATUS/METER: Directory generation" << m_generation
                       << ", earlier lists are stale";
    if (m_entries.isEmpty())
        return;
    // A list nothing can be chosen from any more goes, from the manager as
    // from here, and the manager says how to have the meter's list again.
    // It is not read unasked: that would start a download run over the
    // stream or recording the user takes up.
    setEntries(QList<DataSetHeader>(), false);
    emit m_meter.add_data_set(QByteArrayList(), directoryKind(m_meter.properties), m_generation);
    emit m_meter.setDownloadingMessage(QStringLiteral("Press Download to list the meter's data sets again"));
}

void DataSetDirectory::setEntries(const QList<DataSetHeader> &entries, bool whole)
{
    m_entries = entries;
    m_whole = whole;
}

// ---------------------------------------------------------------------------
// Meter clock

bool DataSetDirectory::setMeterTime()
{
    qCDebug(lcMeter) << "STATUS/METER: setMeterTime(), thread =" << QThread::currentThread();
    if (!m_meter.properties->trackTime)
        return false;
    if (!m_meter.properties->isSerial() || !m_meter.serialInterface)
        return true;
    emit m_meter.setStatus(QStringLiteral("Sync Time"));
    m_meter.retryTimer->start(Meter::RequestTimeout);
    m_meter.serialInterface->setMeterTime();
    return true;
}

bool DataSetDirectory::setMeterDate()
{
    qCDebug(lcMeter) << "STATUS/METER: setMeterDate(), thread =" << QThread::currentThread();
    if (!m_meter.properties->trackTime)
        return false;
    if (!m_meter.properties->isSerial() || !m_meter.serialInterface)
        return true;
    emit m_meter.setStatus(QStringLiteral("Sync Date"));
    m_meter.retryTimer->start(Meter::RequestTimeout);
    m_meter.serialInterface->setMeterDate();
    return true;
}

void DataSetDirectory::onSetTimeComplete(bool success)
{
    m_meter.setOperation(MeterOperation::NONE);
    // A failed clock has no date step: the run's own end is said now.
    emit m_meter.setStatus(success ? QStringLiteral("Ready") : m_meter.dataSetRun().takeStatusAfterClock());
    if (success) {
        qCDebug(lcMeter) << "STATUS/METER: setMeterTime() SUCCESS!!!";
        m_meter.setOperation(MeterOperation::SET_DATE);
    }
}

void DataSetDirectory::onSetDateComplete(bool success)
{
    m_meter.setOperation(MeterOperation::NONE);
    emit m_meter.setStatus(m_meter.dataSetRun().takeStatusAfterClock());
    if (success)
        qCDebug(lcMeter) << "STATUS/METER: setMeterDate() SUCCESS!!!";
}
