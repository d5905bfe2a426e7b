#ifndef STORETUNING_H
#define STORETUNING_H

#include <QtGlobal>

// The store's limits and paces that a test or a benchmark may choose other
// than the program does; the store's parts read them, nothing else does.
class StoreTuning
{
public:
    // While recording, what is pending reaches the record file at least
    // this often, not only when a write block fills (which can be most of
    // an hour of samples); a file that failed is tried again after this at
    // first. 0 or less: after every sample.
    int recordFlushIntervalMs() const { return m_recordFlushIntervalMs; }
    void setRecordFlushIntervalMs(int ms) { m_recordFlushIntervalMs = ms; }
    // The most that may wait in memory for a file that cannot be written
    // (buffer-file records, record-file lines) before it is given up.
    qint64 maxPendingBytes() const { return m_maxPendingBytes; }
    void setMaxPendingBytes(qint64 bytes) { m_maxPendingBytes = bytes; }
    // The pause after each loaded text line, which paces a load to at most
    // 200 lines a second; a benchmark sets 0 to measure what the load costs
    // besides it.
    int loadPauseMs() const { return m_loadPauseMs; }
    void setLoadPauseMs(int ms) { m_loadPauseMs = ms; }

private:
    int m_recordFlushIntervalMs = 2000;
    qint64 m_maxPendingBytes = 64 * 1024 * 1024;
    int m_loadPauseMs = 5;
};

#endif // STORETUNING_H
