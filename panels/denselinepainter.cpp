/*
 * Lays out a polyline on whole pixels in two parts, one run of rows per pixel column and chains of
 * points left to the stroker, then paints the runs as rectangles and strokes the chains through
 * Qwt. begin sizes the per-column arrays from the clip rectangle and must come before addLine.
 * paint and columnKeys only read the layout, so two layouts of one grid can be compared by key
 * before either is painted. paint can leave out rows that layouts painted later fill.
 */
#include "panels/denselinepainter.h"

#include <QPaintEngine>
#include <QPainter>

#include <qwt_clipper.h>
#include <qwt_painter.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    // Only a whole-pixel translation keeps points on whole pixels: a device dx of 3.0 passes, 3.5
    // fails.
    if (device.type() > QTransform::TxTranslate || device.dx() != std::floor(device.dx())
        || device.dy() != std::floor(device.dy()))
        return false;
    if (!QwtPainter::roundingAlignment(const_cast<QPainter *>(painter)))
        return false;
    return suitsPen(pen);
}

bool DenseLinePainter::suitsPen(const QPen &pen)
{
    return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255
           && pen.widthF() <= 1.0;
}

namespace {

// Points on whole pixels: equal or not, without QPointF's fuzzy comparison.
inline bool samePixel(const QPointF &a, const QPointF &b)
{
    return a.x() == b.x() && a.y() == b.y();
}

} // namespace

void DenseLinePainter::begin(const QRectF &clipRect)
{
    m_clipRect = clipRect;
    m_firstColumn = int(std::floor(clipRect.left()));
    // Columns run from floor(left) to ceil(right): a clip from 0.5 to 10.2 gives first column 0
    // and 12 columns, and a reversed one gives none.
    m_columns = std::max(0, int(std::ceil(clipRect.right())) - m_firstColumn + 1);
    m_rowLo = int(std::floor(clipRect.top()));
    m_rowHi = int(std::ceil(clipRect.bottom()));
    // Top above bottom marks a column empty, so the first addRows on it sets both ends.
    m_top.fill(std::numeric_limits<int>::max(), m_columns);
    m_bottom.fill(std::numeric_limits<int>::min(), m_columns);
    m_chains.clear();
    m_chainStarts.clear();
    m_chainFrom = 0;
}

void DenseLinePainter::addLine(const QPolygonF &points)
{
    const int n = points.size();
    if (n < 2 || m_columns <= 0 || m_rowHi < m_rowLo)
        return;

    // Rows a little beyond the clip stand for any row beyond it: a run cut
    // there paints what one running on would.
    const double rowFloor = double(m_rowLo) - 2.0;
    const double rowCeil = double(m_rowHi) + 2.0;
    // Clamping comes before the cast: with rows 0 to 100, y = -500 counts as row -2 and y = 250 as
    // row 102, so far-off points cannot overflow int.
    const auto rowOf = [&](double y) { return int(std::min(std::max(y, rowFloor), rowCeil)); };
    const auto vertical = [&](int k) { return points.at(k).x() == points.at(k + 1).x(); };
    const auto chainOpen = [&] { return m_chains.size() > m_chainFrom; };

    for (int k = 0; k + 1 < n; ++k) {
        const QPointF &p = points.at(k);
        const QPointF &q = points.at(k + 1);
        const double dx = q.x() - p.x();
        // A connector to the next column between two segments inside a
        // column: the left column takes its rows but the right end's.
        const bool between = (k == 0 || vertical(k - 1)) && (k + 2 >= n || vertical(k + 1));
        // Vertical segments, and one-column steps whose neighbours are vertical or absent, go to
        // the runs; everything else is stroked.
        const bool filled = dx == 0.0 || (std::abs(dx) == 1.0 && between);
        if (!filled) {
            // A segment starting where the open chain ends extends it, so consecutive diagonals
            // become one polyline; any other segment starts a new chain.
            if (!chainOpen() || !samePixel(m_chains.last(), p)) {
                endChain();
                // The segment before, stroked again, leaves the stroker as
                // it would be at this join in the whole line.
                if (k > 0 && vertical(k - 1))
                    m_chains.append(points.at(k - 1));
                m_chains.append(p);
            }
            m_chains.append(q);
            continue;
        }
        if (chainOpen()) {
            // And the segment after, for the join at the chain's end.
            if (dx == 0.0 && samePixel(m_chains.last(), p))
                m_chains.append(q);
            // A filled segment ends the open chain, yet still adds its rows below.
            endChain();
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
            // The left column takes rows from the left end's row to one short of the right end's,
            // and the right column takes that last row. Rows 10 to 15 give 10 to 14 on the left
            // and 15 on the right, rows 15 to 10 give 11 to 15 and 10, and equal rows give that
            // row to both columns.
            const int end = b > a ? b - 1 : b < a ? b + 1 : b;
            addRows(left.x(), std::min(a, end), std::max(a, end));
            addRows(right.x(), b, b);
        }
    }
    endChain();
}

void DenseLinePainter::addRows(double column, int from, int to)
{
    const double at = column - double(m_firstColumn);
    // The negated test also drops a NaN; columns off the grid add nothing.
    if (!(at >= 0.0 && at < double(m_columns)))
        return;
    const int i = int(at);
    // Runs only grow: segments in one column give one run from the lowest top to the highest
    // bottom, with any gap between them filled.
    m_top[i] = std::min(m_top[i], from);
    m_bottom[i] = std::max(m_bottom[i], to);
}

void DenseLinePainter::endChain()
{
    const int size = m_chains.size() - m_chainFrom;
    // A chain of two points or more is kept by recording its start; a shorter one is cut back, and
    // with none open nothing changes.
    if (size >= 2) {
        m_chainStarts.append(m_chainFrom);
        m_chainFrom = m_chains.size();
    } else {
        m_chains.resize(m_chainFrom);
    }
}

bool DenseLinePainter::sameGrid(const DenseLinePainter &other) const
{
    return m_firstColumn == other.m_firstColumn && m_columns == other.m_columns && m_rowLo == other.m_rowLo
           && m_rowHi == other.m_rowHi;
}

void DenseLinePainter::addSpans(const int *top, const int *bottom, int first, int last)
{
    // Neighbouring columns mostly share rows, and memory runs along a row: a
    // row's pixels from the column where it begins to be covered to the one
    // where it stops are one span, and spans that begin and end together on
    // neighbouring rows one rectangle. Every pixel is written once.
    int *since = m_openSince.data();
    const auto close = [&](int from, int to, int column) {
        // Rows from..to, open until column, go out as one rectangle per stretch of consecutive
        // rows opened in the same column; since must cover every row of the grid.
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
    // One pass beyond last, with an empty column (0 to -1), closes every span still open.
    for (int i = first; i <= last + 1; ++i) {
        const int t = i <= last ? top[i] : 0;
        const int b = i <= last ? bottom[i] : -1;
        // Rows that two neighbouring runs share stay open; only rows leaving are closed and rows
        // entering are opened. With rows 5 to 7 in column 3, 6 to 8 in column 4 and none in column
        // 5, column 4 closes row 5 one wide and opens row 8. Column 5 then closes rows 6 and 7 as
        // one rectangle two wide and row 8 one wide.
        const bool overlap = t <= b && lastTop <= lastBottom && t <= lastBottom && b >= lastTop;
        if (!overlap) {
            if (lastTop <= lastBottom)
                close(lastTop, lastBottom, i);
            if (t <= b)
                open(t, b, i);
        } else {
            if (lastTop < t)
                close(lastTop, t - 1, i);
            else if (t < lastTop)
                open(t, lastTop - 1, i);
            if (lastBottom > b)
                close(b + 1, lastBottom, i);
            else if (b > lastBottom)
                open(lastBottom + 1, b, i);
        }
        lastTop = t;
        lastBottom = b;
    }
}

void DenseLinePainter::paint(QPainter *painter, const QVector<QPair<int, int>> *columns,
                             const QVector<const DenseLinePainter *> &above)
{
    if (m_columns <= 0 || m_rowHi < m_rowLo)
        return;
    // The column ranges to paint, as indices of the layout; all by default.
    QVector<QPair<int, int>> all;
    if (!columns) {
        all.append(qMakePair(m_firstColumn, m_firstColumn + m_columns - 1));
        columns = &all;
    }
    const int rows = m_rowHi - m_rowLo + 1;
    // Sized for this grid's rows; it only grows and is kept between paintings.
    if (m_openSince.size() < rows)
        m_openSince.resize(rows);
    for (QVector<int> &piece : m_pieces)
        piece.resize(m_columns);
    int *upperTop = m_pieces[0].data();
    int *upperBottom = m_pieces[1].data();
    int *lowerTop = m_pieces[2].data();
    int *lowerBottom = m_pieces[3].data();

    m_rects.clear();
    for (const QPair<int, int> &range : *columns) {
        const int first = std::max(range.first - m_firstColumn, 0);
        const int last = std::min(range.second - m_firstColumn, m_columns - 1);
        if (first > last)
            continue;
        for (int i = first; i <= last; ++i) {
            const int from = std::max(m_top[i], m_rowLo);
            const int to = std::min(m_bottom[i], m_rowHi);
            const int top = from <= to ? from - m_rowLo : 0;
            const int bottom = from <= to ? to - m_rowLo : -1;
            upperTop[i] = top;
            upperBottom[i] = bottom;
            lowerTop[i] = 0;
            lowerBottom[i] = -1;
            if (top > bottom || above.isEmpty())
                continue;
            // What the lines painted later fill of this column: their rows
            // joined where they meet, and of those the part that hides the
            // most of this run. What is left is a part above it and one
            // below.
            int spans[2 * 8];
            int count = 0;
            // Layouts above are read at this layout's column index and rows, so they must share
            // its grid, as sameGrid tells.
            for (const DenseLinePainter *other : above) {
                const int t = std::max(other->m_top[i], m_rowLo);
                const int b = std::min(other->m_bottom[i], m_rowHi);
                // Past 8 spans, rows of further layouts are painted here as well.
                if (t <= b && count < 8) {
                    spans[2 * count] = t - m_rowLo;
                    spans[2 * count + 1] = b - m_rowLo;
                    ++count;
                }
            }
            for (int x = 1; x < count; ++x) { // by top, a handful at most
                for (int y = x; y > 0 && spans[2 * y] < spans[2 * (y - 1)]; --y) {
                    std::swap(spans[2 * y], spans[2 * (y - 1)]);
                    std::swap(spans[2 * y + 1], spans[2 * (y - 1) + 1]);
                }
            }
            int bestTop = 0;
            int bestBottom = -1;
            int bestHidden = 0;
            for (int x = 0; x < count;) {
                int t = spans[2 * x];
                int b = spans[2 * x + 1];
                // Overlapping or touching spans join: 12 to 15 and 16 to 20 become 12 to 20.
                for (++x; x < count && spans[2 * x] <= b + 1; ++x)
                    b = std::max(b, spans[2 * x + 1]);
                // Counts the rows of this run that a joined span covers: for run 10 to 30, span 12
                // to 20 hides 9 and span 25 to 40 hides 6, so 12 to 20 is left out.
                const int hidden = std::min(b, bottom) - std::max(t, top) + 1;
                if (hidden > bestHidden) {
                    bestHidden = hidden;
                    bestTop = t;
                    bestBottom = b;
                }
            }
            if (bestHidden <= 0)
                continue;
            // That example leaves 10 to 11 above and 21 to 30 below, so rows 25 to 30 are still
            // painted here; a span over the run's top or bottom empties that part.
            upperBottom[i] = std::min(bottom, bestTop - 1);
            lowerTop[i] = std::max(top, bestBottom + 1);
            lowerBottom[i] = bottom;
        }
        // Spans close at the end of each range, so no rectangle reaches between ranges.
        addSpans(upperTop, upperBottom, first, last);
        if (!above.isEmpty())
            addSpans(lowerTop, lowerBottom, first, last);
    }
    if (!m_rects.isEmpty()) {
        painter->save();
        // Runs fill in the pen's colour with no outline; restore brings back the pen and brush.
        painter->setBrush(painter->pen().color());
        painter->setPen(Qt::NoPen);
        painter->drawRects(m_rects.constData(), m_rects.size());
        painter->restore();
    }

    QPolygonF chain;
    for (int c = 0; c < m_chainStarts.size(); ++c) {
        const int from = m_chainStarts.at(c);
        const int to = c + 1 < m_chainStarts.size() ? m_chainStarts.at(c + 1) : m_chains.size();
        double left = m_chains.at(from).x();
        double right = left;
        for (int k = from + 1; k < to; ++k) {
            left = std::min(left, m_chains.at(k).x());
            right = std::max(right, m_chains.at(k).x());
        }
        // A chain is stroked when its columns, widened by one on each side, touch a range, the
        // same margin columnKeys marks.
        const bool seen = std::any_of(columns->begin(), columns->end(), [&](const QPair<int, int> &range) {
            return right >= range.first - 1 && left <= range.second + 1;
        });
        if (!seen)
            continue;
        chain.resize(to - from);
        std::copy(m_chains.constBegin() + from, m_chains.constBegin() + to, chain.begin());
        // Chains are clipped to the layout's clip rectangle, which bounds the runs too.
        QwtPainter::drawPolyline(painter, QwtClipper::clipPolygonF(m_clipRect, chain, false));
    }
}

namespace {

inline quint64 mix(quint64 h, quint64 v)
{
    // A 64-bit multiply-and-rotate mix: cheap, and a changed row changes the key.
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

inline quint64 bitsOf(double v)
{
    // The double's raw bits, so the hash follows each exact coordinate.
    quint64 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

} // namespace

// Each column's key starts from its clipped run, with the first row in the high half and the last
// in the low half, or 0 when empty.
void DenseLinePainter::columnKeys(QVector<quint64> *keys) const
{
    keys->resize(m_columns);
    for (int i = 0; i < m_columns; ++i) {
        const int from = std::max(m_top[i], m_rowLo);
        const int to = std::min(m_bottom[i], m_rowHi);
        (*keys)[i] = from <= to ? mix(quint64(quint32(from)) << 32 | quint32(to), 1) : 0;
    }
    // A stroked line's pixels near a join depend on its neighbours: all its
    // points count in every column it reaches, and in one beside each end.
    for (int c = 0; c < m_chainStarts.size(); ++c) {
        const int from = m_chainStarts.at(c);
        const int to = c + 1 < m_chainStarts.size() ? m_chainStarts.at(c + 1) : m_chains.size();
        quint64 h = 2;
        double left = m_chains.at(from).x();
        double right = left;
        for (int k = from; k < to; ++k) {
            h = mix(mix(h, bitsOf(m_chains.at(k).x())), bitsOf(m_chains.at(k).y()));
            left = std::min(left, m_chains.at(k).x());
            right = std::max(right, m_chains.at(k).x());
        }
        // A chain over columns 5 to 9 marks keys 4 to 10, as paint strokes it for a range touching
        // any of those.
        const double lo = left - 1.0 - m_firstColumn;
        const double hi = right + 1.0 - m_firstColumn;
        if (hi < 0.0 || lo > double(m_columns - 1))
            continue;
        const int last = int(std::min(hi, double(m_columns - 1)));
        for (int i = int(std::max(lo, 0.0)); i <= last; ++i)
            (*keys)[i] = mix((*keys)[i], h);
    }
}
