#include "panels/plotdecimator.h"

#include <qwt_scale_map.h>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Where `pred` stops holding in [lo, hi) (it holds on a prefix), looked for
// outwards from `hint` first: a column edge moves little between drawings.
template<typename Pred>
int partitionNear(const double *xs, int lo, int hi, int hint, const Pred &pred)
{
    hint = std::min(std::max(hint, lo), hi);
    int a = lo;
    int b = hi;
    if (hint < hi && pred(xs[hint])) {
        a = hint + 1;
        for (int step = 1;; step *= 2) {
            const int probe = hint + step;
            if (probe >= hi)
                break;
            if (!pred(xs[probe])) {
                b = probe;
                break;
            }
            a = probe + 1;
            if (step > hi)
                break;
        }
    } else {
        b = hint;
        for (int step = 1;; step *= 2) {
            const int probe = hint - step;
            if (probe < lo)
                break;
            if (pred(xs[probe])) {
                a = probe + 1;
                break;
            }
            b = probe;
            if (step > hi)
                break;
        }
    }
    return int(std::partition_point(xs + a, xs + b, pred) - xs);
}

// A hint that memory is read soon; nothing where the compiler has none.
inline void prefetch(const void *at)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char *>(at), _MM_HINT_T0);
#else
    Q_UNUSED(at);
#endif
}

} // namespace

void PlotDecimator::reset(quint32 channelMask)
{
    m_mask = channelMask & ((1u << MaxChannels) - 1);
    m_sorted = true;
    ++m_revision;
    ++m_epoch;
    m_x.clear();
    for (int c = 0; c < MaxChannels; ++c) {
        m_y[c].clear();
        m_extremes[c].clear();
    }
    m_xMin = m_xMax = 0.0;
}

void PlotDecimator::reserve(int samples)
{
    // Room to grow: a stream appends for a long while after a rebuild.
    samples = int(qMin<qint64>(qint64(samples) + samples / 2 + 1024, std::numeric_limits<int>::max() / 2));
    m_x.reserve(samples);
    for (int c = 0; c < MaxChannels; ++c) {
        if (hasChannel(c)) {
            m_y[c].reserve(samples);
            m_extremes[c].reserve(samples);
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
    ++m_revision;
    if (i == 0) {
        m_xMin = m_xMax = x;
    } else {
        if (x < m_x.last())
            m_sorted = false;
        m_xMin = std::min(m_xMin, x);
        m_xMax = std::max(m_xMax, x);
    }
    m_x.append(x);
    for (int c = 0; c < MaxChannels; ++c) {
        if (!hasChannel(c))
            continue;
        // An infinity would stretch every range it enters to nothing.
        const float v = std::isfinite(values[c]) ? values[c] : std::numeric_limits<float>::quiet_NaN();
        m_y[c].append(v);
        m_extremes[c].append(i, v);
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
    emitFour(channel, from, minAt, maxAt, to, points);
}

void PlotDecimator::emitFour(int channel, int from, int minAt, int maxAt, int to, QVector<QPointF> *points) const
{
    const QVector<float> &ys = m_y[channel];
    int order[4] = {from, std::min(minAt, maxAt), std::max(minAt, maxAt), to - 1};
    int previous = -1;
    for (int k : order) {
        if (k == previous)
            continue;
        points->append(QPointF(m_x.at(k), double(ys.at(k))));
        previous = k;
    }
}

// A column whose samples are those of a column of the last reduction, or
// differ from them by a few at its ends, takes that column's smallest and
// largest where they still lie inside: the samples looked at are the few new
// ones, not the blocks of the whole column.
QPointF *PlotDecimator::emitGroupReusing(int channel, int from, int to, Reuse *reuse, QPointF *out) const
{
    const float *ys = m_y[channel].constData();
    const double *xs = m_x.constData();
    Group &g = *reuse->fresh++;
    g.from = from;
    g.to = to;
    if (to - from <= 4) {
        // Drawn as they are; kept as a group no later column can take.
        g.minAt = g.maxAt = -1;
        for (int k = from; k < to; ++k)
            *out++ = QPointF(xs[k], double(ys[k]));
        return out;
    }
    const QVector<Group> &old = *reuse->old;
    int &cursor = reuse->cursor;
    const int oldCount = old.size();
    while (cursor < oldCount && old.at(cursor).to <= from)
        ++cursor;
    int minAt = -1;
    int maxAt = -1;
    if (cursor < oldCount) {
        const Group &o = old.at(cursor);
        const int lo = std::max(o.from, from);
        const int hi = std::min(o.to, to);
        if (lo < hi && o.minAt >= lo && o.minAt < hi && o.maxAt >= lo && o.maxAt < hi && lo - from <= ReuseScan
            && to - hi <= ReuseScan) {
            if (o.from == from && o.to == to) {
                g = o;
                return emitCached(o, out);
            }
            // In index order, so that the first of equal values is kept.
            float loValue = 0.0f;
            float hiValue = 0.0f;
            const auto take = [&](int k, float v, bool isMin, bool isMax) {
                if (isMin && (minAt < 0 || BlockExtremes::lessThan(v, loValue))) {
                    minAt = k;
                    loValue = v;
                }
                if (isMax && (maxAt < 0 || BlockExtremes::greaterThan(v, hiValue))) {
                    maxAt = k;
                    hiValue = v;
                }
            };
            for (int k = from; k < lo; ++k)
                take(k, ys[k], true, true);
            take(o.minAt, float(o.lo.y()), true, false);
            take(o.maxAt, float(o.hi.y()), false, true);
            for (int k = hi; k < to; ++k)
                take(k, ys[k], true, true);
        }
    }
    if (minAt < 0)
        extremes(channel, from, to, &minAt, &maxAt);
    g.minAt = minAt;
    g.maxAt = maxAt;
    g.first = QPointF(xs[from], double(ys[from]));
    g.lo = QPointF(xs[minAt], double(ys[minAt]));
    g.hi = QPointF(xs[maxAt], double(ys[maxAt]));
    g.last = QPointF(xs[to - 1], double(ys[to - 1]));
    return emitCached(g, out);
}

QPointF *PlotDecimator::emitCached(const Group &g, QPointF *out)
{
    const bool minFirst = g.minAt <= g.maxAt;
    const int order[4] = {g.from, minFirst ? g.minAt : g.maxAt, minFirst ? g.maxAt : g.minAt, g.to - 1};
    const QPointF *at[4] = {&g.first, minFirst ? &g.lo : &g.hi, minFirst ? &g.hi : &g.lo, &g.last};
    int previous = -1;
    for (int i = 0; i < 4; ++i) {
        if (order[i] == previous)
            continue;
        *out++ = *at[i];
        previous = order[i];
    }
    return out;
}

void PlotDecimator::decimate(int channel, const QwtScaleMap &xMap, int pixelFrom, int pixelTo,
                             QVector<QPointF> *points) const
{
    if (pixelTo < pixelFrom)
        std::swap(pixelFrom, pixelTo);
    const int columns = pixelTo - pixelFrom + 1;
    const double from = double(pixelFrom);
    const double to = double(pixelTo);
    // Compared as doubles first: a sample far off the canvas maps to a value
    // no int holds.
    const auto columnOf = [&](double x) -> int {
        const double pixel = roundedPixel(xMap.transform(x));
        if (!(pixel >= from))
            return -1;
        if (pixel > to)
            return columns;
        return int(pixel - from);
    };
    const std::array<double, 6> key{1.0, xMap.s1(), xMap.s2(), xMap.p1(), xMap.p2(), from * 65536.0 + to};
    reduce(channel, columnOf, columns, key, points);
}

void PlotDecimator::decimate(int channel, double xMin, double xMax, int columns, QVector<QPointF> *points) const
{
    if (!std::isfinite(xMin) || !std::isfinite(xMax)) {
        points->clear();
        return;
    }
    if (xMax < xMin)
        std::swap(xMin, xMax);
    columns = std::max(columns, 1);
    const double width = xMax - xMin;
    // A zero-width axis (one sample in the Compressing style) is one column.
    const double scale = width > 0.0 ? double(columns) / width : 0.0;
    const auto columnOf = [&](double x) -> int {
        if (x < xMin)
            return -1;
        if (x > xMax)
            return columns;
        return std::min(int((x - xMin) * scale), columns - 1);
    };
    const std::array<double, 6> key{2.0, xMin, xMax, double(columns), 0.0, 0.0};
    reduce(channel, columnOf, columns, key, points);
}

template<typename ColumnOf>
void PlotDecimator::reduce(int channel, const ColumnOf &columnOf, int columns, const std::array<double, 6> &key,
                           QVector<QPointF> *points) const
{
    points->clear();
    const int n = m_x.size();
    if (!hasChannel(channel) || n == 0)
        return;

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

    // x never decreases, so neither does its column: each column's first
    // sample is found by bisection, begun where the last reduction found it.
    Columns &cols = m_columns;
    if (cols.revision != m_revision || cols.key != key) {
        const double *xs = m_x.constData();
        const bool hinted = cols.epoch == m_epoch && !cols.starts.isEmpty();
        cols.epoch = m_epoch;
        cols.revision = m_revision;
        cols.key = key;
        const int first = hinted ? partitionNear(xs, 0, n, cols.first, [&](double x) { return columnOf(x) < 0; })
                                 : int(std::partition_point(xs, xs + n, [&](double x) { return columnOf(x) < 0; }) - xs);
        const auto inView = [&](double x) { return columnOf(x) < columns; };
        const int end = hinted ? partitionNear(xs, first, n, cols.end, inView)
                               : int(std::partition_point(xs + first, xs + n, inView) - xs);
        cols.previous.swap(cols.starts);
        cols.starts.clear();
        int hint = 0;
        for (int from = first; from < end;) {
            cols.starts.append(from);
            const int column = columnOf(xs[from]);
            const auto inColumn = [&](double x) { return columnOf(x) <= column; };
            if (hinted) {
                while (hint < cols.previous.size() && cols.previous.at(hint) <= from)
                    ++hint;
                const int guess = hint < cols.previous.size() ? cols.previous.at(hint) : end;
                from = partitionNear(xs, from + 1, end, guess, inColumn);
            } else {
                from = int(std::partition_point(xs + from, xs + end, inColumn) - xs);
            }
        }
        cols.first = first;
        cols.end = end;
    }
    const int first = cols.first;
    const int end = cols.end;
    // Written through a pointer into room made beforehand: a column is a few
    // stores, not a few appends.
    const int groupCount = cols.starts.size();
    points->resize(std::min(end - first, 4 * groupCount) + 2);
    QPointF *out = points->data();
    if (first > 0)
        *out++ = QPointF(m_x.at(first - 1), double(m_y[channel].at(first - 1)));
    // The samples of a column never change once appended; only a reset drops
    // them, and with them what was kept of the columns.
    Groups &groups = m_groups[channel];
    if (groups.epoch != m_epoch) {
        groups.epoch = m_epoch;
        groups.kept.clear();
    }
    groups.fresh.resize(groupCount);
    Reuse reuse{&groups.kept, groups.fresh.data(), 0};
    const int *starts = cols.starts.constData();
    const float *ys = m_y[channel].constData();
    for (int g = 0; g < groupCount; ++g) {
        // A column's first and last samples lie far apart in memory: asked
        // for a few columns ahead, they are there when their turn comes.
        if (g + PrefetchColumns < groupCount) {
            const int ahead = starts[g + PrefetchColumns];
            prefetch(ys + ahead);
            prefetch(ys + ahead - 1);
            prefetch(m_x.constData() + ahead);
            prefetch(m_x.constData() + ahead - 1);
        }
        out = emitGroupReusing(channel, starts[g], g + 1 < groupCount ? starts[g + 1] : end, &reuse, out);
    }
    groups.kept.swap(groups.fresh);
    if (end < n)
        *out++ = QPointF(m_x.at(end), double(m_y[channel].at(end)));
    points->resize(int(out - points->constData()));
}
