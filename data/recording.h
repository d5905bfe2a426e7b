#ifndef RECORDING_H
#define RECORDING_H

#include "data/filecontrol.h"
#include "model/channellimit.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QVector>

class MeterDataBuffer;

// A recording: the samples taken while it runs (the store's RecordBuff,
// whose vectors this class owns) and the text file they go to, the store's
// recordFile. What is pending reaches the file at least every
// recordFlushIntervalMs; lines the file does not take wait, already
// encoded, and are tried again later and later, until maxPendingBytes ends
// the recording.
class Recording
{
public:
    explicit Recording(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    // The vectors of the samples taken while recording, for the store's
    // RecordBuff.
    QVector<QDateTime> *times() { return &m_times; }
    QVector<float> *values(int channel) { return &m_values[channel]; }

    // A sample as stored joins the recording.
    void take(const QDateTime &time, const float *values, int channels)
    {
        m_times.append(time);
        for (int c = 0; c < channels; ++c)
            m_values[c].append(values[c]);
    }

    void saveColumnHeaders(FileControl *file, QList<QString> *headers);
    bool initRecordFile(QString fileName, QList<uint> decPos, QList<float> maxRanges, QList<float> minRanges,
                        QList<QString> *headers);
    bool openRecordFile();
    bool recordData();
    bool pauseRecording();
    bool stopRecording();
    // A recording is over for what comes next (a download, a comparison, a
    // load); what it still holds goes to its file first.
    void endRecordingKeepingSamples();
    // After a sample: what is pending goes to the file when it is due.
    void flushOnClock();
    void clearRecordBuffer();

    // Why the record file took nothing at its last try (empty: it took
    // everything) and how many samples wait for it then.
    QString writeError() const { return m_writeError; }
    qint64 waitingCount() const { return m_writeError.isEmpty() ? 0 : m_times.size(); }

private:
    void endUnwritableRecording();
    void dropRecordFile();

    MeterDataBuffer &m_buffer;
    QVector<QDateTime> m_times;
    QVector<float> m_values[MaxChannels];
    QElapsedTimer m_clock;
    // The first m_encodedCount samples as the record file's bytes, kept
    // while the file does not take them; and the wait before the next
    // periodic try (0: no failure).
    QByteArray m_encoded;
    qint64 m_encodedCount = 0;
    int m_backoffMs = 0;
    QString m_writeError;
};

#endif // RECORDING_H
