#include "panels/curve.h"

#include "panels/plotdecimator.h"

#include <QWidget>

#include <qwt_plot.h>
#include <qwt_series_data.h>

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
    // Each run of numbers is a line of its own.
    const QVector<QPointF> &points = series->points();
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
