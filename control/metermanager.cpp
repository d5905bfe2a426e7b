#include "control/metermanager.h"

#include "comm/meterannouncement.h"
#include "comm/serialinterface.h"
#include "control/bufferfolder.h"
#include "control/exitflush.h"
#include "control/connectsequence.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/fileactions.h"
#include "control/meter.h"
#include "control/meterconnection.h"
#include "control/metersharedstate.h"
#include "control/panelfactory.h"
#include "control/streamcontrol.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QThread>

namespace {

const char *const Prefix = "STATUS/METERMANAGER: ";

void entry(const char *name)
{
    qCDebug(lcManager).nospace().noquote() << Prefix << name << "()";
}

void leaving(const char *name)
{
    qCDebug(lcManager).nospace().noquote() << Prefix << "end of " << name << "()";
}

} // namespace

MeterManager::MeterManager(QThread *gui, MainWindow *, QThread *worker, int, PanelFactory *factory)
    : workerThread(worker)
    , panelFactory(factory)
    , panels(factory, gui)
    , sharedState(std::make_shared<MeterSharedState>())
{
}

MeterManager::~MeterManager()
{
    // The meters are left alone: they are released by flushForExit in their
    // own thread, and without it they stay connected until the process ends.
    delete detectionInterface;
    detectionInterface = nullptr;
}

// ---------------------------------------------------------------------------
// Detection

void MeterManager::init()
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Init, thread = " << QThread::currentThread();
    detectionInterface = new SerialInterface;
    if (workerThread)
        detectionInterface->moveToThread(workerThread);
    connect(detectionInterface, &SerialInterface::serialMeterDetected, this, &MeterManager::onDeviceDetected);
    connect(this, &MeterManager::detect_meters, detectionInterface, &SerialInterface::detect);
    connect(this, &MeterManager::ready_detect, detectionInterface, &SerialInterface::detect_init);
    emit ready_detect();
}

void MeterManager::on_ready_detect()
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Detecting connected meters, thread = " << QThread::currentThread();
    emit detect_meters();
}

void MeterManager::onDeviceDetected(int commProto, QByteArray dataBuffer)
{
    entry("onDeviceDetected");
    const MeterAnnouncement announcement = MeterAnnouncement::decode(commProto, dataBuffer);
    if (!announcement.valid) {
        qCWarning(lcManager).nospace() << "ERROR/METERMANAGER: Not a meter announcement (" << announcement.problem
                                     << "), protocol " << commProto << ", " << dataBuffer.size() << " bytes";
    } else if (announcement.protocol != CommProtocol::Serial) {
        // Network meters are not started by this program. An announcement
        // from the network is recognised by the discovery word alone, which
        // anyone on the network can send; taking it up would close the
        // connected meter for whatever sent it. So it is logged, not
        // connected.
        qCDebug(lcManager) << "STATUS/METERMANAGER: Network meter announced, not connected: name ="
                           << announcement.name << ", address =" << announcement.address;
    } else {
        onReadyConnectMeter(announcement.protocol, announcement.address, announcement.name);
    }
    leaving("onDeviceDetected");
}

// ---------------------------------------------------------------------------
// Connecting

void MeterManager::onReadyConnectMeter(CommProtocol commProtocol, QString commAddr, QString meterName)
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Connecting meter, thread = " << QThread::currentThread();
    if (shutDown) {
        qCWarning(lcManager) << "ERROR/METERMANAGER: Shutting down, no meter is connected";
        return;
    }
    while (!meters.isEmpty()) {
        const int i = getMeterConnectedIndx(meterName);
        if (i != -1) {
            Meter *meter = meters.at(i);
            qCDebug(lcManager) << "STATUS/RECONNECT: Attempting to Reconnect a disconnected meter";
            // Taken up where it stopped only as the watch allows; any other
            // meter is replaced.
            if (watch.reconnectable(meter, commProtocol, commAddr)) {
                qCDebug(lcManager) << "STATUS/RECONNECT: Serial meter detected";
                // Taken up once the device on the port has said it is this
                // meter (reconnected), or replaced when it is another one.
                if (!meter->connection().reconnect()) {
                    qCWarning(lcManager) << "ERROR/RECONNECT: Unable to ReOpen Port of Reconnecting Meter";
                    // Still lost: the window must not take the meter for
                    // connected again.
                    setStatus(QStringLiteral("Connection Lost"));
                    emit connectionLost(QStringLiteral("USB Connection Lost"),
                                        QStringLiteral("USB connection lost to ") + meter->meterSettings()->meterName);
                    return;
                }
                return;
            }
            qCDebug(lcManager) << "STATUS/RECONNECT: The meter is not waiting for a reconnection on" << commAddr
                               << ", replacing it";
        }
        qCWarning(lcManager).nospace() << "ERROR/CONNECT: A meter is connected but does not match meter name = \""
                                     << meterName << "\"";
        removeMeter(meters.first());
    }
    createMeter(commProtocol, commAddr);
    qCDebug(lcManager) << "STATUS/METERMANAGER: Meter created";
}

void MeterManager::createMeter(CommProtocol commProtocol, const QString &commAddr)
{
    Meter *meter = new Meter(commProtocol, commAddr, sharedState);
    meter->setPanelFactory(panelFactory);
    meters.append(meter);
    watch.add(meter, commProtocol, commAddr);

    // By name: the docks' type is only declared here, which a typed connect
    // cannot check; the meter and the manager share a thread, so nothing is
    // queued.
    connect(meter, SIGNAL(addPeakHold(QDockWidget *, QDockWidget *, QDockWidget *)), this,
            SLOT(onAddPeakHold(QDockWidget *, QDockWidget *, QDockWidget *)));
    connect(meter, &Meter::setStatus, this, &MeterManager::setStatus);
    connect(meter, &Meter::writeTrouble, this, &MeterManager::writeTroubleChanged);
    connect(meter, &Meter::newMeterCreated, this, &MeterManager::onNewMeterCreated);
    connect(meter, &Meter::hideAction, this, &MeterManager::onHideAction);
    connect(meter, &Meter::connectionLost, this, [this, meter](QString title, QString message) {
        watch.setLost(meter, true);
        onConnectionLost(title, message);
    });
    connect(meter, &Meter::reconnected, this, [this, meter] {
        watch.setLost(meter, false);
        // The meter may hold other sets now: a list chosen from before the
        // unplug no longer names them.
        meter->dataSetDirectory().startNewDirectoryGeneration();
        emit meterDisconnected(false);
    });
    // Queued: the meter says so from inside its own reply handling.
    connect(meter, &Meter::anotherMeterFound, this, [this, meter] { replaceMeter(meter); }, Qt::QueuedConnection);
    // Made once with the meter, so a second completion of its connect
    // sequence adds no second path to the window.
    connect(meter, &Meter::ready_open_file_dialog, this, &MeterManager::ready_open_file_dialog,
            Qt::UniqueConnection);

    if (!panels.attach(meter, this)) {
        // Headless: nothing to build, the connect sequence starts at once.
        meter->onGuiInitComplete();
        return;
    }
    emit ready_init_gui(meter->dataBuffer()->sharedStore());
}

void MeterManager::onPanelsBuilt()
{
    QObject *built = sender();
    for (Meter *meter : qAsConst(meters)) {
        if (built && panels.panelsOf(meter) == built) {
            meter->onGuiInitComplete();
            return;
        }
    }
    qCDebug(lcManager) << "STATUS/METERMANAGER: Panels of a meter no longer connected are built, ignored";
}

void MeterManager::replaceMeter(Meter *meter)
{
    if (!meters.contains(meter) || shutDown)
        return;
    const ReconnectionWatch::Connection made = watch.connection(meter);
    qCDebug(lcManager) << "STATUS/RECONNECT: Another meter on" << made.address << ", connecting it as a new meter";
    removeMeter(meter);
    createMeter(made.protocol, made.address);
    watch.setFoundInstead(meters.isEmpty() ? nullptr : meters.last());
}

void MeterManager::removeMeter(Meter *meter)
{
    if (QObject *built = panels.panelsOf(meter))
        disconnect(this, nullptr, built, nullptr);
    meters.removeOne(meter);
    watch.remove(meter);
    // Samples its files never took go with it: said, and no longer shown
    // as waiting.
    const QString unwritten = meter->dataBuffer() ? meter->dataBuffer()->unwrittenSummary() : QString();
    // The stop of a meter on its way out ("Ready") is no state of any meter
    // there is: it would hide what the status said of why it goes.
    disconnect(meter, &Meter::setStatus, this, &MeterManager::setStatus);
    delete meter;
    if (!unwritten.isEmpty()) {
        qCWarning(lcManager).noquote() << "ERROR/METERMANAGER: Lost with the meter: " + unwritten;
        emit writeTroubleChanged(QString());
        if (!shutDown)
            setStatus(QStringLiteral("Samples lost: ") + unwritten);
    }
}

int MeterManager::getMeterConnectedIndx(QString name)
{
    entry("getMeterConnectedIndx");
    for (int i = 0; i < meters.size(); ++i) {
        if (ReconnectionWatch::namesMeter(meters.at(i)->meterSettings()->meterName, name))
            return i;
    }
    leaving("getMeterConnectedIndx");
    return -1;
}

void MeterManager::disconnectAll()
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Disconnect all, thread = " << QThread::currentThread();
    QString names;
    while (!meters.isEmpty()) {
        Meter *meter = meters.first();
        names += meter->meterSettings()->meterName;
        meter->closeConnection();
        removeMeter(meter);
    }
    qCDebug(lcManager) << "STATUS/METERMANAGER: All meters disconnected";
    setStatus(names + QStringLiteral(" Disconnected"));
    emit meterDisconnected(true);
    qCDebug(lcManager) << "STATUS/METERMANAGER: All meters disconnected2";
}

Meter *MeterManager::currentMeter() const
{
    return meters.isEmpty() ? nullptr : meters.first();
}

// ---------------------------------------------------------------------------
// Commands for the current meter

void MeterManager::set_meter_settings(bool recordAbsoluteTime)
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Setting meter settings, thread = " << QThread::currentThread();
    Meter *meter = currentMeter();
    if (!meter || !meter->isInitialised())
        return;
    meter->connectSequence().applyTimePreference(recordAbsoluteTime);
    qCDebug(lcManager) << "STATUS/METERMANAGER: App settings set successfully";
}

void MeterManager::on_start_streaming()
{
    entry("on_start_streaming");
    Meter *meter = currentMeter();
    if (!meter || meter->currentOperation() == MeterOperation::STREAMING)
        return;
    emit meter->set_buttons_state(true, false);
    meter->stream().onStreaming(true);
    leaving("on_start_streaming");
}

void MeterManager::on_start_recording()
{
    entry("on_start_recording");
    Meter *meter = currentMeter();
    if (!meter || meter->currentOperation() == MeterOperation::RECORDING)
        return;
    emit meter->set_buttons_state(false, true);
    meter->stream().onReadyRecord(true);
    qCDebug(lcManager) << "STATUS/METERMANAGER: exit on on_start_recording()";
}

bool MeterManager::downloadRunning(const char *what, const QString &refusal)
{
    if (currentMeter()->currentOperation() != MeterOperation::GET_DATASET)
        return false;
    setStatus(refusal);
    leaving(what);
    return true;
}

void MeterManager::formatMeter()
{
    entry("formatMeter");
    if (!currentMeter())
        return;
    if (downloadRunning("formatMeter", QStringLiteral("Format Meter After Download Complete")))
        return;
    // The controller runs the erase as an operation of its own: with its
    // time-out and retries, and its answer judged by what is pending then.
    currentMeter()->dataSetActions().onFormatMeter();
    leaving("formatMeter");
}

QString MeterManager::bufferFolder()
{
    return BufferFolder().path();
}

void MeterManager::deleteBuffers()
{
    entry("deleteBuffers");
    Meter *meter = currentMeter();
    if (!meter)
        return;
    if (downloadRunning("deleteBuffers", QStringLiteral("Delete Buffers After Download Complete")))
        return;

    // The folder is worked out here, not taken from the meter's store: before
    // the meter's properties arrive the store has no folder yet, and an
    // empty or relative one would be the working directory.
    const BufferFolder folder;
    if (!folder.usable()) {
        qCWarning(lcManager) << "ERROR/BUFFER: No buffer folder, nothing deleted:" << folder.path();
        setStatus(QStringLiteral("Clear Buffer Error"));
        leaving("deleteBuffers");
        return;
    }
    if (!folder.exists()) {
        leaving("deleteBuffers");
        return;
    }

    // Nothing may be writing into the files while they go.
    meter->stream().onReadyStop();
    const QStringList files = folder.ownFiles();
    emit clear_data_sets();
    const int errors = folder.remove(files);
    meter->disableDataManager();
    // Every file that stays is a failure the user must see.
    if (errors > 0)
        setStatus(QStringLiteral("Clear Buffer Error"));
    leaving("deleteBuffers");
}

void MeterManager::onSaveFileSelected(QString fileName)
{
    entry("onSaveFileSelected");
    if (Meter *meter = currentMeter())
        meter->files().onSaveFileSelected(fileName);
}

void MeterManager::onMeterAdded()
{
    entry("onMeterAdded");
    if (Meter *meter = currentMeter())
        meter->dataSetDirectory().onGetDirectory();
}

void MeterManager::onLoadDataFile()
{
    entry("onLoadDataFile");
    if (Meter *meter = currentMeter())
        meter->files().ready_load_data_file();
}

// ---------------------------------------------------------------------------
// Relays

void MeterManager::setStatus(QString newStatus)
{
    entry("setStatus");
    emit onSetStatus(watch.relayedStatus(qobject_cast<const Meter *>(sender()), newStatus));
}

void MeterManager::onAddPeakHold(QDockWidget *newPlot, QDockWidget *newTable, QDockWidget *peakTable)
{
    entry("onAddPeakHold");
    emit addPeakHold(newPlot, newTable, peakTable);
}

void MeterManager::onNewMeterCreated(Meter *newMeter)
{
    entry("onNewMeterCreated");
    if (!meters.contains(newMeter))
        return;
    // The window gets values and a guarded pointer to the panels, never the
    // controller, which may be deleted before the window reads the signal.
    NewMeterInfo info;
    info.meterName = newMeter->meterProperties()->meterName;
    info.possFileHead = newMeter->meterProperties()->possFileHead;
    info.sdCard = newMeter->meterProperties()->sdCard;
    info.meterId = watch.connection(newMeter).id;
    info.gui = panels.guardedPanels(newMeter);
    emit newMeterCreated(info);
}

void MeterManager::onConnectionLost(QString dc_title, QString dc_message)
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Connection Lost, thread = " << QThread::currentThread();
    for (int i = 0; i < meters.size(); ++i)
        emit connectionLost(dc_title, dc_message);
}

// ---------------------------------------------------------------------------
// Shutdown

void MeterManager::flushForExit()
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Flushing for exit, thread = " << QThread::currentThread();
    shutDown = true;
    exitFlush = ExitFlush();
    for (Meter *meter : qAsConst(meters))
        exitFlush.flush(meter);
    // Released here, in their own thread, with their ports closed: what
    // their teardown would send goes nowhere.
    while (!meters.isEmpty())
        removeMeter(meters.first());
    delete detectionInterface;
    detectionInterface = nullptr;
    qCDebug(lcManager) << "STATUS/METERMANAGER: Flushed for exit";
    emit flushedForExit(exitFlush.unwritten());
}

bool MeterManager::flushBeforeQuit(MeterManager *manager, int timeoutMs, QString *unwritten)
{
    return ExitFlush::runAndWait(manager, timeoutMs, unwritten);
}
