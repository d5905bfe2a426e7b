#include "control/streamcontrol.h"
#include "control/connectsequence.h"
#include "control/metersharedstate.h"

#include "control/datasetrun.h"
#include "control/fileactions.h"
#include "control/samplehandler.h"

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

StreamControl::StreamControl(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

// ---------------------------------------------------------------------------
// Slots of the control panel

void StreamControl::dropStaleStreamPeriodChange()
{
    // An interval change is pending exactly while its operation is; one the
    // time-outs gave up on must not be sent again by the next settings
    // reply (a stream's confirmation would be lost to it).
    if (m_meter.shared().pendingStreamPeriodIndex() == -1 || m_meter.operation == MeterOperation::SET_STREAM_PERIOD
        || m_meter.m_startingOperation == MeterOperation::SET_STREAM_PERIOD)
        return;
    qCDebug(lcMeter) << "STATUS/METER: Interval index" << m_meter.shared().pendingStreamPeriodIndex() << "was given up";
    m_meter.shared().setPendingStreamPeriodIndex(-1);
    m_periodSends = 0;
    m_meter.settings->currFreq = m_confirmedFreq;
    m_meter.settings->streamPeriod = float(m_confirmedFreq) * m_meter.properties->baseFreq;
}

void StreamControl::onStreaming(bool checked)
{
    qCDebug(lcMeter) << "STATUS/METER: Starting streaming, thread=" << QThread::currentThread();
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    if (checked) {
        m_meter.setOperation(MeterOperation::CONFIRM_SETT_STREAM);
    } else {
        newStream = false;
        m_meter.setOperation(MeterOperation::NONE);
    }
}

void StreamControl::onReadyRecord(bool checked)
{
    qCDebug(lcMeter) << "STATUS/METER: Record button pressed, thread =" << QThread::currentThread();
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    if (checked) {
        streamBeforeRecord = m_meter.operation == MeterOperation::STREAMING
                             || m_meter.m_startingOperation == MeterOperation::STREAMING;
        m_meter.setOperation(MeterOperation::CONFIRM_SETT_RECORD);
    } else {
        // Only a recording that writes its file is paused; one still waiting
        // for its file's name has nothing to pause.
        const bool writing = m_meter.operation == MeterOperation::RECORDING
                             && m_meter.meterDataBuffer->recording().isRecording();
        streamBeforeRecord = false;
        newRecordingSession = false;
        m_meter.setOperation(MeterOperation::NONE);
        // Its last word was the stream's; nothing streams now.
        if (writing)
            emit m_meter.setStatus(QStringLiteral("Recording paused"));
    }
}

void StreamControl::onReadyStop()
{
    qCDebug(lcMeter) << "STATUS/METER: Stopping, thread =" << QThread::currentThread();
    // A recording still counts as going on here: its file is paused, that
    // is flushed and closed, before the session is declared over.
    streamBeforeRecord = false;
    const bool runWasActive = m_meter.dataSetRun().runActive();
    m_meter.setOperation(MeterOperation::NONE);
    resetStreamState();
    // A download run this stop ended has sets it never fetched: its
    // "Download Stopped" is the last word, not the stop's "Ready".
    if (runWasActive && !m_meter.dataSetRun().runActive() && !m_meter.dataSetRun().transferGivenUp())
        emit m_meter.setStatus(QStringLiteral("Download Stopped"));
}

void StreamControl::onMeterRangeChanged()
{
    const bool recording = m_meter.operation == MeterOperation::RECORDING;
    qCDebug(lcMeter) << "STATUS/METER: The range was changed at the meter, stopping the"
                       << (recording ? "recording" : "stream");
    onReadyStop();
    m_stopReason = recording ? QStringLiteral("Recording stopped: the range was changed at the meter")
                             : QStringLiteral("Streaming stopped: the range was changed at the meter");
    emit m_meter.setStatus(m_stopReason);
    // Asked once the link has finished with the record that said so; the
    // answer puts the meter's new range in the selector.
    QMetaObject::invokeMethod(&m_meter, [this] {
        if (m_meter.operation == MeterOperation::NONE && m_meter.serialInterface)
            m_meter.setOperation(MeterOperation::GET_SETT);
        else
            m_stopReason.clear();
    }, Qt::QueuedConnection);
}

void StreamControl::resetStreamState()
{
    m_meter.files().withdrawSaveDialogs();
    newRecordingSession = true;
    newStream = true;
    m_meter.shared().streamPeaks() = QList<double>();
    for (int c = 0; c < m_meter.settings->adcSetting.numChan; ++c)
        m_meter.shared().streamPeaks() << 0.0;
    emit m_meter.setStatus(QStringLiteral("Ready"));
    emit m_meter.set_buttons_state(false, false);
    qCDebug(lcMeter) << "STATUS/METER: Meter stopped";
}

void StreamControl::onReZero()
{
    qCDebug(lcMeter) << "STATUS/METER: onReZero()";
    // Nothing goes to the meter: the next sample record's readings become
    // the offsets.
    if (m_meter.properties->commProtocol == CommProtocol::Serial && m_meter.serialInterface)
        m_meter.serialInterface->requestRezero();
}

void StreamControl::onSetStreamPeriod(int streamFreqIndex)
{
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    // The panel waits for an answer; when there is nothing to send it must
    // hear so at once, and a stream under way goes on undisturbed.
    if (!streamPeriodChanges(streamFreqIndex)) {
        qCDebug(lcMeter) << "STATUS/METER: Interval" << streamFreqIndex << "is set already or not offered";
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    m_meter.shared().setPendingStreamPeriodIndex(streamFreqIndex);
    m_periodSends = 0;
    m_confirmedFreq = m_meter.settings->currFreq;
    m_meter.setOperation(MeterOperation::SET_STREAM_PERIOD);
}

void StreamControl::onSetADC(ushort adcSettingIndex)
{
    qCDebug(lcMeter) << "STATUS/METER: onSetADC()";
    dropStaleStreamPeriodChange();
    m_stopReason.clear();
    m_pendingAdcIndex = adcSettingIndex;
    if (m_meter.properties->commProtocol == CommProtocol::Serial
        && adcSettingIndex >= m_meter.properties->adcSettingCount) {
        // Refused before anything pending is ended.
        qCWarning(lcMeter) << "ERROR/SETADC: Trying to set an invalid ADC setting =" << adcSettingIndex;
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        return;
    }
    m_meter.setOperation(MeterOperation::SET_ADC);
}

void StreamControl::onStreamTakenOver(MeterOperation ended, MeterOperation by)
{
    emit m_meter.set_buttons_state(false, false);
    // The settings read that answers an interval or range change says why
    // nothing streams any more, instead of a plain "Ready".
    const bool recording = ended == MeterOperation::RECORDING || ended == MeterOperation::CONFIRM_SETT_RECORD;
    if (by == MeterOperation::SET_STREAM_PERIOD)
        m_stopReason = recording ? QStringLiteral("Recording paused: the recording interval was changed")
                                 : QStringLiteral("Streaming paused: the recording interval was changed");
    else if (by == MeterOperation::SET_ADC)
        m_stopReason = recording ? QStringLiteral("Recording stopped: the range was changed")
                                 : QStringLiteral("Streaming stopped: the range was changed");
}

// ---------------------------------------------------------------------------
// Interval and range

QList<quint16> StreamControl::streamFrequencies() const
{
    const QList<quint16> &own = m_meter.settings->adcSetting.avblFreqs;
    return own.isEmpty() ? m_meter.properties->avblFreqs : own;
}

bool StreamControl::streamPeriodChanges(int index) const
{
    const QList<quint16> freqs = streamFrequencies();
    if (index < 0 || index >= freqs.size())
        return false;
    const float period = float(freqs.at(index)) * m_meter.properties->baseFreq;
    return period != m_meter.settings->streamPeriod;
}

bool StreamControl::setStreamPeriod(int index)
{
    qCDebug(lcMeter) << "STATUS/METER: setStreamPeriod()";
    if (!streamPeriodChanges(index))
        return false;

    // The meter answers a change with its settings, and a meter that
    // acknowledges but keeps its old interval would be asked again for
    // ever: the re-sends count against the retry budget.
    if (m_periodSends > m_meter.retryTimer->retryBudget()) {
        qCWarning(lcMeter) << "ERROR/METER: The meter did not take interval index" << index << "after"
                           << m_periodSends << "requests";
        abandonStreamPeriodChange();
        return false;
    }
    ++m_periodSends;

    const quint16 value = streamFrequencies().at(index);
    m_meter.files().withdrawSaveDialogs();
    m_meter.shared().setFirstSampleSetsOrigin(true);
    m_meter.shared().setPendingStreamPeriodIndex(index);
    if (m_meter.properties->commProtocol == CommProtocol::Serial && m_meter.serialInterface) {
        m_meter.settings->currFreq = value;
        m_meter.retryTimer->start(Meter::RequestTimeout);
        m_meter.serialInterface->setStreamPeriod(value);
    }
    qCDebug(lcMeter) << "STATUS/METER: end of setStreamPeriod()";
    return true;
}

void StreamControl::abandonStreamPeriodChange()
{
    m_meter.shared().setPendingStreamPeriodIndex(-1);
    m_periodSends = 0;
    m_stopReason.clear();
    m_meter.settings->currFreq = m_confirmedFreq;
    m_meter.settings->streamPeriod = float(m_confirmedFreq) * m_meter.properties->baseFreq;
    // The panel shows the interval the meter kept, and is free again.
    m_meter.connectSequence().triggerGUIUpdate(m_meter.properties, m_meter.settings);
    emit m_meter.setStatus(QStringLiteral("Recording interval not changed"));
    emit m_meter.meter_ready(true, QStringLiteral("Ready"));
}

bool StreamControl::setAdc(int index)
{
    qCDebug(lcMeter) << "setAdc()";
    if (m_meter.properties->commProtocol == CommProtocol::Serial && m_meter.serialInterface) {
        qCDebug(lcMeter) << "New index=" << index;
        if (index < 0 || index >= m_meter.properties->adcSettingCount) {
            qCWarning(lcMeter) << "ERROR/SETADC: Trying to set an invalid ADC setting =" << index;
            emit m_meter.meter_ready(true, QStringLiteral("Ready"));
            return false;
        }
        m_meter.retryTimer->start(Meter::RequestTimeout);
        m_meter.serialInterface->setAdcSetting(index);
    }
    qCDebug(lcMeter) << "STATUS/METER: end of setAdc()";
    return true;
}

// ---------------------------------------------------------------------------
// Series

bool StreamControl::seriesChanged() const
{
    if (m_seriesChannels < 0)
        return false;
    return m_meter.settings->varAdc != m_seriesAdc || m_meter.settings->adcSetting.numChan != m_seriesChannels;
}

void StreamControl::rememberSeries()
{
    m_seriesAdc = m_meter.settings->varAdc;
    m_seriesChannels = m_meter.settings->adcSetting.numChan;
}

void StreamControl::watchStatus()
{
    if (m_watchingStatus)
        return;
    m_watchingStatus = true;
    // Held by this part, not the controller: it goes with the part.
    QObject::connect(&m_meter, &Meter::setStatus, this, [this](const QString &text) { m_lastStatus = text; },
                     Qt::DirectConnection);
}

// ---------------------------------------------------------------------------
// Streaming

void StreamControl::startStreaming()
{
    qCDebug(lcMeter) << "STATUS/METER: Starting streaming, thread=" << QThread::currentThread();
    watchStatus();
    emit m_meter.reset_download_prog_bar();

    // Samples of another range, or of another width, never continue the
    // series (nor the record file) of the one before.
    if (seriesChanged()) {
        qCDebug(lcMeter) << "STATUS/METER: The range changed since the last start, starting afresh";
        newStream = true;
        newRecordingSession = true;
    }
    if (newStream) {
        m_meter.samples().freshPeaks(m_meter.settings->adcSetting.numChan);
        newStream = false;
        m_meter.shared().setFirstSampleSetsOrigin(true);
        // What the table showed goes with the clear: nothing of it is kept.
        m_meter.meterDataBuffer->showNothing();
        m_meter.meterDataBuffer->stopBufferingHDD(false);
        m_meter.meterDataBuffer->clearBuffers();
        rememberSeries();
        m_meter.files().clearDataViews();
        m_meter.connectSequence().triggerGUIUpdate(m_meter.properties, m_meter.settings);
    }
    showLiveStream();

    if (m_meter.properties->commProtocol == CommProtocol::Serial && m_meter.serialInterface) {
        m_meter.retryTimer->start(m_meter.streamTimeout(), StreamRetries);
        startMeterStream();
        emit m_meter.set_buttons_state(true, false);
    }
    emit m_meter.setStatus(QStringLiteral("Streaming Data"));
}

void StreamControl::showLiveStream()
{
    // A resumed stream goes on in the series the table shows already.
    if (m_meter.meterDataBuffer->showsCurrentSeries()
        && m_meter.meterDataBuffer->tableContent().kind() == TableContent::Kind::LiveStream)
        return;
    m_meter.meterDataBuffer->showCurrentSeries(TableContent::Kind::LiveStream, m_meter.settings->meterName);
}

void StreamControl::stopStreaming()
{
    qCDebug(lcMeter) << "STATUS/METER: Stopping streaming, thread=" << QThread::currentThread();
    emit m_meter.reset_download_prog_bar();
    m_meter.shared().setFirstSampleSetsOrigin(false);
    emit m_meter.setStatus(QStringLiteral("Ready"));
}

void StreamControl::endSingleShot()
{
    onReadyStop();
    newRecordingSession = false;
    newStream = false;
}

void StreamControl::sayStreaming()
{
    // A record file that could not be opened stays said while the stream it
    // fell back to goes on, or the user would never see that nothing is
    // recorded.
    if (m_lastStatus != QLatin1String("Streaming Data") && !m_lastStatus.startsWith(RecordFileErrorStatus))
        emit m_meter.setStatus(QStringLiteral("Streaming Data"));
}

// ---------------------------------------------------------------------------
// Recording

void StreamControl::startRecording()
{
    watchStatus();
    if (seriesChanged()) {
        qCDebug(lcMeter) << "STATUS/METER: The range changed since the recording was paused, a new record file";
        newStream = true;
        newRecordingSession = true;
    }
    // A paused session whose record file is gone (a stream start after it
    // cleared the store) can only go on in a new file.
    if (!newRecordingSession && !m_meter.meterDataBuffer->recording().file())
        newRecordingSession = true;

    if (newRecordingSession) {
        qCDebug(lcMeter) << "STATUS/METER: Starting a new recording session, thread =" << QThread::currentThread();
        // Nothing of the stream is pending: only the flags, peaks, status and
        // buttons of a stop. (A stop itself would end this very recording.)
        resetStreamState();
        newRecordingSession = false;
        m_meter.shared().setFirstSampleSetsOrigin(true);
        m_meter.files().askForFile(PendingDialog::RecordFile, m_meter.files().defaultFileName(0, 0), false);
        return;
    }

    if (!m_meter.meterDataBuffer->openRecordFile()) {
        stopOnRecordFileError(m_meter.meterDataBuffer->recording().file()->fileName());
        return;
    }
    m_meter.retryTimer->restart(m_meter.streamTimeout(), RecordRetries);
    showLiveStream();
    startMeterStream();
    emit m_meter.set_buttons_state(false, true);
    emit m_meter.setStatus(QStringLiteral("Recording Data"));
}

void StreamControl::onRecordFileSelected(const QString &fileName)
{
    m_meter.retryTimer->reset();
    m_meter.meterDataBuffer->showNothing();
    m_meter.meterDataBuffer->stopBufferingHDD(false);
    m_meter.meterDataBuffer->clearBuffers();
    const AdcSettingRecord &setting = m_meter.settings->adcSetting;
    QList<QString> headers = setting.channelNames;
    if (!m_meter.meterDataBuffer->initRecordFile(fileName, setting.overRange.decPos, setting.overRange.maxRanges,
                                                 setting.overRange.minRanges, &headers)) {
        stopOnRecordFileError(fileName);
        return;
    }
    // Only now is it a recording: the buttons and the status say so once
    // the file is there.
    emit m_meter.set_buttons_state(false, true);
    emit m_meter.setStatus(QStringLiteral("Recording Data"));
    m_meter.files().clearDataViews();
    showLiveStream();
    m_meter.connectSequence().triggerGUIUpdate(m_meter.properties, m_meter.settings);
    // The store starts afresh with the file: a play after a pause continues
    // this series.
    m_meter.samples().freshPeaks(setting.numChan);
    newStream = false;
    rememberSeries();
    m_meter.shared().setFirstSampleSetsOrigin(true);
    m_meter.retryTimer->start(m_meter.streamTimeout());
    startMeterStream();
}

void StreamControl::startMeterStream()
{
    if (m_meter.properties->commProtocol != CommProtocol::Serial || !m_meter.serialInterface)
        return;
    // The link learns the record width from a settings reply; a meter
    // without settings never sends one, and its records are as wide as the
    // range all the same.
    m_meter.serialInterface->setNumChan(m_meter.settings->adcSetting.numChan + 1);
    m_meter.serialInterface->startStreaming(m_meter.portName(), m_meter.settings->streamPeriod);
}

void StreamControl::stopOnRecordFileError(const QString &fileName)
{
    qCWarning(lcMeter) << "ERROR/METER: Record file" << fileName << "cannot be written";
    const bool resumeStream = streamBeforeRecord;
    onReadyStop();
    if (resumeStream)
        m_meter.setOperation(MeterOperation::STREAMING);
    emit m_meter.setStatus(RecordFileErrorStatus + fileName);
}

void StreamControl::stopRecording()
{
    qCDebug(lcMeter) << "STATUS/METER: stopRecording()";
    if (m_meter.properties->commProtocol != CommProtocol::Serial || !m_meter.serialInterface)
        return;
    // Only paused, whoever ends the recording: its session still counts as
    // going on while the operation ends (a stop declares it over only
    // afterwards), and the file paused here is left closed and whole. The
    // next session's clear or the store's teardown lets go of it.
    m_meter.meterDataBuffer->pauseRecording();
    m_meter.serialInterface->stop();
}
