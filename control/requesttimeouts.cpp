/*
 * RequestTimeouts decides what a time-out of the meter's retry timer does with the operation that
 * was pending. onTimeout first settles whether the retries are spent: if so it clears the
 * operation and resets the timer. Otherwise it stops the timeout, and ends at once for a
 * single-shot stream with nothing stored. It then sends the stop commands, shows "Time Out" and
 * looks the pending operation up in a table of rules, running either the rule's retry or its
 * give-up action. Only an action that returns true lets "Ready" be emitted and a retry be counted.
 * onTimeoutRestart keeps an already running timer alive while reply bytes arrive.
 */
#include "control/meterconnection.h"
#include "control/requesttimeouts.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "control/connectsequence.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/meter.h"
#include "control/metersharedstate.h"
#include "control/streamcontrol.h"
#include "data/meterdatabuffer.h"
#include "platform/diagnostics.h"

#include <QThread>

// Parented to the meter, so Qt deletes it with the meter; m_meter therefore never outlives its
// referent.
RequestTimeouts::RequestTimeouts(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

void RequestTimeouts::onTimeout()
{
    Meter &m = m_meter;
    qCWarning(lcMeter) << "ERROR/TIMEOUT: Time out event";
    // Captured before any setOperation(NONE) below, so the rule lookup and the actions still see
    // the operation that timed out.
    const MeterOperation pending = m.operation;
    bool givingUp = false;

    if (m.retryTimer->outOfRetries()) {
        // Marks the transfer as given up only when a data set download was the pending operation;
        // any other operation clears the mark.
        m.dataSetRun().setTransferGivenUp(pending == MeterOperation::GET_DATASET);
        m.setOperation(MeterOperation::NONE);
        // Nothing may have been pending (a stray time-out); a repeating timer
        // that nobody stops would fire for ever.
        m.retryTimer->reset();
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Out of retries";
        givingUp = true;
    } else {
        emit m.stopTimeout();
        // A stream period of zero is a single-shot request; with the series' newest index still
        // zero, the time-out only resets the retry count. No stop commands, no status and no rule
        // follow.
        if (m.settings->streamPeriod == 0.0f && m.meterDataBuffer->series().newestIndex() == 0) {
            qCWarning(lcMeter) << "ERROR/TIMEOUT: Stream Single";
            m.retryTimer->reset();
            return;
        }
        if (m.dataSetActions().afterCombine() && m.serialInterface)
            m.serialInterface->startStreaming(m.portName(), m.settings->streamPeriod);
    }

    // Reached on both the retry and the give-up path, so the meter is told to stop before anything
    // is asked again.
    if (m.serialInterface)
        m.serialInterface->sendStopCommands();
    emit m.setStatus(QStringLiteral("Time Out"));

    // An action returns false when it has said the last word itself (the
    // connection is gone, a deletion given up says what the list may hold,
    // a combine started again): no "Ready" then, and no retry counted.
    using Action = bool (*)(Meter &, MeterOperation pending);
    struct Rule {
        MeterOperation op;
        const char *failure; // the warning naming what timed out; null: none
        Action retry;
        Action giveUp;
    };

    // Closes the port and reports the loss; returning false means no "Ready" and no retry counted
    // for a meter that is gone.
    const Action loseConnection = [](Meter &m, MeterOperation) {
        m.closeConnection();
        m.connection().onConnectionLost();
        return false;
    };
    // Used as the give-up for the settings requests: the meter falls back to GET_PROP, and "Ready"
    // is still emitted.
    const Action askProperties = [](Meter &m, MeterOperation) {
        m.setOperation(MeterOperation::GET_PROP);
        return true;
    };
    const Action nothing = [](Meter &, MeterOperation) { return true; };
    const Action settingsAgain = [](Meter &m, MeterOperation) {
        qCWarning(lcMeter) << "ERROR/TIMEOUT: Retry Get Settings";
        m.connectSequence().requestSettings();
        return true;
    };
    // stop, not reset: with nothing pending there is no request to repeat, and a repeating timer
    // would keep firing.
    const Action untracked = [](Meter &m, MeterOperation op) {
        qCDebug(lcMeter).nospace() << "TIMEOUT: Untracked:" << static_cast<qint32>(op);
        m.setOperation(MeterOperation::NONE);
        // A time-out with nothing pending has no request to repeat.
        m.retryTimer->stop();
        return true;
    };
    const Action streamAgain = [](Meter &m, MeterOperation) {
        qCDebug(lcMeter) << "TIMEOUT: Retry Streaming";
        if (m.serialInterface) {
            m.serialInterface->stop();
            // The timer is armed before startStreaming, so reply bytes that arrive while the start
            // is written find it active and restart it (onTimeoutRestart ignores an inactive
            // timer).
            QThread::msleep(static_cast<unsigned long>(eventTimer::scaled(250)));
            m.retryTimer->start(m.streamTimeout());
            m.serialInterface->startStreaming(m.portName(), m.settings->streamPeriod);
        }
        return true;
    };
    const Action confirmationGivenUp = [](Meter &m, MeterOperation) {
        m.setOperation(MeterOperation::NONE);
        // The stream the user asked for never started.
        emit m.set_buttons_state(false, false);
        return true;
    };
    const Action deletionGivenUp = [](Meter &m, MeterOperation) {
        // Not "Ready": the list may show sets that are gone.
        m.dataSetActions().onDeleteGivenUp();
        return false;
    };

    // Each operation has at most one entry. STREAMING and RECORDING share their actions, and both
    // stream confirmations retry the settings read.
    const Rule rules[] = {
        {MeterOperation::GET_PROP, "ERROR/TIMEOUT: Get Prop Failed",
         [](Meter &m, MeterOperation) {
             qCWarning(lcMeter) << "ERROR/TIMEOUT: Retry Get Properties";
             m.connectSequence().requestProperties();
             return true;
         },
         loseConnection},
        {MeterOperation::GET_SETT, "ERROR/TIMEOUT: Get Settings Failed", settingsAgain, askProperties},
        {MeterOperation::GET_ADC_SETT, "ERROR/TIMEOUT: Get ADC Settings Failed",
         [](Meter &m, MeterOperation) {
             qCWarning(lcMeter) << "ERROR/TIMEOUT: Retry Get ADC Settings";
             m.connectSequence().requestAdcSettings();
             return true;
         },
         askProperties},
        {MeterOperation::SET_STREAM_PERIOD, "ERROR/TIMEOUT: Set Stream Freq",
         [](Meter &m, MeterOperation) {
             qCDebug(lcMeter) << "TIMEOUT: Retry Setting Stream Period";
             m.stream().setStreamPeriod(m.shared().pendingStreamPeriodIndex());
             return true;
         },
         [](Meter &m, MeterOperation) {
             m.stream().clearStopReason();
             m.meterDataBuffer->setChannelSettings(m.properties, m.settings);
             m.connectSequence().triggerGUIUpdate(m.properties, m.settings);
             return true;
         }},
        {MeterOperation::SET_ADC, "ERROR/TIMEOUT: Setting ADC setting",
         [](Meter &m, MeterOperation) {
             qCDebug(lcMeter) << "TIMEOUT: Retry Setting ADC Index";
             m.stream().setAdc(m.stream().pendingAdcIndex());
             return true;
         },
         loseConnection},
        {MeterOperation::STREAMING, "ERROR/TIMEOUT: Streaming", streamAgain, loseConnection},
        {MeterOperation::RECORDING, "ERROR/TIMEOUT: Streaming", streamAgain, loseConnection},
        {MeterOperation::CONFIRM_SETT_STREAM, "ERROR/TIMEOUT: Get Settings Failed", settingsAgain, confirmationGivenUp},
        {MeterOperation::CONFIRM_SETT_RECORD, "ERROR/TIMEOUT: Get Settings Failed", settingsAgain, confirmationGivenUp},
        {MeterOperation::GET_DATASET, "ERROR/TIMEOUT: Downloading Data Set",
         [](Meter &m, MeterOperation) {
             // After a combine, a time-out just moves on to the next data set, with no
             // failed-count report.
             if (m.dataSetActions().afterCombine()) {
                 qCDebug(lcMeter) << "viewing timeout event";
                 m.dataSetRun().getNextDataSet();
                 return true;
             }
             qCDebug(lcMeter) << "TIMEOUT: Retry Downloading";
             // A combine under way is started again; returning false skips "Ready" and the retry
             // count.
             if (m.dataSetActions().combining()) {
                 m.dataSetActions().retryCombine();
                 return false;
             }
             if (m.dataSetRun().compareFirst()) {
                 qCDebug(lcMeter) << "TIMEOUT/DOWNLOAD: Timed out while comparing buffer";
                 // A negative count carried in an unsigned type: -10 arrives as 2^64 - 10.
                 emit m.recordsDownloaded(static_cast<qulonglong>(qint64(-10)));
             } else {
                 qCDebug(lcMeter) << "TIMEOUT/DOWNLOAD: Timed out while downloading full set";
                 emit m.recordsDownloaded(static_cast<qulonglong>(-m.dataSetRun().currentDataSet().size));
             }
             m.dataSetRun().getNextDataSet();
             return true;
         },
         [](Meter &m, MeterOperation) {
             emit m.reset_download_prog_bar();
             emit m.clear_data_sets();
             m.stream().onReadyStop();
             // Undoes the given-up mark set at the top of onTimeout, once the download's failure
             // has been shown.
             m.dataSetRun().setTransferGivenUp(false);
             emit m.setStatus(QStringLiteral("Download Failed"));
             return true;
         }},
        {MeterOperation::DELETE_DATASET, nullptr,
         [](Meter &m, MeterOperation) {
             qCDebug(lcMeter) << "TIMEOUT: Meter file not deleted - requestFileDeletion()";
             m.dataSetActions().requestFileDeletion();
             return true;
         },
         deletionGivenUp},
        {MeterOperation::DELETE_ALL, nullptr,
         [](Meter &m, MeterOperation) {
             qCDebug(lcMeter) << "TIMEOUT: Meter directory not deleted - requestAllFileDeletion()";
             m.dataSetActions().requestAllFileDeletion();
             return true;
         },
         deletionGivenUp},
        {MeterOperation::GET_DIR, "ERROR/TIMEOUT: Get Directory",
         [](Meter &m, MeterOperation) {
             qCDebug(lcMeter) << "TIMEOUT: Retry Getting Directory";
             m.dataSetDirectory().requestDirectory();
             return true;
         },
         [](Meter &m, MeterOperation) {
             emit m.reset_download_prog_bar();
             emit m.clear_data_sets();
             return true;
         }},
        {MeterOperation::SET_TIME, nullptr,
         [](Meter &m, MeterOperation) {
             qCDebug(lcMeter) << "TIMEOUT: Meter time failed to reset - setMeterTime()";
             m.dataSetDirectory().setMeterTime();
             return true;
         },
         nothing},
        {MeterOperation::SET_DATE, nullptr,
         [](Meter &m, MeterOperation) {
             qCDebug(lcMeter) << "TIMEOUT: Meter date failed to reset - setMeterDate()";
             m.dataSetDirectory().setMeterDate();
             return true;
         },
         nothing},
    };

    // Nothing pending, a file load or a request that waits for no answer is
    // untracked.
    Rule rule{pending, nullptr, untracked, untracked};
    // An operation with no entry keeps the default rule, which has no failure warning and runs
    // untracked on both paths.
    for (const Rule &candidate : rules) {
        if (candidate.op == pending)
            rule = candidate;
    }
    if (rule.failure)
        qCWarning(lcMeter) << rule.failure;
    // The give-up action runs when the retries were spent, the retry action otherwise. A false
    // return ends the time-out here.
    if (!(givingUp ? rule.giveUp : rule.retry)(m, pending))
        return;

    // Reached only after an action returned true, whether it retried or gave up.
    emit m.meter_ready(true, QStringLiteral("Ready"));
    m.retryTimer->decrementRetries();
}

void RequestTimeouts::onTimeoutRestart()
{
    // Only a request that is waiting for its answer is kept alive by the
    // bytes coming in; bytes that arrive with nothing pending arm nothing.
    if (m_meter.retryTimer->isActive())
        m_meter.retryTimer->restart();
}
