// Meter: construction, the operation switch and the start of the wiring;
// the entry points belong to its parts.

#include "control/meter.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/datafilewriter.h"
#include "control/fileactions.h"
#include "control/connectsequence.h"
#include "control/meterconnection.h"
#include "control/metersharedstate.h"
#include "control/plotrange.h"
#include "control/requesttimeouts.h"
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

Meter::Meter(CommProtocol commProtocol, QString commAddr, std::shared_ptr<MeterSharedState> shared)
    : m_commAddr(commAddr)
    , m_shared(shared ? std::move(shared) : std::make_shared<MeterSharedState>())
    , m_connectSequence(std::make_unique<ConnectSequence>(*this))
    , m_plotRange(std::make_unique<PlotRange>(*this))
    , m_timeouts(std::make_unique<RequestTimeouts>(*this))
    , m_connection(std::make_unique<MeterConnection>(*this))
{
    m_stream = std::make_unique<StreamControl>(*this);
    m_samples = std::make_unique<SampleHandler>(*this);
    m_dataSetDirectory = std::make_unique<DataSetDirectory>(*this);
    m_dataSetRun = std::make_unique<DataSetRun>(*this);
    m_dataSetActions = std::make_unique<DataSetActions>(*this);
    m_files = std::make_unique<FileActions>(*this);
    m_fileWriter = std::make_unique<DataFileWriter>(*this);
    // One meter is served at a time: what a replaced controller left in the
    // shared values must not steer the next one.
    m_shared->startNewController();

    properties = new Properties;
    properties->commProtocol = commProtocol;
    properties->commAddr = commAddr;
    settings = new Settings;

    retryTimer = new eventTimer(this);
    connect(retryTimer->timer(), &QTimer::timeout, m_timeouts.get(), &RequestTimeouts::onTimeout);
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
    const bool verifying = m_connection->isVerifying() && op == MeterOperation::GET_PROP;
    if (m_connection->isLost() && !sendsNothing && !verifying) {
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
        m_connectSequence->requestProperties();
        return true;
    case MeterOperation::GET_SETT:
    case MeterOperation::CONFIRM_SETT_STREAM:
    case MeterOperation::CONFIRM_SETT_RECORD:
        m_connectSequence->requestSettings();
        return true;
    case MeterOperation::GET_ADC_SETT:
        m_connectSequence->requestAdcSettings();
        return true;
    case MeterOperation::SET_STREAM_PERIOD:
        stream().setStreamPeriod(m_shared->pendingStreamPeriodIndex());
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
    stream().onReadyStop();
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
// Wiring

void Meter::onGuiInitComplete()
{
    qCDebug(lcMeter) << "Worker Thread =" << QThread::currentThread();
    plotImage = QImage();
    qRegisterMetaType<LegacyProtocol::headerDataType>("LegacyProtocol::headerDataType");
    m_connection->wireSerialLink();
    if (panelFactory && meterGui)
        panelFactory->wirePanels(this, meterGui);
    setOperation(MeterOperation::GET_PROP);
}
