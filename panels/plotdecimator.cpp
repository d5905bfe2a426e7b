#include "panels/plotdecimator.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN is no value: any number is smaller and larger than it.
inline bool lessThan(float a, float b)
{
    return a < b || (std::isnan(b) && !std::isnan(a));
}

inline bool greaterThan(float a, float b)
{
    return a > b || (std::isnan(b) && !std::isnan(a));
}

} // namespace

void PlotDecimator::reset(quint32 channelMask)
{
    m_mask = channelMask & ((1u << MaxChannels) - 1);
    m_sorted = true;
    m_x.clear();
    for (int c = 0; c < MaxChannels; ++c) {
        m_y[c].clear();
        m_blockMin[c].clear();
        m_blockMax[c].clear();
    }
    m_xMin = m_xMax = 0.0;
}

void PlotDecimator::reserve(int samples)
{
    m_x.reserve(samples);
    for (int c = 0; c < MaxChannels; ++c) {
        if (hasChannel(c)) {
            m_y[c].reserve(samples);
            m_blockMin[c].reserve(samples / BlockSize + 1);
            m_blockMax[c].reserve(samples / BlockSize + 1);
        }
    }
}

bool PlotDecimator::hasChannel(int channel) const
{
    return channel >= 0 && channel < MaxChannels && (m_mask & (1u << channel));
}

void PlotDecimator::append(double x, const float *values)
{
    const int i = m_x.size();
    if (i == 0) {
        m_xMin = m_xMax = x;
    } else {
        if (x < m_x.last())
            m_sorted = false;
        m_xMin = std::min(m_xMin, x);
        m_xMax = std::max(m_xMax, x);
    }
    m_x.append(x);
    const bool newBlock = i % BlockSize == 0;
    for (int c = 0; c < MaxChannels; ++c) {
        if (!hasChannel(c))
            continue;
        const float v = values[c];
        QVector<float> &ys = m_y[c];
        ys.append(v);
        if (newBlock) {
            m_blockMin[c].append(i);
            m_blockMax[c].append(i);
            continue;
        }
        int &minAt = m_blockMin[c].last();
        int &maxAt = m_blockMax[c].last();
        if (lessThan(v, ys.at(minAt)))
            minAt = i;
        if (greaterThan(v, ys.at(maxAt)))
            maxAt = i;
    }
}

bool PlotDecimator::valueRange(int channel, float *min, float *max) const
{
    if (!hasChannel(channel) || m_x.isEmpty())
        return false;
    int minAt = 0;
    int maxAt = 0;
    extremes(channel, 0, m_x.size(), &minAt, &maxAt);
    const float lo = m_y[channel].at(minAt);
    const float hi = m_y[channel].at(maxAt);
    if (std::isnan(lo) || std::isnan(hi))
        return false;
    *min = lo;
    *max = hi;
    return true;
}

QRectF PlotDecimator::boundingRect(int channel) const
{
    float lo = 0.0f;
    float hi = 0.0f;
    if (!valueRange(channel, &lo, &hi))
        return QRectF(1.0, 1.0, -2.0, -2.0);
    return QRectF(m_xMin, double(lo), m_xMax - m_xMin, double(hi) - double(lo));
}

void PlotDecimator::extremes(int channel, int from, int to, int *minAt, int *maxAt) const
{
    const QVector<float> &ys = m_y[channel];
    int lo = from;
    int hi = from;
    const auto scan = [&](int a, int b) {
        for (int k = a; k < b; ++k) {
            if (lessThan(ys.at(k), ys.at(lo)))
                lo = k;
            if (greaterThan(ys.at(k), ys.at(hi)))
                hi = k;
        }
    };
    const int firstBlock = (from + BlockSize - 1) / BlockSize;
    const int endBlock = to / BlockSize; // blocks wholly inside [from, to)
    if (firstBlock >= endBlock) {
        scan(from, to);
    } else {
        scan(from, firstBlock * BlockSize);
        const QVector<int> &mins = m_blockMin[channel];
        const QVector<int> &maxs = m_blockMax[channel];
        for (int b = firstBlock; b < endBlock; ++b) {
            if (lessThan(ys.at(mins.at(b)), ys.at(lo)))
                lo = mins.at(b);
            if (greaterThan(ys.at(maxs.at(b)), ys.at(hi)))
                hi = maxs.at(b);
        }
        scan(endBlock * BlockSize, to);
    }
    *minAt = lo;
    *maxAt = hi;
}

void PlotDecimator::emitGroup(int channel, int from, int to, QVector<QPointF> *points) const
{
    const QVector<float> &ys = m_y[channel];
    if (to - from <= 4) {
        for (int k = from; k < to; ++k)
            points->append(QPointF(m_x.at(k), double(ys.at(k))));
        return;
    }
    int minAt = from;
    int maxAt = from;
    extremes(channel, from, to, &minAt, &maxAt);
    int order[4] = {from, std::min(minAt, maxAt), std::max(minAt, maxAt), to - 1};
    int previous = -1;
    for (int k : order) {
        if (k == previous)
            continue;
        points->append(QPointF(m_x.at(k), double(ys.at(k))));
        previous = k;
    }
}

void PlotDecimator::decimate(int channel, double xMin, double xMax, int columns, QVector<QPointF> *points) const
{
    points->clear();
    const int n = m_x.size();
    if (!hasChannel(channel) || n == 0 || !std::isfinite(xMin) || !std::isfinite(xMax))
        return;
    if (xMax < xMin)
        std::swap(xMin, xMax);
    columns = std::max(columns, 1);
    const double width = xMax - xMin;
    // A zero-width axis (one sample in the Compressing style) is one column.
    const double scale = width > 0.0 ? double(columns) / width : 0.0;
    // Samples left of the axis fall into column -1, right of it into `columns`.
    const auto columnOf = [&](double x) -> int {
        if (x < xMin)
            return -1;
        if (x > xMax)
            return columns;
        return std::min(int((x - xMin) * scale), columns - 1);
    };

    if (!m_sorted) {
        // Times that went back (a clock set back, a file out of order): walk
        // everything and reduce each run of samples within one column.
        int from = 0;
        int column = columnOf(m_x.at(0));
        for (int k = 1; k <= n; ++k) {
            const int next = k < n ? columnOf(m_x.at(k)) : column + 1;
            if (next != column) {
                emitGroup(channel, from, k, points);
                from = k;
                column = next;
            }
        }
        return;
    }

    const double *xs = m_x.constData();
    const int first = int(std::lower_bound(xs, xs + n, xMin) - xs);
    const int end = int(std::upper_bound(xs + first, xs + n, xMax) - xs);
    points->reserve(std::min(end - first, 4 * columns) + 2);
    if (first > 0)
        points->append(QPointF(m_x.at(first - 1), double(m_y[channel].at(first - 1))));
    int from = first;
    while (from < end) {
        const int column = columnOf(xs[from]);
        const int to = int(std::partition_point(xs + from, xs + end, [&](double x) { return columnOf(x) <= column; })
                           - xs);
        emitGroup(channel, from, to, points);
        from = to;
    }
    if (end < n)
        points->append(QPointF(m_x.at(end), double(m_y[channel].at(end))));
}
