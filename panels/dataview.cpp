/*
 * A dock holding plots as tabs of its generated UI: each plot added may enlarge the dock and raise
 * its minimum size so that the plot fits.
 */
#include "panels/dataview.h"
#include "ui_dataview.h"

#include "platform/diagnostics.h"

DataView::DataView(QWidget *parent)
    : QDockWidget(parent), ui(new Ui::DataView)
{
    ui->setupUi(this);
}

DataView::~DataView()
{
    delete ui;
}

void DataView::addPlot(QWidget *plot)
{
    qCDebug(lcGui) << "STATUS/DATAVIEW: addPlot()";
    if (!plot) {
        qCWarning(lcGui) << "ERROR/DATAVIEW: addPlot() without a plot";
        return;
    }
    ui->tabWidget->addTab(plot, plot->windowTitle());

    if (width() < plot->width()) {
        ui->tabWidget->resize(plot->width(), ui->tabWidget->height());
        resize(plot->width(), ui->tabWidget->height());
        setMinimumWidth(width());
    }
    // Sizes only grow: the minimum set here keeps the dock from shrinking below the largest plot
    // added so far.
    if (height() < plot->height()) {
        ui->tabWidget->resize(ui->tabWidget->width(), plot->height() + 50);
        resize(ui->tabWidget->width(), plot->height() + 61);
        setMinimumHeight(height());
    }
    ui->tabWidget->updateGeometry();
    updateGeometry();
}
