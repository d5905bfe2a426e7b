#ifndef PLOTDECIMATOR_H
#define PLOTDECIMATOR_H

#include "model/channellimit.h"
#include "panels/blockextremes.h"

#include <QPointF>
#include <QRectF>
#include <QVector>

#include <array>
#include <cmath>

class QwtScaleMap;

// The plot's own copy of the samples it draws, reduced per pixel column at
// draw time: of the samples that fall into one column only the first, the
// smallest, the largest and the last are drawn, in the order they came, which
// paints the same pixels as drawing every sample. The columns are the pixels
// the x map rounds the samples to, so no column straddles two pixels. x is
// made once per sample when it is appended. Blocks of samples keep where their
// minimum and maximum lie (BlockExtremes), so a column holding thousands of
// samples costs a few dozen looks, not a walk over all of them.
//
// Samples are only appended between resets, so a reduction keeps what it
// found for each column: the next one (a sample more, an axis that moved by a
// little) looks for each column's first sample near where it was, and a
// column whose samples are the same, or differ by a few at its ends, takes the
// smallest and largest found before where they still lie inside it. The
// points are those of a reduction made afresh.
//
// A value that is no finite number (NaN, an infinity) is kept as NaN: it takes
// no part in a range and the curve leaves a gap there.
//
// Channels are the plot's channel indices; only those given to reset() hold
// values. GUI thread only.
class PlotDecimator
{
public:
    static constexpr int MaxChannels = ::MaxChannels; // the one channel limit

    // Drops every sample; `channelMask` bit c set means channel c holds values.
    void reset(quint32 channelMask);
    void reserve(int samples);

    // One sample: its x and one value per channel index (only the channels of
    // the mask are read).
    void append(double x, const float *values);

    int size() const { return m_x.size(); }
    bool hasChannel(int channel) const;
    quint32 channelMask() const { return m_mask; }
    double x(int i) const { return m_x.at(i); }
    float y(int channel, int i) const { return m_y[channel].at(i); }
    // x never decreased from one sample to the next.
    bool isSorted() const { return m_sorted; }
    // Moves with every change of the samples.
    quint64 revision() const { return m_revision; }

    // Smallest and largest value of a channel (NaN left out); false when the
    // channel has no number.
    bool valueRange(int channel, float *min, float *max) const;
    // Every sample of a channel, as Qwt reads bounds (invalid when empty).
    QRectF boundingRect(int channel) const;

    // The points to draw for `channel` with `xMap`, which maps x to pixels as
    // the curve is painted (rounded to the nearest pixel): at most four per
    // pixel from `pixelFrom` to `pixelTo`, plus the nearest sample outside
    // each end so that the line runs on past the edge.
    void decimate(int channel, const QwtScaleMap &xMap, int pixelFrom, int pixelTo, QVector<QPointF> *points) const;
    // The same reduction over `columns` columns of equal width spanning
    // [xMin, xMax] (a sample at xMax falls into the last one).
    void decimate(int channel, double xMin, double xMax, int columns, QVector<QPointF> *points) const;

    // The pixel a painter aligned to whole pixels draws a mapped value at:
    // halves away from zero, as Qwt rounds a mapped point.
    static double roundedPixel(double mapped)
    {
        // Truncating a number of the canvas's size is the same floor or ceil,
        // without a call into the maths library for each point.
        if (mapped > -1e15 && mapped < 1e15)
            return mapped >= 0.0 ? double(qint64(mapped + 0.5)) : double(qint64(mapped - 0.5));
        return mapped >= 0.0 ? std::floor(mapped + 0.5) : std::ceil(mapped - 0.5);
    }

private:
    // Columns -1 (before the first) to `columns` (after the last) of one x.
    template<typename ColumnOf>
    void reduce(int channel, const ColumnOf &columnOf, int columns, const std::array<double, 6> &key,
                QVector<QPointF> *points) const;
    // Index of the smallest and of the largest value in [from, to).
    void extremes(int channel, int from, int to, int *minAt, int *maxAt) const
    {
        m_extremes[channel].find(m_y[channel].constData(), from, to, minAt, maxAt);
    }
    void emitGroup(int channel, int from, int to, QVector<QPointF> *points) const;
    void emitFour(int channel, int from, int minAt, int maxAt, int to, QVector<QPointF> *points) const;

    // One column of a reduction: its samples [from, to), where their smallest
    // and largest lie, and the four points drawn for them.
    struct Group
    {
        int from = 0;
        int to = 0;
        int minAt = 0;
        int maxAt = 0;
        QPointF first;
        QPointF lo;
        QPointF hi;
        QPointF last;
    };
    // The columns of a channel's last reduction, read in order while the next
    // one is made.
    struct Reuse
    {
        const QVector<Group> *old;
        Group *fresh; // one per column, written in order
        int cursor;
    };
    // The most samples a column may have gained at one end to take what the
    // last reduction found.
    static constexpr int ReuseScan = 64;
    // How many columns ahead a reduction asks for a column's samples.
    static constexpr int PrefetchColumns = 4;
    // Writes the points at `out` and returns where they end.
    QPointF *emitGroupReusing(int channel, int from, int to, Reuse *reuse, QPointF *out) const;
    static QPointF *emitCached(const Group &group, QPointF *out);

    quint32 m_mask = 0;
    bool m_sorted = true;
    QVector<double> m_x;
    QVector<float> m_y[MaxChannels];
    BlockExtremes m_extremes[MaxChannels];
    double m_xMin = 0.0;
    double m_xMax = 0.0;
    quint64 m_revision = 0; // moves with every change of the samples
    quint64 m_epoch = 0;    // moves when samples are dropped

    // Where the columns of the last reduction begin: the channels share x,
    // so the curves drawn one after the other search it once.
    struct Columns
    {
        quint64 epoch = ~quint64(0);
        quint64 revision = ~quint64(0);
        std::array<double, 6> key = {};
        int first = 0;
        int end = 0;
        QVector<int> starts;
        QVector<int> previous;
    };
    mutable Columns m_columns;
    struct Groups
    {
        quint64 epoch = ~quint64(0);
        QVector<Group> kept;
        QVector<Group> fresh;
    };
    mutable Groups m_groups[MaxChannels];
};

#endif // PLOTDECIMATOR_H
