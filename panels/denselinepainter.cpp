#include "panels/denselinepainter.h"

#include <QPaintEngine>
#include <QPainter>

#include <qwt_clipper.h>
#include <qwt_painter.h>

#include <algorithm>
#include <cmath>
#include <limits>

bool DenseLinePainter::suits(const QPainter *painter, const QPen &pen)
{
    if (!painter || !painter->isActive() || !painter->paintEngine())
        return false;
    if (painter->paintEngine()->type() != QPaintEngine::Raster)
        return false;
    if (painter->testRenderHint(QPainter::Antialiasing) || painter->opacity() < 1.0
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    if (painter->worldTransform().type() > QTransform::TxTranslate)
        return false;
    const QTransform &device = painter->deviceTransform();
    if (device.type() > QTransform::TxTranslate || device.dx() != std::floor(device.dx())
        || device.dy() != std::floor(device.dy()))
        return false;
    if (!QwtPainter::roundingAlignment(const_cast<QPainter *>(painter)))
        return false;
    return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255
           && pen.widthF() <= 1.0;
}

void DenseLinePainter::paint(QPainter *painter, const QPolygonF &points, const QRectF &clipRect)
{
    const int n = points.size();
    if (n < 2)
        return;
    m_clipRect = clipRect;
    m_firstColumn = int(std::floor(clipRect.left()));
    const int columns = int(std::ceil(clipRect.right())) - m_firstColumn + 1;
    m_columns = columns;
    m_rowLo = int(std::floor(clipRect.top()));
    m_rowHi = int(std::ceil(clipRect.bottom()));
    if (columns <= 0 || m_rowHi < m_rowLo)
        return;
    if (m_top.size() < columns) {
        m_top.fill(std::numeric_limits<int>::max(), columns);
        m_bottom.fill(std::numeric_limits<int>::min(), columns);
    }
    m_touchedFrom = columns;
    m_touchedTo = -1;
    m_chain.clear();

    // Rows a little beyond the clip stand for any row beyond it: a run cut
    // there paints what one running on would.
    const double rowFloor = double(m_rowLo) - 2.0;
    const double rowCeil = double(m_rowHi) + 2.0;
    const auto rowOf = [&](double y) { return int(std::min(std::max(y, rowFloor), rowCeil)); };
    const auto vertical = [&](int k) { return points.at(k).x() == points.at(k + 1).x(); };

    for (int k = 0; k + 1 < n; ++k) {
        const QPointF &p = points.at(k);
        const QPointF &q = points.at(k + 1);
        const double dx = q.x() - p.x();
        // A connector to the next column between two segments inside a
        // column: the left column takes its rows but the right end's.
        const bool between = (k == 0 || vertical(k - 1)) && (k + 2 >= n || vertical(k + 1));
        const bool filled = dx == 0.0 || (std::abs(dx) == 1.0 && between);
        if (!filled) {
            if (m_chain.isEmpty() || m_chain.last() != p) {
                strokeChain(painter);
                // The segment before, stroked again, leaves the stroker as
                // it would be at this join in the whole line.
                if (k > 0 && vertical(k - 1))
                    m_chain.append(points.at(k - 1));
                m_chain.append(p);
            }
            m_chain.append(q);
            continue;
        }
        if (!m_chain.isEmpty()) {
            // And the segment after, for the join at the chain's end.
            if (dx == 0.0 && m_chain.last() == p)
                m_chain.append(q);
            strokeChain(painter);
        }
        if (dx == 0.0) {
            const int a = rowOf(p.y());
            const int b = rowOf(q.y());
            addRows(p.x(), std::min(a, b), std::max(a, b));
            continue;
        }
        {
            const QPointF &left = dx > 0.0 ? p : q;
            const QPointF &right = dx > 0.0 ? q : p;
            const int a = rowOf(left.y());
            const int b = rowOf(right.y());
            const int end = b > a ? b - 1 : b < a ? b + 1 : b;
            addRows(left.x(), std::min(a, end), std::max(a, end));
            addRows(right.x(), b, b);
        }
    }
    strokeChain(painter);
    fillColumns(painter);
}

void DenseLinePainter::addRows(double column, int from, int to)
{
    const double at = column - double(m_firstColumn);
    if (!(at >= 0.0 && at < double(m_columns)))
        return;
    const int i = int(at);
    m_top[i] = std::min(m_top[i], from);
    m_bottom[i] = std::max(m_bottom[i], to);
    m_touchedFrom = std::min(m_touchedFrom, i);
    m_touchedTo = std::max(m_touchedTo, i);
}

void DenseLinePainter::fillColumns(QPainter *painter)
{
    // Neighbouring columns mostly share rows, and memory runs along a row: a
    // row's pixels from the column where it begins to be covered to the one
    // where it stops are one span, and spans that begin and end together on
    // neighbouring rows one rectangle. Every pixel is written once.
    m_rects.clear();
    const int rows = m_rowHi - m_rowLo + 1;
    if (m_openSince.size() < rows)
        m_openSince.resize(rows);
    int *since = m_openSince.data();
    const auto close = [&](int from, int to, int column) {
        for (int y = from; y <= to;) {
            const int begin = since[y];
            int end = y;
            while (end < to && since[end + 1] == begin)
                ++end;
            m_rects.append(QRect(m_firstColumn + begin, m_rowLo + y, column - begin, end - y + 1));
            y = end + 1;
        }
    };
    const auto open = [&](int from, int to, int column) {
        for (int y = from; y <= to; ++y)
            since[y] = column;
    };
    int lastTop = 0;
    int lastBottom = -1;
    for (int i = m_touchedFrom; i <= m_touchedTo + 1; ++i) {
        int top = 0;
        int bottom = -1;
        if (i <= m_touchedTo) {
            const int from = std::max(m_top[i], m_rowLo);
            const int to = std::min(m_bottom[i], m_rowHi);
            if (from <= to) {
                top = from - m_rowLo;
                bottom = to - m_rowLo;
            }
            m_top[i] = std::numeric_limits<int>::max();
            m_bottom[i] = std::numeric_limits<int>::min();
        }
        const bool overlap = top <= bottom && lastTop <= lastBottom && top <= lastBottom && bottom >= lastTop;
        if (!overlap) {
            if (lastTop <= lastBottom)
                close(lastTop, lastBottom, i);
            if (top <= bottom)
                open(top, bottom, i);
        } else {
            if (lastTop < top)
                close(lastTop, top - 1, i);
            else if (top < lastTop)
                open(top, lastTop - 1, i);
            if (lastBottom > bottom)
                close(bottom + 1, lastBottom, i);
            else if (bottom > lastBottom)
                open(lastBottom + 1, bottom, i);
        }
        lastTop = top;
        lastBottom = bottom;
    }
    if (m_rects.isEmpty())
        return;
    painter->save();
    painter->setBrush(painter->pen().color());
    painter->setPen(Qt::NoPen);
    painter->drawRects(m_rects.constData(), m_rects.size());
    painter->restore();
}

void DenseLinePainter::strokeChain(QPainter *painter)
{
    if (m_chain.size() >= 2)
        QwtPainter::drawPolyline(painter, QwtClipper::clipPolygonF(m_clipRect, m_chain, false));
    m_chain.clear();
}
