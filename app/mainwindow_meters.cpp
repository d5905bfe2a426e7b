#include "app/mainwindow.h"

#include "app/helpmenu.h"
#include "app/prefwidget.h"
#include "control/metermanager.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metergui.h"
#include "panels/metertreeview.h"
#include "ui_mainwindow.h"

// The docks of a completed meter, placed in the main window: the control
// panel and the data-set manager on their own, plot and tables in one tab
// group with the help window.
void MainWindow::dockPanels(const NewMeterInfo &info)
{
    MeterGui *gui = info.gui.data();
    MeterTreeView *treeView = gui->meterTreeView();
    DataManagerWidget *manager = gui->dataManager();
    DataTable *table = gui->dataTable();
    DataTable *peakTable = gui->peakTable();
    DataPlotWidget *plot = gui->plotDock();
    if (!treeView || !manager || !table || !peakTable || !plot)
        return;
    for (QDockWidget *dock : {static_cast<QDockWidget *>(table), static_cast<QDockWidget *>(peakTable),
                              static_cast<QDockWidget *>(treeView), static_cast<QDockWidget *>(manager),
                              static_cast<QDockWidget *>(plot)}) {
        if (dock->parent() != this)
            dock->setParent(this);
    }
    addDockWidget(Qt::TopDockWidgetArea, treeView);
    addDockWidget(Qt::TopDockWidgetArea, manager);
    if (info.possFileHead || info.sdCard)
        manager->show();
    addDockWidget(Qt::TopDockWidgetArea, peakTable);
    addDockWidget(Qt::TopDockWidgetArea, plot);
    addDockWidget(Qt::TopDockWidgetArea, table);
    addDockWidget(Qt::TopDockWidgetArea, helpDock);
    tabifyDockWidget(helpDock, plot);
    tabifyDockWidget(helpDock, table);
    tabifyDockWidget(helpDock, peakTable);
    gui->show_data_plot();
    gui->show_data_table();
    // A dock raised while still hidden keeps its tab behind; raised again
    // now that it is shown, the data table is the tab in front.
    table->raise();
}

// A meter that completes again (after a lost connection) announces itself
// again with the same panels: each action still reaches them once.
void MainWindow::connectPanels(const NewMeterInfo &info)
{
    MeterGui *gui = info.gui.data();
    connect(ui->actionDownload_Data_Sets, &QAction::triggered, gui, &MeterGui::show_data_set_manager,
            Qt::UniqueConnection);
    connect(ui->actionControl_Panel_2, &QAction::triggered, gui, &MeterGui::show_meter_tree_view,
            Qt::UniqueConnection);
    connect(ui->actionShow_Data_Table, &QAction::triggered, gui, &MeterGui::show_data_table,
            Qt::UniqueConnection);
    connect(ui->actionShow_dataplot, &QAction::triggered, gui, &MeterGui::show_data_plot,
            Qt::UniqueConnection);
}

void MainWindow::connectMeterManager(MeterManager *manager)
{
    connect(ui->actionConnect, &QAction::triggered, manager, &MeterManager::on_ready_detect);
    connect(ui->actionDisconnect, &QAction::triggered, manager, &MeterManager::disconnectAll);
    connect(ui->actionStart_Recording, &QAction::triggered, manager, &MeterManager::on_start_recording);
    connect(ui->actionStream, &QAction::triggered, manager, &MeterManager::on_start_streaming);
    connect(prefPane, &PrefWidget::deleteBuffers, manager, &MeterManager::deleteBuffers);
    connect(prefPane, &PrefWidget::formatMeter, manager, &MeterManager::formatMeter, Qt::QueuedConnection);
    connect(manager, &MeterManager::connectionLost, this, &MainWindow::onConnectionLost);
    connect(manager, &MeterManager::meterDisconnected, this, &MainWindow::enableConnect);
    connect(manager, &MeterManager::addPeakHold, this, &MainWindow::onAddPeakHold);
    // What goes to the current meter passes through the manager, connected
    // once here: the window never holds a controller, and a replaced meter
    // cannot leave a second connection behind. Without a meter the manager
    // does nothing with them.
    connect(this, &MainWindow::save_file_selected, manager, &MeterManager::onSaveFileSelected);
    connect(this, &MainWindow::meter_added, manager, &MeterManager::onMeterAdded);
    connect(ui->actionLoad_Data_File, &QAction::triggered, manager, &MeterManager::onLoadDataFile);
    connect(manager, &MeterManager::ready_open_file_dialog, this, &MainWindow::show_file_dialog);
}
