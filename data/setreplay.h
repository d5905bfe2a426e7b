#ifndef SETREPLAY_H
#define SETREPLAY_H

#include "data/bufferfileheader.h"
#include "data/localtimecache.h"
#include "model/channellimit.h"

#include <QString>

class MeterDataBuffer;
class Settings;
class TableFormatter;

// A data set's copy replayed into the store and the data table: a binary
// copy record by record from its own file (which nothing is appended to),
// a text copy through TextLoad with its blocks going to a binary scratch
// buffer that zoom and saving read.
class SetReplay
{
public:
    explicit SetReplay(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    bool loadDataSetBuffer(QString name, TableFormatter *table, BufferFileHeader *header, uint step, bool clear,
                           bool print, Settings *settings);
    // The records of the open binary the buffer file into the table and the store.
    bool loadRawBuffFile(TableFormatter *table, BufferFileHeader *header, bool print, uint step);

private:
    MeterDataBuffer &m_buffer;
    // Stored values were clamped when they arrived, with the limits the
    // caller has set for the set (0: unknown).
    float m_limits[MaxChannels] = {};
    // Local times of replayed records.
    LocalTimeCache m_localTimes;
};

#endif // SETREPLAY_H
