#include "panels/plotsamplecopy.h"

#include "data/samplestore.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

bool PlotSampleCopy::sync(SampleStore &store, int channels, qint64 offsetMs, bool *changed)
{
    *changed = false;
    SampleStore::Locked view = store.lock();
    const QVector<QDateTime> &viewTimes = view.times();
    if (viewTimes.isEmpty())
        return false;
    // Only channels the store filled are drawn, and no further than the
    // shortest of them reaches.
    int n = viewTimes.size();
    quint32 mask = 0;
    const int drawn = qMin<int>(channels, MaxChannels);
    for (int c = 0; c < drawn; ++c) {
        const int size = view.values(c).size();
        if (size == 0)
            continue;
        mask |= 1u << c;
        n = qMin(n, size);
    }
    if (mask == 0)
        return false;

    const qint64 offset = offsetMs;
    const int have = m_samples.size();
    bool whole = !m_valid || view.generation() != m_generation || mask != m_samples.channelMask()
                 || offset != m_offset || n < have;
    if (!whole && have > 0
        && double(viewTimes.at(have - 1).toMSecsSinceEpoch() + offset) != m_samples.x(have - 1))
        whole = true;
    if (!whole) {
        // Only the new samples are read under the lock, into scratch vectors
        // that keep their room; growing the own copy happens outside it.
        const int count = n - have;
        if (count == 0)
            return true;
        *changed = true;
        m_newMs.resize(count);
        for (int k = 0; k < count; ++k)
            m_newMs[k] = viewTimes.at(have + k).toMSecsSinceEpoch();
        for (int c = 0; c < drawn; ++c) {
            if (!(mask & (1u << c)))
                continue;
            m_newValues[c].resize(count);
            const float *from = view.values(c).constData() + have;
            std::copy(from, from + count, m_newValues[c].begin());
        }
        view.unlock();
        float values[MaxChannels] = {};
        for (int k = 0; k < count; ++k) {
            for (int c = 0; c < drawn; ++c) {
                if (mask & (1u << c))
                    values[c] = m_newValues[c].at(k);
            }
            m_samples.append(double(m_newMs.at(k) + offset), values);
        }
        return true;
    }

    // Shallow copies: the lock is held for a few reference counts, and the
    // own copy is made outside it.
    const QVector<QDateTime> times = viewTimes;
    QVector<float> copies[MaxChannels];
    for (int c = 0; c < drawn; ++c) {
        if (mask & (1u << c))
            copies[c] = view.values(c);
    }
    m_generation = view.generation();
    view.unlock();
    *changed = true;
    rebuild(times, copies, mask, n, offset);
    m_offset = offset;
    m_valid = true;
    return true;
}

void PlotSampleCopy::rebuild(const QVector<QDateTime> &times, const QVector<float> *channels, quint32 mask, int n,
                             qint64 offset)
{
    m_samples.reset(mask);
    m_samples.reserve(n);
    float values[MaxChannels] = {};
    for (int k = 0; k < n; ++k) {
        for (int c = 0; c < MaxChannels; ++c) {
            if (mask & (1u << c))
                values[c] = channels[c].at(k);
        }
        m_samples.append(double(times.at(k).toMSecsSinceEpoch() + offset), values);
    }
}

void PlotSampleCopy::showOrigin(quint32 mask)
{
    m_samples.reset(mask);
    const float zeros[MaxChannels] = {};
    m_samples.append(0.0, zeros);
    m_valid = false;
}

void PlotSampleCopy::symmetricRange(int channels, double *minY, double *maxY) const
{
    // A fifth or sixth channel beyond the first four must not run off it.
    float m = 0.0f;
    channels = qBound(1, channels, MaxChannels);
    for (int k = 0; k < channels; ++k) {
        float lo = 0.0f;
        float hi = 0.0f;
        if (!m_samples.valueRange(k, &lo, &hi))
            continue;
        m = std::max({m, std::fabs(lo), std::fabs(hi)});
    }
    // Worked out as the float it is unless that runs past the largest float
    // (above about 2.8e38).
    const float margin = m + m / 5.0f;
    *maxY = std::isfinite(margin) ? double(margin) : double(m) + double(m) / 5.0;
    *minY = -*maxY;
    if (*minY == *maxY)
        *maxY = *minY + double(0.001f);
}
