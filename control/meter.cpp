// Meter: construction, operations, time-outs and connection loss, and the
// serial half of the wiring.

#include "control/meter.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/datafilewriter.h"
#include "control/fileactions.h"
#include "control/panelfactory.h"
#include "control/samplehandler.h"
#include "control/streamcontrol.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QMetaType>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

static_assert(sizeof(MeterOperation) == 4, "the operation code is a 32-bit value");

namespace {

// A stream or recording, or the settings read that starts one.
bool isStreamOrItsStart(MeterOperation op)
{
    switch (op) {
    case MeterOperation::STREAMING:
    case MeterOperation::RECORDING:
    case MeterOperation::CONFIRM_SETT_STREAM:
    case MeterOperation::CONFIRM_SETT_RECORD:
        return true;
    default:
        return false;
    }
}

} // namespace

Meter::Meter(CommProtocol commProtocol, QString commAddr)
    : m_files(std::make_unique<FileActions>(*this))
    , m_fileWriter(std::make_unique<DataFileWriter>(*this))
    , m_commAddr(commAddr)
{
    m_stream = std::make_unique<StreamControl>(*this);
    m_samples = std::make_unique<SampleHandler>(*this);
    m_dataSetDirectory = std::make_unique<DataSetDirectory>(*this);
    m_dataSetRun = std::make_unique<DataSetRun>(*this);
    m_dataSetActions = std::make_unique<DataSetActions>(*this);
    // One meter is served at a time: what a replaced controller left in the
    // shared values must not steer the next one (its interval change, its
    // time origin). The count of rejected properties replies is the run's.
    firstSampleSetsOrigin = true;
    pendingStreamPeriodIndex = -1;

    properties = new Properties;
    properties->commProtocol = commProtocol;
    properties->commAddr = commAddr;
    settings = new Settings;

    retryTimer = new eventTimer(this);
    connect(retryTimer->timer(), &QTimer::timeout, this, &Meter::onTimeout);
    connect(this, &Meter::stopTimeout, retryTimer, &eventTimer::stop);

    meterDataBuffer = new MeterDataBuffer(this);
    // A file the store cannot write is news for the status bar, not only
    // for the log.
    connect(meterDataBuffer, &MeterDataBuffer::storeStatus, this, &Meter::setStatus);
    connect(meterDataBuffer, &MeterDataBuffer::writeTrouble, this, &Meter::writeTrouble);
    if (commProtocol == CommProtocol::Serial) {
        serialInterface = new SerialInterface(this);
        serialInterface->init(commAddr, meterDataBuffer);
    }
}

Meter::~Meter()
{
    qCDebug(lcMeter) << "STATUS/METER: Deleting meter, thread = " << QThread::currentThread();
    closeConnection();
    delete retryTimer;
    retryTimer = nullptr;
    // The link holds the store; it goes first.
    delete serialInterface;
    serialInterface = nullptr;
    delete meterDataBuffer;
    meterDataBuffer = nullptr;
    delete settings;
    settings = nullptr;
    delete properties;
    properties = nullptr;
    // The panels live in the GUI thread and are deleted there: the panel
    // factory's wiring ties them to this object's destruction.
    meterGui = nullptr;
    qCDebug(lcMeter) << "STATUS/METER: Deletion complete";
}

// ---------------------------------------------------------------------------
// Operations

void Meter::setOperation(MeterOperation op)
{
    // Every call is newer than the ones before it. A reply handled inside a
    // request's own write waits calls this again before the request returns;
    // the caller of that request must then leave the newer state alone.
    const quint32 generation = ++m_operationGeneration;

    // A request still being sent counts as pending: its reply ends it.
    const MeterOperation ending = operation != MeterOperation::NONE ? operation : m_startingOperation;
    if (ending != MeterOperation::NONE) {
        // A view waits for the transfer it asked for; whatever replaces that
        // transfer (or gives it up) ends the wait.
        if (ending == MeterOperation::GET_DATASET && op != MeterOperation::GET_DATASET)
            dataSetRun().dropViewAfterDownload();
        // Another request (an interval or range change, a directory read, an
        // erase) ends a stream or recording without a stop: the panel's
        // buttons must no longer show one running. A confirmation answered
        // (NONE, then the stream) is no such end.
        const bool running = ending == MeterOperation::STREAMING || ending == MeterOperation::RECORDING;
        const bool streamTakenOver = isStreamOrItsStart(ending) && !isStreamOrItsStart(op)
                                     && (running || op != MeterOperation::NONE);
        operation = MeterOperation::NONE;
        m_startingOperation = MeterOperation::NONE;
        endOperation(ending);
        if (generation != m_operationGeneration)
            return;
        if (streamTakenOver)
            stream().onStreamTakenOver(ending, op);
    }
    if (op == MeterOperation::NONE)
        return;
    // A meter whose connection is lost hears nothing more until it is found
    // again; what the port now leads to may be another device. Loading a
    // file sends nothing.
    const bool sendsNothing = op == MeterOperation::LOAD_FILE || op == MeterOperation::NO_REQUEST;
    const bool verifying = m_verifyingMeter && op == MeterOperation::GET_PROP;
    if (m_connectionLost && !sendsNothing && !verifying) {
        qCWarning(lcMeter) << "ERROR/METER: The connection is lost, nothing is sent for operation"
                           << static_cast<qint32>(op);
        emit setStatus(QStringLiteral("Connection Lost"));
        emit set_buttons_state(false, false);
        emit meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
        return;
    }
    // A meter without settings has none to confirm: its stream or recording
    // starts at once.
    if (properties->noSettings) {
        if (op == MeterOperation::CONFIRM_SETT_STREAM)
            op = MeterOperation::STREAMING;
        else if (op == MeterOperation::CONFIRM_SETT_RECORD)
            op = MeterOperation::RECORDING;
    }

    m_startingOperation = op;
    const bool pending = startOperation(op);
    if (generation != m_operationGeneration)
        return;
    m_startingOperation = MeterOperation::NONE;
    if (pending)
        operation = op;
}

bool Meter::startOperation(MeterOperation op)
{
    switch (op) {
    case MeterOperation::NONE:
        return true;
    case MeterOperation::GET_PROP:
        requestProperties();
        return true;
    case MeterOperation::GET_SETT:
    case MeterOperation::CONFIRM_SETT_STREAM:
    case MeterOperation::CONFIRM_SETT_RECORD:
        requestSettings();
        return true;
    case MeterOperation::GET_ADC_SETT:
        requestAdcSettings();
        return true;
    case MeterOperation::SET_STREAM_PERIOD:
        stream().setStreamPeriod(pendingStreamPeriodIndex);
        return true;
    case MeterOperation::SET_ADC:
        return stream().setAdc(stream().pendingAdcIndex());
    case MeterOperation::STREAMING:
        stream().startStreaming();
        return true;
    case MeterOperation::RECORDING:
        stream().startRecording();
        return true;
    case MeterOperation::GET_DATASET:
        return dataSetRun().getNextDataSet();
    case MeterOperation::DELETE_DATASET:
        dataSetActions().requestFileDeletion();
        return true;
    case MeterOperation::DELETE_ALL:
        dataSetActions().requestAllFileDeletion();
        return true;
    case MeterOperation::GET_DIR:
        dataSetDirectory().requestDirectory();
        return true;
    case MeterOperation::LOAD_FILE:
    case MeterOperation::NO_REQUEST:
        return true;
    case MeterOperation::SET_TIME:
        return dataSetDirectory().setMeterTime();
    case MeterOperation::SET_DATE:
        return dataSetDirectory().setMeterDate();
    }
    return false;
}

void Meter::endOperation(MeterOperation op)
{
    retryTimer->reset();
    if (serialInterface)
        serialInterface->stop();
    // A transfer ended by anything but its own arrival ends its run.
    if (op == MeterOperation::GET_DATASET && !dataSetRun().transferArrived())
        dataSetRun().endInterruptedRun();
    if (op == MeterOperation::STREAMING)
        stream().stopStreaming();
    else if (op == MeterOperation::RECORDING)
        stream().stopRecording();
}

MeterOperation Meter::currentOperation() const
{
    return operation;
}

void Meter::closeConnection()
{
    // The panels stay initialised: a meter found again is the same meter
    // with the same panels, and only a new meter completes a connection.
    onReadyStop();
    if (serialInterface) {
        emit stopTimeout();
        serialInterface->closePort();
    }
}

void Meter::disableDataManager()
{
    emit disable_data_manager(true);
}

QString Meter::portName() const
{
    // The properties reply replaces the record the address was first kept
    // in (the link's record has none), so the controller keeps its own.
    return m_commAddr;
}

int Meter::streamTimeout() const
{
    return static_cast<int>(1000.0f * settings->streamPeriod + 2000.0f);
}

bool Meter::directoryGenerationMatches(quint32 generation)
{
    if (generation == dataSetDirectory().directoryGeneration())
        return true;
    qCWarning(lcMeter) << "ERROR/METER: Request for directory" << generation
                       << "while the current one is" << dataSetDirectory().directoryGeneration();
    emit setStatus(QStringLiteral("Data set list changed, select again"));
    emit meter_ready(true, QStringLiteral("Ready"));
    return false;
}

// ---------------------------------------------------------------------------
// Time-outs

void Meter::onTimeout()
{
    qCWarning(lcMeter) << "ERROR/TIMEOUT: Time out event";
    const MeterOperation pending = operation;
    bool givingUp = false;

    if (retryTimer->outOfRetries()) {
        dataSetRun().setTransferGivenUp(pending == MeterOperation::GET_DATASET);
        setOperation(MeterOperation::NONE);
        // Nothing may have been pending (a stray time-out); a repeating timer
        // that nobody stops would fire for ever.
        retryTimer->reset();
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Out of retries";
        givingUp = true;
    } else {
        emit stopTimeout();
        if (settings->streamPeriod == 0.0f && meterDataBuffer->writeIndex == 0) {
            qCWarning(lcMeter) << "ERROR/TIMEOUT: Stream Single";
            retryTimer->reset();
            return;
        }
        if (dataSetActions().afterCombine() && serialInterface)
            serialInterface->startStreaming(portName(), settings->streamPeriod);
    }

    if (serialInterface)
        serialInterface->sendStopCommands();
    emit setStatus(QStringLiteral("Time Out"));

    switch (pending) {
    case MeterOperation::GET_PROP:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Get Prop Failed";
        if (givingUp) {
            closeConnection();
            onConnectionLost();
            return;
        }
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Retry Get Properties";
        requestProperties();
        break;
    case MeterOperation::GET_SETT:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Get Settings Failed";
        if (givingUp) {
            setOperation(MeterOperation::GET_PROP);
        } else {
            qCWarning(lcMeter) << "ERROR/TIMEOUT: Retry Get Settings";
            requestSettings();
        }
        break;
    case MeterOperation::GET_ADC_SETT:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Get ADC Settings Failed";
        if (givingUp) {
            setOperation(MeterOperation::GET_PROP);
        } else {
            qCWarning(lcMeter) << "ERROR/TIMEOUT: Retry Get ADC Settings";
            requestAdcSettings();
        }
        break;
    case MeterOperation::SET_STREAM_PERIOD:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Set Stream Freq";
        if (givingUp) {
            stream().clearStopReason();
            meterDataBuffer->setChannelSettings(properties, settings);
            triggerGUIUpdate(properties, settings);
        } else {
            qCDebug(lcMeter) << "TIMEOUT: Retry Setting Stream Period";
            stream().setStreamPeriod(pendingStreamPeriodIndex);
        }
        break;
    case MeterOperation::SET_ADC:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Setting ADC setting";
        if (givingUp) {
            closeConnection();
            onConnectionLost();
            // The connection is gone: no "Ready" after it.
            return;
        }
        qCDebug(lcMeter) << "TIMEOUT: Retry Setting ADC Index";
        stream().setAdc(stream().pendingAdcIndex());
        break;
    case MeterOperation::STREAMING:
    case MeterOperation::RECORDING:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Streaming";
        if (givingUp) {
            closeConnection();
            onConnectionLost();
            return;
        }
        qCDebug(lcMeter) << "TIMEOUT: Retry Streaming";
        if (serialInterface) {
            serialInterface->stop();
            QThread::msleep(static_cast<unsigned long>(eventTimer::scaled(250)));
            retryTimer->start(streamTimeout());
            serialInterface->startStreaming(portName(), settings->streamPeriod);
        }
        break;
    case MeterOperation::CONFIRM_SETT_STREAM:
    case MeterOperation::CONFIRM_SETT_RECORD:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Get Settings Failed";
        if (givingUp) {
            setOperation(MeterOperation::NONE);
            // The stream the user asked for never started.
            emit set_buttons_state(false, false);
        } else {
            qCWarning(lcMeter) << "ERROR/TIMEOUT: Retry Get Settings";
            requestSettings();
        }
        break;
    case MeterOperation::GET_DATASET:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Downloading Data Set";
        if (givingUp) {
            emit reset_download_prog_bar();
            emit clear_data_sets();
            onReadyStop();
            dataSetRun().setTransferGivenUp(false);
            emit setStatus(QStringLiteral("Download Failed"));
            break;
        }
        if (dataSetActions().afterCombine()) {
            qCDebug(lcMeter) << "viewing timeout event";
            dataSetRun().getNextDataSet();
            break;
        }
        qCDebug(lcMeter) << "TIMEOUT: Retry Downloading";
        if (dataSetActions().combining()) {
            dataSetActions().retryCombine();
            return;
        }
        if (dataSetRun().compareFirst()) {
            qCDebug(lcMeter) << "TIMEOUT/DOWNLOAD: Timed out while comparing buffer";
            emit recordsDownloaded(static_cast<qulonglong>(qint64(-10)));
        } else {
            qCDebug(lcMeter) << "TIMEOUT/DOWNLOAD: Timed out while downloading full set";
            emit recordsDownloaded(static_cast<qulonglong>(-dataSetRun().currentDataSet().size));
        }
        dataSetRun().getNextDataSet();
        break;
    case MeterOperation::DELETE_DATASET:
        if (givingUp) {
            // Not "Ready": the list may show sets that are gone.
            dataSetActions().onDeleteGivenUp();
            return;
        }
        qCDebug(lcMeter) << "TIMEOUT: Meter file not deleted - requestFileDeletion()";
        dataSetActions().requestFileDeletion();
        break;
    case MeterOperation::DELETE_ALL:
        if (givingUp) {
            dataSetActions().onDeleteGivenUp();
            return;
        }
        qCDebug(lcMeter) << "TIMEOUT: Meter directory not deleted - requestAllFileDeletion()";
        dataSetActions().requestAllFileDeletion();
        break;
    case MeterOperation::GET_DIR:
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Get Directory";
        if (givingUp) {
            emit reset_download_prog_bar();
            emit clear_data_sets();
        } else {
            qCDebug(lcMeter) << "TIMEOUT: Retry Getting Directory";
            dataSetDirectory().requestDirectory();
        }
        break;
    case MeterOperation::SET_TIME:
        if (!givingUp) {
            qCDebug(lcMeter) << "TIMEOUT: Meter time failed to reset - setMeterTime()";
            dataSetDirectory().setMeterTime();
        }
        break;
    case MeterOperation::SET_DATE:
        if (!givingUp) {
            qCDebug(lcMeter) << "TIMEOUT: Meter date failed to reset - setMeterDate()";
            dataSetDirectory().setMeterDate();
        }
        break;
    case MeterOperation::NONE:
    case MeterOperation::LOAD_FILE:
    case MeterOperation::NO_REQUEST:
        qCDebug(lcMeter).nospace() << "TIMEOUT: Untracked:" << static_cast<qint32>(pending);
        setOperation(MeterOperation::NONE);
        // A time-out with nothing pending has no request to repeat.
        retryTimer->stop();
        break;
    }

    emit meter_ready(true, QStringLiteral("Ready"));
    retryTimer->decrementRetries();
}

void Meter::onTimeoutRestart()
{
    // Only a request that is waiting for its answer is kept alive by the
    // bytes coming in; bytes that arrive with nothing pending arm nothing.
    if (retryTimer->isActive())
        retryTimer->restart();
}

// ---------------------------------------------------------------------------
// Connection loss

bool Meter::reconnect()
{
    if (!serialInterface || !serialInterface->reopen())
        return false;
    qCDebug(lcMeter) << "STATUS/RECONNECT: Port opened again, asking the meter who it is";
    m_verifyingMeter = true;
    setOperation(MeterOperation::GET_PROP);
    return true;
}

void Meter::checkReconnectedMeter(const Properties &answered)
{
    m_verifyingMeter = false;
    const bool same = answered.meterName == properties->meterName
                      && answered.serialNumber == properties->serialNumber
                      && answered.tableHeaders.channelNames == properties->tableHeaders.channelNames;
    if (!same) {
        // Nothing of this device goes into the lost meter's store, files or
        // panels: it stays lost, and the device is taken up as a new meter.
        qCDebug(lcMeter).noquote() << "STATUS/RECONNECT: Another meter answered on" << portName() << ":"
                                     << answered.meterName << answered.serialNumber;
        emit setStatus(QStringLiteral("Another meter found"));
        emit anotherMeterFound();
        return;
    }
    qCDebug(lcMeter) << "STATUS/RECONNECT: The same meter answered";
    m_connectionLost = false;
    emit set_buttons_state(false, false);
    emit meter_ready(true, QStringLiteral("Ready"));
    emit setStatus(QStringLiteral("Ready"));
    emit reconnected();
}

void Meter::keepLostPanelWaiting()
{
    if (m_connectionLost)
        emit meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
}

void Meter::onPortLost()
{
    if (m_connectionLost)
        return;
    qCWarning(lcMeter) << "ERROR/METER: The meter's port failed, operation"
                       << static_cast<qint32>(operation != MeterOperation::NONE ? operation : m_startingOperation);
    const MeterOperation pending = operation != MeterOperation::NONE ? operation : m_startingOperation;
    if (pending == MeterOperation::GET_DATASET || pending == MeterOperation::GET_DIR)
        emit reset_download_prog_bar();
    onConnectionLost();
}

void Meter::onConnectionLost()
{
    qCDebug(lcMeter) << "STATUS/METER: Connection Lost";
    m_connectionLost = true;
    m_verifyingMeter = false;
    // Closing stops the meter's stream, whose own status would otherwise be
    // the last one shown.
    closeConnection();
    emit setStatus(QStringLiteral("Connection Lost"));
    switch (properties->commProtocol) {
    case CommProtocol::Serial:
        emit meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
        emit connectionLost(QStringLiteral("USB Connection Lost"),
                            QStringLiteral("USB connection lost to ") + settings->meterName);
        break;
    case CommProtocol::Network:
        emit meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
        emit connectionLost(QStringLiteral("USB Connection Lost"),
                            QStringLiteral("USB connection lost to "));
        break;
    case CommProtocol::NetworkRaw:
        break;
    }
    qCDebug(lcMeter) << "STATUS/METER: End connection Lost";
}

// ---------------------------------------------------------------------------
// Wiring

void Meter::onGuiInitComplete()
{
    qCDebug(lcMeter) << "Worker Thread =" << QThread::currentThread();
    plotImage = QImage();
    qRegisterMetaType<LegacyProtocol::headerDataType>("LegacyProtocol::headerDataType");
    wireSerialLink();
    if (panelFactory && meterGui)
        panelFactory->wirePanels(this, meterGui);
    setOperation(MeterOperation::GET_PROP);
}

void Meter::wireSerialLink()
{
    if (!serialInterface)
        return;
    SerialInterface *link = serialInterface;
    connect(link, &SerialInterface::directoryComplete, this, &Meter::onDirectoryRcvd, Qt::DirectConnection);
    connect(link, &SerialInterface::fileDownloadComplete, this, &Meter::onDownloadComplete, Qt::DirectConnection);
    connect(link, &SerialInterface::overRangeChanged, this, &Meter::onRecordDecimals, Qt::DirectConnection);
    connect(link, &SerialInterface::newPeakReceived, this, &Meter::onNewPeakReceived, Qt::DirectConnection);
    connect(link, &SerialInterface::settingsReceived, this, &Meter::onSettingsRcvd, Qt::DirectConnection);
    connect(link, &SerialInterface::serialPropRcvd, this, &Meter::onPropRcvd, Qt::DirectConnection);
    connect(link, &SerialInterface::adcSettRecv, this, &Meter::onAdcSettRecv, Qt::DirectConnection);
    connect(link, &SerialInterface::deleteComplete, this, &Meter::onDeleteComplete, Qt::DirectConnection);
    connect(link, &SerialInterface::readyDataSample, this, &Meter::onDataRcvd, Qt::DirectConnection);
    connect(link, &SerialInterface::downloadError, this, &Meter::onTimeout, Qt::DirectConnection);
    connect(link, &SerialInterface::dirSizeRcvd, this, [this](uint len, const QString &) {
        onDirSizeRcvd(static_cast<qlonglong>(len));
    }, Qt::DirectConnection);
    connect(link, &SerialInterface::readyStop, this, &Meter::onMeterRangeChanged, Qt::DirectConnection);
    connect(link, &SerialInterface::setTimeComplete, this, &Meter::onSetTimeComplete, Qt::DirectConnection);
    connect(link, &SerialInterface::setDateComplete, this, &Meter::onSetDateComplete, Qt::DirectConnection);
    connect(link, &SerialInterface::restartTimeout, this, &Meter::onTimeoutRestart, Qt::DirectConnection);
    connect(link, &SerialInterface::portLost, this, &Meter::onPortLost, Qt::DirectConnection);
}

// ---------------------------------------------------------------------------
// Streaming, recording, samples and peaks: the panels' and the link's way in

void Meter::onStreaming(bool checked) { m_stream->onStreaming(checked); }
void Meter::onReadyRecord(bool checked) { m_stream->onReadyRecord(checked); }
void Meter::onReadyStop() { m_stream->onReadyStop(); }
void Meter::onMeterRangeChanged() { m_stream->onMeterRangeChanged(); }
void Meter::onReZero() { m_stream->onReZero(); }
void Meter::onSetStreamPeriod(int streamFreqIndex) { m_stream->onSetStreamPeriod(streamFreqIndex); }
void Meter::onSetADC(ushort adcSettingIndex) { m_stream->onSetADC(adcSettingIndex); }
void Meter::onDataRcvd() { m_samples->onDataRcvd(); }
void Meter::onNewPeakReceived(QList<double> newData, bool meterReset)
{
    m_samples->onNewPeakReceived(std::move(newData), meterReset);
}
// Data sets

void Meter::onGetDirectory() { dataSetDirectory().onGetDirectory(); }
void Meter::onDirSizeRcvd(qlonglong len) { dataSetDirectory().onDirSizeRcvd(len); }
void Meter::onDirectoryRcvd(int len) { dataSetDirectory().onDirectoryRcvd(len); }
void Meter::startNewDirectoryGeneration() { dataSetDirectory().startNewDirectoryGeneration(); }
void Meter::onSetTimeComplete(bool success) { dataSetDirectory().onSetTimeComplete(success); }
void Meter::onSetDateComplete(bool success) { dataSetDirectory().onSetDateComplete(success); }

void Meter::onReadyDownload(QList<qint32> checkedList, quint32 generation)
{
    dataSetRun().onReadyDownload(checkedList, generation);
}
void Meter::onDownloadComplete(qlonglong num_downloaded) { dataSetRun().onDownloadComplete(num_downloaded); }
void Meter::onRecordDecimals(QList<quint32> decPosList) { dataSetRun().onRecordDecimals(decPosList); }

void Meter::onReadyViewSelectedDataSet(QList<qint32> checkedList, quint32 generation)
{
    dataSetActions().onReadyViewSelectedDataSet(checkedList, generation);
}
void Meter::onReadyDelete(QList<qint32> checkedList, quint32 generation)
{
    dataSetActions().onReadyDelete(checkedList, generation);
}
void Meter::onDeleteComplete() { dataSetActions().onDeleteComplete(); }
void Meter::onReadyCombine(QList<qint32> checkedList, quint32 generation)
{
    dataSetActions().onReadyCombine(checkedList, generation);
}
void Meter::onFormatMeter() { dataSetActions().onFormatMeter(); }
// Files: the entry points the panels, the manager and the tests call, and
// the other parts' calls, handed to the two classes that own them.

FileActions &Meter::files() { return *m_files; }
DataFileWriter &Meter::fileWriter() { return *m_fileWriter; }
QDir Meter::dataDirectory() const { return m_files->dataDirectory(); }
QString Meter::defaultFileName(int kind, int number) const { return m_files->defaultFileName(kind, number); }
QString Meter::uniqueFileName(QString base, QString extension) const
{
    return m_files->uniqueFileName(base, extension);
}
QString Meter::safeMeterName(bool blanksToUnderscores) const { return m_files->safeMeterName(blanksToUnderscores); }
void Meter::askForFile(PendingDialog kind, const QString &suggestion, bool opening)
{
    m_files->askForFile(kind, suggestion, opening);
}
void Meter::onSaveFileSelected(QString fileName) { m_files->onSaveFileSelected(fileName); }
bool Meter::saveImg(QImage image, bool saveAs) { return m_files->saveImg(image, saveAs); }
void Meter::onReadySave() { m_files->onReadySave(); }
void Meter::clearDataViews() { m_files->clearDataViews(); }
void Meter::ready_load_data_file() { m_files->ready_load_data_file(); }
void Meter::load_data_file(QString filename) { m_files->load_data_file(filename); }
bool Meter::adoptAdcSettingFromHeaders(const QList<QByteArray> &headerLines)
{
    return m_files->adoptAdcSettingFromHeaders(headerLines);
}
QDateTime Meter::relativeTimeOrigin() { return FileActions::relativeTimeOrigin(); }

void Meter::onSaveRequestsComing(int count) { m_fileWriter->onSaveRequestsComing(count); }
void Meter::save_buffered_data_set(uint data_set_number, uint data_set_size)
{
    m_fileWriter->save_buffered_data_set(data_set_number, data_set_size);
}
void Meter::transferBufferedDataSet(QString bufferedFileName)
{
    m_fileWriter->transferBufferedDataSet(bufferedFileName);
}
QList<QString> Meter::columnHeadersFor(int adcIndex) const { return m_fileWriter->columnHeadersFor(adcIndex); }
TableContent::Columns Meter::columnsForRange(int adcIndex) const { return m_fileWriter->columnsForRange(adcIndex); }
bool Meter::openPartFile(const QString &target, FileType kind, FileControl *file, QString *why)
{
    return m_fileWriter->openPartFile(target, kind, file, why);
}
bool Meter::finishPartFile(FileControl *file, const QString &target, QString *why)
{
    return m_fileWriter->finishPartFile(file, target, why);
}
