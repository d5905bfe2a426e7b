#include "panels/plotcontrols.h"

#include "ui_plotcontrols.h"

#include <QAbstractItemView>

PlotControls::PlotControls(QWidget *parent)
    : QWidget(parent), ui(new Ui::PlotControls)
{
    ui->setupUi(this);
    ui->horizontalLayoutWidget->setStyleSheet(QStringLiteral(
        "QComboBox::drop-down:button{alternate-background-color: #0378C6;background-color: #006BB3;"
        "image:url(:/GUI/icons/comboarrow.png);margin: 0px;padding: 0px;border: 0px;}"
        "QComboBox {color:white;alternate-background-color: #0378C6;background-color: #006BB3;"
        "border:0px solid black;}"));
    ui->plotStyleComboBox->setStyleSheet(QStringLiteral(
        "color:white;alternate-background-color: #0378C6;background-color: #006BB3;border:0px solid black; "
        "QComboBox::drop-down:button{alternate-background-color: #0378C6;background-color: #006BB3;"
        "image:url(:/GUI/icons/comboarrow.png);margin: 0px;padding: 0px;border: 0px;}"));
    ui->plotStyleComboBox->view()->setAlternatingRowColors(true);
    hide();
}

PlotControls::~PlotControls()
{
    delete ui;
}

void PlotControls::setPlotStyle(int index)
{
    // Styles past the last item behave like it ("Free").
    index = qBound(0, index, ui->plotStyleComboBox->count() - 1);
    m_selectedPlotStyle = index;
    ui->plotStyleComboBox->setCurrentIndex(index);
}

void PlotControls::on_resetButton_clicked()
{
    emit resetZoom();
}

void PlotControls::on_plotStyleComboBox_activated(int index)
{
    m_selectedPlotStyle = index;
    emit changePlotStyle(index);
}

// The buttons are checkable, but a click always asks for an image.
void PlotControls::on_exportButton_clicked()
{
    emit exportImage(true);
}

void PlotControls::on_exportAsButton_clicked()
{
    emit exportImgAs(true);
}
