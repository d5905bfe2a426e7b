#ifndef BUFFERFILEHEADER_H
#define BUFFERFILEHEADER_H

#include <QtGlobal>

// The 20 bytes at the start of a binary buffer file (".buf"), big-endian:
// capacity int32, blocksWritten int64, numChan int32, adcIndex int32. After
// it come records of an int64 time (milliseconds since the epoch, UTC) and
// numChan float32 values.
struct BufferFileHeader
{
    static constexpr int Size = 20;

    qint32 capacity = 0;
    qint64 blocksWritten = 0;
    qint32 numChan = 0;
    qint32 adcIndex = 0;

    static constexpr qint64 recordSize(int channels) { return 8 + 4 * qint64(channels); }
};

#endif // BUFFERFILEHEADER_H
