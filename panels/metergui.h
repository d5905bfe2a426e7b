#ifndef METERGUI_H
#define METERGUI_H

#include "model/properties.h"
#include "model/settings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class DataManagerWidget;
class DataPlot;
class DataPlotWidget;
class DataTable;
class MeterTreeView;
class PlotControls;
class QTimer;
class SampleStore;

// The GUI-thread side of one connected meter: it builds the meter's docks and
// moves what the meter stored into them, by a refresh tick at most every
// 16 ms: for stream periods under 125 ms the plot follows each change to the
// store and the text views (tables, numeric displays) take the newest sample
// about every 250 ms; for longer periods, and with no period, plot and text
// follow each new sample. A tick runs only when something is due: the store
// wakes it with the next change, the meter with its next sample, a view
// change or new settings at once, and texts that wait for their interval set
// the clock for it. A meter at rest costs no ticks, and a stream one tick per
// sample and a few for its texts, not one every 16 ms.
//
// The store is shared with the meter's buffer in the worker thread: this
// object holds it by a shared pointer, so a tick that comes after the buffer
// went still reads a live store. A tick only copies under the store's mutex;
// the plot and the text views are drawn after it is released, so the worker
// never waits for a redraw.
class MeterGui : public QObject
{
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 16;
    static constexpr int TextIntervalMs = 250;
    // Stream periods from this many milliseconds on, and no period, are
    // refreshed once per sample.
    static constexpr int SlowPeriodMs = 125;
    // Texts that are due wait this much longer for the stream's next sample,
    // which a fast stream (a period under SlowPeriodMs) sends within it: they
    // go with that sample's tick, and the newer sample with them, instead of
    // waking the thread on their own. Only the last texts of a stream that
    // stops wait for the tick this late.
    static constexpr int TextSlackMs = SlowPeriodMs;

    MeterGui();
    ~MeterGui() override;

    MeterTreeView *meterTreeView() const { return treeView; }
    DataTable *dataTable() const { return table; }
    DataTable *peakTable() const { return peakHoldTable; }
    DataManagerWidget *dataManager() const { return manager; }
    DataPlotWidget *plotDock() const { return plotWidget; }
    DataPlot *dataPlot() const { return plot; }
    PlotControls *plotControls() const { return controls; }
    bool isSlowStream() const { return slowStream; }

signals:
    void gui_init_complete();

public slots:
    void init(QSharedPointer<SampleStore> store);
    void on_sett_rcvd(Properties properties, Settings settings);
    void refreshdisp();
    void on_data_rdy();
    void on_string_data_received(QList<QString> printSamples, QList<QString> new_peaks);
    void onPeakRCVD(QList<QString> newPeaks);
    void show_data_plot();
    void show_data_table();
    void show_data_set_manager();
    void show_meter_tree_view();
    void clear_data();
    void clear_data_sets();
    // A tick as soon as one may come, 16 ms after the last: for the store's
    // changes and whatever changes the plot other than through the store.
    void wakeRefresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:

    MeterTreeView *treeView = nullptr;
    DataTable *table = nullptr;
    DataTable *peakHoldTable = nullptr;
    DataPlotWidget *plotWidget = nullptr;
    DataPlot *plot = nullptr;
    PlotControls *controls = nullptr;
    DataManagerWidget *manager = nullptr;
    QSharedPointer<SampleStore> sampleStore;
    bool slowStream = false;
    bool dataReady = false;
    QTimer *refreshTimer = nullptr;
    // Time since the text views were last refreshed in fast mode; invalid
    // until the first refresh, so the first tick shows text at once.
    QElapsedTimer textStopwatch;
    // The store's view as the last tick saw it: a sample's data_rdy that
    // finds it the same wakes nothing.
    quint64 seenGeneration = 0;
    int seenViewSize = -1;
    // Since the last tick ended: the next comes no sooner than 16 ms later.
    QElapsedTimer lastTick;
};

#endif // METERGUI_H
