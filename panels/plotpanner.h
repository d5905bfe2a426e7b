#ifndef PLOTPANNER_H
#define PLOTPANNER_H

#include <qwt_plot_panner.h>

class QMouseEvent;
class QWidget;

// A panner that reports the time axis's bounds when a pan by any button but
// the right one ends. The plot pans with a plain QwtPlotPanner; this one is
// kept for a panel that wants the bounds while panning.
class MyQwtPlotPanner : public QwtPlotPanner
{
    Q_OBJECT
public:
    explicit MyQwtPlotPanner(QWidget *canvas);
    ~MyQwtPlotPanner() override;

signals:
    void panning(double min, double max);

protected:
    void widgetMouseReleaseEvent(QMouseEvent *event) override;
};

#endif // PLOTPANNER_H
