#include "control/metermanager.h"

#include "comm/eventtimer.h"
#include "comm/meterannouncement.h"
#include "comm/serialinterface.h"
#include "control/connectsequence.h"
#include "control/meter.h"
#include "control/metersharedstate.h"
#include "control/panelfactory.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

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

// The kinds of file the program itself keeps in the buffer folder.
const QStringList OwnFileKinds = {QStringLiteral("*.buf"), QStringLiteral("*.csv"), QStringLiteral("*.tsv"),
                                  QStringLiteral("*.txt"), QStringLiteral("*.part")};

} // namespace

MeterManager::MeterManager(QThread *gui, MainWindow *window, QThread *worker, int, PanelFactory *factory)
    : mainWindow(window)
    , discoveryWord(MeterAnnouncement::discoveryWord())
    , guiThread(gui)
    , workerThread(worker)
    , panelFactory(factory)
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
    while (!connectedMeterList.isEmpty()) {
        const int i = getMeterConnectedIndx(meterName);
        if (i != -1) {
            Meter *meter = connectedMeterList.at(i);
            qCDebug(lcManager) << "STATUS/RECONNECT: Attempting to Reconnect a disconnected meter";
            // Only a meter whose connection was lost, found again on its own
            // port, is taken up where it stopped. A healthy meter may be in
            // the middle of a request, and a meter reported on another port
            // is another device: those are replaced.
            const Connection made = connections.value(meter);
            const bool reconnectable = commProtocol == CommProtocol::Serial && made.protocol == CommProtocol::Serial
                                       && lostMeters.contains(meter) && made.address == commAddr;
            if (reconnectable) {
                qCDebug(lcManager) << "STATUS/RECONNECT: Serial meter detected";
                // Taken up once the device on the port has said it is this
                // meter (reconnected), or replaced when it is another one.
                if (!meter->reconnect()) {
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
        removeMeter(connectedMeterList.first());
    }
    createMeter(commProtocol, commAddr);
    qCDebug(lcManager) << "STATUS/METERMANAGER: Meter created";
}

void MeterManager::createMeter(CommProtocol commProtocol, const QString &commAddr)
{
    Meter *meter = new Meter(commProtocol, commAddr, sharedState);
    meter->setPanelFactory(panelFactory);
    connectedMeterList.append(meter);
    connections.insert(meter, Connection{++lastMeterId, commProtocol, commAddr});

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
        lostMeters.insert(meter);
        onConnectionLost(title, message);
    });
    connect(meter, &Meter::reconnected, this, [this, meter] {
        lostMeters.remove(meter);
        // The meter may hold other sets now: a list chosen from before the
        // unplug no longer names them.
        meter->startNewDirectoryGeneration();
        emit meterDisconnected(false);
    });
    // Queued: the meter says so from inside its own reply handling.
    connect(meter, &Meter::anotherMeterFound, this, [this, meter] { replaceMeter(meter); }, Qt::QueuedConnection);
    // Made once with the meter, so a second completion of its connect
    // sequence adds no second path to the window.
    connect(meter, &Meter::ready_open_file_dialog, this, &MeterManager::ready_open_file_dialog,
            Qt::UniqueConnection);

    if (!panelFactory) {
        // Headless: nothing to build, the connect sequence starts at once.
        meter->onGuiInitComplete();
        return;
    }

    MeterGui *gui = panelFactory->createPanels();
    meter->setGui(gui);
    QObject *panels = gui ? panelFactory->panelObject(gui) : nullptr;
    if (!panels) {
        qCWarning(lcManager) << "ERROR/METERMANAGER: No panels made, the meter runs without them";
        meter->setGui(nullptr);
        meter->onGuiInitComplete();
        return;
    }
    // The panel class is known here by name only: these connections are
    // made through the meta-object system and checked.
    const bool wired =
        connect(this, SIGNAL(ready_init_gui(QSharedPointer<SampleStore>)), panels,
                SLOT(init(QSharedPointer<SampleStore>)))
        && connect(this, SIGNAL(clear_data_sets()), panels, SLOT(clear_data_sets()))
        // Through the manager, which starts the sequence only for a meter
        // it still holds: panels answering after their meter was replaced
        // start nothing.
        && connect(panels, SIGNAL(gui_init_complete()), this, SLOT(onPanelsBuilt()))
        && connect(meter, SIGNAL(clear_data()), panels, SLOT(clear_data()))
        && connect(meter, SIGNAL(clear_data_sets()), panels, SLOT(clear_data_sets()))
        && connect(meter, SIGNAL(gui_init(Properties, Settings)), panels, SLOT(on_sett_rcvd(Properties, Settings)));
    if (!wired)
        qCWarning(lcManager) << "ERROR/METERMANAGER: The panels lack a slot or signal the manager joins";
    if (guiThread)
        panels->moveToThread(guiThread);
    emit ready_init_gui(meter->dataBuffer()->sharedStore());
}

void MeterManager::onPanelsBuilt()
{
    QObject *panels = sender();
    for (Meter *meter : qAsConst(connectedMeterList)) {
        if (meter->gui() && panelFactory && panelFactory->panelObject(meter->gui()) == panels) {
            meter->onGuiInitComplete();
            return;
        }
    }
    qCDebug(lcManager) << "STATUS/METERMANAGER: Panels of a meter no longer connected are built, ignored";
}

void MeterManager::replaceMeter(Meter *meter)
{
    if (!connectedMeterList.contains(meter) || shutDown)
        return;
    const Connection made = connections.value(meter);
    qCDebug(lcManager) << "STATUS/RECONNECT: Another meter on" << made.address << ", connecting it as a new meter";
    removeMeter(meter);
    createMeter(made.protocol, made.address);
    foundInstead = connectedMeterList.isEmpty() ? nullptr : connectedMeterList.last();
}

void MeterManager::removeMeter(Meter *meter)
{
    if (meter->gui() && panelFactory) {
        if (QObject *panels = panelFactory->panelObject(meter->gui()))
            disconnect(this, nullptr, panels, nullptr);
    }
    connectedMeterList.removeOne(meter);
    lostMeters.remove(meter);
    if (foundInstead == meter)
        foundInstead = nullptr;
    connections.remove(meter);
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
    for (int i = 0; i < connectedMeterList.size(); ++i) {
        // An announcement carries the name cut to its first characters: a
        // model whose name is longer (one the model table does not know) is
        // otherwise never found again, and its lost meter would be replaced
        // with everything it held. A prefix shared by another model is no
        // risk: a reconnection asks the device who it is first.
        const QString &connected = connectedMeterList.at(i)->meterSettings()->meterName;
        if (connected == name
            || (name.size() == MeterAnnouncement::MaxNameLength
                && connected.left(MeterAnnouncement::MaxNameLength) == name))
            return i;
    }
    leaving("getMeterConnectedIndx");
    return -1;
}

void MeterManager::disconnectAll()
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Disconnect all, thread = " << QThread::currentThread();
    QString names;
    while (!connectedMeterList.isEmpty()) {
        Meter *meter = connectedMeterList.first();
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
    return connectedMeterList.isEmpty() ? nullptr : connectedMeterList.first();
}

// ---------------------------------------------------------------------------
// Commands for the current meter

void MeterManager::set_meter_settings(bool recordAbsoluteTime)
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Setting meter settings, thread = " << QThread::currentThread();
    Meter *meter = currentMeter();
    if (!meter || !meter->isInitialised())
        return;
    const MeterOperation before = meter->currentOperation();
    const bool recording = before == MeterOperation::RECORDING || before == MeterOperation::CONFIRM_SETT_RECORD;
    const bool streaming = before == MeterOperation::STREAMING || before == MeterOperation::CONFIRM_SETT_STREAM;
    meter->onReadyStop();
    meter->meterSettings()->absoluteTime = recordAbsoluteTime;
    meter->setAbsoluteTimePreference(recordAbsoluteTime);
    meter->dataBuffer()->clearBuffers();
    meter->dataBuffer()->absTime = meter->meterSettings()->absoluteTime;
    meter->connectSequence().triggerGUIUpdate(meter->meterProperties(), meter->meterSettings());
    // The stop's "Ready" alone would leave the user wondering where the
    // stream went.
    if (recording)
        emit meter->setStatus(QStringLiteral("Recording stopped: the preferences were changed"));
    else if (streaming)
        emit meter->setStatus(QStringLiteral("Streaming stopped: the preferences were changed"));
    qCDebug(lcManager) << "STATUS/METERMANAGER: App settings set successfully";
}

void MeterManager::on_start_streaming()
{
    entry("on_start_streaming");
    Meter *meter = currentMeter();
    if (!meter || meter->currentOperation() == MeterOperation::STREAMING)
        return;
    emit meter->set_buttons_state(true, false);
    meter->onStreaming(true);
    leaving("on_start_streaming");
}

void MeterManager::on_start_recording()
{
    entry("on_start_recording");
    Meter *meter = currentMeter();
    if (!meter || meter->currentOperation() == MeterOperation::RECORDING)
        return;
    emit meter->set_buttons_state(false, true);
    meter->onReadyRecord(true);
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
    currentMeter()->onFormatMeter();
    leaving("formatMeter");
}

QString MeterManager::bufferFolder()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (appData.isEmpty())
        return QString();
    return QDir(appData).filePath(QStringLiteral("buffer"));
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
    const QString folder = bufferFolder();
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        qCWarning(lcManager) << "ERROR/BUFFER: No buffer folder, nothing deleted:" << folder;
        setStatus(QStringLiteral("Clear Buffer Error"));
        leaving("deleteBuffers");
        return;
    }
    const QDir dir(folder);
    if (!dir.exists()) {
        leaving("deleteBuffers");
        return;
    }

    // Nothing may be writing into the files while they go.
    meter->onReadyStop();
    // Only the program's own kinds, and no links: whatever else lies there,
    // or elsewhere behind a link, is not ours to delete.
    // Each meter's data-set copies lie in a folder of their own inside.
    QStringList files = dir.entryList(OwnFileKinds, QDir::Files | QDir::NoSymLinks);
    const QStringList meterFolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &folder : meterFolders) {
        const QStringList copies = QDir(dir.filePath(folder)).entryList(OwnFileKinds, QDir::Files | QDir::NoSymLinks);
        for (const QString &copy : copies)
            files << folder + QLatin1Char('/') + copy;
    }
    emit clear_data_sets();
    int errors = 0;
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        // Opened without truncating: the test is whether the file can be
        // written, not a change to it.
        if (!file.open(QIODevice::ReadWrite)) {
            qCWarning(lcManager) << "ERROR/BUFFER: Unable to Open Buffer File";
            ++errors;
            continue;
        }
        file.close();
        if (file.remove()) {
            qCDebug(lcManager).nospace() << "STATUS/BUFFER: File removed =\"" << name << "\"";
        } else {
            qCWarning(lcManager).nospace() << "ERROR/BUFFER: Unable to Delete Buffer File\"" << name << "\"";
            ++errors;
        }
    }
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
        meter->onSaveFileSelected(fileName);
}

void MeterManager::onMeterAdded()
{
    entry("onMeterAdded");
    if (Meter *meter = currentMeter())
        meter->onGetDirectory();
}

void MeterManager::onLoadDataFile()
{
    entry("onLoadDataFile");
    if (Meter *meter = currentMeter())
        meter->ready_load_data_file();
}

// ---------------------------------------------------------------------------
// Relays

void MeterManager::setStatus(QString newStatus)
{
    entry("setStatus");
    emit onSetStatus(relayedStatus(qobject_cast<const Meter *>(sender()), newStatus));
}

QString MeterManager::relayedStatus(const Meter *from, const QString &status)
{
    if (!from || from != foundInstead)
        return status;
    // Its connection, the directory read the window asks for and the clock
    // setting after it are still the meter being taken up; anything else is
    // the user's, and the note has been seen by then.
    switch (from->currentOperation()) {
    case MeterOperation::NONE:
    case MeterOperation::GET_PROP:
    case MeterOperation::GET_SETT:
    case MeterOperation::GET_ADC_SETT:
    case MeterOperation::GET_DIR:
    case MeterOperation::GET_DATASET:
    case MeterOperation::SET_TIME:
    case MeterOperation::SET_DATE:
        break;
    default:
        foundInstead = nullptr;
        return status;
    }
    if (status != QLatin1String("Ready"))
        return status;
    // The meter's name and serial number are its own texts: shown as they
    // stand.
    QString note = QStringLiteral("Another meter found: ") + from->meterProperties()->meterName;
    if (!from->meterProperties()->serialNumber.isEmpty())
        note += QLatin1Char(' ') + from->meterProperties()->serialNumber;
    return note;
}

void MeterManager::onAddPeakHold(QDockWidget *newPlot, QDockWidget *newTable, QDockWidget *peakTable)
{
    entry("onAddPeakHold");
    emit addPeakHold(newPlot, newTable, peakTable);
}

void MeterManager::onNewMeterCreated(Meter *newMeter)
{
    entry("onNewMeterCreated");
    if (!connectedMeterList.contains(newMeter))
        return;
    // The window gets values and a guarded pointer to the panels, never the
    // controller, which may be deleted before the window reads the signal.
    NewMeterInfo info;
    info.meterName = newMeter->meterProperties()->meterName;
    info.possFileHead = newMeter->meterProperties()->possFileHead;
    info.sdCard = newMeter->meterProperties()->sdCard;
    info.meterId = connections.value(newMeter).id;
    if (panelFactory && newMeter->gui())
        info.gui = panelFactory->guardedPanels(newMeter->gui());
    emit newMeterCreated(info);
}

void MeterManager::onConnectionLost(QString dc_title, QString dc_message)
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Connection Lost, thread = " << QThread::currentThread();
    for (int i = 0; i < connectedMeterList.size(); ++i)
        emit connectionLost(dc_title, dc_message);
}

// ---------------------------------------------------------------------------
// Shutdown

void MeterManager::flushMeter(Meter *meter)
{
    // Nothing more comes in or goes out: no time-out repeats a request, and
    // the port is closed without a command (which the meter would take as
    // the end of its stream or recording).
    meter->requestTimer()->stop();
    if (meter->link())
        meter->link()->closePort();

    MeterDataBuffer *store = meter->dataBuffer();
    // The unfinished block of the series to the buffer file, closed. The
    // pending record lines reach the record file in the meter's teardown,
    // which flushForExit runs next: a record file is open only while the
    // recording is the meter's pending operation, and ending that pauses it.
    if (!store->write_time_vector->isEmpty())
        store->stopBufferingHDD(true);
    else if (store->buffFile)
        store->buffFile->close();
    MeterDataBuffer::isRecording = false;
    // Whatever the files still did not take is lost with the process.
    const QString unwritten = store->unwrittenSummary();
    if (!unwritten.isEmpty()) {
        qCWarning(lcManager).noquote() << "ERROR/METERMANAGER: Lost at exit: " + unwritten;
        unwrittenAtExit << unwritten;
    }
}

void MeterManager::flushForExit()
{
    qCDebug(lcManager) << "STATUS/METERMANAGER: Flushing for exit, thread = " << QThread::currentThread();
    shutDown = true;
    unwrittenAtExit.clear();
    for (Meter *meter : qAsConst(connectedMeterList))
        flushMeter(meter);
    // Released here, in their own thread, with their ports closed: what
    // their teardown would send goes nowhere.
    while (!connectedMeterList.isEmpty())
        removeMeter(connectedMeterList.first());
    delete detectionInterface;
    detectionInterface = nullptr;
    qCDebug(lcManager) << "STATUS/METERMANAGER: Flushed for exit";
    emit flushedForExit(unwrittenAtExit.join(QStringLiteral("; ")));
}

bool MeterManager::flushBeforeQuit(MeterManager *manager, int timeoutMs, QString *unwritten)
{
    if (unwritten)
        unwritten->clear();
    if (!manager)
        return true;
    if (QThread *worker = manager->thread())
        worker->requestInterruption();

    QEventLoop loop;
    bool done = false;
    QString lost;
    const QMetaObject::Connection finished = connect(manager, &MeterManager::flushedForExit, &loop,
                                                     [&](QString report) {
                                                         done = true;
                                                         lost = report;
                                                         loop.quit();
                                                     },
                                                     Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(manager, &MeterManager::flushForExit, Qt::QueuedConnection);
    if (!done)
        loop.exec();
    disconnect(finished);
    if (!done)
        qCWarning(lcManager) << "ERROR/METERMANAGER: The worker did not finish its exit flush in" << timeoutMs << "ms";
    if (unwritten)
        *unwritten = lost;
    return done;
}
