#include "panels/curve.h"

#include "panels/plotdecimator.h"

#include <QWidget>

#include <qwt_plot.h>
#include <qwt_series_data.h>

Curve::Curve(const QString &title)
    : QwtPlotCurve(title)
{
}

Curve::~Curve() = default;

namespace {

// One channel of a PlotDecimator as Qwt reads a series: Qwt tells it the
// visible rectangle before it draws, and it reduces the channel for it.
class DecimatedSeries : public QwtSeriesData<QPointF>
{
public:
    DecimatedSeries(const PlotDecimator *source, int channel, const QwtPlotItem *curve)
        : m_source(source), m_channel(channel), m_curve(curve)
    {
    }

    size_t size() const override { return size_t(m_points.size()); }
    QPointF sample(size_t i) const override { return m_points.at(int(i)); }
    QRectF boundingRect() const override
    {
        return m_source ? m_source->boundingRect(m_channel) : QRectF(1.0, 1.0, -2.0, -2.0);
    }

    void setRectOfInterest(const QRectF &rect) override
    {
        if (!m_source) {
            m_points.clear();
            return;
        }
        const QwtPlot *plot = m_curve->plot();
        const QWidget *canvas = plot ? plot->canvas() : nullptr;
        const int columns = canvas ? canvas->contentsRect().width() : 1;
        m_source->decimate(m_channel, rect.left(), rect.right(), columns, &m_points);
    }

private:
    const PlotDecimator *m_source;
    int m_channel;
    const QwtPlotItem *m_curve; // owns the series
    QVector<QPointF> m_points;
};

} // namespace

Curve1::Curve1(const QString &title)
    : Curve(title)
{
}

Curve1::~Curve1() = default;

void Curve1::setSource(const PlotDecimator *source, int channel)
{
    setData(new DecimatedSeries(source, channel, this));
}
