#ifndef TIMEAXIS_H
#define TIMEAXIS_H

class PlotDecimator;
class QwtDateScaleEngine;
class QwtPlot;
class QwtScaleDiv;
class TimeScaleDraw;

// The plot's time axis: its scale (TimeScaleDraw, a date scale engine) on
// the plot's bottom axis, the zone it reads times in, as many steps as its
// labels fit side by side, and where it goes as samples come in each scroll
// style. GUI thread only.
class TimeAxis
{
public:
    TimeAxis();
    TimeAxis(const TimeAxis &) = delete;
    TimeAxis &operator=(const TimeAxis &) = delete;
    ~TimeAxis();

    // Puts the scale on `plot`'s bottom axis, from now to five seconds on.
    void install(QwtPlot *plot);
    bool isInstalled() const { return m_plot != nullptr; }
    TimeScaleDraw *scaleDraw() const { return m_draw; }

    // An absolute axis reads local time, dated from a step of a day on; a
    // relative one reads the time since t0.
    void setAbsolute(bool absolute);
    // As many major steps as labels fit side by side, at most `most`.
    void fitSteps(bool dated, int most);
    // Of the width the axis asks for, what its labels beyond two take.
    int widthBeyondTwoLabels() const;

    // The range the axis takes for `samples` in scroll style `mode` (a
    // ScrollMode value) from `div`; false where it stays.
    static bool follow(int mode, const PlotDecimator &samples, const QwtScaleDiv &div, double *lower, double *upper);

private:
    TimeScaleDraw *m_draw; // the plot's once installed
    QwtDateScaleEngine *m_engine = nullptr;
    QwtPlot *m_plot = nullptr;
};

#endif // TIMEAXIS_H
