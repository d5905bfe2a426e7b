#ifndef STREAMCONTROL_H
#define STREAMCONTROL_H

#include "control/meter.h"

#include <QList>
#include <QString>

// A controller's stream and recording session: play, record, their pauses
// and stop, re-zero, and the interval and range changes, with the flags
// that say whether the next start continues or starts afresh, and why a
// stream stopped by itself.
class StreamControl : public QObject
{
    Q_OBJECT
public:
    explicit StreamControl(Meter &meter);

public slots:
    // --- The control panel's commands
    void onStreaming(bool checked);
    void onReadyRecord(bool checked);
    void onReadyStop();
    // The meter's range was changed at the meter during a stream: the stream
    // (or recording) stops, and the settings are read again for the new range.
    void onMeterRangeChanged();
    void onReZero();
    void onSetStreamPeriod(int streamFreqIndex);
    void onSetADC(ushort adcSettingIndex);

public:
    // The answer of a record-file dialog: the recording's file is made and
    // its stream starts.
    void onRecordFileSelected(const QString &fileName);

    // --- Operation starts and ends
    bool setStreamPeriod(int index);
    bool setAdc(int index);
    void startStreaming();
    void stopStreaming();
    void startRecording();
    void stopRecording();
    // A stream or recording (or its confirmation) ended by another
    // operation `by` rather than by the user: the panel's buttons are
    // released, and an interval or range change says so once it is answered.
    void onStreamTakenOver(MeterOperation ended, MeterOperation by);

    // --- For the samples
    // A single-shot reading arrived: the stream ends, and the next play
    // continues the views.
    void endSingleShot();
    // "Streaming Data", once per stream rather than per sample, unless
    // another status came between.
    void sayStreaming();

    // --- For the settings reply and the time-outs
    // The range index onSetADC asked for, sent by SET_ADC and its retries.
    quint16 pendingAdcIndex() const { return m_pendingAdcIndex; }
    // Why the stream stopped by itself; empty when it did not.
    QString stopReason() const { return m_stopReason; }
    void clearStopReason() { m_stopReason.clear(); }

private:
    // Flags, peaks, status and buttons as a stop leaves them, without ending
    // the pending operation.
    void resetStreamState();
    // The interval list of the current range, or the meter's.
    QList<quint16> streamFrequencies() const;
    // The interval at `index` exists and differs from the one set.
    bool streamPeriodChanges(int index) const;
    // An interval change the meter did not take: the pending index is
    // dropped and the interval it had confirmed is put back.
    void abandonStreamPeriodChange();
    // The same, silently, for a change no longer pending when the user asks
    // for something else.
    void dropStaleStreamPeriodChange();
    // The range or the channel count differs from those of the series the
    // store holds (and of the record file it feeds).
    bool seriesChanged() const;
    void rememberSeries();
    // The table shows the stream that starts or goes on now.
    void showLiveStream();
    // A record file that cannot be written: the recording ends, and says so.
    void stopOnRecordFileError(const QString &fileName);
    // Its status, followed by the file's name.
    static inline const QString RecordFileErrorStatus = QStringLiteral("Error opening record data file: ");
    // Keeps m_lastStatus: a stream repeats its status only when another
    // one came in between.
    void watchStatus();
    // The meter's stream, on the controller's port, records as wide as the
    // current range.
    void startMeterStream();

    Meter &m_meter;
    quint16 m_pendingAdcIndex = 0;
    // The next stream start is fresh: it clears the store and the views.
    bool newStream = true;
    // The next recording start asks for a new record file.
    bool newRecordingSession = true;
    // A recording asked for while streaming: a record file that cannot be
    // opened gives the user the stream back instead of leaving nothing.
    bool streamBeforeRecord = false;
    int m_seriesAdc = -1;
    int m_seriesChannels = -1;
    // Sends of the interval change under way, its first one included.
    int m_periodSends = 0;
    quint16 m_confirmedFreq = 0;
    QString m_lastStatus;
    bool m_watchingStatus = false;
    // Why a stream stopped by itself, shown instead of "Ready" once the
    // settings read after it has arrived.
    QString m_stopReason;
};

#endif // STREAMCONTROL_H
