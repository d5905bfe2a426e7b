// Meter: download and comparison.

#include "control/meter.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "data/diagnostics.h"
#include "data/meterdatabuffer.h"
#include "platform/threadpriority.h"

#include <QThread>

namespace {

// Records of a flash set that are compared with the start of its copy.
constexpr qint64 CompareRecords = 10;

bool isSerial(const Properties *properties)
{
    return properties->commProtocol == CommProtocol::Serial;
}

// What the first request of the current flash set asks for. A set with a
// whole copy on disk is compared by its first records; one without a copy
// (or with a copy that cannot be this set's) is fetched whole at once, and
// what arrives whole is never compared with itself.
void planFlashRequest(Meter *meter)
{
    Meter::CurrentDataSet &set = meter->currentDataSet;
    if (meter->meterDataBuffer->compareFileNameWithBufferedFiles(set.name, set.size)) {
        meter->compareFirst = true;
        set.requestCount = qMin(set.size, CompareRecords);
    } else {
        meter->compareFirst = false;
        set.requestCount = set.size;
    }
}

} // namespace

bool Meter::setCurrentDataSet(int index)
{
    if (index < 0 || index >= directoryEntries.size())
        return false;
    const DataSetHeader &entry = directoryEntries.at(index);
    CurrentDataSet set;
    set.kind = entry.headerType;
    if (entry.headerType == LegacyProtocol::SdCardFile)
        set.name = entry.fileName;
    else
        set.name = settings->meterName + QLatin1Char('_') + QString::number(entry.setNumber);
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
            qCDebug(lcDefault) << "ERROR/METER/DOWNLOAD: Data set index" << index << "is not one of the"
                               << directoryEntries.size() << "directory entries";
            continue;
        }
        const DataSetHeader &entry = directoryEntries.at(index);
        if (entry.setSize <= 0) {
            // Nothing would ever arrive for it, and the run would wait on it
            // for good.
            qCDebug(lcDefault) << "STATUS/METER/DOWNLOAD: Data set" << index << "is empty, skipped";
            continue;
        }
        if (entry.headerType != LegacyProtocol::SdCardFile) {
            kept.append(index);
            continue;
        }
        // A name the buffer folder refuses can have no copy: fetching it
        // would bring bytes that are dropped, at every run.
        if (meterDataBuffer->getBuffFilePath(entry.fileName).first.isEmpty()) {
            qCDebug(lcDefault) << "ERROR/METER/DOWNLOAD: SD file" << entry.fileName
                               << "has a name that cannot be buffered, skipped";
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
    qCDebug(lcDefault) << "STATUS/METER/DOWNLOAD: Starting Download, thread =" << QThread::currentThread();
    Platform::setCurrentThreadPriority(QThread::TimeCriticalPriority);
    onReadyStop();
    afterCombine = false;
    // A run replaces whatever view was waiting for its set.
    viewAfterDownload = false;

    dataSetWorkList = filterBufferedFiles(checkedList);
    if (dataSetWorkList.isEmpty()) {
        terminateAllFileDownloading();
        setOperation(MeterOperation::SET_TIME);
        return;
    }
    listCount = dataSetWorkList.size();
    listIndex = 0;

    emit clear_data();
    meterDataBuffer->setChannelSettings(properties, settings);
    triggerGUIUpdate(properties, settings);
    meterDataBuffer->clearBuffers();

    if (!setCurrentDataSet(dataSetWorkList.at(0))) {
        qCDebug(lcDefault) << "STATUS/METER: onReadyDownload() - download set out of bounds";
        return;
    }
    emit setStatus(QStringLiteral("Downloading Directory"));

    qulonglong total = 0;
    for (qint32 index : qAsConst(dataSetWorkList))
        total += static_cast<qulonglong>(directoryEntries.at(index).setSize);
    qCDebug(lcDefault) << "STATUS/METER/DOWNLOAD: TotalRecords to download =" << total;
    emit updateUIOnDownload(total);

    if (!isSerial(properties))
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
    meterDataBuffer->setBuffFilename(currentDataSet.name,
                                     static_cast<int>(qBound<qint64>(0, currentDataSet.size, INT_MAX)));
    meterDataBuffer->startBuffering();
    serialInterface->resetDecPosList();
    emit updateUIOnDownload(static_cast<qulonglong>(currentDataSet.size));
    retryTimer->start(DataSetTimeout);

    if (currentDataSet.kind == LegacyProtocol::SdCardFile) {
        qCDebug(lcDefault).nospace() << "Get next dataset from list name = \"" << currentDataSet.name << "\"";
        emit setDownloadingMessage(currentDataSet.name);
        return serialInterface->downloadFile(currentDataSet.name, currentDataSet.requestCount);
    }
    qCDebug(lcDefault) << "Get next dataset from list num =" << currentDataSet.number;
    if (currentDataSet.number >= 0)
        emit setDownloadingSetNumber(static_cast<uint>(currentDataSet.number));
    return serialInterface->downloadDataSet(currentDataSet.startPage, currentDataSet.requestCount);
}

void Meter::onDownloadComplete(qlonglong num_downloaded)
{
    qCDebug(lcDefault) << "STATUS/METER: onDownloadComplete()" << num_downloaded;
    // Taken first: ending the transfer below clears the flag, and only the
    // transfer it was set for may show its set.
    const bool showWhenDone = viewAfterDownload;
    viewAfterDownload = false;
    // This transfer brought the first records for a comparison (all of
    // them for a short set); a whole set never comes with the flag.
    const bool comparing = compareFirst;

    setOperation(MeterOperation::NONE);
    emit setStatus(QStringLiteral("Ready"));

    if (listIndex < 0 || listIndex >= dataSetWorkList.size() || !setCurrentDataSet(dataSetWorkList.at(listIndex))) {
        qCDebug(lcDefault) << "STATUS/METER: onDownloadComplete() - download set out of bounds";
        return;
    }
    if (!isSerial(properties))
        return;
    if (currentDataSet.kind == LegacyProtocol::FlashHeader) {
        // What a comparison brought never reaches the set's copy, so an
        // unchanged set leaves its copy untouched; a whole set replaces it.
        meterDataBuffer->stopBufferingHDD(!comparing);
    }
    qCDebug(lcDefault) << "STATUS/METER: Comparing buffer";

    if (!comparing) {
        applyChannelSettings();
        if (showWhenDone) {
            emit setStatus(QStringLiteral("Loading Data Set To View"));
            onReadyStop();
            meterDataBuffer->clearBuffers();
            const int index = currentDataSet.index;
            dataSetWorkList = QList<qint32>{index};
            listIndex = 0;
            if (!setCurrentDataSet(index)) {
                qCDebug(lcDefault) << "ERROR/METER: onReadyViewSelectedDataSet() - index out of bounds";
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
        qCDebug(lcDefault) << "ERROR/DOWNLOAD: Unknown file type";
        terminateAllFileDownloading();
        return;
    }
    const qint64 n = qMin(currentDataSet.size, CompareRecords);
    if (meterDataBuffer->compareBuffer(currentDataSet.name, static_cast<uint>(n), 0)) {
        qCDebug(lcDefault) << "STATUS/BUFFER: Found a match";
        emit recordsDownloaded(static_cast<qulonglong>(currentDataSet.size));
        applyChannelSettings();
        if (!startNextFileDownload())
            setOperation(MeterOperation::SET_TIME);
        return;
    }
    qCDebug(lcDefault) << "STATUS/DOWNLOAD: Match not found, Download full data set #" << currentDataSet.number;
    compareFirst = false;
    viewAfterDownload = showWhenDone;
    setOperation(MeterOperation::GET_DATASET);
}

bool Meter::startNextFileDownload()
{
    if (listIndex + 1 >= listCount) {
        qCDebug(lcDefault) << "STATUS/DOWNLOAD: Finished downloading last dataset";
        terminateAllFileDownloading();
        return false;
    }
    const qint64 size = currentDataSet.size;
    emit recordsDownloaded(static_cast<qulonglong>(size > CompareRecords ? size - CompareRecords : size));

    const bool sd = currentDataSet.kind == LegacyProtocol::SdCardFile;
    ++listIndex;
    if (listIndex >= dataSetWorkList.size() || !setCurrentDataSet(dataSetWorkList.at(listIndex))) {
        qCDebug(lcDefault) << "STATUS/METER: startNextFileDownload() - download set out of bounds";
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
    qCDebug(lcDefault) << "STATUS/METER: terminateAllFileDownloading()";
    meterDataBuffer->stopBufferingHDD(false);
    emit disable_data_manager(false);
    directoryLoaded = false;
    afterCombine = false;
    emit showDataSetManager();
    if (serialInterface)
        serialInterface->terminateDownload();
    combining = false;
    emit start_buffering(false);
    emit setStatus(QStringLiteral("Download Finished"));
}
