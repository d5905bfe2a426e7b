#include "control/datasetactions.h"
#include "control/datafilewriter.h"
#include "control/fileactions.h"

#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/connectsequence.h"
#include "control/meter.h"
#include "control/meterconnection.h"
#include "control/metersharedstate.h"
#include "control/plotrange.h"
#include "control/streamcontrol.h"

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

DataSetActions::DataSetActions(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

// ---------------------------------------------------------------------------
// Shared steps

bool DataSetActions::workListCoversWholeDirectory() const
{
    // Erasing the whole memory is the same as deleting every set only when
    // the list shown held every set: a directory with entries cut short or
    // refused has sets the user never saw.
    const DataSetDirectory &directory = m_meter.dataSetDirectory();
    const int entries = directory.directoryEntries().size();
    if (!directory.directoryWhole() || entries == 0 || m_meter.shared().dataSetWorkList().size() != entries)
        return false;
    QSet<qint32> seen;
    for (qint32 index : qAsConst(m_meter.shared().dataSetWorkList())) {
        if (index < 0 || index >= entries || seen.contains(index))
            return false;
        seen.insert(index);
    }
    return true;
}

uint DataSetActions::loadStep(qint64 size)
{
    return size > 100 ? uint(size / 100) : 10u;
}

void DataSetActions::deleteCurrentBufferCopy()
{
    if (!m_meter.meterDataBuffer->deleteBufferFile(m_meter.dataSetRun().currentDataSet().name))
        qCWarning(lcMeter) << "ERROR/DELETE: Delete Buffer Failed";
}

// ---------------------------------------------------------------------------
// View

bool DataSetActions::beginView(const QList<qint32> &checkedList)
{
    qCDebug(lcMeter) << "STATUS/METER: onReadyViewSelectedDataSet()";
    emit m_meter.setStatus(QStringLiteral("Loading Data Set To View"));
    m_meter.stream().onReadyStop();
    m_meter.meterDataBuffer->clearBuffers();
    m_meter.shared().dataSetWorkList() = checkedList;
    m_adcBeforeView = m_meter.settings->varAdc;
    if (!m_meter.dataSetRun().selectWorkEntry(0)) {
        qCWarning(lcMeter) << "ERROR/METER: onReadyViewSelectedDataSet() - index out of bounds";
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        return false;
    }
    return true;
}

void DataSetActions::onReadyViewSelectedDataSet(QList<qint32> checkedList, quint32 generation)
{
    if (!m_meter.directoryGenerationMatches(generation))
        return;
    if (!beginView(checkedList))
        return;
    const DataSetRun::CurrentDataSet &set = m_meter.dataSetRun().currentDataSet();
    if (set.kind == LegacyProtocol::SdCardFile && textFileKind(set.name) == FileType::NONE) {
        // Not a data file: fetched, it could never be shown.
        qCWarning(lcMeter) << "ERROR/METER/VIEW: SD file" << set.name << "is no data file";
        emit m_meter.setStatus(set.name + QStringLiteral(" is no .csv, .tsv or .txt file and cannot be viewed"));
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    if (!m_meter.meterDataBuffer->compareFileNameWithBufferedFiles(set.name, set.size)) {
        // Not buffered yet: the whole set is transferred and shown when it
        // has arrived.
        m_meter.dataSetRun().transferForView();
        return;
    }
    showBufferedDataSet();
}

bool DataSetActions::showBufferedDataSet()
{
    const DataSetRun::CurrentDataSet set = m_meter.dataSetRun().currentDataSet();
    const QList<DataSetHeader> &entries = m_meter.dataSetDirectory().directoryEntries();
    Settings *settings = m_meter.settings;
    if (m_meter.properties->varAdcSett && set.index >= 0 && set.index < entries.size()) {
        settings->varAdc = entries.at(set.index).adcIndex;
        // A range the meter did not list keeps the one in use.
        m_meter.connectSequence().selectAdcSetting();
        AdcSettingSubRecord limits = settings->adcSetting.overRange;
        limits.setTimeColumn(false);
        m_meter.meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    }
    m_meter.meterDataBuffer->setOverRanges(settings->adcSetting.overRange.maxRanges,
                                           settings->adcSetting.overRange.minRanges);
    emit m_meter.updateUIOnDownload(qulonglong(qMax<qint64>(0, set.size)));
    emit m_meter.setStatus(QStringLiteral("Loading Data Table"));
    m_meter.files().clearDataViews();
    const uint step = loadStep(set.size);

    if (set.kind == LegacyProtocol::SdCardFile) {
        // The set's name is never taken for a path: its header lines come
        // from its copy in the buffer folder.
        m_meter.files().adoptAdcSettingFromHeaders(m_meter.meterDataBuffer->readDataSetHeaders(set.name));
        m_meter.connectSequence().onSettingsRcvd(*settings);
        emit m_meter.reconfigurePlot(*settings);
        m_meter.connectSequence().applyChannelSettings();
        emit m_meter.setDownloadingMessage(QStringLiteral("Loading Data Set %p%"));
    }

    TableFormatter *table = set.dataType == 2 ? m_meter.peakTableLoader : m_meter.dataTableLoader;
    BufferFileHeader header;
    if (!m_meter.meterDataBuffer->loadDataSetBuffer(set.name, table, &header, step, true, true, settings)) {
        qCWarning(lcMeter) << "ERROR/VIEW: Unable to Load";
        if (m_meter.properties->varAdcSett) {
            settings->varAdc = m_adcBeforeView;
            m_meter.connectSequence().selectAdcSetting();
        }
        emit m_meter.setStatus(QStringLiteral("Error loading buffer - ")
                               + QDir(m_meter.meterDataBuffer->setsFolder()).absolutePath() + QLatin1Char('/')
                               + set.name);
        m_meter.meterDataBuffer->clearBuffers();
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        m_meter.connection().keepLostPanelWaiting();
        return false;
    }

    m_meter.meterDataBuffer->showCurrentSeries(TableContent::Kind::DataSetCopy, settings->meterName, set.name);
    settings->absoluteTime = false;
    emit m_meter.reset_download_prog_bar();
    m_meter.connectSequence().onSettingsRcvd(*settings);
    emit m_meter.meter_ready(false, QStringLiteral("Busy loading Data Set"));
    emit m_meter.setStatus(QStringLiteral("Loading Data Graph"));
    m_meter.plotTimeOrigin = FileActions::relativeTimeOrigin();
    emit m_meter.setT0(m_meter.plotTimeOrigin);
    m_meter.plotRange().setPlotRange();
    m_meter.meterDataBuffer->setChannelSettings(m_meter.properties, settings);
    m_meter.connectSequence().triggerGUIUpdate(m_meter.properties, settings);
    emit m_meter.meter_ready(true, QStringLiteral("Ready"));
    m_meter.connection().keepLostPanelWaiting();
    emit m_meter.setStatus(QStringLiteral("Data Set Loaded"));
    emit m_meter.setDownloadingMessage(set.name);
    qCDebug(lcMeter) << "STATUS/METER/VIEW: Finished successfully";
    return true;
}

// ---------------------------------------------------------------------------
// Deletion

void DataSetActions::onReadyDelete(QList<qint32> checkedList, quint32 generation)
{
    if (!m_meter.directoryGenerationMatches(generation))
        return;
    qCDebug(lcMeter) << "STATUS/METER/DELETE: Deleting set(s), thread =" << QThread::currentThread();
    m_meter.stream().onReadyStop();
    // A set named twice is deleted once: the meter refuses the second
    // request, which would only be repeated until given up.
    m_meter.shared().dataSetWorkList().clear();
    for (qint32 index : qAsConst(checkedList)) {
        if (!m_meter.shared().dataSetWorkList().contains(index))
            m_meter.shared().dataSetWorkList() << index;
    }
    if (m_meter.shared().dataSetWorkList().isEmpty())
        return;
    m_deletePosition = 0;
    if (m_meter.properties->commProtocol != CommProtocol::Serial)
        return;
    if (workListCoversWholeDirectory()) {
        m_meter.setOperation(MeterOperation::DELETE_ALL);
        return;
    }
    if (!m_meter.dataSetRun().selectWorkEntry(0)) {
        qCDebug(lcMeter) << "STATUS/METER: onReadyDelete() - download set out of bounds";
        emit m_meter.setStatus(QStringLiteral("Data set list changed, select again"));
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    m_meter.setOperation(MeterOperation::DELETE_DATASET);
}

void DataSetActions::requestFileDeletion()
{
    m_meter.retryTimer->start(Meter::RequestTimeout);
    qCDebug(lcMeter) << "STATUS/METER/DELETE: Sending Delete Command";
    if (!m_meter.serialInterface)
        return;
    const DataSetRun::CurrentDataSet &set = m_meter.dataSetRun().currentDataSet();
    switch (set.kind) {
    case LegacyProtocol::FlashHeader:
        m_meter.serialInterface->deleteDataSet(int(set.startPage), int(set.size));
        break;
    case LegacyProtocol::SdCardFile:
        emit m_meter.setDownloadingMessage(QStringLiteral("Deleting ") + set.name);
        m_meter.serialInterface->deleteFile(set.name);
        break;
    default:
        qCWarning(lcMeter) << "ERROR/METER/DELETE: Deleting File: headerType not recognized.";
        break;
    }
}

void DataSetActions::requestAllFileDeletion()
{
    m_meter.retryTimer->start(Meter::RequestTimeout);
    qCDebug(lcMeter) << "STATUS/METER/DELETE: Deleting All";
    if (!m_meter.serialInterface)
        return;
    if (m_meter.properties->possFileHead) {
        m_meter.serialInterface->deleteChip();
    } else if (m_meter.properties->sdCard) {
        emit m_meter.setDownloadingMessage(QStringLiteral("Deleting All"));
        m_meter.serialInterface->deleteAllSDFiles();
    } else {
        qCWarning(lcMeter) << "ERROR/METER/DELETE: Deleting File: headerType not recognized.";
    }
}

void DataSetActions::onDeleteComplete()
{
    qCDebug(lcMeter) << "STATUS/METER: Delete Complete, thread = " << QThread::currentThread();
    if (m_meter.properties->commProtocol != CommProtocol::Serial)
        return;
    // Which deletion this answers is the one that was pending; a late
    // answer to a deletion given up already has nothing left to do.
    const MeterOperation pending = m_meter.operation;
    m_meter.stream().onReadyStop();
    if (pending == MeterOperation::DELETE_ALL) {
        // The meter's memory is empty: every copy of its sets goes, whether
        // the erase came from the list (every set selected) or from the
        // preferences (with no list at all), and whatever list was worked
        // on before. A copy left would pass for a later set of its name.
        if (m_meter.properties->possFileHead)
            m_meter.meterDataBuffer->deleteFlashSetCopies(m_meter.settings->meterName);
        else if (m_meter.properties->sdCard)
            m_meter.meterDataBuffer->deleteStaleBuffers(QList<QByteArray>());
        emit m_meter.deleteAllComplete();
        m_meter.setOperation(MeterOperation::GET_DIR);
        return;
    }
    if (pending != MeterOperation::DELETE_DATASET) {
        qCDebug(lcMeter) << "STATUS/METER: No deletion was pending";
        return;
    }
    if (m_deletePosition < m_meter.shared().dataSetWorkList().size())
        deleteCurrentBufferCopy();
    ++m_deletePosition;
    if (m_deletePosition >= m_meter.shared().dataSetWorkList().size()) {
        m_meter.setOperation(MeterOperation::GET_DIR);
        return;
    }
    if (!m_meter.dataSetRun().selectWorkEntry(m_deletePosition)) {
        qCDebug(lcMeter) << "STATUS/METER: onDeleteComplete() - download set out of bounds";
        // What was deleted so far is gone from the meter: the list must say so.
        m_meter.setOperation(MeterOperation::GET_DIR);
        return;
    }
    m_meter.setOperation(MeterOperation::DELETE_DATASET);
}

void DataSetActions::onDeleteGivenUp()
{
    // The meter never confirmed: some sets may be gone and some not. The
    // directory is read again so the list shows what the meter holds.
    qCWarning(lcMeter) << "ERROR/TIMEOUT: Deletion not confirmed, reading the directory again";
    emit m_meter.setStatus(QStringLiteral("Data set not deleted"));
    m_meter.setOperation(MeterOperation::GET_DIR);
}

void DataSetActions::onFormatMeter()
{
    qCDebug(lcMeter) << "STATUS/METER: onFormatMeter()";
    if (m_meter.operation == MeterOperation::GET_DATASET) {
        emit m_meter.setStatus(QStringLiteral("Format Meter After Download Complete"));
        return;
    }
    // The list is cleared when the meter confirms the erase, not before: a
    // refusal or no answer leaves the sets it still holds on show.
    emit m_meter.disable_data_manager(true);
    emit m_meter.start_buffering(true);
    m_meter.setOperation(MeterOperation::DELETE_ALL);
}

// ---------------------------------------------------------------------------
// Combining

void DataSetActions::onReadyCombine(QList<qint32> checkedList, quint32 generation)
{
    if (!m_meter.directoryGenerationMatches(generation))
        return;
    qCDebug(lcMeter) << "STATUS/METER: onReadyCombine()";
    m_meter.retryTimer->reset();
    m_afterCombine = false;
    m_combining = true;
    m_combineList = checkedList;
    if (m_meter.properties->possFileHead)
        combineFlashBasedFiles(checkedList);
    else if (m_meter.properties->sdCard)
        combineSDBasedFiles(checkedList);
    m_meter.retryTimer->reset();
    m_combining = false;
    m_afterCombine = true;
    qCDebug(lcMeter) << "Combine Complete";
}

void DataSetActions::retryCombine()
{
    onReadyCombine(m_combineList, m_meter.dataSetDirectory().directoryGeneration());
}

void DataSetActions::endCombine()
{
    m_combining = false;
    m_afterCombine = false;
}

bool DataSetActions::beginCombine(const QList<qint32> &checkedList)
{
    m_meter.shared().dataSetWorkList() = checkedList;
    m_meter.files().clearDataViews();
    m_meter.stream().onReadyStop();
    // The views are empty after a combine, and so is the store: the sets go
    // from their copies to the file alone.
    m_meter.meterDataBuffer->clearBuffers();
    return !m_meter.shared().dataSetWorkList().isEmpty();
}

void DataSetActions::combineFlashBasedFiles(QList<qint32> checkedList)
{
    if (!beginCombine(checkedList))
        return;

    // The sets' lines go to the file only: no table formats them, so the
    // result's data type (which would choose the table) plays no part.
    DataSetRun &run = m_meter.dataSetRun();
    const qint64 firstNumber = run.selectWorkEntry(0) ? run.currentDataSet().number : 0;
    const QString outputName = m_meter.files().defaultFileName(1, int(firstNumber));
    const QString shownName = QFileInfo(outputName).fileName();
    const auto failed = [&](const QString &why) {
        qCWarning(lcMeter) << "ERROR/METER/COMBINE: Unable to write" << outputName << ":" << why;
        emit m_meter.setStatus(QStringLiteral("Error saving data to data file %1: %2").arg(shownName, why));
        emit m_meter.clearPlot();
        m_combining = false;
        m_afterCombine = true;
    };
    // Written beside its name and put there once whole: a full disk leaves
    // no file under it, so the next combine takes the same name.
    FileControl output;
    QString why;
    if (!m_meter.fileWriter().openPartFile(outputName, FileType::CSV, &output, &why)) {
        failed(why);
        return;
    }

    int combined = 0;
    QStringList missing;
    bool headerWritten = false;
    for (int position = 0; position < m_meter.shared().dataSetWorkList().size(); ++position) {
        if (!run.selectWorkEntry(position)) {
            qCDebug(lcMeter) << "STATUS/METER: combineFlashBasedFiles() - download set out of bounds";
            missing << QString::number(m_meter.shared().dataSetWorkList().at(position));
            continue;
        }
        const DataSetRun::CurrentDataSet set = run.currentDataSet();
        m_meter.retryTimer->restart();
        const QString copy = m_meter.meterDataBuffer->getBuffFilePath(set.name).first;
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
            QList<QString> headers = m_meter.fileWriter().columnHeadersFor(header.adcIndex);
            m_meter.meterDataBuffer->saveColumnHeaders(&output, &headers);
            headerWritten = true;
        }
        // Each set's lines in its own range: the file does not depend on
        // which set was viewed last.
        const TableContent::Columns columns = m_meter.fileWriter().columnsForRange(run.flashSetRange(set.number, set.name));
        if (!m_meter.meterDataBuffer->writeRecordsAsText(&output, copy, columns, loadStep(set.size), &why)) {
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
    emit m_meter.reset_download_prog_bar();
    m_meter.files().clearDataViews();
    emit m_meter.clearPlot();
    if (combined == 0) {
        output.close();
        QFile::remove(output.fileName());
        emit m_meter.setStatus(QStringLiteral("Combine failed: no copy of data set ")
                               + missing.join(QStringLiteral(", ")) + QStringLiteral(" could be read"));
        return;
    }
    if (!m_meter.fileWriter().finishPartFile(&output, outputName, &why)) {
        failed(why);
        return;
    }
    if (!missing.isEmpty()) {
        emit m_meter.setStatus(QStringLiteral("Combine incomplete, sets left out: ")
                               + missing.join(QStringLiteral(", ")) + QStringLiteral(" file = ") + outputName);
        return;
    }
    emit m_meter.setStatus(QStringLiteral("Combine Complete file = ") + outputName);
}

void DataSetActions::combineSDBasedFiles(QList<qint32> checkedList)
{
    if (!beginCombine(checkedList))
        return;

    // The meter name keeps its blanks here; given with its extension so a
    // dot in the name is not taken for one.
    const QString base = m_meter.files().dataDirectory().path() + QLatin1Char('/') + m_meter.files().safeMeterName(false)
                         + QStringLiteral("_combine.csv");
    const QString outputName = m_meter.files().uniqueFileName(base, QStringLiteral(".csv"));
    const auto writeFailed = [&](const QString &why) {
        qCWarning(lcMeter) << "ERROR/METER/COMBINE: Unable to write" << outputName << ":" << why;
        emit m_meter.setStatus(QStringLiteral("Error saving data to data file %1: %2")
                                   .arg(QFileInfo(outputName).fileName(), why));
    };
    FileControl output;
    QString why;
    if (!m_meter.fileWriter().openPartFile(outputName, FileControl::typeFromName(outputName), &output, &why)) {
        writeFailed(why);
        return;
    }

    QStringList failed;
    for (int position = 0; position < m_meter.shared().dataSetWorkList().size(); ++position) {
        if (!m_meter.dataSetRun().selectWorkEntry(position)) {
            qCDebug(lcMeter) << "STATUS/METER: combineSDBasedFiles() - download set out of bounds";
            failed << QString::number(m_meter.shared().dataSetWorkList().at(position));
            continue;
        }
        const DataSetRun::CurrentDataSet set = m_meter.dataSetRun().currentDataSet();
        m_meter.retryTimer->restart();
        QString reason;
        if (!m_meter.meterDataBuffer->combineFile(&output, set.name, loadStep(set.size), &reason)) {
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
    if (failed.size() == m_meter.shared().dataSetWorkList().size()) {
        output.close();
        QFile::remove(output.fileName());
        emit m_meter.setStatus(QStringLiteral("Combine failed on file: ") + failed.join(QStringLiteral(", ")));
        return;
    }
    if (!m_meter.fileWriter().finishPartFile(&output, outputName, &why)) {
        writeFailed(why);
        return;
    }
    if (!failed.isEmpty()) {
        emit m_meter.setStatus(QStringLiteral("Combine failed on file: ") + failed.join(QStringLiteral(", "))
                               + QStringLiteral(" file = ") + outputName);
        return;
    }
    emit m_meter.setStatus(QStringLiteral("Combine Complete file = ") + outputName);
}
