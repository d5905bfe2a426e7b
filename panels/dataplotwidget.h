#ifndef DATAPLOTWIDGET_H
#define DATAPLOTWIDGET_H

#include <QDockWidget>

namespace Ui {
class DataPlotWidget;
}

class PlotControls;

// The plot's dock: the plot above the strip of plot controls.
class DataPlotWidget : public QDockWidget
{
    Q_OBJECT
public:
    explicit DataPlotWidget(QWidget *parent = nullptr);
    ~DataPlotWidget() override;

    void add_widgets(QWidget *plot, PlotControls *controls);
    PlotControls *controls() const { return m_controls; }
    Ui::DataPlotWidget *form() const { return ui; }

private:
    Ui::DataPlotWidget *ui;
    PlotControls *m_controls = nullptr;
};

#endif // DATAPLOTWIDGET_H
