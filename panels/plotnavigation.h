#ifndef PLOTNAVIGATION_H
#define PLOTNAVIGATION_H

class MyQwtPlotMagnifier;
class QwtPlotCanvas;
class QwtPlotMagnifier;
class QwtPlotPanner;

// How the user moves about a plot's canvas: a left drag zooms the time axis
// (MyQwtPlotMagnifier, and Shift with the wheel), a vertical drag and the
// wheel zoom the y axis, a right drag pans. The scroll style decides what
// the time axis takes: nothing in "Compressing", zoom in "Scrolling", zoom
// and pan in "Free". The tools are children of the canvas.
class PlotNavigation
{
public:
    explicit PlotNavigation(QwtPlotCanvas *canvas);

    MyQwtPlotMagnifier *timeMagnifier() const { return m_time; }
    QwtPlotPanner *panner() const { return m_panner; }
    // One of the ScrollMode values.
    void setScrollMode(int mode);

private:
    QwtPlotPanner *m_panner;
    MyQwtPlotMagnifier *m_time;
    QwtPlotMagnifier *m_y;
};

#endif // PLOTNAVIGATION_H
