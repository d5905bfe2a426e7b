// Zoom decisions and the scroll style.

#include "control/plotrange.h"

#include "control/meter.h"
#include "control/metersharedstate.h"

#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <cmath>

PlotRange::PlotRange(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

void PlotRange::zoomChanged(QDateTime minIndex, QDateTime maxIndex, bool zooming)
{
    // A drag sends a request for every mouse move; each rebuild reads the
    // buffer file. Requests that queued up behind one another are settled
    // together: only the newest range is acted on, once, after the others
    // have been taken from the queue, so the serial link's events between
    // them are not starved.
    m_zoomRequest.min = minIndex;
    m_zoomRequest.max = maxIndex;
    m_zoomRequest.zooming = zooming;
    if (m_zoomRequest.queued)
        return;
    m_zoomRequest.queued = true;
    // Queued on the controller: a request still queued when it goes is dropped
    // with it.
    QMetaObject::invokeMethod(&m_meter, [this] { applyZoomRequest(); }, Qt::QueuedConnection);
}

void PlotRange::applyZoomRequest()
{
    if (!m_zoomRequest.queued)
        return;
    m_zoomRequest.queued = false;
    decideZoom(m_zoomRequest.min, m_zoomRequest.max, m_zoomRequest.zooming);
}

void PlotRange::decideZoom(const QDateTime &min, const QDateTime &max, bool zooming)
{
    qCDebug(lcMeter) << "Zooming thread =" << QThread::currentThread();
    MeterDataBuffer *store = m_meter.meterDataBuffer;
    MeterSharedState &shared = m_meter.shared();
    const quint64 span = quint64(max.toMSecsSinceEpoch() - min.toMSecsSinceEpoch());
    store->zoomView().setAxisEnd(max);

    QDateTime newest;
    QDateTime viewFirst;
    QDateTime viewLast;
    {
        const SampleStore::Locked view = store->sampleStore()->lock();
        if (!store->series().blockTimes().isEmpty())
            newest = store->series().blockTimes().last();
        if (!view.times().isEmpty()) {
            viewFirst = view.times().first();
            viewLast = view.times().last();
        }
    }
    const qint64 halfSpan = qint64(span / 2);
    const auto widened = [&] {
        store->zoom(min.addMSecs(-halfSpan), max.addMSecs(halfSpan), false);
    };

    // Nothing to measure or rebuild.
    if (!newest.isValid() || !viewFirst.isValid()) {
        shared.setLastZoomSpan(qint64(span));
        qCDebug(lcMeter) << "Zooming thread ending.";
        return;
    }

    if (zooming) {
        const quint64 total = quint64(newest.toMSecsSinceEpoch() - store->series().origin().toMSecsSinceEpoch());
        const quint64 records = quint64(qMax<qint64>(0, store->getTotalRecords()));
        // The thinning the range would need to fill the view; a store whose
        // samples span no time (or none) needs none.
        double factor = 1.0;
        if (total > 0 && records > 0 && store->series().blockSize() > 0)
            factor = std::ceil(double(span) / (double(total) / double(records)) / double(store->series().blockSize()));

        if (span <= quint64(shared.lastZoomSpan())) {
            if (store->zoomView().resFactor() <= 1) {
                shared.setLastZoomSpan(qint64(span));
                return;
            }
            if (factor <= double(store->zoomView().resFactor() / 2)) {
                qCDebug(lcMeter) << "Zooming in";
                store->zoom(min, max, false);
                shared.setLastZoomSpan(qint64(span));
                emit m_meter.readyPlot();
                return;
            }
            shared.setLastZoomSpan(qint64(span));
            qCDebug(lcMeter) << "Zooming thread ending.";
            return;
        }

        if (min < viewFirst || max > viewLast) {
            if (store->zoomView().resFactor() >= store->series().allDataResFactor()) {
                shared.setLastZoomSpan(qint64(span));
                return;
            }
            qCDebug(lcMeter) << "Zooming out";
            widened();
            emit m_meter.readyPlot();
            shared.setLastZoomSpan(qint64(span));
            return;
        }
        shared.setLastZoomSpan(qint64(span));
        qCDebug(lcMeter) << "Zooming thread ending.";
        return;
    }

    // A pan rebuilds only when the range left the view but not the data.
    const bool pastViewEnd = max > viewLast && max < newest;
    const bool beforeViewStart = min < viewFirst && min > store->series().origin();
    if (pastViewEnd || beforeViewStart) {
        widened();
        emit m_meter.readyPlot();
    }
    shared.setLastZoomSpan(qint64(span));
    qCDebug(lcMeter) << "Zooming thread ending.";
}

void PlotRange::setPlotRange()
{
    qCDebug(lcMeter) << "setPlotRange()";
    emit m_meter.showAllDataLines();
    MeterDataBuffer *store = m_meter.meterDataBuffer;
    // The fit is over what the views show, and only that: not the records a
    // transfer, a comparison or a combine left in the store, and nothing
    // when the views show nothing (or a series the store has left).
    if (!store->showsCurrentSeries()) {
        qCDebug(lcMeter) << "plot range set: the views show" << store->tableContent().describe();
        return;
    }
    QDateTime newest;
    {
        QMutexLocker lock(store->sampleStore()->mutex());
        if (!store->series().blockTimes().isEmpty())
            newest = store->series().blockTimes().last();
    }
    if (newest.isValid())
        store->zoom(store->series().origin(), newest, false);
    const bool viewEmpty = store->sampleStore()->lock().times().isEmpty();
    if (!viewEmpty) {
        qCDebug(lcMeter) << "Plotting all";
        emit m_meter.ready_plot_all();
    }
    qCDebug(lcMeter) << "plot range set";
}

void PlotRange::setScrollMode(int index)
{
    // Without the plot's own bound, the axis of the two following styles
    // ends at the newest sample.
    QDateTime newest;
    {
        QMutexLocker lock(m_meter.meterDataBuffer->sampleStore()->mutex());
        if (!m_meter.meterDataBuffer->series().blockTimes().isEmpty())
            newest = m_meter.meterDataBuffer->series().blockTimes().last();
    }
    onPlotStyleChosen(index, newest.isValid() ? newest : m_meter.meterDataBuffer->zoomView().axisEnd());
}

void PlotRange::onPlotStyleChosen(int index, QDateTime axisEnd)
{
    qCDebug(lcMeter) << "STATUS/METER: setScrollMode()";
    // The selector has three items; anything else is taken as the free style.
    const int style = qBound(0, index, int(ScrollMode::Free));
    ZoomView &view = m_meter.meterDataBuffer->zoomView();
    const bool leavingFree = view.scrollMode() == ScrollMode::Free && style != int(ScrollMode::Free);
    emit m_meter.setPlotStyle(style);
    emit m_meter.setPlotScrollMode(uchar(style));
    view.setScrollMode(ScrollMode(style));
    // The plot converts its axis bound (relative time included) as it does
    // for a pan, so this is an instant of the samples' own time line.
    view.setAxisEnd(axisEnd);
    if (leavingFree) {
        // "Free" left out what came after its axis end and may hold a zoomed
        // range only: the other styles show all data, so the view is built
        // again as a reset builds it, and the plot redraws it in the new
        // style (its style request is queued before this one).
        QDateTime newest;
        {
            QMutexLocker lock(m_meter.meterDataBuffer->sampleStore()->mutex());
            if (!m_meter.meterDataBuffer->series().blockTimes().isEmpty())
                newest = m_meter.meterDataBuffer->series().blockTimes().last();
        }
        if (newest.isValid() && m_meter.meterDataBuffer->zoom(m_meter.meterDataBuffer->series().origin(), newest, false))
            emit m_meter.readyPlot();
    }
    qCDebug(lcMeter) << "STATUS/METER: end of setScrollMode()";
}
