#include "panels/channelcurves.h"

#include "panels/channelcolors.h"
#include "panels/curve.h"
#include "panels/plotlegend.h"

#include <QPen>

ChannelCurves::~ChannelCurves()
{
    // Curves of dropped channels are detached; none is left to the plot.
    for (Curve1 *&curve : m_curves) {
        delete curve;
        curve = nullptr;
    }
}

quint32 ChannelCurves::made() const
{
    quint32 mask = 0;
    for (int c = 0; c < Count; ++c) {
        if (m_curves[c])
            mask |= 1u << c;
    }
    return mask;
}

void ChannelCurves::attach(QwtPlot *plot, int channels, const PlotDecimator *source)
{
    const QList<QColor> colours = channelColors();
    for (int i = 0; i < channels && i < Count; ++i) {
        if (!m_curves[i]) {
            auto *curve = new Curve1(QStringLiteral("Axis ") + QString::number(i));
            curve->setStyle(QwtPlotCurve::Lines);
            curve->setPen(QPen(QBrush(colours.value(i, Qt::white)), 1, Qt::SolidLine));
            curve->setSource(source, i);
            m_curves[i] = curve;
        }
        m_curves[i]->attach(plot);
    }
}

void ChannelCurves::detachAll()
{
    for (Curve1 *curve : m_curves) {
        if (curve)
            curve->detach();
    }
}

void ChannelCurves::setTitles(const QStringList &headers)
{
    int k = 0;
    // The time column is the first; every other header names a channel, even
    // one with "time" in its name ("Rise time (ms)").
    for (int h = 1; h < headers.size(); ++h) {
        while (k < Count && !m_curves[k])
            ++k;
        if (k >= Count)
            break;
        Curve1 *curve = m_curves[k];
        curve->setTitle(PlotLegend::channelTitle(headers.at(h)));
        // A channel back from settings that had dropped it comes back shown,
        // as its new legend box says.
        if (!curve->testItemAttribute(QwtPlotItem::Legend))
            curve->setVisible(true);
        curve->setItemAttribute(QwtPlotItem::Legend, true);
        ++k;
    }
    for (; k < Count; ++k) {
        if (!m_curves[k])
            continue;
        m_curves[k]->setItemAttribute(QwtPlotItem::Legend, false);
        m_curves[k]->setVisible(false);
    }
}

void ChannelCurves::showFirst(int channels)
{
    for (int i = 0; i < channels && i < Count; ++i) {
        if (m_curves[i])
            m_curves[i]->setVisible(true);
    }
}
