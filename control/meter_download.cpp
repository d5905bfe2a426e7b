// Meter: download and comparison.

#include "control/meter.h"

#include "control/connectsequence.h"
#include "control/metersharedstate.h"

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

// What the first request of the current flash set asks for. A set with a
// whole copy on disk is compared by its first records; one without a copy
// (or with a copy that cannot be this set's) is fetched whole at once, and
// what arrives whole is never compared with itself.
void planFlashRequest(Meter *meter)
{
    Meter::CurrentDataSet &set = meter->currentDataSet;
    if (meter->dataBuffer()->compareFileNameWithBufferedFiles(set.name, set.size)) {
        meter->compareFirst = true;
        set.requestCount = qMin(set.size, CompareRecords);
    } else {
        meter->compareFirst = false;
        set.requestCount = set.size;
    }
}

// The name a set is known by in the buffer folder and to the meter: an SD
// file's own name, or the meter name and the set number.
QString dataSetName(const DataSetHeader &entry, const Settings *settings)
{
    if (entry.headerType == LegacyProtocol::SdCardFile)
        return entry.fileName;
    return settings->meterName + QLatin1Char('_') + QString::number(entry.setNumber);
}

} // namespace

bool Meter::setCurrentDataSet(int index)
{
    if (index < 0 || index >= directoryEntries.size())
        return false;
    const DataSetHeader &entry = directoryEntries.at(index);
    CurrentDataSet set;
    set.kind = entry.headerType;
    set.name = dataSetName(entry, settings);
    set.index = index;
    set.number = static_cast<qint64>(entry.setNumber);
    set.size = entry.setSize;
    set.startPage = entry.pageNumber;
    set.dataType = entry.dataType;
    set.requestCount = set.size;
    currentDataSet = set;
    return true;
}

QList<qint32> Meter::filterBufferedFiles(QList<qint32> checkedList)
{
    QList<qint32> kept;
    for (qint32 index : checkedList) {
        if (index < 0 || index >= directoryEntries.size()) {
            qCWarning(lcMeter) << "ERROR/METER/DOWNLOAD: Data set index" << index << "is not one of the"
                               << directoryEntries.size() << "directory entries";
            continue;
        }
        const DataSetHeader &entry = directoryEntries.at(index);
        if (entry.setSize <= 0) {
            // Nothing would ever arrive for it, and the run would wait on it
            // for good.
            qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Data set" << index << "is empty, skipped";
            continue;
        }
        // A name the buffer folder refuses (it comes from the meter) can have
        // no copy: fetching the set would bring data that is dropped, at
        // every run.
        const QString name = dataSetName(entry, settings);
        if (meterDataBuffer->getBuffFilePath(name).first.isEmpty()) {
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
        if (!meterDataBuffer->compareFileNameWithBufferedFiles(entry.fileName, entry.setSize))
            kept.append(index);
    }
    return kept;
}

void Meter::onReadyDownload(QList<qint32> checkedList, quint32 generation)
{
    if (!directoryGenerationMatches(generation))
        return;
    qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Starting Download, thread =" << QThread::currentThread();
    Platform::setCurrentThreadPriority(QThread::TimeCriticalPriority);
    onReadyStop();
    afterCombine = false;
    // A run replaces whatever view was waiting for its set.
    viewAfterDownload = false;
    m_runActive = true;
    m_filesLeftOut.clear();
    m_setsNotCopied.clear();
    m_statusAfterClock.clear();

    shared().dataSetWorkList() = filterBufferedFiles(checkedList);
    if (shared().dataSetWorkList().isEmpty()) {
        terminateAllFileDownloading();
        setOperation(MeterOperation::SET_TIME);
        return;
    }
    listCount = shared().dataSetWorkList().size();
    listIndex = 0;

    clearDataViews();
    meterDataBuffer->setChannelSettings(properties, settings);
    connectSequence().triggerGUIUpdate(properties, settings);
    meterDataBuffer->clearBuffers();

    if (!setCurrentDataSet(shared().dataSetWorkList().at(0))) {
        qCDebug(lcMeter) << "STATUS/METER: onReadyDownload() - download set out of bounds";
        return;
    }
    emit setStatus(QStringLiteral("Downloading Directory"));

    qulonglong total = 0;
    for (qint32 index : qAsConst(shared().dataSetWorkList()))
        total += static_cast<qulonglong>(directoryEntries.at(index).setSize);
    qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: TotalRecords to download =" << total;
    emit updateUIOnDownload(total);

    if (!properties->isSerial())
        return;
    if (currentDataSet.kind == LegacyProtocol::FlashHeader)
        planFlashRequest(this);
    else
        compareFirst = false;
    setOperation(MeterOperation::GET_DATASET);
}

bool Meter::getNextDataSet()
{
    emit setStatus(QStringLiteral("Buffering File"));
    if (currentDataSet.requestCount <= 0 || !serialInterface)
        return false;

    serialInterface->stop();
    meterDataBuffer->clearBuffers();
    // A flash set's records are stored, and its copy headed, in the range it
    // was recorded in, whatever range the meter is in now.
    if (currentDataSet.kind == LegacyProtocol::FlashHeader)
        applyDataSetRange(flashSetRange(currentDataSet.number, currentDataSet.name));
    meterDataBuffer->setBuffFilename(currentDataSet.name,
                                     static_cast<int>(qBound<qint64>(0, currentDataSet.size, INT_MAX)));
    meterDataBuffer->startBuffering();
    serialInterface->resetDecPosList();
    emit updateUIOnDownload(static_cast<qulonglong>(currentDataSet.size));
    retryTimer->start(DataSetTimeout);

    if (currentDataSet.kind == LegacyProtocol::SdCardFile) {
        qCDebug(lcMeter).nospace() << "Get next dataset from list name = \"" << currentDataSet.name << "\"";
        emit setDownloadingMessage(currentDataSet.name);
        return serialInterface->downloadFile(currentDataSet.name, currentDataSet.requestCount);
    }
    qCDebug(lcMeter) << "Get next dataset from list num =" << currentDataSet.number;
    if (currentDataSet.number >= 0)
        emit setDownloadingSetNumber(static_cast<uint>(currentDataSet.number));
    return serialInterface->downloadDataSet(currentDataSet.startPage, currentDataSet.requestCount);
}

void Meter::onDownloadComplete(qlonglong num_downloaded)
{
    qCDebug(lcMeter) << "STATUS/METER: onDownloadComplete()" << num_downloaded;
    // Taken first: ending the transfer below clears the flag, and only the
    // transfer it was set for may show its set.
    const bool showWhenDone = viewAfterDownload;
    viewAfterDownload = false;
    // This transfer brought the first records for a comparison (all of
    // them for a short set); a whole set never comes with the flag.
    const bool comparing = compareFirst;

    m_transferArrived = true;
    setOperation(MeterOperation::NONE);
    m_transferArrived = false;
    emit setStatus(QStringLiteral("Ready"));

    if (listIndex < 0 || listIndex >= shared().dataSetWorkList().size() || !setCurrentDataSet(shared().dataSetWorkList().at(listIndex))) {
        qCDebug(lcMeter) << "STATUS/METER: onDownloadComplete() - download set out of bounds";
        return;
    }
    if (!properties->isSerial())
        return;
    if (currentDataSet.kind == LegacyProtocol::FlashHeader) {
        // What a comparison brought never reaches the set's copy, so an
        // unchanged set leaves its copy untouched; a whole set replaces it.
        meterDataBuffer->stopBufferingHDD(!comparing);
    }
    qCDebug(lcMeter) << "STATUS/METER: Comparing buffer";

    if (!comparing) {
        connectSequence().applyChannelSettings();
        // A set that arrived whole but could not be kept (a full disk) is a
        // failed download of that set, whatever the stream's files do.
        const QString notCopied = meterDataBuffer->transferFailure();
        if (!notCopied.isEmpty()) {
            qCWarning(lcMeter).noquote() << "ERROR/DOWNLOAD: " + currentDataSet.name + " not copied: " + notCopied;
            m_setsNotCopied << currentSetLabel();
            m_notCopiedReason = notCopied;
            if (showWhenDone) {
                m_runActive = false;
                restoreMeterRange();
                emit disable_data_manager(false);
                emit start_buffering(false);
                emit setStatus(QStringLiteral("Download Failed: %1 not copied (%2)")
                                   .arg(m_setsNotCopied.join(QStringLiteral(", ")), notCopied));
                m_setsNotCopied.clear();
                return;
            }
        }
        if (showWhenDone) {
            m_runActive = false;
            emit setStatus(QStringLiteral("Loading Data Set To View"));
            onReadyStop();
            meterDataBuffer->clearBuffers();
            const int index = currentDataSet.index;
            shared().dataSetWorkList() = QList<qint32>{index};
            listIndex = 0;
            if (!setCurrentDataSet(index)) {
                qCWarning(lcMeter) << "ERROR/METER: onReadyViewSelectedDataSet() - index out of bounds";
                return;
            }
            showBufferedDataSet();
            return;
        }
        if (!startNextFileDownload())
            setOperation(MeterOperation::SET_TIME);
        return;
    }

    if (currentDataSet.kind != LegacyProtocol::FlashHeader) {
        qCWarning(lcMeter) << "ERROR/DOWNLOAD: Unknown file type";
        terminateAllFileDownloading();
        return;
    }
    const qint64 n = qMin(currentDataSet.size, CompareRecords);
    if (meterDataBuffer->compareBuffer(currentDataSet.name, static_cast<uint>(n), 0)) {
        qCDebug(lcMeter) << "STATUS/BUFFER: Found a match";
        emit recordsDownloaded(static_cast<qulonglong>(currentDataSet.size));
        connectSequence().applyChannelSettings();
        if (!startNextFileDownload())
            setOperation(MeterOperation::SET_TIME);
        return;
    }
    qCDebug(lcMeter) << "STATUS/DOWNLOAD: Match not found, Download full data set #" << currentDataSet.number;
    compareFirst = false;
    viewAfterDownload = showWhenDone;
    setOperation(MeterOperation::GET_DATASET);
}

bool Meter::startNextFileDownload()
{
    if (listIndex + 1 >= listCount) {
        if (m_setsNotCopied.isEmpty())
            qCDebug(lcMeter) << "STATUS/DOWNLOAD: Finished downloading last dataset";
        else
            qCWarning(lcMeter).noquote() << "ERROR/DOWNLOAD: Last dataset done, not copied: "
                                                + m_setsNotCopied.join(QStringLiteral(", "));
        terminateAllFileDownloading();
        return false;
    }
    const qint64 size = currentDataSet.size;
    emit recordsDownloaded(static_cast<qulonglong>(size > CompareRecords ? size - CompareRecords : size));

    const bool sd = currentDataSet.kind == LegacyProtocol::SdCardFile;
    ++listIndex;
    if (listIndex >= shared().dataSetWorkList().size() || !setCurrentDataSet(shared().dataSetWorkList().at(listIndex))) {
        qCDebug(lcMeter) << "STATUS/METER: startNextFileDownload() - download set out of bounds";
        return false;
    }
    if (sd || currentDataSet.kind == LegacyProtocol::SdCardFile)
        compareFirst = false;
    else
        planFlashRequest(this);
    setOperation(MeterOperation::GET_DATASET);
    return true;
}

void Meter::terminateAllFileDownloading()
{
    qCDebug(lcMeter) << "STATUS/METER: terminateAllFileDownloading()";
    m_runActive = false;
    meterDataBuffer->stopBufferingHDD(false);
    restoreMeterRange();
    emit disable_data_manager(false);
    directoryLoaded = false;
    afterCombine = false;
    emit showDataSetManager();
    if (serialInterface)
        serialInterface->terminateDownload();
    combining = false;
    emit start_buffering(false);
    emit setStatus(QStringLiteral("Download Finished"));
    if (!m_filesLeftOut.isEmpty()) {
        emit setStatus(QStringLiteral("Not downloaded, no .csv, .tsv or .txt file: ")
                       + m_filesLeftOut.join(QStringLiteral(", ")));
        m_filesLeftOut.clear();
    }
    if (!m_setsNotCopied.isEmpty()) {
        m_statusAfterClock = QStringLiteral("Download Failed: %1 not copied (%2)")
                                 .arg(m_setsNotCopied.join(QStringLiteral(", ")), m_notCopiedReason);
        emit setStatus(m_statusAfterClock);
        m_setsNotCopied.clear();
    }
}

QString Meter::takeStatusAfterClock()
{
    const QString text = m_statusAfterClock.isEmpty() ? QStringLiteral("Ready") : m_statusAfterClock;
    m_statusAfterClock.clear();
    return text;
}

QString Meter::currentSetLabel() const
{
    if (currentDataSet.kind == LegacyProtocol::SdCardFile)
        return currentDataSet.name;
    return QStringLiteral("Data Set #") + QString::number(currentDataSet.number);
}

void Meter::endInterruptedRun()
{
    if (!m_runActive)
        return;
    m_runActive = false;
    qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Download ended before its last set";
    // What had arrived of the current set goes; every copy stays as it was.
    meterDataBuffer->stopBufferingHDD(false);
    emit disable_data_manager(false);
    directoryLoaded = false;
    afterCombine = false;
    combining = false;
    emit start_buffering(false);
    restoreMeterRange();
    m_filesLeftOut.clear();
    m_setsNotCopied.clear();
    // A transfer given up says so once its time-out is handled.
    if (!m_transferGivenUp)
        emit setStatus(QStringLiteral("Download Stopped"));
}

bool Meter::transferringFlashSet() const
{
    const bool transferring = operation == MeterOperation::GET_DATASET
                              || m_startingOperation == MeterOperation::GET_DATASET;
    return transferring && currentDataSet.kind == LegacyProtocol::FlashHeader;
}

void Meter::onRecordDecimals(QList<quint32> decPosList)
{
    // A flash set's records carry the decimals of the range it was recorded
    // in; they tell nothing of the range the meter is in now.
    if (properties->varAdcSett && transferringFlashSet()) {
        qCDebug(lcMeter) << "STATUS/METER/DOWNLOAD: Decimals of data set" << currentDataSet.number
                           << "follow its own range";
        return;
    }
    setOverRange(decPosList);
}

int Meter::flashSetRange(qint64 number, const QString &name) const
{
    for (const DataSetHeader &entry : directoryEntries) {
        if (entry.headerType == LegacyProtocol::FlashHeader && qint64(entry.setNumber) == number)
            return entry.adcIndex;
    }
    const QString path = meterDataBuffer->getBuffFilePath(name).first;
    BufferFileHeader header;
    if (!path.isEmpty() && BufferRecords::readHeader(path, &header))
        return header.adcIndex;
    return settings->varAdc;
}

void Meter::applyDataSetRange(int adcIndex)
{
    if (!properties->varAdcSett || adcIndex < 0 || adcIndex >= properties->adcSettings.size()) {
        restoreMeterRange();
        return;
    }
    Settings own = *settings;
    own.varAdc = quint8(adcIndex);
    own.adcSetting = properties->adcSettings.at(adcIndex);
    meterDataBuffer->setChannelSettings(properties, &own);
    AdcSettingSubRecord limits = own.adcSetting.overRange;
    limits.setTimeColumn(false);
    meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    meterDataBuffer->setOverRanges(own.adcSetting.overRange.maxRanges, own.adcSetting.overRange.minRanges);
}

void Meter::restoreMeterRange()
{
    meterDataBuffer->setChannelSettings(properties, settings);
    connectSequence().applyChannelSettings();
}
