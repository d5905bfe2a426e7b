#ifndef CHANNELCURVES_H
#define CHANNELCURVES_H

#include "model/channellimit.h"

#include <QStringList>

class Curve1;
class PlotDecimator;
class QwtPlot;

// The plot's curves, one per channel index, each in its channel's colour,
// made when its channel first appears and kept, detached, while settings
// drop the channel: it comes back as it was. Owns them.
class ChannelCurves
{
public:
    static constexpr int Count = MaxChannels;

    ChannelCurves() = default;
    ChannelCurves(const ChannelCurves &) = delete;
    ChannelCurves &operator=(const ChannelCurves &) = delete;
    ~ChannelCurves();

    Curve1 *at(int index) const { return index >= 0 && index < Count ? m_curves[index] : nullptr; }
    Curve1 *const *all() const { return m_curves; }
    // Bit c set for each curve made.
    quint32 made() const;

    // The first `channels` curves attached to `plot`, made where missing,
    // drawing from `source`.
    void attach(QwtPlot *plot, int channels, const PlotDecimator *source);
    void detachAll();
    // The legend titles of the curves made, from a table's headers (the
    // first is the time); a curve without a header leaves the legend and
    // is hidden, one back in it is shown.
    void setTitles(const QStringList &headers);
    void showFirst(int channels);

private:
    Curve1 *m_curves[Count] = {};
};

#endif // CHANNELCURVES_H
