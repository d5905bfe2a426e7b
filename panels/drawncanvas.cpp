/*
 * Records what a plot's canvas was drawn with: its contents rectangle, the y map, the x map's
 * pixel ends, the pixel columns of the time ticks and a mask of visible curves. A later check
 * builds a fresh record of the same fields and compares the two. When they match, the visible
 * curves report their changed columns, which are merged into one full-height dirty rectangle.
 */
#include "panels/drawncanvas.h"

#include "panels/curve.h"

#include <QPair>
#include <QWidget>

#include <qwt_plot.h>
#include <qwt_scale_div.h>
#include <qwt_scale_map.h>

#include <algorithm>

bool DrawnCanvas::Frame::operator==(const Frame &other) const
{
    return valid == other.valid && canvasRect == other.canvasRect && maps == other.maps
           && gridColumns == other.gridColumns && visibleCurves == other.visibleCurves;
}

DrawnCanvas::Frame DrawnCanvas::frameOf(const QwtPlot *plot, const QWidget *canvas, Curve1 *const *curves, int count)
{
    Frame frame;
    if (!canvas || plot->canvas() != canvas)
        return frame;
    frame.valid = true;
    frame.canvasRect = canvas->contentsRect();
    const QwtScaleMap x = plot->canvasMap(QwtPlot::xBottom);
    const QwtScaleMap y = plot->canvasMap(QwtPlot::yLeft);
    // The x map's scale values are left out, so a shifted time range still matches as long as its
    // pixel ends stay the same.
    frame.maps = {y.s1(), y.s2(), y.p1(), y.p2(), x.p1(), x.p2()};
    const QwtScaleDiv div = plot->axisScaleDiv(QwtPlot::xBottom);
    // Minor, medium and major ticks, each at its rounded pixel column.
    for (int type = QwtScaleDiv::MinorTick; type <= QwtScaleDiv::MajorTick; ++type) {
        for (double tick : div.ticks(type))
            frame.gridColumns.append(qRound(x.transform(tick)));
    }
    for (int c = 0; c < count; ++c) {
        if (curves[c] && curves[c]->plot() == plot && curves[c]->isVisible())
            frame.visibleCurves |= 1u << c;
    }
    return frame;
}

void DrawnCanvas::drawn(const QwtPlot *plot, const QWidget *canvas, Curve1 *const *curves, int count)
{
    m_drawn = frameOf(plot, canvas, curves, count);
}

bool DrawnCanvas::changedColumns(const QwtPlot *plot, const QWidget *canvas, Curve1 *const *curves, int count,
                                 QRect *dirty) const
{
    *dirty = QRect();
    // False asks for a whole redraw: nothing was recorded, or a recorded field differs.
    if (!m_drawn.valid || !(frameOf(plot, canvas, curves, count) == m_drawn))
        return false;
    const QwtScaleMap xMap = plot->canvasMap(QwtPlot::xBottom);
    const QwtScaleMap yMap = plot->canvasMap(QwtPlot::yLeft);
    const QRectF contents(canvas->contentsRect());
    QVector<QPair<int, int>> columns;
    for (int c = 0; c < count; ++c) {
        if (m_drawn.visibleCurves & (1u << c))
            curves[c]->changedColumns(xMap, yMap, contents, &columns);
    }
    // True with an empty rectangle: nothing needs painting again.
    if (columns.isEmpty())
        return true;
    // One rectangle: a painter clipped to several fills every span through
    // all of them, which costs more than painting the columns between.
    int first = columns.first().first;
    int last = columns.first().second;
    for (const QPair<int, int> &span : qAsConst(columns)) {
        first = std::min(first, span.first);
        last = std::max(last, span.second);
    }
    // Whole columns of the canvas, its frame included, where a pen reaches it.
    const QRect rect = canvas->rect();
    *dirty = QRect(first, rect.top(), last - first + 1, rect.height()) & rect;
    return true;
}
