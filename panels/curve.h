#ifndef CURVE_H
#define CURVE_H

#include <qwt_plot_curve.h>

class PlotDecimator;

// A plot curve of the program; adds nothing to a plain Qwt curve.
class Curve : public QwtPlotCurve
{
public:
    explicit Curve(const QString &title = QString());
    ~Curve() override;
};

// The curve of one channel. Given a source, it draws that channel of the
// plot's sample copy reduced to what the canvas can show: the reduction is
// made again whenever the plot lays out its axes (every replot, whoever moved
// the axes: the plot, a magnifier, the panner), for the visible time range
// and the canvas's width in pixels.
class Curve1 : public Curve
{
public:
    explicit Curve1(const QString &title = QString());
    ~Curve1() override;

    // `source` must outlive the curve or be replaced first; the canvas is
    // that of the plot the curve is attached to.
    void setSource(const PlotDecimator *source, int channel);
};

#endif // CURVE_H
