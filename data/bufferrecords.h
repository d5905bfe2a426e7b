#ifndef BUFFERRECORDS_H
#define BUFFERRECORDS_H

#include "data/bufferfileheader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Read access to the whole records of a binary buffer file. Zoom touches a
// few thousand records spread over hundreds of megabytes: each read fetches
// either the one record asked for or, when the next ones wanted lie close
// behind it, a window of records, straight from the file without Qt's read
// buffer (which would fill 16 KiB for every 32-byte record).
class BufferRecords
{
public:
    // The first `count` records of `channels` values after the header; a
    // file that cannot be opened has none.
    BufferRecords(const QString &path, int channels, qint64 count);

    BufferRecords(const BufferRecords &) = delete;
    BufferRecords &operator=(const BufferRecords &) = delete;

    qint64 count() const { return m_count; }
    bool readable() const { return m_file.isOpen(); }

    // stride: how many records on the caller will ask for next.
    bool time(qint64 index, qint64 *ms, qint64 stride);
    bool record(qint64 index, qint64 *ms, float *values, qint64 stride);

    // Index of the last record whose time is at or before ms; 0 when every
    // record is later. Records are in time order but not evenly spaced (a
    // series may hold pauses), so this bisects instead of estimating.
    qint64 lastAtOrBefore(qint64 ms);

    // The header of the file at `path`; false when it has no whole header.
    static bool readHeader(const QString &path, BufferFileHeader *header);
    // The channel count a buffer file's header gives; -1 without a whole header.
    static qint32 headerChannels(const QString &path);
    // Whole records of `channels` values in a file of `size` bytes.
    static qint64 wholeRecords(qint64 size, int channels);

private:
    static constexpr qint64 WindowBytes = 64 * 1024;

    const uchar *fetch(qint64 index, qint64 stride);

    QFile m_file;
    int m_channels;
    qint64 m_recordSize;
    qint64 m_count;
    QByteArray m_window;
    qint64 m_first = 0;
    qint64 m_held = 0;
};

#endif // BUFFERRECORDS_H
