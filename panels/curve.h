#ifndef CURVE_H
#define CURVE_H

#include "panels/denselinepainter.h"

#include <qwt_plot_curve.h>

#include <QPair>
#include <QPen>
#include <QVector>

#include <array>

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
//
// A drawing is laid out before it is painted, and the curve keeps what it
// last laid out for the canvas: changedColumns() lays out the next drawing
// and tells the canvas columns it paints differently, so that a new sample
// repaints only the columns it changes; the painting that follows takes the
// layout as it is.
class Curve1 : public Curve
{
public:
    explicit Curve1(const QString &title = QString());
    ~Curve1() override;

    // `source` must outlive the curve or be replaced first.
    void setSource(const PlotDecimator *source, int channel);

    // Lays out the drawing for these maps and canvas and appends to `columns`
    // the canvas columns (first and last, ascending) whose pixels differ from
    // those of the last layout the canvas was painted with; every column of
    // the canvas when there was none to compare with.
    void changedColumns(const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                        QVector<QPair<int, int>> *columns) const;

protected:
    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                    int from, int to) const override;

private:
    // Points per pixel column from which a curve is painted a column at a
    // time (the reduction gives at most four).
    static constexpr double DenseColumnPoints = 2.5;

    // What a layout was made for, and what it paints per column.
    struct Layout
    {
        bool valid = false;
        std::array<double, 8> maps = {};
        QRectF canvasRect;
        quint64 revision = 0;
        QPen pen;
        bool antialiased = false;
        bool dense = false;
        int firstColumn = 0;
        QVector<quint64> keys;
    };

    bool paintsColumns() const;
    bool fits(const Layout &layout, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
              const QRectF &canvasRect) const;
    void layOut(const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect) const;
    void sparseKeys(const QRectF &clipRect) const;
    QVector<const DenseLinePainter *> linesAbove(const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                                 const QRectF &canvasRect, bool mayLayOut) const;
    void strokeRuns(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                    const QRectF &canvasRect) const;

    mutable Layout m_layout;
    // Scratch kept between drawings.
    mutable QVector<quint64> m_keysBefore;
    mutable QPolygonF m_pixels;
    mutable DenseLinePainter m_dense;
};

#endif // CURVE_H
