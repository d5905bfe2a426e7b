/*
 * Builds a meter's panels and ties them to its controller. createPanels makes a MeterGui, and
 * wirePanels then reads the docks that MeterGui built and connects them to the controller's parts:
 * stream control, file actions, file writer, data-set directory, run and actions, plot range, data
 * buffer and serial link. Connections that cross between the controller and the panels are queued.
 * The panels' connections among themselves in the GUI thread are direct. The MeterGui is finally
 * tied to the meter's lifetime, so it is deleted once the meter is destroyed.
 */
#include "panels/meterpanelfactory.h"

#include "comm/serialinterface.h"
#include "control/datafilewriter.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/fileactions.h"
#include "control/meter.h"
#include "control/plotrange.h"
#include "control/streamcontrol.h"
#include "data/crossthreadtableformatter.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"
#include "panels/controlwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metergui.h"
#include "panels/metertreeview.h"
#include "panels/plotcontrols.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// The loaders' hand-over to the two tables, a child of the controller: it
// goes with the controller, in the worker thread, and each hand-over stops
// by itself once its table is gone.
class TableLoaders : public QObject
{
public:
    // Parented to the meter, so both loaders are destroyed with it. The meter keeps only raw
    // pointers to the two members, which stay valid as long as this object lives.
    TableLoaders(DataTable *data, DataTable *peak, QObject *owner)
        : QObject(owner), dataLoader(data, data), peakLoader(peak, peak)
    {
    }
    CrossThreadTableFormatter dataLoader;
    CrossThreadTableFormatter peakLoader;
};

} // namespace

MeterPanelFactory::MeterPanelFactory() = default;
MeterPanelFactory::~MeterPanelFactory() = default;

// Returns a MeterGui with no parent. Once wirePanels has run, it is deleted later when the meter
// is destroyed.
MeterGui *MeterPanelFactory::createPanels()
{
    return new MeterGui;
}

// MeterGui is a QObject, so the same pointer is returned upcast; a null stays null.
QObject *MeterPanelFactory::panelObject(MeterGui *gui)
{
    return gui;
}

// The QPointer turns null once the MeterGui is deleted, for instance by the deleteLater wired at
// the end of wirePanels.
QPointer<MeterGui> MeterPanelFactory::guardedPanels(MeterGui *gui)
{
    return gui;
}

// Must follow createPanels and the MeterGui's docks being built. The tree view, data manager and
// plot are required; the control widget, tables, plot controls, buffer and link are optional and
// are only wired when present.
void MeterPanelFactory::wirePanels(Meter *meter, MeterGui *gui)
{
    // These three are dereferenced without further checks below. If any is missing, the function
    // logs and returns with nothing connected.
    if (!meter || !gui || !gui->meterTreeView() || !gui->dataManager() || !gui->dataPlot()) {
        qCWarning(lcGui) << "ERROR/WIRING: panels not built, nothing wired";
        return;
    }
    MeterTreeView *tree = gui->meterTreeView();
    ControlWidget *control = tree->controlWidget();
    DataPlot *plot = gui->dataPlot();
    PlotControls *plotControls = gui->plotControls();
    DataManagerWidget *manager = gui->dataManager();
    DataTable *table = gui->dataTable();
    // May be null, so every buffer connection below is guarded.
    MeterDataBuffer *buffer = meter->dataBuffer();
    // The panels' requests go to the part of the controller that owns each.
    StreamControl *stream = &meter->stream();
    FileActions *files = &meter->files();
    DataFileWriter *writer = &meter->fileWriter();
    DataSetDirectory *directory = &meter->dataSetDirectory();
    DataSetRun *run = &meter->dataSetRun();
    DataSetActions *actions = &meter->dataSetActions();
    PlotRange *range = &meter->plotRange();

    // Queued for anything reaching into the worker thread, so arguments travel as values. Direct
    // only between objects that both live in the GUI thread.
    const auto queued = Qt::QueuedConnection;
    const auto direct = Qt::DirectConnection;

    // The tree view's init runs in the GUI thread on copies of the properties and settings.
    QObject::connect(meter, &Meter::gui_init, tree, &MeterTreeView::init, queued);
    if (control) {
        // readyPlay goes both here (queued, to the worker) and to the plot (direct, below). The
        // plot's handler therefore runs inside the emit, before the stream sees the request.
        QObject::connect(control, &ControlWidget::readyPlay, stream, &StreamControl::onStreaming, queued);
        // Direct, because the control widget and the MeterGui are both GUI-thread objects.
        QObject::connect(control, &ControlWidget::showTable, gui, &MeterGui::show_data_table, direct);
        QObject::connect(control, &ControlWidget::showPlot, gui, &MeterGui::show_data_plot, direct);
        QObject::connect(control, &ControlWidget::readyRecord, stream, &StreamControl::onReadyRecord, queued);
        QObject::connect(control, &ControlWidget::stop, stream, &StreamControl::onReadyStop, queued);
        QObject::connect(control, &ControlWidget::readyPlay, plot, &DataPlot::onReadyPlay, direct);
        QObject::connect(control, &ControlWidget::readySave, files, &FileActions::onReadySave, queued);
        QObject::connect(control, &ControlWidget::reZero, stream, &StreamControl::onReZero, queued);
        QObject::connect(control, &ControlWidget::download, directory, &DataSetDirectory::onGetDirectory, queued);
        QObject::connect(control, &ControlWidget::readySetFreq, stream, &StreamControl::onSetStreamPeriod, queued);
        QObject::connect(control, &ControlWidget::readySetAdc, stream, &StreamControl::onSetADC, queued);
        QObject::connect(meter, &Meter::set_buttons_state, control, &ControlWidget::set_buttons_state, queued);
        QObject::connect(meter, &Meter::setADCSetting, control, &ControlWidget::setAdcSetting, queued);
        // meter_ready is overloaded; qOverload picks the bool and QString form.
        QObject::connect(meter, qOverload<bool, QString>(&Meter::meter_ready), control, &ControlWidget::enableButtons,
                         queued);
    }
    if (buffer) {
        // incrementProgress is fed from three sources: the buffer here, the meter itself, and the
        // serial link further down.
        QObject::connect(buffer, &MeterDataBuffer::recordsDownloaded, manager, &DataManagerWidget::incrementProgress,
                         queued);
        QObject::connect(buffer, &MeterDataBuffer::data_save_finished, manager, &DataManagerWidget::resetProgress,
                         queued);
    }
    QObject::connect(meter, &Meter::recordsDownloaded, manager, &DataManagerWidget::incrementProgress, queued);
    if (buffer && table)
        QObject::connect(buffer, &MeterDataBuffer::print_table_lines, table, &DataTable::addLines, queued);
    // A loaded set or file reaches the tables through the loaders; without
    // them a view fills the store and the plot but leaves the table empty.
    if (table && gui->peakTable()) {
        // The loaders are created only when both tables exist. Otherwise the meter is given no
        // table loaders.
        auto *loaders = new TableLoaders(table, gui->peakTable(), meter);
        meter->setDataTableLoader(&loaders->dataLoader);
        meter->setPeakTableLoader(&loaders->peakLoader);
    }
    // Before the requests it announces: queued in the order they are sent.
    QObject::connect(manager, &DataManagerWidget::saveRequestsComing, writer, &DataFileWriter::onSaveRequestsComing,
                     queued);
    QObject::connect(manager, &DataManagerWidget::ready_save_data_set, writer,
                     &DataFileWriter::save_buffered_data_set, queued);
    QObject::connect(manager, &DataManagerWidget::readyTransferDataSet, writer,
                     &DataFileWriter::transferBufferedDataSet, queued);
    QObject::connect(manager, &DataManagerWidget::readyDownload, run, &DataSetRun::onReadyDownload, queued);
    QObject::connect(manager, &DataManagerWidget::readyDelete, actions, &DataSetActions::onReadyDelete, queued);
    QObject::connect(manager, &DataManagerWidget::readyViewSelectedDataSet, actions,
                     &DataSetActions::onReadyViewSelectedDataSet, queued);
    QObject::connect(manager, &DataManagerWidget::readyCombine, actions, &DataSetActions::onReadyCombine, queued);
    // Both the data manager and the control widget can request the directory.
    QObject::connect(manager, &DataManagerWidget::download, directory, &DataSetDirectory::onGetDirectory, queued);
    QObject::connect(meter, &Meter::updateUIOnDownload, manager, &DataManagerWidget::setProgMax, queued);
    QObject::connect(meter, &Meter::start_buffering, manager, &DataManagerWidget::setBuffering, queued);
    QObject::connect(meter, &Meter::add_data_set, manager, &DataManagerWidget::add_data_set, queued);
    QObject::connect(meter, &Meter::disable_data_manager, manager, &DataManagerWidget::disableView, queued);
    QObject::connect(meter, &Meter::reset_download_prog_bar, manager, &DataManagerWidget::resetProgress, queued);
    QObject::connect(meter, &Meter::deleteAllComplete, manager, &DataManagerWidget::clearList, queued);
    QObject::connect(meter, &Meter::setDownloadingSetNumber, manager, &DataManagerWidget::setProgBarNum, queued);
    QObject::connect(meter, &Meter::setDownloadingMessage, manager, &DataManagerWidget::setProgBarMessage, queued);
    QObject::connect(meter, &Meter::loadingFile, manager, &DataManagerWidget::setLoading, queued);
    // Zoom changes, image saves and style choices go back to the worker-thread controller parts.
    QObject::connect(plot, &DataPlot::onZoomChanged, range, &PlotRange::zoomChanged, queued);
    QObject::connect(plot, &DataPlot::readySaveImg, files, &FileActions::saveImg, queued);
    QObject::connect(plot, &DataPlot::plotStyleChosen, range, &PlotRange::onPlotStyleChosen, queued);
    QObject::connect(meter, &Meter::setT0, plot, &DataPlot::setT0, queued);
    QObject::connect(meter, &Meter::showAllDataLines, plot, &DataPlot::showAllDataLines, queued);
    QObject::connect(meter, &Meter::ready_plot_all, plot, &DataPlot::plotAll, queued);
    QObject::connect(meter, &Meter::readyPlot, plot, &DataPlot::onReadyPlot, queued);
    // Peaks pass through MeterGui rather than straight to a view.
    QObject::connect(meter, &Meter::newPeakRCVD, gui, &MeterGui::onPeakRCVD, queued);
    QObject::connect(meter, &Meter::showDataTable, gui, &MeterGui::show_data_table, queued);
    if (plotControls) {
        // A zoom reset is handled by the plot range in the worker, not by the plot itself.
        QObject::connect(plotControls, &PlotControls::resetZoom, range, &PlotRange::setPlotRange, queued);
        // The style goes with the plot's own axis end, converted from relative
        // time as a pan converts it: the free style takes samples up to where
        // the axis ended, not up to the newest sample at the switch.
        QObject::connect(plotControls, &PlotControls::changePlotStyle, plot, &DataPlot::choosePlotStyle, direct);
        QObject::connect(plotControls, &PlotControls::exportImage, plot, &DataPlot::saveImg, direct);
        QObject::connect(plotControls, &PlotControls::exportImgAs, plot, &DataPlot::saveImgAs, direct);
    }
    // Shows the manager dock directly through QWidget::show.
    QObject::connect(meter, &Meter::showDataSetManager, manager, &QWidget::show, queued);
    QObject::connect(meter, &Meter::reconfigurePlot, plot, &DataPlot::reconfigure, queued);
    QObject::connect(meter, &Meter::clearPlot, plot, &DataPlot::clear, queued);
    QObject::connect(meter, &Meter::setPlotAbsTime, plot, &DataPlot::set_abs_time, queued);
    // A meter without a link has no download progress from it.
    if (SerialInterface *link = meter->link()) {
        QObject::connect(link, &SerialInterface::fileDownloadComplete, manager, &DataManagerWidget::resetProgress,
                         queued);
        QObject::connect(link, &SerialInterface::recordsDownloaded, manager, &DataManagerWidget::incrementProgress,
                         queued);
    }

    // What the controller hands to the panels beyond the table above: the
    // range labels, the plot style and scrolling, every stored sample, and
    // the panels' end with the controller's.
    if (control)
        QObject::connect(meter, &Meter::setAdcRangeLabels, control, &ControlWidget::setAdcSettings, queued);
    if (plotControls)
        QObject::connect(meter, &Meter::setPlotStyle, plotControls, &PlotControls::setPlotStyle, queued);
    // The plot slots for these signals are connected before their wakeRefresh connections. Both
    // are queued into the GUI thread in connection order, so the plot changes first and the tick
    // wakeRefresh schedules draws the change.
    QObject::connect(meter, &Meter::setPlotScrollMode, plot, &DataPlot::setScrollMode, queued);
    // What the controller changes in the plot is drawn by the ticks after it,
    // also when they had stopped at rest.
    QObject::connect(meter, &Meter::setPlotScrollMode, gui, &MeterGui::wakeRefresh, queued);
    QObject::connect(meter, &Meter::reconfigurePlot, gui, &MeterGui::wakeRefresh, queued);
    QObject::connect(meter, &Meter::setPlotAbsTime, gui, &MeterGui::wakeRefresh, queued);
    QObject::connect(meter, &Meter::setT0, gui, &MeterGui::wakeRefresh, queued);
    QObject::connect(meter, &Meter::clearPlot, gui, &MeterGui::wakeRefresh, queued);
    // Each sample wakes the MeterGui, which ignores the wake when the store's generation and view
    // size match what the last tick saw.
    QObject::connect(meter, &Meter::data_rdy, gui, &MeterGui::on_data_rdy, queued);
    // Queued, so the MeterGui is deleted in its own thread after the meter is gone. Its docks are
    // then no longer reachable through the controller.
    QObject::connect(meter, &QObject::destroyed, gui, &QObject::deleteLater, queued);
}
