#ifndef ZOOMVIEW_H
#define ZOOMVIEW_H

#include "data/samplestore.h"
#include "data/scrollmode.h"

#include <QDateTime>

class MeterDataBuffer;

// The store's view, the thinned copy of the series that the plot shows:
// which samples join it, how it is thinned in the Compressing style, and
// how zoom() rebuilds it from the buffer file and the write block. The
// view's vectors are the shared SampleStore's; they change only under its
// lock, and a zoom reads the file outside it. This class owns how the view
// is made: its capacity, the thinning, the scroll style and the plot's end.
class ZoomView
{
public:
    explicit ZoomView(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    bool zoom(QDateTime min, QDateTime max, bool zooming);
    bool deres(quint64 z);
    qint64 estimateIndex(const QDateTime &t);

    void clearView();
    // Empties the view for a new series.
    void resetView(SampleStore::Locked &view);
    // A sample of the write block, `values` as stored, joins the view when
    // the thinning and the scroll mode take it.
    void takeSample(SampleStore::Locked &view, const QDateTime &time, const float *values);

    // The most samples the view holds in the Compressing style.
    int capacity() const { return m_viewCapacity; }
    void setCapacity(int samples) { m_viewCapacity = samples; }
    // The newest sample's place in the view; -1: empty.
    int viewIndex() const { return m_viewIndex; }
    // The view takes every resFactor()-th sample.
    qint64 resFactor() const { return m_resFactor; }
    // How new samples join the view, and, in the Free style, the plot's
    // end: samples after it are left out.
    ScrollMode scrollMode() const { return m_scrollMode; }
    void setScrollMode(ScrollMode mode) { m_scrollMode = mode; }
    QDateTime axisEnd() const { return m_zoomEnd; }
    void setAxisEnd(const QDateTime &end) { m_zoomEnd = end; }

private:
    friend class DataSetCopies;
    friend class BufferFiles;
    friend class SetReplay;
    friend class TextLoad;
    friend class MeterDataBuffer;

    bool seriesEnd(qint64 *ms);
    void emptyView(SampleStore::Locked &view);

    MeterDataBuffer &m_buffer;
    QDateTime m_zoomEnd = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    int m_viewCapacity = 10000;
    int m_viewIndex = -1;
    qint64 m_resFactor = 1;
    qint64 m_decimationCount = 0;
    ScrollMode m_scrollMode = ScrollMode::Compressing;
};

#endif // ZOOMVIEW_H
