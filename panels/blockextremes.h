#ifndef BLOCKEXTREMES_H
#define BLOCKEXTREMES_H

#include <QVector>

#include <cmath>

// Where the smallest and the largest of one channel's samples lie, kept for
// each run of BlockSize samples and of SuperBlockSize: finding them in a
// range of thousands of samples then takes a few dozen looks, not a walk
// over all of them. Samples are only appended, in index order, between
// clears; NaN is no value (any number is smaller and larger than it).
class BlockExtremes
{
public:
    // Two levels of blocks: where the minimum and maximum of each run of
    // BlockSize samples lie, and of each run of BlockSize * BlockSize.
    static constexpr int BlockSize = 16;
    static constexpr int SuperBlockSize = BlockSize * BlockSize;

    void clear();
    void reserve(int samples);
    // Sample `index` (the one after the last appended) has value `v`.
    void append(int index, float v)
    {
        update(m_blocks, index, v, index % BlockSize == 0);
        update(m_superBlocks, index, v, index % SuperBlockSize == 0);
    }
    // Index of the smallest and of the largest of `ys` in [from, to), the
    // first of equal values; `ys` are the values appended.
    void find(const float *ys, int from, int to, int *minAt, int *maxAt) const;

    // NaN is no value: any number is smaller and larger than it.
    static bool lessThan(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }
    static bool greaterThan(float a, float b) { return a > b || (std::isnan(b) && !std::isnan(a)); }

private:
    // The rare case of a range that starts at a NaN: every sample looked at.
    static void findWithNan(const float *ys, int from, int to, int *minAt, int *maxAt);

    // The smallest and largest value of a block with where they lie, kept
    // together so that a look at a block reads no sample.
    struct Extremes
    {
        float lo;
        float hi;
        int loAt;
        int hiAt;
    };
    static void update(QVector<Extremes> &blocks, int index, float v, bool fresh)
    {
        if (fresh) {
            blocks.append(Extremes{v, v, index, index});
            return;
        }
        Extremes &block = blocks.last();
        if (lessThan(v, block.lo)) {
            block.lo = v;
            block.loAt = index;
        }
        if (greaterThan(v, block.hi)) {
            block.hi = v;
            block.hiAt = index;
        }
    }

    QVector<Extremes> m_blocks;
    QVector<Extremes> m_superBlocks;
};

#endif // BLOCKEXTREMES_H
