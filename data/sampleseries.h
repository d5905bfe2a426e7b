#ifndef SAMPLESERIES_H
#define SAMPLESERIES_H

#include "model/channellimit.h"

#include <QDateTime>
#include <QVector>

// The series: every sample since the store's last clearBuffers, as far as
// the store keeps it in memory. It holds the write block (the newest
// samples, not yet on disk), its counters and the series' channel layout.
// The store's parts (MeterDataBuffer and the classes it is made of) change
// it; everybody else reads it. It lives in the worker thread; the write
// block changes only with the store's mutex held.
//
// Invariants:
//  - the block's vectors have length newestIndex() + 1; channels at or
//    above channels() stay empty;
//  - totalRecords() == lastFlushedIndex() + newestIndex() + 2, the samples
//    appended in this series;
//  - allDataResFactor() is a power of two, at least the smallest one above
//    the number of full blocks in this series;
//  - every time held is UTC.
class SampleSeries
{
public:
    int channels() const { return m_numChan; }
    // The range (ADC setting) the series' samples were taken in.
    int adcIndex() const { return m_adcIndex; }
    // The samples a write block holds before it goes to disk.
    int blockSize() const { return m_blockSize; }
    // The write block.
    const QVector<QDateTime> &blockTimes() const { return m_times; }
    const QVector<float> &blockValues(int channel) const { return m_values[channel]; }
    // The newest sample's place in the write block; -1: the block is empty.
    qint64 newestIndex() const { return m_writeIndex; }
    // The samples that left the write block, minus one.
    qint64 lastFlushedIndex() const { return m_lastFlushedIndex; }
    qint64 totalRecords() const { return m_lastFlushedIndex + m_writeIndex + 2; }
    // The time of the series' first sample, which relative times count from.
    QDateTime origin() const { return m_t0; }
    // The thinning that shows the whole series in one view's worth.
    qint64 allDataResFactor() const { return m_allDataResFactor; }
    // Full blocks that left the write block in this series.
    int flushCount() const { return m_flushCount; }

private:
    friend class MeterDataBuffer;
    friend class BufferFiles;
    friend class DataSetCopies;
    friend class DataSetDownload;
    friend class Recording;
    friend class SetReplay;
    friend class ShownTable;
    friend class TableLines;
    friend class TextLoad;
    friend class ZoomView;

    // A sample as stored joins the block (the mutex held).
    void append(const QDateTime &time, const float *values)
    {
        m_times.append(time);
        for (int c = 0; c < m_numChan; ++c)
            m_values[c].append(values[c]);
        ++m_writeIndex;
    }
    // The block's samples have left it (written, or given up on).
    void retireBlock();
    void emptyBlock();
    // A full block left: the thinning of all data follows the block count.
    void countFlush();
    // A new series begins with an empty block and no flushed samples.
    void restart();

    QVector<QDateTime> m_times;
    QVector<float> m_values[MaxChannels];
    qint64 m_writeIndex = -1;
    qint64 m_lastFlushedIndex = -1;
    int m_numChan = 0;
    int m_adcIndex = 0;
    int m_blockSize = 10000;
    QDateTime m_t0;
    qint64 m_allDataResFactor = 1;
    int m_flushCount = 0;
    int m_flushCapacity = 1;
};

#endif // SAMPLESERIES_H
