#ifndef ZOOMVIEW_H
#define ZOOMVIEW_H

#include <QDateTime>

class MeterDataBuffer;

// The store's view, the thinned copy of the series that the plot shows:
// which samples join it, how it is thinned in the Compressing style, and
// how zoom() rebuilds it from the buffer file and the write block. The
// view's vectors are the shared SampleStore's; they change only with
// new_data_mutex held, and a zoom reads the file outside it.
class ZoomView
{
public:
    explicit ZoomView(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    bool zoom(QDateTime min, QDateTime max, bool zooming);
    bool deres(quint64 z);
    qint64 estimateIndex(const QDateTime &t);

    void clearView();
    // Empties the view for a new series (new_data_mutex held).
    void resetView();
    // A sample of the write block, `values` as stored, joins the view when
    // the thinning and the scroll mode take it (new_data_mutex held).
    void takeSample(const QDateTime &time, const float *values);

private:
    bool seriesEnd(qint64 *ms);
    void emptyView();

    MeterDataBuffer &m_buffer;
};

#endif // ZOOMVIEW_H
