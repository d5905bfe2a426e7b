#include "panels/plotcontrols.h"

#include "ui_plotcontrols.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>

PlotControls::PlotControls(QWidget *parent)
    : QWidget(parent), ui(new Ui::PlotControls)
{
    ui->setupUi(this);
    ui->horizontalLayoutWidget->setStyleSheet(QStringLiteral(
        "QComboBox::drop-down:button{alternate-background-color: #0378C6;background-color: transparent;"
        "image:url(:/GUI/icons/comboarrow.png);margin: 0px;padding: 0px;border: 0px;}"
        "QComboBox {color:white;alternate-background-color: #0378C6;background-color: #006BB3;"
        "border:0px solid black;}"));
    // The list's rows alternate in the styled delegate (the combo box's own
    // draws them alike); the keyboard's place is an amber border, in place
    // of one of the selector's own blue so that the text does not move.
    ui->plotStyleComboBox->setStyleSheet(QStringLiteral(
        "QComboBox{color:white;alternate-background-color: #0378C6;background-color: #006BB3;"
        "border: 2px solid #006BB3;} "
        "QComboBox:focus{border: 2px solid #FFC20E;} "
        "QComboBox QAbstractItemView{color:white;alternate-background-color: #0378C6;background-color: #006BB3;"
        "selection-color: white; selection-background-color: #00182A;border:0px;} "
        "QComboBox::drop-down:button{alternate-background-color: #0378C6;background-color: transparent;"
        "image:url(:/GUI/icons/comboarrow.png);margin: 0px;padding: 0px;border: 0px;}"));
    ui->plotStyleComboBox->setItemDelegate(new QStyledItemDelegate(ui->plotStyleComboBox));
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
