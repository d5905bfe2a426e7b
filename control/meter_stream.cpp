// Meter: streaming, recording, samples and peaks.

#include "control/meter.h"

#include "data/diagnostics.h"

void Meter::onReadyRecord(bool /*checked*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onReadyRecord() is not available yet";
}

void Meter::onStreaming(bool /*checked*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onStreaming() is not available yet";
}

void Meter::onReZero()
{
    qCDebug(lcDefault) << "STATUS/METER: onReZero() is not available yet";
}

void Meter::onSetADC(ushort /*adcSettingIndex*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onSetADC() is not available yet";
}

void Meter::onSetStreamPeriod(int /*streamFreqIndex*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onSetStreamPeriod() is not available yet";
}

void Meter::onReadyStop()
{
    qCDebug(lcDefault) << "STATUS/METER: onReadyStop() is not available yet";
}

void Meter::setStreamPeriod(int /*index*/)
{
    qCDebug(lcDefault) << "STATUS/METER: setStreamPeriod() is not available yet";
}

bool Meter::setAdc(int /*index*/)
{
    qCDebug(lcDefault) << "STATUS/METER: setAdc() is not available yet";
    return bool{};
}

void Meter::startStreaming()
{
    qCDebug(lcDefault) << "STATUS/METER: startStreaming() is not available yet";
}

void Meter::stopStreaming()
{
    qCDebug(lcDefault) << "STATUS/METER: stopStreaming() is not available yet";
}

void Meter::startRecording()
{
    qCDebug(lcDefault) << "STATUS/METER: startRecording() is not available yet";
}

void Meter::stopRecording(bool /*pause*/)
{
    qCDebug(lcDefault) << "STATUS/METER: stopRecording() is not available yet";
}

void Meter::onDataRcvd()
{
    qCDebug(lcDefault) << "STATUS/METER: onDataRcvd() is not available yet";
}

void Meter::onNewPeakReceived(QList<double> /*newData*/, bool /*meterReset*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onNewPeakReceived() is not available yet";
}

void Meter::initPeakList(int /*n*/)
{
    qCDebug(lcDefault) << "STATUS/METER: initPeakList() is not available yet";
}
