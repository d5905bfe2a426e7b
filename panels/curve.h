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
// made for the very x map and canvas each drawing uses (a replot, an image
// of the plot, whoever moved the axes or resized the canvas), one column per
// pixel the map rounds to. A sample that is no number leaves a gap.
class Curve1 : public Curve
{
public:
    explicit Curve1(const QString &title = QString());
    ~Curve1() override;

    // `source` must outlive the curve or be replaced first.
    void setSource(const PlotDecimator *source, int channel);

protected:
    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                    int from, int to) const override;
};

#endif // CURVE_H
