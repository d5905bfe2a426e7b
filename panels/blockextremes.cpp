#include "panels/blockextremes.h"

#include <algorithm>
#include <cmath>

void BlockExtremes::clear()
{
    m_blocks.clear();
    m_superBlocks.clear();
}

void BlockExtremes::reserve(int samples)
{
    m_blocks.reserve(samples / BlockSize + 1);
    m_superBlocks.reserve(samples / SuperBlockSize + 1);
}

void BlockExtremes::find(const float *ys, int from, int to, int *minAt, int *maxAt) const
{
    if (std::isnan(ys[from])) {
        findWithNan(ys, from, to, minAt, maxAt);
        return;
    }
    // From a number on, plain comparisons leave NaN out just as the NaN-aware
    // ones do.
    Extremes best{ys[from], ys[from], from, from};
    const auto scan = [&](int a, int b) {
        for (int k = a; k < b; ++k) {
            if (ys[k] < best.lo) {
                best.lo = ys[k];
                best.loAt = k;
            }
            if (ys[k] > best.hi) {
                best.hi = ys[k];
                best.hiAt = k;
            }
        }
    };
    const auto take = [&](const Extremes &block) {
        if (block.lo < best.lo) {
            best.lo = block.lo;
            best.loAt = block.loAt;
        }
        if (block.hi > best.hi) {
            best.hi = block.hi;
            best.hiAt = block.hiAt;
        }
    };
    // Single samples up to a block edge, blocks up to a super-block edge,
    // super blocks, then blocks and single samples again: always in index
    // order, so the first of equal values is the one kept.
    int k = from;
    const int headEnd = std::min(to, (from + BlockSize - 1) / BlockSize * BlockSize);
    scan(k, headEnd);
    k = headEnd;
    const Extremes *blocks = m_blocks.constData();
    const Extremes *supers = m_superBlocks.constData();
    while (k % SuperBlockSize != 0 && k + BlockSize <= to) {
        take(blocks[k / BlockSize]);
        k += BlockSize;
    }
    while (k + SuperBlockSize <= to) {
        take(supers[k / SuperBlockSize]);
        k += SuperBlockSize;
    }
    while (k + BlockSize <= to) {
        take(blocks[k / BlockSize]);
        k += BlockSize;
    }
    scan(k, to);
    *minAt = best.loAt;
    *maxAt = best.hiAt;
}

void BlockExtremes::findWithNan(const float *ys, int from, int to, int *minAt, int *maxAt)
{
    int lo = from;
    int hi = from;
    for (int k = from; k < to; ++k) {
        if (lessThan(ys[k], ys[lo]))
            lo = k;
        if (greaterThan(ys[k], ys[hi]))
            hi = k;
    }
    *minAt = lo;
    *maxAt = hi;
}
