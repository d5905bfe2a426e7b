// Meter: viewing, deleting and combining data sets.

#include "control/meter.h"

#include "control/connectsequence.h"
#include "control/metersharedstate.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "data/bufferrecords.h"
#include "data/datasetbufferpath.h"
#include "platform/diagnostics.h"
#include "data/filecontrol.h"
#include "data/meterdatabuffer.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

// ---------------------------------------------------------------------------
// Shared steps

bool Meter::selectWorkEntry(int position)
{
    if (position < 0 || position >= shared().dataSetWorkList().size())
        return false;
    return setCurrentDataSet(shared().dataSetWorkList().at(position));
}

bool Meter::workListCoversWholeDirectory() const
{
    // Erasing the whole memory is the same as deleting every set only when
    // the list shown held every set: a directory with entries cut short or
    // refused has sets the user never saw.
    if (!directoryWhole || directoryEntries.isEmpty() || shared().dataSetWorkList().size() != directoryEntries.size())
        return false;
    QSet<qint32> seen;
    for (qint32 index : qAsConst(shared().dataSetWorkList())) {
        if (index < 0 || index >= directoryEntries.size() || seen.contains(index))
            return false;
        seen.insert(index);
    }
    return true;
}

uint Meter::loadStep(qint64 size)
{
    return size > 100 ? uint(size / 100) : 10u;
}

void Meter::deleteCurrentBufferCopy()
{
    if (!meterDataBuffer->deleteBufferFile(currentDataSet.name))
        qCWarning(lcMeter) << "ERROR/DELETE: Delete Buffer Failed";
}

// ---------------------------------------------------------------------------
// View

bool Meter::beginView(const QList<qint32> &checkedList)
{
    qCDebug(lcMeter) << "STATUS/METER: onReadyViewSelectedDataSet()";
    emit setStatus(QStringLiteral("Loading Data Set To View"));
    onReadyStop();
    meterDataBuffer->clearBuffers();
    shared().dataSetWorkList() = checkedList;
    m_adcBeforeView = settings->varAdc;
    if (!selectWorkEntry(0)) {
        qCWarning(lcMeter) << "ERROR/METER: onReadyViewSelectedDataSet() - index out of bounds";
        emit meter_ready(true, QStringLiteral("Ready"));
        return false;
    }
    return true;
}

void Meter::onReadyViewSelectedDataSet(QList<qint32> checkedList, quint32 generation)
{
    if (!directoryGenerationMatches(generation))
        return;
    if (!beginView(checkedList))
        return;
    if (currentDataSet.kind == LegacyProtocol::SdCardFile && textFileKind(currentDataSet.name) == FileType::NONE) {
        // Not a data file: fetched, it could never be shown.
        qCWarning(lcMeter) << "ERROR/METER/VIEW: SD file" << currentDataSet.name << "is no data file";
        emit setStatus(currentDataSet.name + QStringLiteral(" is no .csv, .tsv or .txt file and cannot be viewed"));
        emit meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    if (!meterDataBuffer->compareFileNameWithBufferedFiles(currentDataSet.name, currentDataSet.size)) {
        // Not buffered yet: the whole set is transferred and shown when it
        // has arrived.
        viewAfterDownload = true;
        listIndex = 0;
        compareFirst = false;
        m_runActive = true;
        setOperation(MeterOperation::GET_DATASET);
        return;
    }
    showBufferedDataSet();
}

bool Meter::showBufferedDataSet()
{
    const CurrentDataSet set = currentDataSet;
    if (properties->varAdcSett && set.index >= 0 && set.index < directoryEntries.size()) {
        settings->varAdc = directoryEntries.at(set.index).adcIndex;
        // A range the meter did not list keeps the one in use.
        connectSequence().selectAdcSetting();
        AdcSettingSubRecord limits = settings->adcSetting.overRange;
        limits.setTimeColumn(false);
        meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    }
    meterDataBuffer->setOverRanges(settings->adcSetting.overRange.maxRanges, settings->adcSetting.overRange.minRanges);
    emit updateUIOnDownload(qulonglong(qMax<qint64>(0, set.size)));
    emit setStatus(QStringLiteral("Loading Data Table"));
    clearDataViews();
    const uint step = loadStep(set.size);

    if (set.kind == LegacyProtocol::SdCardFile) {
        // The set's name is never taken for a path: its header lines come
        // from its copy in the buffer folder.
        adoptAdcSettingFromHeaders(meterDataBuffer->readDataSetHeaders(set.name));
        onSettingsRcvd(*settings);
        emit reconfigurePlot(*settings);
        connectSequence().applyChannelSettings();
        emit setDownloadingMessage(QStringLiteral("Loading Data Set %p%"));
    }

    TableFormatter *table = set.dataType == 2 ? peakTableLoader : dataTableLoader;
    BufferFileHeader header;
    if (!meterDataBuffer->loadDataSetBuffer(set.name, table, &header, step, true, true, settings)) {
        qCWarning(lcMeter) << "ERROR/VIEW: Unable to Load";
        if (properties->varAdcSett) {
            settings->varAdc = m_adcBeforeView;
            connectSequence().selectAdcSetting();
        }
        emit setStatus(QStringLiteral("Error loading buffer - ") + QDir(meterDataBuffer->setsFolder()).absolutePath()
                       + QLatin1Char('/') + set.name);
        meterDataBuffer->clearBuffers();
        emit meter_ready(true, QStringLiteral("Ready"));
        keepLostPanelWaiting();
        return false;
    }

    meterDataBuffer->showCurrentSeries(TableContent::Kind::DataSetCopy, settings->meterName, set.name);
    settings->absoluteTime = false;
    emit reset_download_prog_bar();
    onSettingsRcvd(*settings);
    emit meter_ready(false, QStringLiteral("Busy loading Data Set"));
    emit setStatus(QStringLiteral("Loading Data Graph"));
    plotTimeOrigin = relativeTimeOrigin();
    emit setT0(plotTimeOrigin);
    setPlotRange();
    meterDataBuffer->setChannelSettings(properties, settings);
    connectSequence().triggerGUIUpdate(properties, settings);
    emit meter_ready(true, QStringLiteral("Ready"));
    keepLostPanelWaiting();
    emit setStatus(QStringLiteral("Data Set Loaded"));
    emit setDownloadingMessage(set.name);
    qCDebug(lcMeter) << "STATUS/METER/VIEW: Finished successfully";
    return true;
}

// ---------------------------------------------------------------------------
// Deletion

void Meter::onReadyDelete(QList<qint32> checkedList, quint32 generation)
{
    if (!directoryGenerationMatches(generation))
        return;
    qCDebug(lcMeter) << "STATUS/METER/DELETE: Deleting set(s), thread =" << QThread::currentThread();
    onReadyStop();
    // A set named twice is deleted once: the meter refuses the second
    // request, which would only be repeated until given up.
    shared().dataSetWorkList().clear();
    for (qint32 index : qAsConst(checkedList)) {
        if (!shared().dataSetWorkList().contains(index))
            shared().dataSetWorkList() << index;
    }
    if (shared().dataSetWorkList().isEmpty())
        return;
    listIndex = 0;
    if (properties->commProtocol != CommProtocol::Serial)
        return;
    if (workListCoversWholeDirectory()) {
        setOperation(MeterOperation::DELETE_ALL);
        return;
    }
    if (!selectWorkEntry(0)) {
        qCDebug(lcMeter) << "STATUS/METER: onReadyDelete() - download set out of bounds";
        emit setStatus(QStringLiteral("Data set list changed, select again"));
        emit meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    setOperation(MeterOperation::DELETE_DATASET);
}

void Meter::requestFileDeletion()
{
    retryTimer->start(RequestTimeout);
    qCDebug(lcMeter) << "STATUS/METER/DELETE: Sending Delete Command";
    if (!serialInterface)
        return;
    switch (currentDataSet.kind) {
    case LegacyProtocol::FlashHeader:
        serialInterface->deleteDataSet(int(currentDataSet.startPage), int(currentDataSet.size));
        break;
    case LegacyProtocol::SdCardFile:
        emit setDownloadingMessage(QStringLiteral("Deleting ") + currentDataSet.name);
        serialInterface->deleteFile(currentDataSet.name);
        break;
    default:
        qCWarning(lcMeter) << "ERROR/METER/DELETE: Deleting File: headerType not recognized.";
        break;
    }
}

void Meter::requestAllFileDeletion()
{
    retryTimer->start(RequestTimeout);
    qCDebug(lcMeter) << "STATUS/METER/DELETE: Deleting All";
    if (!serialInterface)
        return;
    if (properties->possFileHead) {
        serialInterface->deleteChip();
    } else if (properties->sdCard) {
        emit setDownloadingMessage(QStringLiteral("Deleting All"));
        serialInterface->deleteAllSDFiles();
    } else {
        qCWarning(lcMeter) << "ERROR/METER/DELETE: Deleting File: headerType not recognized.";
    }
}

void Meter::onDeleteComplete()
{
    qCDebug(lcMeter) << "STATUS/METER: Delete Complete, thread = " << QThread::currentThread();
    if (properties->commProtocol != CommProtocol::Serial)
        return;
    // Which deletion this answers is the one that was pending; a late
    // answer to a deletion given up already has nothing left to do.
    const MeterOperation pending = operation;
    onReadyStop();
    if (pending == MeterOperation::DELETE_ALL) {
        // The meter's memory is empty: every copy of its sets goes, whether
        // the erase came from the list (every set selected) or from the
        // preferences (with no list at all), and whatever list was worked
        // on before. A copy left would pass for a later set of its name.
        if (properties->possFileHead)
            meterDataBuffer->deleteFlashSetCopies(settings->meterName);
        else if (properties->sdCard)
            meterDataBuffer->deleteStaleBuffers(QList<QByteArray>());
        emit deleteAllComplete();
        setOperation(MeterOperation::GET_DIR);
        return;
    }
    if (pending != MeterOperation::DELETE_DATASET) {
        qCDebug(lcMeter) << "STATUS/METER: No deletion was pending";
        return;
    }
    if (listIndex < shared().dataSetWorkList().size())
        deleteCurrentBufferCopy();
    ++listIndex;
    if (listIndex >= shared().dataSetWorkList().size()) {
        setOperation(MeterOperation::GET_DIR);
        return;
    }
    if (!selectWorkEntry(listIndex)) {
        qCDebug(lcMeter) << "STATUS/METER: onDeleteComplete() - download set out of bounds";
        // What was deleted so far is gone from the meter: the list must say so.
        setOperation(MeterOperation::GET_DIR);
        return;
    }
    setOperation(MeterOperation::DELETE_DATASET);
}

void Meter::onDeleteGivenUp()
{
    // The meter never confirmed: some sets may be gone and some not. The
    // directory is read again so the list shows what the meter holds.
    qCWarning(lcMeter) << "ERROR/TIMEOUT: Deletion not confirmed, reading the directory again";
    emit setStatus(QStringLiteral("Data set not deleted"));
    setOperation(MeterOperation::GET_DIR);
}

// ---------------------------------------------------------------------------
// Combining

void Meter::onReadyCombine(QList<qint32> checkedList, quint32 generation)
{
    if (!directoryGenerationMatches(generation))
        return;
    qCDebug(lcMeter) << "STATUS/METER: onReadyCombine()";
    retryTimer->reset();
    afterCombine = false;
    combining = true;
    combineList = checkedList;
    if (properties->possFileHead)
        combineFlashBasedFiles(checkedList);
    else if (properties->sdCard)
        combineSDBasedFiles(checkedList);
    retryTimer->reset();
    combining = false;
    afterCombine = true;
    qCDebug(lcMeter) << "Combine Complete";
}

bool Meter::beginCombine(const QList<qint32> &checkedList)
{
    shared().dataSetWorkList() = checkedList;
    listIndex = 0;
    clearDataViews();
    onReadyStop();
    // The views are empty after a combine, and so is the store: the sets go
    // from their copies to the file alone.
    meterDataBuffer->clearBuffers();
    return !shared().dataSetWorkList().isEmpty();
}

void Meter::combineFlashBasedFiles(QList<qint32> checkedList)
{
    if (!beginCombine(checkedList))
        return;

    // The sets' lines go to the file only: no table formats them, so the
    // result's data type (which would choose the table) plays no part.
    const qint64 firstNumber = selectWorkEntry(0) ? currentDataSet.number : 0;
    const QString outputName = defaultFileName(1, int(firstNumber));
    const QString shownName = QFileInfo(outputName).fileName();
    const auto failed = [&](const QString &why) {
        qCWarning(lcMeter) << "ERROR/METER/COMBINE: Unable to write" << outputName << ":" << why;
        emit setStatus(QStringLiteral("Error saving data to data file %1: %2").arg(shownName, why));
        emit clearPlot();
        combining = false;
        afterCombine = true;
    };
    // Written beside its name and put there once whole: a full disk leaves
    // no file under it, so the next combine takes the same name.
    FileControl output;
    QString why;
    if (!openPartFile(outputName, FileType::CSV, &output, &why)) {
        failed(why);
        return;
    }

    int combined = 0;
    QStringList missing;
    bool headerWritten = false;
    for (int position = 0; position < shared().dataSetWorkList().size(); ++position) {
        if (!selectWorkEntry(position)) {
            qCDebug(lcMeter) << "STATUS/METER: combineFlashBasedFiles() - download set out of bounds";
            missing << QString::number(shared().dataSetWorkList().at(position));
            continue;
        }
        const CurrentDataSet set = currentDataSet;
        retryTimer->restart();
        const QString copy = meterDataBuffer->getBuffFilePath(set.name).first;
        BufferFileHeader header;
        if (copy.isEmpty() || !BufferRecords::readHeader(copy, &header)) {
            qCWarning(lcMeter) << "ERROR/METER/COMBINE: Data set" << set.number << "has no readable copy";
            missing << QString::number(set.number);
            continue;
        }
        // One column header line for the file, from the first set that has
        // a copy, so a first set without one does not leave the file
        // without it.
        if (!headerWritten) {
            QList<QString> headers = columnHeadersFor(header.adcIndex);
            meterDataBuffer->saveColumnHeaders(&output, &headers);
            headerWritten = true;
        }
        // Each set's lines in its own range: the file does not depend on
        // which set was viewed last.
        if (!meterDataBuffer->writeRecordsAsText(&output, copy, columnsForRange(flashSetRange(set.number, set.name)),
                                                 loadStep(set.size), &why)) {
            if (output.file()->error() == QFileDevice::NoError) {
                // The copy could not be read: the set is left out.
                missing << QString::number(set.number);
                continue;
            }
            output.close();
            QFile::remove(output.fileName());
            failed(why);
            return;
        }
        ++combined;
    }
    emit reset_download_prog_bar();
    clearDataViews();
    emit clearPlot();
    if (combined == 0) {
        output.close();
        QFile::remove(output.fileName());
        emit setStatus(QStringLiteral("Combine failed: no copy of data set ") + missing.join(QStringLiteral(", "))
                       + QStringLiteral(" could be read"));
        return;
    }
    if (!finishPartFile(&output, outputName, &why)) {
        failed(why);
        return;
    }
    if (!missing.isEmpty()) {
        emit setStatus(QStringLiteral("Combine incomplete, sets left out: ") + missing.join(QStringLiteral(", "))
                       + QStringLiteral(" file = ") + outputName);
        return;
    }
    emit setStatus(QStringLiteral("Combine Complete file = ") + outputName);
}

void Meter::combineSDBasedFiles(QList<qint32> checkedList)
{
    if (!beginCombine(checkedList))
        return;

    // The meter name keeps its blanks here; given with its extension so a
    // dot in the name is not taken for one.
    const QString base = dataDirectory().path() + QLatin1Char('/') + safeMeterName(false)
                         + QStringLiteral("_combine.csv");
    const QString outputName = uniqueFileName(base, QStringLiteral(".csv"));
    const auto writeFailed = [&](const QString &why) {
        qCWarning(lcMeter) << "ERROR/METER/COMBINE: Unable to write" << outputName << ":" << why;
        emit setStatus(QStringLiteral("Error saving data to data file %1: %2")
                           .arg(QFileInfo(outputName).fileName(), why));
    };
    FileControl output;
    QString why;
    if (!openPartFile(outputName, FileControl::typeFromName(outputName), &output, &why)) {
        writeFailed(why);
        return;
    }

    QStringList failed;
    for (int position = 0; position < shared().dataSetWorkList().size(); ++position) {
        if (!selectWorkEntry(position)) {
            qCDebug(lcMeter) << "STATUS/METER: combineSDBasedFiles() - download set out of bounds";
            failed << QString::number(shared().dataSetWorkList().at(position));
            continue;
        }
        const CurrentDataSet set = currentDataSet;
        retryTimer->restart();
        QString reason;
        if (!meterDataBuffer->combineFile(&output, set.name, loadStep(set.size), &reason)) {
            if (!reason.isEmpty()) {
                // The file could not take it: nothing of the combine stays.
                output.close();
                QFile::remove(output.fileName());
                writeFailed(reason);
                return;
            }
            qCWarning(lcMeter).noquote() << "ERROR/METER/COMBINE: Combine failed on file: "
                                         << QStringLiteral("\"%1\"").arg(set.name);
            failed << set.name;
        }
    }
    if (failed.size() == shared().dataSetWorkList().size()) {
        output.close();
        QFile::remove(output.fileName());
        emit setStatus(QStringLiteral("Combine failed on file: ") + failed.join(QStringLiteral(", ")));
        return;
    }
    if (!finishPartFile(&output, outputName, &why)) {
        writeFailed(why);
        return;
    }
    if (!failed.isEmpty()) {
        emit setStatus(QStringLiteral("Combine failed on file: ") + failed.join(QStringLiteral(", "))
                       + QStringLiteral(" file = ") + outputName);
        return;
    }
    emit setStatus(QStringLiteral("Combine Complete file = ") + outputName);
}
