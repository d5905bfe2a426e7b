#ifndef METER_H
#define METER_H

#include "control/meteroperation.h"
#include "model/commprotocol.h"
#include "model/datasetheader.h"
#include "comm/legacyprotocol.h"
#include "model/properties.h"
#include "model/settings.h"
#include "data/filecontrol.h"
#include "data/sampletext.h"
#include "data/tablecontent.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class DataSetActions;
class DataSetDirectory;
class DataSetRun;
class DataFileWriter;
class FileActions;
class ConnectSequence;
class MeterConnection;
class MeterDataBuffer;
class MeterGui;
class MeterSharedState;
class PanelFactory;
class PlotRange;
class RequestTimeouts;
class QDockWidget;
class SampleHandler;
class SerialInterface;
class StreamControl;
class TableFormatter;
class eventTimer;

// The controller of one connected meter. Lives in the worker thread with its
// serial link, sample store and retry timer; everything it asks of the
// panels goes out as queued signals carrying values, so it runs the same
// with panels and without them (meterGui null). Its entry points are the
// slots of its parts (stream(), dataSetRun(), files() ...), which the
// panels, the link and the manager connect to and call directly; the
// signals stay here, one set for every part.
class Meter : public QObject
{
    Q_OBJECT
    friend class DataSetActions;
    friend class DataSetDirectory;
    friend class DataSetRun;

public:
    // Time-outs of the requests, in milliseconds before the timer's scale.
    static constexpr int RequestTimeout = 3000;
    static constexpr int AdcSettingsTimeout = 10000;
    static constexpr int DataSetTimeout = 5000;
    static constexpr int SdDirectoryTimeout = 5000;
    // Properties replies with a bad channel count the program accepts in a
    // run before it gives up asking.
    static constexpr int MaxPropertyRetries = 10;
    // Samples the store holds per view and block, by where the meter keeps
    // its data sets.
    static constexpr int SdCardCapacity = 131072;
    static constexpr int FlashCapacity = 4096;

    // `shared`: the values the controllers of a run share (the manager's);
    // null gives the controller its own. Held with the giver, so a
    // controller that outlives its manager still holds them.
    Meter(CommProtocol commProtocol, QString commAddr, std::shared_ptr<MeterSharedState> shared = nullptr);
    ~Meter() override;

    // The meter's data-set list and clock, the download run, and what is
    // done with the sets besides.
    DataSetDirectory &dataSetDirectory() { return *m_dataSetDirectory; }
    DataSetRun &dataSetRun() { return *m_dataSetRun; }
    DataSetActions &dataSetActions() { return *m_dataSetActions; }

    // --- Data model ---------------------------------------------------------

    // --- The records, the store, the link and the panels ---------------------
    // The meter's records, replaced by its replies (the manager, the panels'
    // wiring and the benchmarks describe a meter through them).
    Properties *meterProperties() const { return properties; }
    Settings *meterSettings() const { return settings; }
    MeterDataBuffer *dataBuffer() const { return meterDataBuffer; }
    // Null for a meter that is not on a serial port.
    SerialInterface *link() const { return serialInterface; }
    eventTimer *requestTimer() const { return retryTimer; }
    // The panels the manager made for this meter; null runs headless.
    MeterGui *gui() const { return meterGui; }
    void setGui(MeterGui *gui) { meterGui = gui; }
    void setPanelFactory(PanelFactory *factory) { panelFactory = factory; }
    // The table hand-overs of loads (set by the panel half of the wiring).
    void setDataTableLoader(TableFormatter *loader) { dataTableLoader = loader; }
    void setPeakTableLoader(TableFormatter *loader) { peakTableLoader = loader; }
    // The preferences' record-absolute-time choice, which a stream's
    // settings confirmation takes.
    bool absoluteTimePreferred() const { return absoluteTimePreference; }
    void setAbsoluteTimePreference(bool absolute) { absoluteTimePreference = absolute; }
    // The connect sequence has completed once: the panels have their records.
    bool isInitialised() const { return panelsInitialised; }
    // The time the plot's relative times count from.
    QDateTime timeOrigin() const { return plotTimeOrigin; }

    // --- Parts --------------------------------------------------------------
    ConnectSequence &connectSequence() { return *m_connectSequence; }
    PlotRange &plotRange() { return *m_plotRange; }
    RequestTimeouts &timeouts() { return *m_timeouts; }
    // The loss of the connection and the reconnection: the meter manager
    // found the meter again on its port, the port is opened afresh and the
    // properties asked for; only the same meter (model and serial number)
    // takes up where it stopped (reconnected), any other device is reported
    // (anotherMeterFound) and gets nothing more.
    MeterConnection &connection() { return *m_connection; }
    MeterSharedState &shared() { return *m_shared; }
    const MeterSharedState &shared() const { return *m_shared; }

    // --- Operation control -------------------------------------------------
    void setOperation(MeterOperation op);
    bool startOperation(MeterOperation op);
    void endOperation(MeterOperation op);
    MeterOperation currentOperation() const;
    void closeConnection();
    void disableDataManager();

    // The serial half of the wiring, the panel half through the factory,
    // then the connect sequence.
    void onGuiInitComplete();

    // --- Streaming and recording -------------------------------------------
    StreamControl &stream() { return *m_stream; }
    // 1000 x stream period + 2000, truncated to whole milliseconds.
    int streamTimeout() const;
    // The name of the serial port the meter is on.
    QString portName() const;

    // --- Samples and peaks -------------------------------------------------
    SampleHandler &samples() { return *m_samples; }

    // --- Files, names, folders ---------------------------------------------
    // The user's file actions, and the data files written from copies.
    FileActions &files() { return *m_files; }
    DataFileWriter &fileWriter() { return *m_fileWriter; }

    // Counts every operation made pending, so that a reply handled inside a
    // request's own write waits is not overwritten by the request's caller.
    quint32 operationGeneration() const { return m_operationGeneration; }

signals:
    void stopTimeout();
    void connectionLost(QString dc_title, QString dc_message);
    // The docks belong to the panels, which this side knows only by name: the
    // arguments are null, and the receiver takes the docks from the panels
    // it was given with the new meter (NewMeterInfo::gui).
    void addPeakHold(QDockWidget *newPlot, QDockWidget *newTable, QDockWidget *peakTable);
    void setStatus(QString newStatus);
    // The store's files are not taking samples (a text saying how many,
    // where and why), or take them again (empty).
    void writeTrouble(QString text);
    void hideAction(Properties meter_properties);
    void newMeterCreated(Meter *newMeter);
    void clear_data();
    void clear_data_sets();
    void gui_init(Properties properties, Settings settings);
    void newPeakRCVD(QList<QString> newPeaks);
    void ready_plot_all();
    void updateUIOnDownload(qulonglong len);
    void set_buttons_state(bool is_streaming, bool is_recording);
    void setADCSetting(uchar index);
    void meter_ready(bool is_ready, QString status);
    void meter_ready(bool is_ready);
    void readyPlot();
    void add_data_set(QByteArrayList data_set, LegacyProtocol::headerDataType memType,
                      quint32 directoryGeneration);
    void disable_data_manager(bool disable);
    void deleteAllComplete();
    void recordsDownloaded(qulonglong num_records);
    void reset_download_prog_bar();
    void ready_open_file_dialog(QString suggested_file_name, bool is_opening);
    void data_rdy();
    void start_buffering(bool isBuffering);
    void setT0(QDateTime newT0);
    void showAllDataLines();
    void setDownloadingSetNumber(uint setNumber);
    void setDownloadingMessage(QString message);
    void showDataTable();
    void showDataSetManager();
    void reconfigurePlot(Settings settings);
    void clearPlot();
    void setPlotAbsTime(bool absTime);
    // A data file is being loaded (its name), or no more (empty): the
    // worker hears no request until it ends.
    void loadingFile(QString fileName);
    // Hand-overs to the panels that have no signal of their own elsewhere:
    // the range selector's labels, the plot-style selector and the plot's
    // scrolling.
    void setAdcRangeLabels(QStringList labels);
    void setPlotStyle(int index);
    void setPlotScrollMode(uchar index);
    // The answer to a reconnection: the same meter is back, or another
    // device is on the port (whose answer the manager takes as a new meter).
    void reconnected();
    void anotherMeterFound();

private:
    // Refuses a row-index request made against another directory than the
    // one the controller holds now.
    bool directoryGenerationMatches(quint32 generation);

    // The parts are QObject children of this object, so moveToThread takes
    // them along (a part made without a parent would stay behind in the
    // thread that made it). Their pointers below delete them after the
    // destructor's body, in the worker thread, after the link and the timer
    // whose signals they take: no connection outlives its receiver.

    // --- Streaming and recording
    friend class StreamControl;
    friend class SampleHandler;
    std::unique_ptr<StreamControl> m_stream;
    std::unique_ptr<SampleHandler> m_samples;

    // --- Files
    friend class FileActions;
    friend class DataFileWriter;
    std::unique_ptr<FileActions> m_files;
    std::unique_ptr<DataFileWriter> m_fileWriter;

    QString m_commAddr;
    quint32 m_operationGeneration = 0;
    // The operation whose request is being sent; its reply may be handled
    // before the request returns.
    MeterOperation m_startingOperation = MeterOperation::NONE;

    std::unique_ptr<DataSetDirectory> m_dataSetDirectory;
    std::unique_ptr<DataSetRun> m_dataSetRun;
    std::unique_ptr<DataSetActions> m_dataSetActions;

    // --- Core state: the parts reach it under these names
    MeterGui *meterGui = nullptr;
    Properties *properties = nullptr;
    Settings *settings = nullptr;
    bool absoluteTimePreference = false;
    MeterDataBuffer *meterDataBuffer = nullptr;
    SerialInterface *serialInterface = nullptr;
    eventTimer *retryTimer = nullptr;
    // Changed only through setOperation.
    MeterOperation operation = MeterOperation::NONE;
    bool meterCreatedSent = false;
    bool panelsInitialised = false;
    QDateTime plotTimeOrigin;
    // The last plot image received; grabbed by the plot in the GUI thread,
    // so the worker only ever holds an image, never a pixmap.
    QImage plotImage;
    // Where the manager gets panels from; null runs the controller headless.
    PanelFactory *panelFactory = nullptr;
    // The data table and the peak-hold table as the loaders reach them (a
    // blocking hand-over to the panels, set by the panel half of the
    // wiring); null when headless: loads then fill the store only.
    TableFormatter *dataTableLoader = nullptr;
    TableFormatter *peakTableLoader = nullptr;

    friend class ConnectSequence;
    friend class PlotRange;
    friend class RequestTimeouts;
    friend class MeterConnection;
    std::shared_ptr<MeterSharedState> m_shared;
    std::unique_ptr<ConnectSequence> m_connectSequence;
    std::unique_ptr<PlotRange> m_plotRange;
    std::unique_ptr<RequestTimeouts> m_timeouts;
    std::unique_ptr<MeterConnection> m_connection;
};

#endif // METER_H
