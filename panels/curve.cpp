#include "panels/curve.h"

#include "panels/plotdecimator.h"

#include <QWidget>

#include <QPainter>

#include <qwt_plot.h>
#include <qwt_series_data.h>
#include <qwt_symbol.h>

#include <cmath>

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
    setData(new DecimatedSeries(source, channel));
}

void Curve1::drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                        const QRectF &canvasRect, int from, int to) const
{
    const auto *series = dynamic_cast<const DecimatedSeries *>(data());
    if (!series) {
        Curve::drawSeries(painter, xMap, yMap, canvasRect, from, to);
        return;
    }
    Q_UNUSED(from);
    Q_UNUSED(to);
    series->reduce(xMap, canvasRect);
    const QVector<QPointF> &points = series->points();
    // Where most columns hold a sample or two the stroker is cheap, and its
    // joins between diagonal segments are left to it as a whole.
    const bool dense = double(points.size()) >= DenseColumnPoints * std::max(1.0, canvasRect.width());
    if (dense && paintsColumns(painter)) {
        paintColumns(painter, xMap, yMap, canvasRect, points);
        return;
    }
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

bool Curve1::paintsColumns(const QPainter *painter) const
{
    if (style() != Lines || brush().style() != Qt::NoBrush || testCurveAttribute(Fitted)
        || !testPaintAttribute(ClipPolygons))
        return false;
    if (symbol() && symbol()->style() != QwtSymbol::NoSymbol)
        return false;
    return DenseLinePainter::suits(painter, pen());
}

void Curve1::paintColumns(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                          const QRectF &canvasRect, const QVector<QPointF> &points) const
{
    // As the curve clips its lines: the canvas widened by the pen.
    const qreal pw = std::max(qreal(1.0), pen().widthF());
    const QRectF clipRect = canvasRect.adjusted(-pw, -pw, pw, pw);
    painter->save();
    painter->setPen(pen());
    // Each run of numbers is a line of its own, on the pixels the curve
    // rounds its points to, a point on the same pixel as the one before it
    // left out as the curve leaves it out.
    const int n = points.size();
    int k = 0;
    while (k < n) {
        m_pixels.clear();
        for (; k < n && std::isfinite(points.at(k).y()); ++k) {
            const QPointF pixel(PlotDecimator::roundedPixel(xMap.transform(points.at(k).x())),
                                PlotDecimator::roundedPixel(yMap.transform(points.at(k).y())));
            if (m_pixels.isEmpty() || m_pixels.last() != pixel)
                m_pixels.append(pixel);
        }
        m_dense.paint(painter, m_pixels, clipRect);
        while (k < n && !std::isfinite(points.at(k).y()))
            ++k;
    }
    painter->restore();
}
