#include "control/datasetrun.h"
#include "control/fileactions.h"

#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/connectsequence.h"
#include "control/meter.h"
#include "control/metersharedstate.h"
#include "control/streamcontrol.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "data/bufferfileheader.h"
#include "data/bufferrecords.h"
#include "data/datasetbufferpath.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"
#include "platform/threadpriority.h"

#include <QThread>

namespace {

// Records of a flash set that are compared with the start of its copy.
constexpr qint64 CompareRecords = 10;

// The name a set is known by in the buffer folder and to the meter: an SD
// file's own name, or the meter name and the set number.
QString dataSetName(const DataSetHeader &entry, const Settings *settings)
{
    if (entry.headerType == LegacyProtocol::SdCardFile)
        return entry.fileName;
    return settings->meterName + QLatin1Char('_') + QString::number(entry.setNumber);
}

} // namespace

DataSetRun::DataSetRun(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

// A set with a whole copy on disk is compared by its first records; one
// without a copy (or with a copy that cannot be this set's) is fetched whole
// at once, and what arrives whole is never compared with itself.
void DataSetRun::planFlashRequest()
{
    if (m_meter.meterDataBuffer->compareFileNameWithBufferedFiles(m_current.name, m_current.size)) {
        m_compareFirst = true;
        m_current.requestCount = qMin(m_current.size, CompareRecords);
    } else {
        m_compareFirst = false;
        m_current.requestCount = m_current.size;
    }
}

bool DataSetRun::setCurrentDataSet(int index)
{
    const QList<DataSetHeader> &entries = m_meter.dataSetDirectory().directoryEntries();
    if (index < 0 || index >= entries.size())
        return false;
    const DataSetHeader &entry = entries.at(index);
    CurrentDataSet set;
    set.kind = entry.headerType;
    set.name = dataSetName(entry, m_meter.settings);
    set.index = index;
    set.number = static_cast<qint64>(entry.setNumber);
    set.size = entry.setSize;
    set.startPage = entry.pageNumber;
    set.dataType = entry.dataType;
    set.requestCount = set.size;
    m_current = set;
    return true;
}

QList<qint32> DataSetRun::filterBufferedFiles(QList<qint32> checkedList)
{
    const QList<DataSetHeader> &entries = m_meter.dataSetDirectory().directoryEntries();
    QList<qint32> kept;
    for (qint32 index : checkedList) {
        if (index < 0 || index >= entries.size()) {
            qCWarning(lcMeter) << "ERROR/METER/DOWNLOAD: Data set index" << index << "is not one of the"
                               << entries.size() << "directory entries";
            continue;
        }
        const DataSetHeader &entry = entries.at(index);
        if (entry.setSize <= 0) {
            // Nothing would ever arrive for it, and the run would wait on it
            // for good.
            qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Data set" << index << "is empty, skipped";
            continue;
        }
        // A name the buffer folder refuses (it comes from the meter) can have
        // no copy: fetching the set would bring data that is dropped, at
        // every run.
        const QString name = dataSetName(entry, m_meter.settings);
        if (m_meter.meterDataBuffer->getBuffFilePath(name).first.isEmpty()) {
            qCWarning(lcMeter) << "ERROR/METER/DOWNLOAD: Data set" << name
                               << "has a name that cannot be buffered, skipped";
            continue;
        }
        if (entry.headerType != LegacyProtocol::SdCardFile) {
            kept.append(index);
            continue;
        }
        // Only a data file's copy can be shown or combined; anything else
        // would be fetched at every run and never be of use.
        if (textFileKind(entry.fileName) == FileType::NONE) {
            qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: SD file" << entry.fileName << "is no data file, left out";
            m_filesLeftOut << entry.fileName;
            continue;
        }
        if (!m_meter.meterDataBuffer->compareFileNameWithBufferedFiles(entry.fileName, entry.setSize))
            kept.append(index);
    }
    return kept;
}

void DataSetRun::onReadyDownload(QList<qint32> checkedList, quint32 generation)
{
    if (!m_meter.directoryGenerationMatches(generation))
        return;
    qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Starting Download, thread =" << QThread::currentThread();
    Platform::setCurrentThreadPriority(QThread::TimeCriticalPriority);
    m_meter.stream().onReadyStop();
    m_meter.dataSetActions().endCombine();
    // A run replaces whatever view was waiting for its set.
    m_viewAfterDownload = false;
    m_runActive = true;
    m_filesLeftOut.clear();
    m_setsNotCopied.clear();
    m_statusAfterClock.clear();

    m_meter.shared().dataSetWorkList() = filterBufferedFiles(checkedList);
    if (m_meter.shared().dataSetWorkList().isEmpty()) {
        terminateAllFileDownloading();
        m_meter.setOperation(MeterOperation::SET_TIME);
        return;
    }
    m_listCount = m_meter.shared().dataSetWorkList().size();
    m_listIndex = 0;

    m_meter.files().clearDataViews();
    m_meter.meterDataBuffer->setChannelSettings(m_meter.properties, m_meter.settings);
    m_meter.connectSequence().triggerGUIUpdate(m_meter.properties, m_meter.settings);
    m_meter.meterDataBuffer->clearBuffers();

    if (!setCurrentDataSet(m_meter.shared().dataSetWorkList().at(0))) {
        qCDebug(lcMeter) << "STATUS/METER: onReadyDownload() - download set out of bounds";
        return;
    }
    emit m_meter.setStatus(QStringLiteral("Downloading Directory"));

    qulonglong total = 0;
    for (qint32 index : qAsConst(m_meter.shared().dataSetWorkList()))
        total += static_cast<qulonglong>(m_meter.dataSetDirectory().directoryEntries().at(index).setSize);
    qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: TotalRecords to download =" << total;
    emit m_meter.updateUIOnDownload(total);

    if (!m_meter.properties->isSerial())
        return;
    if (m_current.kind == LegacyProtocol::FlashHeader)
        planFlashRequest();
    else
        m_compareFirst = false;
    m_meter.setOperation(MeterOperation::GET_DATASET);
}

bool DataSetRun::selectWorkEntry(int position)
{
    if (position < 0 || position >= m_meter.shared().dataSetWorkList().size())
        return false;
    return setCurrentDataSet(m_meter.shared().dataSetWorkList().at(position));
}

void DataSetRun::transferForView()
{
    m_viewAfterDownload = true;
    m_listIndex = 0;
    m_compareFirst = false;
    m_runActive = true;
    m_meter.setOperation(MeterOperation::GET_DATASET);
}

bool DataSetRun::getNextDataSet()
{
    emit m_meter.setStatus(QStringLiteral("Buffering File"));
    if (m_current.requestCount <= 0 || !m_meter.serialInterface)
        return false;

    m_meter.serialInterface->stop();
    m_meter.meterDataBuffer->clearBuffers();
    // A flash set's records are stored, and its copy headed, in the range it
    // was recorded in, whatever range the meter is in now.
    if (m_current.kind == LegacyProtocol::FlashHeader)
        applyDataSetRange(flashSetRange(m_current.number, m_current.name));
    m_meter.meterDataBuffer->setBuffFilename(m_current.name,
                                             static_cast<int>(qBound<qint64>(0, m_current.size, INT_MAX)));
    m_meter.meterDataBuffer->startBuffering();
    m_meter.serialInterface->resetDecPosList();
    emit m_meter.updateUIOnDownload(static_cast<qulonglong>(m_current.size));
    m_meter.retryTimer->start(Meter::DataSetTimeout);

    if (m_current.kind == LegacyProtocol::SdCardFile) {
        qCDebug(lcMeter).nospace() << "Get next dataset from list name = \"" << m_current.name << "\"";
        emit m_meter.setDownloadingMessage(m_current.name);
        return m_meter.serialInterface->downloadFile(m_current.name, m_current.requestCount);
    }
    qCDebug(lcMeter) << "Get next dataset from list num =" << m_current.number;
    if (m_current.number >= 0)
        emit m_meter.setDownloadingSetNumber(static_cast<uint>(m_current.number));
    return m_meter.serialInterface->downloadDataSet(m_current.startPage, m_current.requestCount);
}

void DataSetRun::onDownloadComplete(qlonglong num_downloaded)
{
    qCDebug(lcMeter) << "STATUS/METER: onDownloadComplete()" << num_downloaded;
    // Taken first: ending the transfer below clears the flag, and only the
    // transfer it was set for may show its set.
    const bool showWhenDone = m_viewAfterDownload;
    m_viewAfterDownload = false;
    // This transfer brought the first records for a comparison (all of
    // them for a short set); a whole set never comes with the flag.
    const bool comparing = m_compareFirst;

    m_transferArrived = true;
    m_meter.setOperation(MeterOperation::NONE);
    m_transferArrived = false;
    emit m_meter.setStatus(QStringLiteral("Ready"));

    if (!selectWorkEntry(m_listIndex)) {
        qCDebug(lcMeter) << "STATUS/METER: onDownloadComplete() - download set out of bounds";
        return;
    }
    if (!m_meter.properties->isSerial())
        return;
    if (m_current.kind == LegacyProtocol::FlashHeader) {
        // What a comparison brought never reaches the set's copy, so an
        // unchanged set leaves its copy untouched; a whole set replaces it.
        m_meter.meterDataBuffer->stopBufferingHDD(!comparing);
    }
    qCDebug(lcMeter) << "STATUS/METER: Comparing buffer";

    if (!comparing) {
        m_meter.connectSequence().applyChannelSettings();
        // A set that arrived whole but could not be kept (a full disk) is a
        // failed download of that set, whatever the stream's files do.
        const QString notCopied = m_meter.meterDataBuffer->transferFailure();
        if (!notCopied.isEmpty()) {
            qCWarning(lcMeter).noquote() << "ERROR/DOWNLOAD: " + m_current.name + " not copied: " + notCopied;
            m_setsNotCopied << currentSetLabel();
            m_notCopiedReason = notCopied;
            if (showWhenDone) {
                m_runActive = false;
                restoreMeterRange();
                emit m_meter.disable_data_manager(false);
                emit m_meter.start_buffering(false);
                emit m_meter.setStatus(QStringLiteral("Download Failed: %1 not copied (%2)")
                                           .arg(m_setsNotCopied.join(QStringLiteral(", ")), notCopied));
                m_setsNotCopied.clear();
                return;
            }
        }
        if (showWhenDone) {
            m_runActive = false;
            emit m_meter.setStatus(QStringLiteral("Loading Data Set To View"));
            m_meter.stream().onReadyStop();
            m_meter.meterDataBuffer->clearBuffers();
            const int index = m_current.index;
            m_meter.shared().dataSetWorkList() = QList<qint32>{index};
            m_listIndex = 0;
            if (!setCurrentDataSet(index)) {
                qCWarning(lcMeter) << "ERROR/METER: onReadyViewSelectedDataSet() - index out of bounds";
                return;
            }
            m_meter.dataSetActions().showBufferedDataSet();
            return;
        }
        if (!startNextFileDownload())
            m_meter.setOperation(MeterOperation::SET_TIME);
        return;
    }

    if (m_current.kind != LegacyProtocol::FlashHeader) {
        qCWarning(lcMeter) << "ERROR/DOWNLOAD: Unknown file type";
        terminateAllFileDownloading();
        return;
    }
    const qint64 n = qMin(m_current.size, CompareRecords);
    if (m_meter.meterDataBuffer->compareBuffer(m_current.name, static_cast<uint>(n), 0)) {
        qCDebug(lcMeter) << "STATUS/BUFFER: Found a match";
        emit m_meter.recordsDownloaded(static_cast<qulonglong>(m_current.size));
        m_meter.connectSequence().applyChannelSettings();
        if (!startNextFileDownload())
            m_meter.setOperation(MeterOperation::SET_TIME);
        return;
    }
    qCDebug(lcMeter) << "STATUS/DOWNLOAD: Match not found, Download full data set #" << m_current.number;
    m_compareFirst = false;
    m_viewAfterDownload = showWhenDone;
    m_meter.setOperation(MeterOperation::GET_DATASET);
}

bool DataSetRun::startNextFileDownload()
{
    if (m_listIndex + 1 >= m_listCount) {
        if (m_setsNotCopied.isEmpty())
            qCDebug(lcMeter) << "STATUS/DOWNLOAD: Finished downloading last dataset";
        else
            qCWarning(lcMeter).noquote() << "ERROR/DOWNLOAD: Last dataset done, not copied: "
                                                + m_setsNotCopied.join(QStringLiteral(", "));
        terminateAllFileDownloading();
        return false;
    }
    const qint64 size = m_current.size;
    emit m_meter.recordsDownloaded(static_cast<qulonglong>(size > CompareRecords ? size - CompareRecords : size));

    const bool sd = m_current.kind == LegacyProtocol::SdCardFile;
    ++m_listIndex;
    if (!selectWorkEntry(m_listIndex)) {
        qCDebug(lcMeter) << "STATUS/METER: startNextFileDownload() - download set out of bounds";
        return false;
    }
    if (sd || m_current.kind == LegacyProtocol::SdCardFile)
        m_compareFirst = false;
    else
        planFlashRequest();
    m_meter.setOperation(MeterOperation::GET_DATASET);
    return true;
}

void DataSetRun::terminateAllFileDownloading()
{
    qCDebug(lcMeter) << "STATUS/METER: terminateAllFileDownloading()";
    m_runActive = false;
    m_meter.meterDataBuffer->stopBufferingHDD(false);
    restoreMeterRange();
    emit m_meter.disable_data_manager(false);
    m_meter.dataSetDirectory().endListRun();
    m_meter.dataSetActions().endCombine();
    emit m_meter.showDataSetManager();
    if (m_meter.serialInterface)
        m_meter.serialInterface->terminateDownload();
    emit m_meter.start_buffering(false);
    emit m_meter.setStatus(QStringLiteral("Download Finished"));
    if (!m_filesLeftOut.isEmpty()) {
        emit m_meter.setStatus(QStringLiteral("Not downloaded, no .csv, .tsv or .txt file: ")
                               + m_filesLeftOut.join(QStringLiteral(", ")));
        m_filesLeftOut.clear();
    }
    if (!m_setsNotCopied.isEmpty()) {
        m_statusAfterClock = QStringLiteral("Download Failed: %1 not copied (%2)")
                                 .arg(m_setsNotCopied.join(QStringLiteral(", ")), m_notCopiedReason);
        emit m_meter.setStatus(m_statusAfterClock);
        m_setsNotCopied.clear();
    }
}

QString DataSetRun::takeStatusAfterClock()
{
    const QString text = m_statusAfterClock.isEmpty() ? QStringLiteral("Ready") : m_statusAfterClock;
    m_statusAfterClock.clear();
    return text;
}

QString DataSetRun::currentSetLabel() const
{
    if (m_current.kind == LegacyProtocol::SdCardFile)
        return m_current.name;
    return QStringLiteral("Data Set #") + QString::number(m_current.number);
}

void DataSetRun::endInterruptedRun()
{
    if (!m_runActive)
        return;
    m_runActive = false;
    qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Download ended before its last set";
    // What had arrived of the current set goes; every copy stays as it was.
    m_meter.meterDataBuffer->stopBufferingHDD(false);
    emit m_meter.disable_data_manager(false);
    m_meter.dataSetDirectory().endListRun();
    m_meter.dataSetActions().endCombine();
    emit m_meter.start_buffering(false);
    restoreMeterRange();
    m_filesLeftOut.clear();
    m_setsNotCopied.clear();
    // A transfer given up says so once its time-out is handled.
    if (!m_transferGivenUp)
        emit m_meter.setStatus(QStringLiteral("Download Stopped"));
}

bool DataSetRun::transferringFlashSet() const
{
    const bool transferring = m_meter.operation == MeterOperation::GET_DATASET
                              || m_meter.m_startingOperation == MeterOperation::GET_DATASET;
    return transferring && m_current.kind == LegacyProtocol::FlashHeader;
}

void DataSetRun::onRecordDecimals(QList<quint32> decPosList)
{
    // A flash set's records carry the decimals of the range it was recorded
    // in; they tell nothing of the range the meter is in now.
    if (m_meter.properties->varAdcSett && transferringFlashSet()) {
        qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Decimals of data set" << m_current.number
                         << "follow its own range";
        return;
    }
    m_meter.connectSequence().setOverRange(decPosList);
}

int DataSetRun::flashSetRange(qint64 number, const QString &name) const
{
    for (const DataSetHeader &entry : m_meter.dataSetDirectory().directoryEntries()) {
        if (entry.headerType == LegacyProtocol::FlashHeader && qint64(entry.setNumber) == number)
            return entry.adcIndex;
    }
    const QString path = m_meter.meterDataBuffer->getBuffFilePath(name).first;
    BufferFileHeader header;
    if (!path.isEmpty() && BufferRecords::readHeader(path, &header))
        return header.adcIndex;
    return m_meter.settings->varAdc;
}

void DataSetRun::applyDataSetRange(int adcIndex)
{
    if (!m_meter.properties->varAdcSett || adcIndex < 0 || adcIndex >= m_meter.properties->adcSettings.size()) {
        restoreMeterRange();
        return;
    }
    Settings own = *m_meter.settings;
    own.varAdc = quint8(adcIndex);
    own.adcSetting = m_meter.properties->adcSettings.at(adcIndex);
    m_meter.meterDataBuffer->setChannelSettings(m_meter.properties, &own);
    AdcSettingSubRecord limits = own.adcSetting.overRange;
    limits.setTimeColumn(false);
    m_meter.meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    m_meter.meterDataBuffer->setOverRanges(own.adcSetting.overRange.maxRanges, own.adcSetting.overRange.minRanges);
}

void DataSetRun::restoreMeterRange()
{
    m_meter.meterDataBuffer->setChannelSettings(m_meter.properties, m_meter.settings);
    m_meter.connectSequence().applyChannelSettings();
}
