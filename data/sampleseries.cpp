/*
 * Retires write blocks into the flushed count, and countFlush doubles the thinning factor at the
 * 1st, 2nd, 4th and 8th flush and so on.
 */
#include "data/sampleseries.h"

void SampleSeries::retireBlock()
{
    // From -1, a retired block of 10000 gives 9999, so totalRecords stays 10000.
    m_lastFlushedIndex += m_times.size();
    emptyBlock();
}

void SampleSeries::emptyBlock()
{
    m_times.clear();
    m_times.reserve(m_blockSize);
    for (int c = 0; c < MaxChannels; ++c) {
        m_values[c].clear();
        if (c < m_numChan)
            m_values[c].reserve(m_blockSize);
    }
    m_writeIndex = -1;
}

void SampleSeries::countFlush()
{
    ++m_flushCount;
    if (m_flushCount >= m_flushCapacity) {
        m_flushCapacity *= 2;
        m_allDataResFactor *= 2;
    }
}

void SampleSeries::restart()
{
    m_allDataResFactor = 1;
    emptyBlock();
    m_lastFlushedIndex = -1;
    m_flushCount = 0;
    m_flushCapacity = 1;
}
