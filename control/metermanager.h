#ifndef METERMANAGER_H
#define METERMANAGER_H

#include "model/commprotocol.h"
#include "model/properties.h"
#include "control/exitflush.h"
#include "control/newmeterinfo.h"
#include "control/panelhookup.h"
#include "control/reconnectionwatch.h"
#include "data/samplestore.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class MainWindow;
class Meter;
class MeterSharedState;
class PanelFactory;
class QDockWidget;
class QThread;
class SerialInterface;

// The owner of the connected meter (one at a time). Lives in the worker
// thread: it runs the serial detection, turns an announcement into a
// controller with its panels (reconnecting a meter whose connection was lost,
// as its ReconnectionWatch allows, replacing any other), forwards the main
// window's commands to the current meter and relays what the meter tells the
// window. It never calls the window; everything it sends there is a value.
//
// Panels come from the PanelFactory given at construction (PanelHookup);
// without one the manager and its meters run headless.
//
// Shutdown: the GUI thread calls flushBeforeQuit before the worker thread is
// asked to quit (ExitFlush).
class MeterManager : public QObject
{
    Q_OBJECT

public:
    // How long flushBeforeQuit waits for the worker by default.
    static constexpr int ExitFlushTimeoutMs = 10000;

    // The window and the integer are not used. `factory` makes each meter's
    // panels; null runs headless; it is not owned.
    MeterManager(QThread *guiThread, MainWindow *window, QThread *workerThread, int unused,
                 PanelFactory *factory = nullptr);
    ~MeterManager() override;

    // The connected meters in connection order (one after each connection);
    // owned: a meter removed from the list is deleted. Worker thread.
    const QList<Meter *> &connectedMeterList() const { return meters; }

    // Called once by the start-up, with the manager in the worker thread.
    void init();
    // The main window's Disconnect action.
    void disconnectAll();
    int getMeterConnectedIndx(QString name);

    // GUI thread: runs flushForExit in the manager's thread and waits for
    // it, at most timeoutMs (ExitFlush::runAndWait). True when the flush
    // finished in time; `unwritten`, when given, receives its report.
    static bool flushBeforeQuit(MeterManager *manager, int timeoutMs = ExitFlushTimeoutMs,
                                QString *unwritten = nullptr);

signals:
    void connectionLost(QString disconnect_window_title, QString disconnect_window_message);
    void newMeterCreated(NewMeterInfo info);
    void addPeakHold(QDockWidget *newPlot, QDockWidget *newTable, QDockWidget *peakTable);
    void onSetStatus(QString newStatus);
    // The current meter's files do not take its samples (empty: they do).
    void writeTroubleChanged(QString text);
    void onHideAction(Properties properties);
    void meterDisconnected(bool disconnected);
    void ready_init_gui(QSharedPointer<SampleStore> store);
    void ready_detect();
    void detect_meters();
    void clear_data_sets();
    // The current meter's file dialog request, for the main window.
    void ready_open_file_dialog(QString suggested_file_name, bool is_opening);
    // flushForExit has finished.
    // `unwritten`: what the files could not take, empty when all was written.
    void flushedForExit(QString unwritten);

public slots:
    void onReadyConnectMeter(CommProtocol commProtocol = CommProtocol::Serial,
                             QString commAddr = QStringLiteral("0.0.0.0"),
                             QString meterName = QStringLiteral("Corvane Meter"));
    void onDeviceDetected(int commProto, QByteArray dataBuffer);
    void onConnectionLost(QString dc_title, QString dc_message);
    void onAddPeakHold(QDockWidget *newPlot, QDockWidget *newTable, QDockWidget *peakTable);
    void setStatus(QString newStatus);
    void onNewMeterCreated(Meter *newMeter);
    void on_ready_detect();
    void on_start_streaming();
    void on_start_recording();
    // The preferences as far as a meter uses them: only the record-absolute-
    // time choice (the window reads it from its preferences and sends the
    // value, so no record of the GUI thread is read here).
    void set_meter_settings(bool recordAbsoluteTime);
    void formatMeter();
    void deleteBuffers();

    // The main window's requests for the current meter.
    void onSaveFileSelected(QString fileName);
    void onMeterAdded();
    void onLoadDataFile();

    // Runs in the worker before it quits: every meter's timer is stopped and
    // its port closed (nothing is sent to the meter), a recording's pending
    // lines reach the record file, the store's unfinished block its buffer
    // file, the files are closed and the meters and the detection link are
    // released. Emits flushedForExit. Later connection requests are refused.
    void flushForExit();

    // The folder of the buffer files (BufferFolder).
    static QString bufferFolder();

private slots:
    void onPanelsBuilt();

private:
    Meter *currentMeter() const;
    void createMeter(CommProtocol commProtocol, const QString &commAddr);
    // A lost meter whose port now leads to another device: the device is
    // connected as a new meter on the same port, the old one goes.
    void replaceMeter(Meter *meter);
    // Takes the meter out of the list and deletes it, its panels' links to
    // the manager first.
    void removeMeter(Meter *meter);
    bool downloadRunning(const char *what, const QString &refusal);

    QList<Meter *> meters;
    SerialInterface *detectionInterface = nullptr;
    QThread *workerThread = nullptr;

    PanelFactory *panelFactory = nullptr;
    PanelHookup panels;
    ReconnectionWatch watch;
    bool shutDown = false;
    ExitFlush exitFlush;
    // What the controllers of this run share: one meter is served at a
    // time, and each new controller takes up the run's values.
    std::shared_ptr<MeterSharedState> sharedState;
};

#endif // METERMANAGER_H
