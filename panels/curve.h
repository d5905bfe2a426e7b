#ifndef CURVE_H
#define CURVE_H

#include "panels/denselinepainter.h"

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
//
// Where the reduced line is dense (DenseColumnPoints per column on average)
// and the painter draws plain aliased pixels, the line is painted a column's
// run of rows at a time (DenseLinePainter): the same pixels as stroking it,
// within a row at each end of a column. An antialiased, scaled or rotated
// painter, a wide, dashed or translucent pen, symbols, a fill or a sparse
// line are stroked as Qwt strokes them.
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

private:
    // Points per pixel column from which a curve is painted a column at a
    // time (the reduction gives at most four).
    static constexpr double DenseColumnPoints = 2.5;

    bool paintsColumns(const QPainter *painter) const;
    void paintColumns(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                      const QVector<QPointF> &points) const;

    // Scratch kept between drawings.
    mutable QPolygonF m_pixels;
    mutable DenseLinePainter m_dense;
};

#endif // CURVE_H
