// Meter: streaming and recording: play, pause, record, stop, re-zero, and
// the interval and range changes.

#include "control/meter.h"

#include "control/connectsequence.h"
#include "control/metersharedstate.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QThread>

namespace {

// Retry budgets: a stream start may miss two samples in a row before it is
// given up, a resumed recording ten.
constexpr int StreamRetries = 2;
constexpr int RecordRetries = 10;

} // namespace

// ---------------------------------------------------------------------------
// Slots of the control panel

void Meter::dropStaleStreamPeriodChange()
{
    // An interval change is pending exactly while its operation is; one the
    // time-outs gave up on must not be sent again by the next settings
    // reply (a stream's confirmation would be lost to it).
    if (shared().pendingStreamPeriodIndex() == -1 || operation == MeterOperation::SET_STREAM_PERIOD
        || m_startingOperation == MeterOperation::SET_STREAM_PERIOD)
        return;
    qCDebug(lcMeter) << "STATUS/METER: Interval index" << shared().pendingStreamPeriodIndex() << "was given up";
    shared().setPendingStreamPeriodIndex(-1);
    m_periodSends = 0;
    settings->currFreq = m_confirmedFreq;
    settings->streamPeriod = float(m_confirmedFreq) * properties->baseFreq;
}

void Meter::onStreaming(bool checked)
{
    qCDebug(lcMeter) << "STATUS/METER: Starting streaming, thread=" << QThread::currentThread();
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    if (checked) {
        setOperation(MeterOperation::CONFIRM_SETT_STREAM);
    } else {
        newStream = false;
        setOperation(MeterOperation::NONE);
    }
}

void Meter::onReadyRecord(bool checked)
{
    qCDebug(lcMeter) << "STATUS/METER: Record button pressed, thread =" << QThread::currentThread();
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    if (checked) {
        streamBeforeRecord = operation == MeterOperation::STREAMING
                             || m_startingOperation == MeterOperation::STREAMING;
        setOperation(MeterOperation::CONFIRM_SETT_RECORD);
    } else {
        // Only a recording that writes its file is paused; one still waiting
        // for its file's name has nothing to pause.
        const bool writing = operation == MeterOperation::RECORDING && meterDataBuffer->isRecording;
        streamBeforeRecord = false;
        newRecordingSession = false;
        setOperation(MeterOperation::NONE);
        // Its last word was the stream's; nothing streams now.
        if (writing)
            emit setStatus(QStringLiteral("Recording paused"));
    }
}

void Meter::onReadyStop()
{
    qCDebug(lcMeter) << "STATUS/METER: Stopping, thread =" << QThread::currentThread();
    // A recording still counts as going on here: its file is paused, that
    // is flushed and closed, before the session is declared over.
    streamBeforeRecord = false;
    const bool runWasActive = m_runActive;
    setOperation(MeterOperation::NONE);
    resetStreamState();
    // A download run this stop ended has sets it never fetched: its
    // "Download Stopped" is the last word, not the stop's "Ready".
    if (runWasActive && !m_runActive && !m_transferGivenUp)
        emit setStatus(QStringLiteral("Download Stopped"));
}

void Meter::onMeterRangeChanged()
{
    const bool recording = operation == MeterOperation::RECORDING;
    qCDebug(lcMeter) << "STATUS/METER: The range was changed at the meter, stopping the"
                       << (recording ? "recording" : "stream");
    onReadyStop();
    m_stopReason = recording ? QStringLiteral("Recording stopped: the range was changed at the meter")
                             : QStringLiteral("Streaming stopped: the range was changed at the meter");
    emit setStatus(m_stopReason);
    // Asked once the link has finished with the record that said so; the
    // answer puts the meter's new range in the selector.
    QMetaObject::invokeMethod(this, [this] {
        if (operation == MeterOperation::NONE && serialInterface)
            setOperation(MeterOperation::GET_SETT);
        else
            m_stopReason.clear();
    }, Qt::QueuedConnection);
}

void Meter::resetStreamState()
{
    imageDialogPending = false;
    dataFileDialogPending = false;
    newRecordingSession = true;
    newStream = true;
    shared().streamPeaks() = QList<double>();
    for (int c = 0; c < settings->adcSetting.numChan; ++c)
        shared().streamPeaks() << 0.0;
    emit setStatus(QStringLiteral("Ready"));
    emit set_buttons_state(false, false);
    qCDebug(lcMeter) << "STATUS/METER: Meter stopped";
}

void Meter::onReZero()
{
    qCDebug(lcMeter) << "STATUS/METER: onReZero()";
    // Nothing goes to the meter: the next sample record's readings become
    // the offsets.
    if (properties->commProtocol == CommProtocol::Serial && serialInterface)
        serialInterface->rezeroRequested = true;
}

void Meter::onSetStreamPeriod(int streamFreqIndex)
{
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    // The panel waits for an answer; when there is nothing to send it must
    // hear so at once, and a stream under way goes on undisturbed.
    if (!streamPeriodChanges(streamFreqIndex)) {
        qCDebug(lcMeter) << "STATUS/METER: Interval" << streamFreqIndex << "is set already or not offered";
        emit meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    shared().setPendingStreamPeriodIndex(streamFreqIndex);
    m_periodSends = 0;
    m_confirmedFreq = settings->currFreq;
    setOperation(MeterOperation::SET_STREAM_PERIOD);
}

void Meter::onSetADC(ushort adcSettingIndex)
{
    qCDebug(lcMeter) << "STATUS/METER: onSetADC()";
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    pendingAdcIndex = adcSettingIndex;
    if (properties->commProtocol == CommProtocol::Serial && adcSettingIndex >= properties->adcSettingCount) {
        // Refused before anything pending is ended.
        qCWarning(lcMeter) << "ERROR/SETADC: Trying to set an invalid ADC setting =" << adcSettingIndex;
        emit meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    setOperation(MeterOperation::SET_ADC);
}

// ---------------------------------------------------------------------------
// Interval and range

QList<quint16> Meter::streamFrequencies() const
{
    const QList<quint16> &own = settings->adcSetting.avblFreqs;
    return own.isEmpty() ? properties->avblFreqs : own;
}

bool Meter::streamPeriodChanges(int index) const
{
    const QList<quint16> freqs = streamFrequencies();
    if (index < 0 || index >= freqs.size())
        return false;
    const float period = float(freqs.at(index)) * properties->baseFreq;
    return period != settings->streamPeriod;
}

bool Meter::setStreamPeriod(int index)
{
    qCDebug(lcMeter) << "STATUS/METER: setStreamPeriod()";
    if (!streamPeriodChanges(index))
        return false;

    // The meter answers a change with its settings, and a meter that
    // acknowledges but keeps its old interval would be asked again for
    // ever: the re-sends count against the retry budget.
    if (m_periodSends > retryTimer->retryBudget()) {
        qCWarning(lcMeter) << "ERROR/METER: The meter did not take interval index" << index << "after"
                           << m_periodSends << "requests";
        abandonStreamPeriodChange();
        return false;
    }
    ++m_periodSends;

    const quint16 value = streamFrequencies().at(index);
    imageDialogPending = false;
    dataFileDialogPending = false;
    shared().setFirstSampleSetsOrigin(true);
    shared().setPendingStreamPeriodIndex(index);
    if (properties->commProtocol == CommProtocol::Serial && serialInterface) {
        settings->currFreq = value;
        retryTimer->start(RequestTimeout);
        serialInterface->setStreamPeriod(value);
    }
    qCDebug(lcMeter) << "STATUS/METER: end of setStreamPeriod()";
    return true;
}

void Meter::abandonStreamPeriodChange()
{
    shared().setPendingStreamPeriodIndex(-1);
    m_periodSends = 0;
    m_stopReason.clear();
    settings->currFreq = m_confirmedFreq;
    settings->streamPeriod = float(m_confirmedFreq) * properties->baseFreq;
    // The panel shows the interval the meter kept, and is free again.
    connectSequence().triggerGUIUpdate(properties, settings);
    emit setStatus(QStringLiteral("Recording interval not changed"));
    emit meter_ready(true, QStringLiteral("Ready"));
}

bool Meter::setAdc(int index)
{
    qCDebug(lcMeter) << "setAdc()";
    if (properties->commProtocol == CommProtocol::Serial && serialInterface) {
        qCDebug(lcMeter) << "New index=" << index;
        if (index < 0 || index >= properties->adcSettingCount) {
            qCWarning(lcMeter) << "ERROR/SETADC: Trying to set an invalid ADC setting =" << index;
            emit meter_ready(true, QStringLiteral("Ready"));
            return false;
        }
        retryTimer->start(RequestTimeout);
        serialInterface->setAdcSetting(index);
    }
    qCDebug(lcMeter) << "STATUS/METER: end of setAdc()";
    return true;
}

// ---------------------------------------------------------------------------
// Series

bool Meter::seriesChanged() const
{
    if (m_seriesChannels < 0)
        return false;
    return settings->varAdc != m_seriesAdc || settings->adcSetting.numChan != m_seriesChannels;
}

void Meter::rememberSeries()
{
    m_seriesAdc = settings->varAdc;
    m_seriesChannels = settings->adcSetting.numChan;
}

void Meter::watchStatus()
{
    if (m_watchingStatus)
        return;
    m_watchingStatus = true;
    connect(this, &Meter::setStatus, this, [this](const QString &text) { m_lastStatus = text; },
            Qt::DirectConnection);
}

void Meter::freshPeaks(int channels)
{
    initPeakList(channels);
    shared().streamPeaks() = QList<double>();
    for (int c = 0; c < channels; ++c)
        shared().streamPeaks() << 0.0;
}

// ---------------------------------------------------------------------------
// Streaming

void Meter::startStreaming()
{
    qCDebug(lcMeter) << "STATUS/METER: Starting streaming, thread=" << QThread::currentThread();
    watchStatus();
    emit reset_download_prog_bar();

    // Samples of another range, or of another width, never continue the
    // series (nor the record file) of the one before.
    if (seriesChanged()) {
        qCDebug(lcMeter) << "STATUS/METER: The range changed since the last start, starting afresh";
        newStream = true;
        newRecordingSession = true;
    }
    if (newStream) {
        freshPeaks(settings->adcSetting.numChan);
        newStream = false;
        shared().setFirstSampleSetsOrigin(true);
        // What the table showed goes with the clear: nothing of it is kept.
        meterDataBuffer->showNothing();
        meterDataBuffer->stopBufferingHDD(false);
        meterDataBuffer->clearBuffers();
        rememberSeries();
        clearDataViews();
        connectSequence().triggerGUIUpdate(properties, settings);
    }
    showLiveStream();

    if (properties->commProtocol == CommProtocol::Serial && serialInterface) {
        retryTimer->start(streamTimeout(), StreamRetries);
        startMeterStream();
        emit set_buttons_state(true, false);
    }
    emit setStatus(QStringLiteral("Streaming Data"));
}

void Meter::showLiveStream()
{
    // A resumed stream goes on in the series the table shows already.
    if (meterDataBuffer->showsCurrentSeries()
        && meterDataBuffer->tableContent().kind() == TableContent::Kind::LiveStream)
        return;
    meterDataBuffer->showCurrentSeries(TableContent::Kind::LiveStream, settings->meterName);
}

void Meter::stopStreaming()
{
    qCDebug(lcMeter) << "STATUS/METER: Stopping streaming, thread=" << QThread::currentThread();
    emit reset_download_prog_bar();
    shared().setFirstSampleSetsOrigin(false);
    emit setStatus(QStringLiteral("Ready"));
}

// ---------------------------------------------------------------------------
// Recording

void Meter::startRecording()
{
    watchStatus();
    if (seriesChanged()) {
        qCDebug(lcMeter) << "STATUS/METER: The range changed since the recording was paused, a new record file";
        newStream = true;
        newRecordingSession = true;
    }
    // A paused session whose record file is gone (a stream start after it
    // cleared the store) can only go on in a new file.
    if (!newRecordingSession && !meterDataBuffer->recordFile)
        newRecordingSession = true;

    if (newRecordingSession) {
        qCDebug(lcMeter) << "STATUS/METER: Starting a new recording session, thread =" << QThread::currentThread();
        // Nothing of the stream is pending: only the flags, peaks, status and
        // buttons of a stop. (A stop itself would end this very recording.)
        resetStreamState();
        newRecordingSession = false;
        shared().setFirstSampleSetsOrigin(true);
        askForFile(PendingDialog::RecordFile, defaultFileName(0, 0), false);
        return;
    }

    if (!meterDataBuffer->openRecordFile()) {
        stopOnRecordFileError(meterDataBuffer->recordFile->fileName());
        return;
    }
    retryTimer->restart(streamTimeout(), RecordRetries);
    showLiveStream();
    startMeterStream();
    emit set_buttons_state(false, true);
    emit setStatus(QStringLiteral("Recording Data"));
}

void Meter::onRecordFileSelected(const QString &fileName)
{
    startRecordFile(fileName);
}

void Meter::startRecordFile(const QString &fileName)
{
    retryTimer->reset();
    meterDataBuffer->showNothing();
    meterDataBuffer->stopBufferingHDD(false);
    meterDataBuffer->clearBuffers();
    const AdcSettingRecord &setting = settings->adcSetting;
    QList<QString> headers = setting.channelNames;
    if (!meterDataBuffer->initRecordFile(fileName, setting.overRange.decPos, setting.overRange.maxRanges,
                                         setting.overRange.minRanges, &headers)) {
        stopOnRecordFileError(fileName);
        return;
    }
    // Only now is it a recording: the buttons and the status say so once
    // the file is there.
    emit set_buttons_state(false, true);
    emit setStatus(QStringLiteral("Recording Data"));
    clearDataViews();
    showLiveStream();
    connectSequence().triggerGUIUpdate(properties, settings);
    // The store starts afresh with the file: a play after a pause continues
    // this series.
    freshPeaks(setting.numChan);
    newStream = false;
    rememberSeries();
    shared().setFirstSampleSetsOrigin(true);
    retryTimer->start(streamTimeout());
    startMeterStream();
}

void Meter::startMeterStream()
{
    if (properties->commProtocol != CommProtocol::Serial || !serialInterface)
        return;
    // The link learns the record width from a settings reply; a meter
    // without settings never sends one, and its records are as wide as the
    // range all the same.
    serialInterface->setNumChan(settings->adcSetting.numChan + 1);
    serialInterface->startStreaming(portName(), settings->streamPeriod);
}

void Meter::stopOnRecordFileError(const QString &fileName)
{
    qCWarning(lcMeter) << "ERROR/METER: Record file" << fileName << "cannot be written";
    const bool resumeStream = streamBeforeRecord;
    onReadyStop();
    if (resumeStream)
        setOperation(MeterOperation::STREAMING);
    emit setStatus(RecordFileErrorStatus + fileName);
}

void Meter::stopRecording()
{
    qCDebug(lcMeter) << "STATUS/METER: stopRecording()";
    if (properties->commProtocol != CommProtocol::Serial || !serialInterface)
        return;
    // Only paused, whoever ends the recording: its session still counts as
    // going on while the operation ends (a stop declares it over only
    // afterwards), and the file paused here is left closed and whole. The
    // next session's clear or the store's teardown lets go of it.
    meterDataBuffer->pauseRecording();
    serialInterface->stop();
}
