#ifndef PLOTCONTROLS_H
#define PLOTCONTROLS_H

#include <QWidget>

namespace Ui {
class PlotControls;
}

// The strip under the plot: save the plot image, save it under a chosen
// name, reset the view, and the scroll-style selector whose item index is the
// plot's ScrollMode. It only emits; the meter and the plot answer.
class PlotControls : public QWidget
{
    Q_OBJECT
public:
    explicit PlotControls(QWidget *parent = nullptr);
    ~PlotControls() override;

    // Shows a style without emitting changePlotStyle.
    void setPlotStyle(int index);
    int selectedPlotStyle() const { return m_selectedPlotStyle; }
    Ui::PlotControls *form() const { return ui; }

signals:
    void resetZoom();
    void changePlotStyle(int index);
    void exportImage(bool checked);
    void exportImgAs(bool checked);

private slots:
    void on_resetButton_clicked();
    void on_plotStyleComboBox_activated(int index);
    void on_exportButton_clicked();
    void on_exportAsButton_clicked();

private:
    int m_selectedPlotStyle = 0;
    Ui::PlotControls *ui;
};

#endif // PLOTCONTROLS_H
