#include "control/samplehandler.h"

#include "control/connectsequence.h"
#include "control/meter.h"
#include "control/metersharedstate.h"
#include "control/streamcontrol.h"

#include "comm/eventtimer.h"
#include "model/channellimit.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"
#include "model/repeatedlines.h"
#include "data/samplestore.h"

#include <QMutexLocker>
#include <QSharedPointer>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// Checks that fail for every sample of a stream once they fail: each is
// written once a second at most, for all meters.
RepeatedLines &sampleErrorLines()
{
    static RepeatedLines lines(&lcMeter);
    return lines;
}

bool isStreamOperation(MeterOperation op)
{
    return op == MeterOperation::STREAMING || op == MeterOperation::RECORDING;
}

} // namespace

SampleHandler::SampleHandler(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

void SampleHandler::initPeakList(int n)
{
    peakHold = QList<float>();
    for (int c = 0; c < n; ++c)
        peakHold << 0.0f;
    for (SampleText::ColumnFormat &format : m_peakFormats)
        format = SampleText::ColumnFormat();
}

void SampleHandler::freshPeaks(int channels)
{
    initPeakList(channels);
    m_meter.shared().streamPeaks() = QList<double>();
    for (int c = 0; c < channels; ++c)
        m_meter.shared().streamPeaks() << 0.0;
}

void SampleHandler::onDataRcvd()
{
    qCDebug(lcMeter) << "STATUS/METER: Data Received, thread =" << QThread::currentThread();
    // A sample can arrive while the stream's own start request is still
    // being written: that start counts as pending.
    const MeterOperation pending = m_meter.operation != MeterOperation::NONE ? m_meter.operation
                                                                             : m_meter.m_startingOperation;
    if (!isStreamOperation(pending))
        return;

    // The retry count starts over with every sample. Whatever becomes of
    // this sample, the stream's timer runs on while the stream does: a meter
    // that falls silent right after a sample that was not shown is retried
    // like any other.
    m_meter.retryTimer->reset();
    const bool singleShot = m_meter.settings->streamPeriod == 0.0f;
    struct TimerRestart {
        eventTimer *timer;
        bool armed;
        ~TimerRestart()
        {
            // restart() itself, without the log line it writes each time.
            if (armed)
                timer->start(timer->interval());
        }
    } timerRestart{m_meter.retryTimer, !singleShot};

    MeterDataBuffer *store = m_meter.meterDataBuffer;
    bool wakePanels = true;
    {
        SampleStore::Locked shared = store->sampleStore()->lock();
        const SampleSeries &series = store->series();
        const int n = qMin(int(m_meter.settings->adcSetting.numChan), MaxChannels);
        const qint64 w = series.newestIndex();
        // The write block and the range must agree on the sample's place and
        // width; a range change the store has not followed yet shows here.
        if (w < 0 || w >= series.blockTimes().size()) {
            if (sampleErrorLines().admit("ERROR/METER: No sample at write index"))
                qCWarning(lcMeter) << "ERROR/METER: No sample at write index" << w;
            return;
        }
        for (int c = 0; c < n; ++c) {
            if (w >= series.blockValues(c).size()) {
                if (sampleErrorLines().admit("ERROR/METER: The stored sample has fewer channels than the range's"))
                    qCWarning(lcMeter) << "ERROR/METER: The stored sample has fewer channels than the range's" << n;
                return;
            }
        }
        const QDateTime t = series.blockTimes().at(int(w));
        if (!t.isValid()) {
            if (sampleErrorLines().admit("ERROR/METER: Invalid time"))
                qCWarning(lcMeter) << "ERROR/METER: Invalid time";
            return;
        }
        double values[MaxChannels];
        for (int c = 0; c < n; ++c)
            values[c] = double(series.blockValues(c).at(int(w)));

        if (m_meter.shared().firstSampleSetsOrigin()) {
            m_meter.plotTimeOrigin = series.blockTimes().first();
            emit m_meter.setT0(m_meter.plotTimeOrigin);
            m_meter.connectSequence().setFieldTypes(m_meter.settings);
            m_meter.shared().setFirstSampleSetsOrigin(false);
        }

        // The peak line stays until the panels take it: a fast stream must
        // not wipe it with the next sample.
        if (m_meter.shared().streamPeaks().size() < n) {
            if (sampleErrorLines().admit("ERROR/METER: streamPeaks length less than numchan"))
                qCWarning(lcMeter) << "ERROR/METER: streamPeaks length less than numchan";
            while (m_meter.shared().streamPeaks().size() < n)
                m_meter.shared().streamPeaks() << 0.0;
        }

        if (m_meter.properties->dcWithPh) {
            bool changed = false;
            for (int c = 0; c < n; ++c) {
                if (std::fabs(values[c]) > std::fabs(m_meter.shared().streamPeaks().at(c))) {
                    m_meter.shared().streamPeaks()[c] = values[c];
                    changed = true;
                }
            }
            if (changed) {
                if (peakHold.size() < n) {
                    if (sampleErrorLines().admit("ERROR/METER: Peakhold/numChan size mismatch"))
                        qCWarning(lcMeter) << "ERROR/METER: Peakhold/numChan size mismatch";
                    while (peakHold.size() < n)
                        peakHold << 0.0f;
                }
                for (int c = 0; c < n; ++c) {
                    if (std::fabs(peakHold.at(c)) > std::fabs(m_meter.shared().streamPeaks().at(c)))
                        m_meter.shared().streamPeaks()[c] = double(peakHold.at(c));
                }
                m_inSample = true;
                onNewPeakReceived(m_meter.shared().streamPeaks(), false);
                m_inSample = false;
            }
        }

        // The sample's texts are made when the panels read them: the
        // numbers and what the texts depend on are kept, not the texts.
        SampleStore::NewestSample &newest = shared.newest();
        newest.time = t;
        std::copy(values, values + n, newest.values);
        newest.count = n;
        newest.absoluteTime = m_meter.settings->absoluteTime;
        newest.origin = m_meter.plotTimeOrigin;
        newest.readingTexts = m_meter.properties->isSerial();
        newest.setting = m_meter.settings->adcSetting; // shares the lists: no copy
        shared.setNewestSample();
        wakePanels = !shared.panelsTakeByTick() || !shared.wakePending();
        shared.setWakePending(true);

        if (lcMeter().isDebugEnabled()) {
            QStringList parts;
            for (int c = 0; c < n; ++c)
                parts << QString::number(values[c]);
            qCDebug(lcMeter).noquote() << "STATUS/METER: meterDataBuffer->writeVectors[] = ("
                                                + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
    }

    StreamControl &stream = m_meter.stream();
    if (singleShot)
        stream.endSingleShot();
    if (wakePanels)
        emit m_meter.data_rdy();
    stream.sayStreaming();
    qCDebug(lcMeter) << "STATUS/METER: Data Received successfully";
}

void SampleHandler::onNewPeakReceived(QList<double> newData, bool meterReset)
{
    qCDebug(lcMeter) << "STATUS/METER: onNewPeakReceived()";
    const MeterOperation pending = m_meter.operation != MeterOperation::NONE ? m_meter.operation
                                                                             : m_meter.m_startingOperation;
    const bool streaming = isStreamOperation(pending);
    // A peak record is a sign of life too: while a stream runs its timer
    // goes on (a stopped one would never notice the meter falling silent).
    if (streaming && m_meter.settings->streamPeriod != 0.0f && m_meter.retryTimer->isActive())
        m_meter.retryTimer->restart();
    else if (!streaming)
        emit m_meter.stopTimeout();

    MeterDataBuffer *store = m_meter.meterDataBuffer;
    SampleStore::Locked shared = store->sampleStore()->lock();
    if (!streaming)
        return;

    const int n = qMin(int(m_meter.settings->adcSetting.numChan), MaxChannels);
    if (newData.size() < n) {
        if (sampleErrorLines().admit("ERROR/METER: Peak record of"))
            qCWarning(lcMeter) << "ERROR/METER: Peak record of" << newData.size() << "values for" << n << "channels";
        return;
    }
    if (peakHold.size() < n) {
        if (sampleErrorLines().admit("ERROR/METER: Peakhold/numChan size mismatch"))
            qCWarning(lcMeter) << "ERROR/METER: Peakhold/numChan size mismatch";
        while (peakHold.size() < n)
            peakHold << 0.0f;
    }

    const QStringList &names = m_meter.settings->adcSetting.channelNames;
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const int column = i + 1;
        if (column < names.size() && names.at(column).contains(QLatin1String("Magnitude"))) {
            double sum = 0.0;
            for (int k = 0; k < n - 1; ++k)
                sum += newData.at(k) * newData.at(k);
            newData[i] = n < 2 ? 0.0 : std::sqrt(sum);
        }
        const double value = newData.at(i);
        if (std::fabs(value) > std::fabs(double(peakHold.at(i)))) {
            peakHold[i] = float(value);
            // The setting now holds the decimals this value came with; a
            // later reading with more of them must not make it over range.
            m_peakFormats[i] = SampleText::columnFormat(m_meter.settings->adcSetting, i);
            changed = true;
        } else if (meterReset && std::fabs(value) < std::fabs(double(peakHold.at(i)))) {
            qCDebug(lcMeter) << "STATUS/PEAKHOLD: Peak reset detected";
            m_meter.shared().streamPeaks() = QList<double>();
            for (int c = 0; c < n; ++c)
                m_meter.shared().streamPeaks() << 0.0;
            for (int c = 0; c < n; ++c) {
                peakHold[c] = float(newData.at(c));
                m_peakFormats[c] = SampleText::columnFormat(m_meter.settings->adcSetting, c);
            }
            changed = true;
        }
    }

    if (changed) {
        QList<QString> &line = shared.peaks();
        line.clear();
        const SampleSeries &series = store->series();
        const qint64 w = series.newestIndex();
        const QDateTime t = w >= 0 && w < series.blockTimes().size() ? series.blockTimes().at(int(w)) : QDateTime();
        line.append(t.isValid() ? m_sampleText.timeText(t, m_meter.settings->absoluteTime, m_meter.plotTimeOrigin)
                                : QString());
        // The held peaks, not the record that raised one of them: a channel
        // this record did not raise keeps the peak it holds.
        double peaks[MaxChannels];
        for (int c = 0; c < n; ++c)
            peaks[c] = double(peakHold.at(c));
        m_sampleText.appendPeakTexts(&line, peaks, n, m_meter.settings->adcSetting, m_peakFormats);
        // By value: the panels get this line even when the next one has
        // replaced it in the store by the time they look.
        emit m_meter.newPeakRCVD(line);
        // A peak taken from a sample goes with that sample's own data_rdy.
        if (!m_inSample)
            emit m_meter.data_rdy();
    }
    qCDebug(lcMeter) << "STATUS/METER: New Peak Received";
}
