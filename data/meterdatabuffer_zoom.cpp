// MeterDataBuffer: plot zoom and de-resolution.
#include "data/meterdatabuffer.h"

#include "data/bufferrecords.h"
#include "data/meterdatabuffer_p.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace MeterDataBufferDetail;

// The time of the series' newest sample: the write block's last or, once
// the block has gone to disk (a save writes it there), the file's last
// record of this series.
bool MeterDataBuffer::seriesEnd(qint64 *ms)
{
    if (!write_time_vector->isEmpty()) {
        *ms = write_time_vector->last().toMSecsSinceEpoch();
        return true;
    }
    if (!buffFile || buffFile->type() != FileType::BUF || lastFlushedIndex < 0)
        return false;
    const qint64 count = qMin(BufferRecords::wholeRecords(buffFile->size(), numChan), lastFlushedIndex + 1);
    BufferRecords file(buffFile->fileName(), numChan, count);
    return file.time(count - 1, ms, 0);
}

qint64 MeterDataBuffer::estimateIndex(const QDateTime &t)
{
    qint64 endMs = 0;
    if (!seriesEnd(&endMs))
        return -1;
    QMutexLocker lock(new_data_mutex);
    const qint64 t0Ms = t0.toMSecsSinceEpoch();
    const qint64 span = endMs - t0Ms;
    if (span == 0)
        return -1;
    const double estimate = double(t.toMSecsSinceEpoch() - t0Ms) / double(span) * double(getTotalRecords());
    // A time far outside the series must not overflow the conversion.
    constexpr double bound = double(std::numeric_limits<qint64>::max() / 2);
    if (!std::isfinite(estimate))
        return -1;
    return qint64(qBound(-bound, std::trunc(estimate), bound));
}

bool MeterDataBuffer::deres(quint64 z)
{
    BUFLOG << "STATUS/BUFFER: Deressing, z = " << z;
    if (z == 0)
        return false;
    QMutexLocker lock(new_data_mutex);
    if (getTotalRecords() < 0 || quint64(getTotalRecords()) < z)
        BUFLOG << "Deressing too high";
    ++m_store->viewGeneration;
    m_store->viewChanged();
    const int n = view_time_vector->size();
    const int len = int(quint64(n) / z);
    for (int i = 0; i < len; ++i)
        (*view_time_vector)[i] = view_time_vector->at(int(quint64(i) * z));
    view_time_vector->resize(len);
    for (int c = 0; c < numChan; ++c) {
        QVector<float> &values = *data_vecs->at(c);
        const int keep = qMin(len, int(quint64(values.size()) / z));
        for (int i = 0; i < keep; ++i)
            values[i] = values.at(int(quint64(i) * z));
        values.resize(keep);
    }
    viewIndex = len - 1;
    if (viewIndex >= viewCapacity)
        BUFLOG << "viewIndex";
    return true;
}

bool MeterDataBuffer::zoom(QDateTime min, QDateTime max, bool zooming)
{
    const qint64 minMs = min.toMSecsSinceEpoch();
    const qint64 maxMs = max.toMSecsSinceEpoch();
    BUFLOG << "STATUS/BUFFER: Zooming, Min Time = " << minMs << ", Max Time = " << maxMs;
    // The write block and the buffer file are the worker thread's own: the
    // new view is read into vectors of its own and only handed over under
    // new_data_mutex, so the panels' refresh never waits for the file.
    qint64 endMs = 0;
    if (!seriesEnd(&endMs))
        return false;

    // The thinning that makes the range fill about one block of view.
    const qint64 t0Ms = t0.toMSecsSinceEpoch();
    const quint64 span = quint64(maxMs - minMs);
    const quint64 total = quint64(endMs - t0Ms);
    const quint64 records = quint64(getTotalRecords());
    qint64 factor = allDataResFactor;
    if (span < total) {
        const double wanted = std::ceil(double(span) / (double(total) / double(records)) / double(blockSize));
        // Beyond what a qint64 holds only for absurd ranges: then all data.
        if (!std::isfinite(wanted) || wanted > double(std::numeric_limits<qint64>::max() / 4))
            factor = allDataResFactor;
        else
            factor = qMax<qint64>(1, qint64(wanted));
    }

    // A range that begins inside the write block needs nothing of the file.
    const bool rangeInBlock = zooming && !write_time_vector->isEmpty() && write_time_vector->first() <= min;
    const bool readFile = buffFile && lastFlushedIndex >= 0 && !rangeInBlock;
    if (buffFile && !buffFile->open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open main buffer file while buffering";
        return false;
    }
    qint64 count = 0;
    if (readFile) {
        BufferFileHeader header;
        const bool binary = buffFile->type() == FileType::BUF;
        if (!binary || !readBuffHeader(&header) || header.numChan != numChan) {
            BUFLOG << "ERROR/ZOOM: " << buffFile->fileName() << " does not hold records of " << numChan
                   << " channels";
            buffFile->close();
            return false;
        }
        // Only the records that left the write block belong to this series
        // from the file; the rest come from the block. A replayed file also
        // holds the samples of the block, which must not appear twice.
        count = qMin(buffFileRecordCount(numChan), lastFlushedIndex + 1);
    }
    BufferRecords file(readFile ? buffFile->fileName() : QString(), numChan, count);
    if (count > 0 && !file.readable()) {
        BUFLOG << "ERROR/BUFFER: Unable to open main buffer file while buffering";
        buffFile->close();
        return false;
    }

    qint64 index = 0;
    if (min > t0 && file.count() > 0)
        index = file.lastAtOrBefore(minMs);

    QVector<QDateTime> times;
    QVector<float> channels[MaxChannels];
    times.reserve(viewCapacity);
    for (int c = 0; c < numChan; ++c)
        channels[c].reserve(viewCapacity);
    const auto publish = [&] {
        QMutexLocker lock(new_data_mutex);
        ++m_store->viewGeneration;
        m_store->viewChanged();
        view_time_vector->swap(times);
        for (int c = 0; c < MaxChannels; ++c)
            data_vecs->at(c)->swap(channels[c]);
        viewIndex = view_time_vector->size() - 1;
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
                buffFile->close();
                publish();
                return false;
            }
            if (times.size() >= viewCapacity)
                break;
            if (index == first)
                BUFLOG << "First Time = " << ms;
            times.append(time);
            for (int c = 0; c < numChan; ++c) {
                if (channels[c].size() < viewCapacity)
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
    if (buffFile)
        buffFile->close();

    // The write block's samples in the range are taken either way; a range
    // chosen by zooming ends at its right end, the view of all data at the
    // newest sample.
    BUFLOG << "STATUS/ZOOM: Loading from write_time_vector";
    const qint64 held = write_time_vector->size();
    qint64 i = 0;
    if (rangeInBlock) {
        // From the last sample at or before min, as the file pass starts.
        const auto later = std::upper_bound(write_time_vector->cbegin(), write_time_vector->cend(), min);
        i = qMax<qint64>(0, qint64(later - write_time_vector->cbegin()) - 1);
    }
    if (held > 0 && !(zooming && write_time_vector->at(int(i)) > max)) {
        bool blockEnded = false;
        while (times.size() < viewCapacity) {
            times.append(write_time_vector->at(int(i)));
            for (int c = 0; c < numChan; ++c) {
                if (channels[c].size() >= viewCapacity) {
                    BUFLOG << "ERROR/BUFFER: Reached end of data_vecs";
                    break;
                }
                channels[c].append(writeVectors[c]->at(int(i)));
            }
            haveLast = true;
            lastMs = write_time_vector->at(int(i)).toMSecsSinceEpoch();
            i += factor;
            if (i >= held || (zooming && write_time_vector->at(int(i)) > max)) {
                BUFLOG << "STATUS/BUFFER: Reached end of write_time_vector, i = " << i;
                blockEnded = true;
                break;
            }
        }
        if (!blockEnded)
            BUFLOG << "STATUS/BUFFER: Reached end of view_time_vector, i = " << i;
    }

    BUFLOG << "Last Time = " << (haveLast ? lastMs : 0);
    resFactor = factor;
    publish();
    BUFLOG << "STATUS/BUFFER: Done zooming, new resFactor = " << factor;
    // The view shows what there is; that the file lacks samples is said.
    const qint64 missing = samplesMissingFromFile();
    if (missing > 0) {
        BUFLOG << "ERROR/ZOOM: " << missing << " samples of this series are not in the buffer file";
        return false;
    }
    return true;
}
