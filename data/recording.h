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

// A recording: the samples taken while it runs and not yet in its file,
// the text file they go to, and whether it runs. What is pending reaches
// the file at least every recordFlushIntervalMs (StoreTuning); lines the
// file does not take wait, already encoded, and are tried again later and
// later, until maxPendingBytes ends the recording.
class Recording
{
public:
    explicit Recording(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    // The record file runs: samples join it as they come.
    bool isRecording() const { return m_isRecording; }
    // Samples that come from now on stay out of the recording (the exit);
    // what it holds still goes to its file when the recording ends.
    void stopTakingSamples() { m_isRecording = false; }
    // The record file (null before the first and after a recording ended).
    FileControl *file() const { return m_recordFile; }
    // The record file's column headers are in it.
    bool headerWritten() const { return m_headerWritten; }
    // Times in the record file are absolute (else since the series' start).
    bool absoluteTime() const { return m_absoluteTime; }
    void setAbsoluteTime(bool absolute) { m_absoluteTime = absolute; }
    // The samples taken while recording that are not in the file yet.
    const QVector<QDateTime> &heldTimes() const { return m_times; }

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
    friend class MeterDataBuffer;
    friend class BufferFiles;
    friend class WriteTrouble;
    friend class TextLoad;

    void endUnwritableRecording();
    void dropRecordFile();

    MeterDataBuffer &m_buffer;
    FileControl *m_recordFile = nullptr;
    bool m_isRecording = false;
    bool m_headerWritten = false;
    bool m_absoluteTime = false;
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
