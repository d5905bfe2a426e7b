/*
 * Sets up the plot dock from its designer form; add_widgets stacks the plot above the controls in
 * the form's vertical layout and keeps the controls pointer.
 */
#include "panels/dataplotwidget.h"

#include "platform/diagnostics.h"
#include "panels/plotcontrols.h"

#include "ui_dataplotwidget.h"

#include <QThread>

#define DOCKLOG qCDebug(lcPlot).noquote().nospace()

DataPlotWidget::DataPlotWidget(QWidget *parent)
    : QDockWidget(parent), ui(new Ui::DataPlotWidget)
{
    ui->setupUi(this);
    DOCKLOG << "STATUS/DATAPLOTWIDGET: Creating, thread = " << QThread::currentThread();
}

DataPlotWidget::~DataPlotWidget()
{
    delete ui;
}

void DataPlotWidget::add_widgets(QWidget *plot, PlotControls *controls)
{
    DOCKLOG << "STATUS/DATAPLOTWIDGET: add_widgets() inited";
    // Kept even when null, so controls() then returns null.
    m_controls = controls;
    if (plot)
        ui->verticalLayout->addWidget(plot, 0);
    if (controls)
        ui->verticalLayout->addWidget(controls, 0);
    adjustSize();
}
