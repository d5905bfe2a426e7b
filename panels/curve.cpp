#include "panels/curve.h"

#include "panels/plotdecimator.h"

#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <qwt_plot.h>
#include <qwt_series_data.h>
#include <qwt_symbol.h>

#include <algorithm>
#include <cmath>
#include <cstring>

Curve::Curve(const QString &title)
    : QwtPlotCurve(title)
{
}

Curve::~Curve() = default;

namespace {

// One channel of a PlotDecimator as Qwt reads a series: the curve reduces the
// channel for each drawing, and Qwt reads the reduced points.
class DecimatedSeries : public QwtSeriesData<QPointF>
{
public:
    DecimatedSeries(const PlotDecimator *source, int channel)
        : m_source(source), m_channel(channel)
    {
    }

    size_t size() const override { return size_t(m_points.size()); }
    QPointF sample(size_t i) const override { return m_points.at(int(i)); }
    QRectF boundingRect() const override
    {
        return m_source ? m_source->boundingRect(m_channel) : QRectF(1.0, 1.0, -2.0, -2.0);
    }

    // The reduction is made where the map is known: in drawSeries.
    void setRectOfInterest(const QRectF &) override {}

    void reduce(const QwtScaleMap &xMap, const QRectF &canvasRect) const
    {
        if (!m_source) {
            m_points.clear();
            return;
        }
        // Every pixel column a line can be seen in: the painter clips the
        // curve to the canvas widened by the pen (at least a pixel).
        const int from = int(std::floor(canvasRect.left())) - 1;
        const int to = int(std::ceil(canvasRect.right())) + 1;
        m_source->decimate(m_channel, xMap, from, to, &m_points);
    }

    const QVector<QPointF> &points() const { return m_points; }
    quint64 revision() const { return m_source ? m_source->revision() : 0; }

private:
    const PlotDecimator *m_source;
    int m_channel;
    mutable QVector<QPointF> m_points;
};

} // namespace

Curve1::Curve1(const QString &title)
    : Curve(title)
{
}

Curve1::~Curve1() = default;

void Curve1::setSource(const PlotDecimator *source, int channel)
{
    m_layout.valid = false;
    setData(new DecimatedSeries(source, channel));
}

namespace {

std::array<double, 8> mapsOf(const QwtScaleMap &xMap, const QwtScaleMap &yMap)
{
    return {xMap.s1(), xMap.s2(), xMap.p1(), xMap.p2(), yMap.s1(), yMap.s2(), yMap.p1(), yMap.p2()};
}

// As the curve clips its lines: the canvas widened by the pen.
QRectF clipRectOf(const QRectF &canvasRect, const QPen &pen)
{
    const qreal pw = std::max(qreal(1.0), pen.widthF());
    return canvasRect.adjusted(-pw, -pw, pw, pw);
}

inline quint64 mix(quint64 h, quint64 v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

// Points on whole pixels: equal or not, without QPointF's fuzzy comparison.
inline bool samePixel(const QPointF &a, const QPointF &b)
{
    return a.x() == b.x() && a.y() == b.y();
}

// The pixels the curve rounds a run of numbers from point `k` to, a point on
// the same pixel as the one before it left out as the curve leaves it out.
// Returns where the next run starts, past the gap after this one.
int pixelRun(const QVector<QPointF> &points, int k, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
             QPolygonF *pixels)
{
    const int n = points.size();
    pixels->clear();
    for (; k < n && std::isfinite(points.at(k).y()); ++k) {
        const QPointF pixel(PlotDecimator::roundedPixel(xMap.transform(points.at(k).x())),
                            PlotDecimator::roundedPixel(yMap.transform(points.at(k).y())));
        if (pixels->isEmpty() || !samePixel(pixels->last(), pixel))
            pixels->append(pixel);
    }
    while (k < n && !std::isfinite(points.at(k).y()))
        ++k;
    return k;
}

// A point far off the canvas maps to more than an int holds: its bits count.
inline quint64 pointKey(const QPointF &p)
{
    quint64 x = 0;
    quint64 y = 0;
    const double px = p.x();
    const double py = p.y();
    std::memcpy(&x, &px, sizeof x);
    std::memcpy(&y, &py, sizeof y);
    return mix(x, y);
}

} // namespace

bool Curve1::paintsColumns() const
{
    if (style() != Lines || brush().style() != Qt::NoBrush || testCurveAttribute(Fitted)
        || !testPaintAttribute(ClipPolygons) || testRenderHint(RenderAntialiased))
        return false;
    if (symbol() && symbol()->style() != QwtSymbol::NoSymbol)
        return false;
    return DenseLinePainter::suitsPen(pen());
}

bool Curve1::fits(const Layout &layout, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                  const QRectF &canvasRect) const
{
    const auto *series = dynamic_cast<const DecimatedSeries *>(data());
    return layout.valid && series && layout.revision == series->revision() && layout.canvasRect == canvasRect
           && layout.maps == mapsOf(xMap, yMap) && layout.pen == pen()
           && layout.antialiased == testRenderHint(RenderAntialiased);
}

void Curve1::layOut(const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect) const
{
    const auto *series = static_cast<const DecimatedSeries *>(data());
    series->reduce(xMap, canvasRect);
    const QVector<QPointF> &points = series->points();
    Layout &layout = m_layout;
    layout.valid = true;
    layout.maps = mapsOf(xMap, yMap);
    layout.canvasRect = canvasRect;
    layout.revision = series->revision();
    layout.pen = pen();
    layout.antialiased = testRenderHint(RenderAntialiased);
    // Where most columns hold a sample or two the stroker is cheap, and its
    // joins between diagonal segments are left to it as a whole.
    layout.dense = paintsColumns() && double(points.size()) >= DenseColumnPoints * std::max(1.0, canvasRect.width());

    const QRectF clipRect = clipRectOf(canvasRect, pen());
    if (!layout.dense) {
        sparseKeys(clipRect);
        return;
    }
    // Each run of numbers is a line of its own.
    m_dense.begin(clipRect);
    const int n = points.size();
    int k = 0;
    while (k < n) {
        k = pixelRun(points, k, xMap, yMap, &m_pixels);
        m_dense.addLine(m_pixels);
    }
    layout.firstColumn = m_dense.firstColumn();
    m_dense.columnKeys(&layout.keys);
}

// A stroked line's pixels in a column are those of the segments that reach
// it, each as the stroker draws it after the segment before: every segment
// counts, with two points on each side, in each column it reaches and one
// beside each end.
void Curve1::sparseKeys(const QRectF &clipRect) const
{
    Layout &layout = m_layout;
    const auto *series = static_cast<const DecimatedSeries *>(data());
    const QVector<QPointF> &points = series->points();
    const QwtScaleMap xMap = [&] {
        QwtScaleMap map;
        map.setScaleInterval(layout.maps[0], layout.maps[1]);
        map.setPaintInterval(layout.maps[2], layout.maps[3]);
        return map;
    }();
    QwtScaleMap yMap;
    yMap.setScaleInterval(layout.maps[4], layout.maps[5]);
    yMap.setPaintInterval(layout.maps[6], layout.maps[7]);

    layout.firstColumn = int(std::floor(clipRect.left()));
    const int columns = std::max(0, int(std::ceil(clipRect.right())) - layout.firstColumn + 1);
    layout.keys.fill(0, columns);
    const int n = points.size();
    int k = 0;
    while (k < n) {
        k = pixelRun(points, k, xMap, yMap, &m_pixels);
        const int m = m_pixels.size();
        for (int i = 0; i < std::max(m - 1, 1) && m > 0; ++i) {
            quint64 h = 3;
            for (int j = i - 2; j <= i + 3; ++j)
                h = mix(h, j >= 0 && j < m ? pointKey(m_pixels.at(j)) : ~quint64(0));
            const QPointF &a = m_pixels.at(i);
            const QPointF &b = m_pixels.at(std::min(i + 1, m - 1));
            const double lo = std::min(a.x(), b.x()) - 1.0 - layout.firstColumn;
            const double hi = std::max(a.x(), b.x()) + 1.0 - layout.firstColumn;
            if (hi < 0.0 || lo > double(columns - 1))
                continue;
            const int last = int(std::min(hi, double(columns - 1)));
            for (int c = int(std::max(lo, 0.0)); c <= last; ++c)
                layout.keys[c] = mix(layout.keys[c], h);
        }
    }
}

void Curve1::changedColumns(const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect,
                            QVector<QPair<int, int>> *columns) const
{
    if (!dynamic_cast<const DecimatedSeries *>(data())) {
        columns->append(qMakePair(int(std::floor(canvasRect.left())) - 1, int(std::ceil(canvasRect.right())) + 1));
        return;
    }
    if (fits(m_layout, xMap, yMap, canvasRect))
        return; // nothing changed since
    const bool comparable = m_layout.valid && m_layout.canvasRect == canvasRect && m_layout.pen == pen()
                            && m_layout.antialiased == testRenderHint(RenderAntialiased);
    const bool wasDense = m_layout.dense;
    const int firstBefore = m_layout.firstColumn;
    m_keysBefore.swap(m_layout.keys);
    layOut(xMap, yMap, canvasRect);
    const QVector<quint64> &keys = m_layout.keys;
    const int first = m_layout.firstColumn;
    if (!comparable || wasDense != m_layout.dense || firstBefore != first || m_keysBefore.size() != keys.size()) {
        columns->append(qMakePair(first, first + keys.size() - 1));
        return;
    }
    for (int c = 0; c < keys.size();) {
        if (keys.at(c) == m_keysBefore.at(c)) {
            ++c;
            continue;
        }
        int end = c;
        while (end + 1 < keys.size() && keys.at(end + 1) != m_keysBefore.at(end + 1))
            ++end;
        columns->append(qMakePair(first + c, first + end));
        c = end + 1;
    }
}

void Curve1::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                        const QRectF &canvasRect, int from, int to) const
{
    if (!dynamic_cast<const DecimatedSeries *>(data())) {
        Curve::drawSeries(painter, xMap, yMap, canvasRect, from, to);
        return;
    }
    Q_UNUSED(from);
    Q_UNUSED(to);
    // The columns this painting reaches: the painter's clip, when it is the
    // canvas's own and no transform moves it.
    QVector<QPair<int, int>> clipped;
    bool whole = true;
    if (painter->hasClipping() && painter->worldTransform().isIdentity()) {
        const QRegion region = painter->clipRegion();
        whole = (QRegion(canvasRect.toAlignedRect()) - region).isEmpty();
        QVector<QPair<int, int>> spans;
        for (const QRect &rect : region)
            spans.append(qMakePair(rect.left(), rect.right()));
        std::sort(spans.begin(), spans.end());
        for (const QPair<int, int> &span : qAsConst(spans)) {
            if (!clipped.isEmpty() && span.first <= clipped.last().second + 1)
                clipped.last().second = std::max(clipped.last().second, span.second);
            else
                clipped.append(span);
        }
    }
    const bool onCanvas = plot() && painter->device() == plot()->canvas();
    if (!fits(m_layout, xMap, yMap, canvasRect)) {
        layOut(xMap, yMap, canvasRect);
        // A part of the canvas painted anew leaves the rest as it was: the
        // layout is not what the whole canvas shows.
        if (!whole || !onCanvas)
            m_layout.valid = false;
    }
    if (m_layout.dense && DenseLinePainter::suits(painter, pen())) {
        painter->save();
        painter->setPen(pen());
        m_dense.paint(painter, whole ? nullptr : &clipped, linesAbove(xMap, yMap, canvasRect, whole && onCanvas));
        painter->restore();
    } else {
        strokeRuns(painter, xMap, yMap, canvasRect);
        // Stroked where a layout said filled: not what it lays out.
        if (m_layout.dense)
            m_layout.valid = false;
    }
    // An image of another size or scale: the canvas shows what it showed.
    if (!onCanvas)
        m_layout.valid = false;
}

// The curves painted after this one that fill their columns' rows with an
// opaque pen, laid out for the same maps: where they will paint, nothing of
// this one would be seen. One is laid out here when this painting is of the
// whole canvas (which it then will be for it too).
QVector<const DenseLinePainter *> Curve1::linesAbove(const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                                     const QRectF &canvasRect, bool mayLayOut) const
{
    QVector<const DenseLinePainter *> above;
    if (!plot())
        return above;
    const QwtPlotItemList &items = plot()->itemList();
    const int self = items.indexOf(const_cast<Curve1 *>(this));
    if (self < 0)
        return above;
    for (int i = self + 1; i < items.size(); ++i) {
        const auto *other = dynamic_cast<const Curve1 *>(items.at(i));
        if (!other || !other->isVisible() || !dynamic_cast<const DecimatedSeries *>(other->data()))
            continue;
        if (!other->fits(other->m_layout, xMap, yMap, canvasRect)) {
            if (!mayLayOut)
                continue;
            other->layOut(xMap, yMap, canvasRect);
        }
        if (other->m_layout.dense && other->m_dense.sameGrid(m_dense))
            above.append(&other->m_dense);
    }
    return above;
}

void Curve1::strokeRuns(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                        const QRectF &canvasRect) const
{
    const auto *series = static_cast<const DecimatedSeries *>(data());
    const QVector<QPointF> &points = series->points();
    // Each run of numbers is a line of its own.
    const int n = points.size();
    int k = 0;
    while (k < n) {
        while (k < n && !std::isfinite(points.at(k).y()))
            ++k;
        int end = k;
        while (end < n && std::isfinite(points.at(end).y()))
            ++end;
        if (end > k)
            Curve::drawSeries(painter, xMap, yMap, canvasRect, k, end - 1);
        k = end;
    }
}
