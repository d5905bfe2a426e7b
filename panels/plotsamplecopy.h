#ifndef PLOTSAMPLECOPY_H
#define PLOTSAMPLECOPY_H

#include "model/channellimit.h"
#include "panels/plotdecimator.h"

#include <QDateTime>
#include <QVector>

class SampleStore;

// The plot's own copy of the store's view (a PlotDecimator the curves draw
// from), brought up to date with as little as possible held under the
// store's mutex: only what was appended since the last copy is read under
// it; when the store's view generation moved (cleared, thinned, rebuilt), or
// the time offset or the channels changed, a shallow copy is taken under the
// lock and the own copy made again outside it. GUI thread only.
class PlotSampleCopy
{
public:
    const PlotDecimator &samples() const { return m_samples; }

    // Brings the copy up to date with `store`, read under its lock, for the
    // channels below `channels` that the store filled, with x the sample's
    // time in ms plus `offsetMs`. False when there is nothing to draw;
    // `changed` tells whether the copy moved.
    bool sync(SampleStore &store, int channels, qint64 offsetMs, bool *changed);
    // Made again at the next sync.
    void invalidate() { m_valid = false; }
    // Every channel of `mask` shows the single point (0, 0) until the next
    // sync copies the store again.
    void showOrigin(quint32 mask);

    // The y range that shows every channel below `channels` (at least the
    // first): a fifth more than their largest magnitude, either way.
    void symmetricRange(int channels, double *minY, double *maxY) const;

private:
    void rebuild(const QVector<QDateTime> &times, const QVector<float> *channels, quint32 mask, int n, qint64 offset);

    PlotDecimator m_samples;
    bool m_valid = false;
    quint64 m_generation = 0;
    qint64 m_offset = 0;
    // Scratch for the samples read under the lock, kept with their room.
    QVector<qint64> m_newMs;
    QVector<float> m_newValues[MaxChannels];
};

#endif // PLOTSAMPLECOPY_H
