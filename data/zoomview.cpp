#include "data/zoomview.h"

#include "data/bufferrecords.h"
#include "data/meterdatabuffer.h"
#include "data/storedetail.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace StoreDetail;

void ZoomView::clearView()
{
    BUFLOG << "STATUS/BUFFER: clearView()";
    SampleStore::Locked view = m_buffer.m_store->lock();
    emptyView(view);
    m_viewIndex = -1;
    BUFLOG << "STATUS/METERDATABUFFER: end of clearView()";
}

void ZoomView::resetView(SampleStore::Locked &view)
{
    emptyView(view);
    m_resFactor = 1;
    m_decimationCount = 1;
    m_viewIndex = -1;
}

void ZoomView::emptyView(SampleStore::Locked &view)
{
    view.viewReplaced();
    view.viewChanged();
    view.times().clear();
    view.times().reserve(m_viewCapacity);
    for (int c = 0; c < MaxChannels; ++c) {
        view.values(c).clear();
        if (c < m_buffer.m_series.m_numChan)
            view.values(c).reserve(m_viewCapacity);
    }
}

void ZoomView::takeSample(SampleStore::Locked &view, const QDateTime &time, const float *values)
{
    SampleSeries &series = m_buffer.m_series;
    bool take = false;
    if (m_scrollMode == ScrollMode::Compressing && m_viewIndex + 1 >= m_viewCapacity) {
        BUFLOG << "STATUS/BUFFER/APPEND: Auto Deres";
        m_resFactor *= 2;
        if (m_resFactor > series.m_allDataResFactor)
            series.m_allDataResFactor = m_resFactor;
        deres(2);
        take = true;
    } else if (quint64(m_decimationCount) < quint64(m_resFactor)) {
        ++m_decimationCount;
    } else {
        take = true;
    }
    if (!take)
        return;
    const bool inView = m_scrollMode == ScrollMode::Compressing || m_scrollMode == ScrollMode::Scrolling
                        || time.toMSecsSinceEpoch() < m_zoomEnd.toMSecsSinceEpoch();
    if (inView) {
        view.times().append(time);
        for (int c = 0; c < series.m_numChan; ++c)
            view.values(c).append(values[c]);
        ++m_viewIndex;
        view.viewChanged();
    }
    m_decimationCount = 1;
}

// The time of the series' newest sample: the write block's last or, once
// the block has gone to disk (a save writes it there), the file's last
// record of this series.
bool ZoomView::seriesEnd(qint64 *ms)
{
    if (!m_buffer.m_series.m_times.isEmpty()) {
        *ms = m_buffer.m_series.m_times.last().toMSecsSinceEpoch();
        return true;
    }
    if (!m_buffer.m_files.file() || m_buffer.m_files.file()->type() != FileType::BUF || m_buffer.m_series.m_lastFlushedIndex < 0)
        return false;
    const qint64 count
        = qMin(BufferRecords::wholeRecords(m_buffer.m_files.file()->size(), m_buffer.m_series.m_numChan), m_buffer.m_series.m_lastFlushedIndex + 1);
    BufferRecords file(m_buffer.m_files.file()->fileName(), m_buffer.m_series.m_numChan, count);
    return file.time(count - 1, ms, 0);
}

qint64 ZoomView::estimateIndex(const QDateTime &t)
{
    qint64 endMs = 0;
    if (!seriesEnd(&endMs))
        return -1;
    QMutexLocker lock(m_buffer.m_store->mutex());
    const qint64 t0Ms = m_buffer.m_series.m_t0.toMSecsSinceEpoch();
    const qint64 span = endMs - t0Ms;
    if (span == 0)
        return -1;
    const double estimate = double(t.toMSecsSinceEpoch() - t0Ms) / double(span) * double(m_buffer.getTotalRecords());
    // A time far outside the series must not overflow the conversion.
    constexpr double bound = double(std::numeric_limits<qint64>::max() / 2);
    if (!std::isfinite(estimate))
        return -1;
    return qint64(qBound(-bound, std::trunc(estimate), bound));
}

bool ZoomView::deres(quint64 z)
{
    BUFLOG << "STATUS/BUFFER: Deressing, z = " << z;
    if (z == 0)
        return false;
    SampleStore::Locked view = m_buffer.m_store->lock();
    if (m_buffer.getTotalRecords() < 0 || quint64(m_buffer.getTotalRecords()) < z)
        BUFLOG << "Deressing too high";
    view.viewReplaced();
    view.viewChanged();
    QVector<QDateTime> &viewTimes = view.times();
    const int n = viewTimes.size();
    const int len = int(quint64(n) / z);
    for (int i = 0; i < len; ++i)
        viewTimes[i] = viewTimes.at(int(quint64(i) * z));
    viewTimes.resize(len);
    for (int c = 0; c < m_buffer.m_series.m_numChan; ++c) {
        QVector<float> &values = view.values(c);
        const int keep = qMin(len, int(quint64(values.size()) / z));
        for (int i = 0; i < keep; ++i)
            values[i] = values.at(int(quint64(i) * z));
        values.resize(keep);
    }
    m_viewIndex = len - 1;
    if (m_viewIndex >= m_viewCapacity)
        BUFLOG << "viewIndex";
    return true;
}

bool ZoomView::zoom(QDateTime min, QDateTime max, bool zooming)
{
    const qint64 minMs = min.toMSecsSinceEpoch();
    const qint64 maxMs = max.toMSecsSinceEpoch();
    BUFLOG << "STATUS/BUFFER: Zooming, Min Time = " << minMs << ", Max Time = " << maxMs;
    // The write block and the buffer file are the worker thread's own: the
    // new view is read into vectors of its own and only handed over under
    // the store's mutex, so the panels' refresh never waits for the file.
    qint64 endMs = 0;
    if (!seriesEnd(&endMs))
        return false;

    // The thinning that makes the range fill about one block of view.
    const qint64 t0Ms = m_buffer.m_series.m_t0.toMSecsSinceEpoch();
    const quint64 span = quint64(maxMs - minMs);
    const quint64 total = quint64(endMs - t0Ms);
    const quint64 records = quint64(m_buffer.getTotalRecords());
    qint64 factor = m_buffer.m_series.m_allDataResFactor;
    if (span < total) {
        const double wanted = std::ceil(double(span) / (double(total) / double(records)) / double(m_buffer.m_series.m_blockSize));
        // Beyond what a qint64 holds only for absurd ranges: then all data.
        if (!std::isfinite(wanted) || wanted > double(std::numeric_limits<qint64>::max() / 4))
            factor = m_buffer.m_series.m_allDataResFactor;
        else
            factor = qMax<qint64>(1, qint64(wanted));
    }

    // A range that begins inside the write block needs nothing of the file.
    const bool rangeInBlock
        = zooming && !m_buffer.m_series.m_times.isEmpty() && m_buffer.m_series.m_times.first() <= min;
    const bool readFile = m_buffer.m_files.file() && m_buffer.m_series.m_lastFlushedIndex >= 0 && !rangeInBlock;
    if (m_buffer.m_files.file() && !m_buffer.m_files.file()->open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open main buffer file while buffering";
        return false;
    }
    qint64 count = 0;
    if (readFile) {
        BufferFileHeader header;
        const bool binary = m_buffer.m_files.file()->type() == FileType::BUF;
        if (!binary || !m_buffer.m_files.readBuffHeader(&header) || header.numChan != m_buffer.m_series.m_numChan) {
            BUFLOG << "ERROR/ZOOM: " << m_buffer.m_files.file()->fileName() << " does not hold records of "
                   << m_buffer.m_series.m_numChan << " channels";
            m_buffer.m_files.file()->close();
            return false;
        }
        // Only the records that left the write block belong to this series
        // from the file; the rest come from the block. A replayed file also
        // holds the samples of the block, which must not appear twice.
        count = qMin(m_buffer.m_files.buffFileRecordCount(m_buffer.m_series.m_numChan), m_buffer.m_series.m_lastFlushedIndex + 1);
    }
    BufferRecords file(readFile ? m_buffer.m_files.file()->fileName() : QString(), m_buffer.m_series.m_numChan, count);
    if (count > 0 && !file.readable()) {
        BUFLOG << "ERROR/BUFFER: Unable to open main buffer file while buffering";
        m_buffer.m_files.file()->close();
        return false;
    }

    qint64 index = 0;
    if (min > m_buffer.m_series.m_t0 && file.count() > 0)
        index = file.lastAtOrBefore(minMs);

    QVector<QDateTime> times;
    QVector<float> channels[MaxChannels];
    times.reserve(m_viewCapacity);
    for (int c = 0; c < m_buffer.m_series.m_numChan; ++c)
        channels[c].reserve(m_viewCapacity);
    const auto publish = [&] {
        SampleStore::Locked view = m_buffer.m_store->lock();
        view.viewReplaced();
        view.viewChanged();
        view.times().swap(times);
        for (int c = 0; c < MaxChannels; ++c)
            view.values(c).swap(channels[c]);
        m_viewIndex = view.times().size() - 1;
    };

    bool haveLast = false;
    qint64 lastMs = 0;
    if (readFile) {
        float values[MaxChannels];
        const qint64 first = index;
        for (; index < file.count(); index += factor) {
            qint64 ms = 0;
            if (!file.record(index, &ms, values, factor))
                break;
            const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            if (!time.isValid()) {
                BUFLOG << "ERROR/ZOOM: Invalid time";
                m_buffer.m_files.file()->close();
                publish();
                return false;
            }
            if (times.size() >= m_viewCapacity)
                break;
            if (index == first)
                BUFLOG << "First Time = " << ms;
            times.append(time);
            for (int c = 0; c < m_buffer.m_series.m_numChan; ++c) {
                if (channels[c].size() < m_viewCapacity)
                    channels[c].append(values[c]);
            }
            haveLast = true;
            lastMs = ms;
            if (index == file.count() - 1) {
                BUFLOG << "STATUS/ZOOM: Reached end of buff_file";
                break;
            }
        }
    }
    if (m_buffer.m_files.file())
        m_buffer.m_files.file()->close();

    // The write block's samples in the range are taken either way; a range
    // chosen by zooming ends at its right end, the view of all data at the
    // newest sample.
    BUFLOG << "STATUS/ZOOM: Loading from write_time_vector";
    const qint64 held = m_buffer.m_series.m_times.size();
    qint64 i = 0;
    if (rangeInBlock) {
        // From the last sample at or before min, as the file pass starts.
        const auto later
            = std::upper_bound(m_buffer.m_series.m_times.cbegin(), m_buffer.m_series.m_times.cend(), min);
        i = qMax<qint64>(0, qint64(later - m_buffer.m_series.m_times.cbegin()) - 1);
    }
    if (held > 0 && !(zooming && m_buffer.m_series.m_times.at(int(i)) > max)) {
        bool blockEnded = false;
        while (times.size() < m_viewCapacity) {
            times.append(m_buffer.m_series.m_times.at(int(i)));
            for (int c = 0; c < m_buffer.m_series.m_numChan; ++c) {
                if (channels[c].size() >= m_viewCapacity) {
                    BUFLOG << "ERROR/BUFFER: Reached end of data_vecs";
                    break;
                }
                channels[c].append(m_buffer.m_series.m_values[c].at(int(i)));
            }
            haveLast = true;
            lastMs = m_buffer.m_series.m_times.at(int(i)).toMSecsSinceEpoch();
            i += factor;
            if (i >= held || (zooming && m_buffer.m_series.m_times.at(int(i)) > max)) {
                BUFLOG << "STATUS/BUFFER: Reached end of write_time_vector, i = " << i;
                blockEnded = true;
                break;
            }
        }
        if (!blockEnded)
            BUFLOG << "STATUS/BUFFER: Reached end of view_time_vector, i = " << i;
    }

    BUFLOG << "Last Time = " << (haveLast ? lastMs : 0);
    m_resFactor = factor;
    publish();
    BUFLOG << "STATUS/BUFFER: Done zooming, new resFactor = " << factor;
    // The view shows what there is; that the file lacks samples is said.
    const qint64 missing = m_buffer.samplesMissingFromFile();
    if (missing > 0) {
        BUFLOG << "ERROR/ZOOM: " << missing << " samples of this series are not in the buffer file";
        return false;
    }
    return true;
}
