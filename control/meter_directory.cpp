// Meter: the directory and the clock.

#include "control/meter.h"

#include "data/diagnostics.h"

void Meter::onGetDirectory()
{
    qCDebug(lcDefault) << "STATUS/METER: onGetDirectory() is not available yet";
}

void Meter::onDirectoryRcvd(int /*len*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onDirectoryRcvd() is not available yet";
}

void Meter::onDirSizeRcvd(qlonglong /*len*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onDirSizeRcvd() is not available yet";
}

void Meter::onSetTimeComplete(bool /*success*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onSetTimeComplete() is not available yet";
}

void Meter::onSetDateComplete(bool /*success*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onSetDateComplete() is not available yet";
}

void Meter::requestDirectory()
{
    qCDebug(lcDefault) << "STATUS/METER: requestDirectory() is not available yet";
}

bool Meter::setMeterTime()
{
    qCDebug(lcDefault) << "STATUS/METER: setMeterTime() is not available yet";
    return bool{};
}

bool Meter::setMeterDate()
{
    qCDebug(lcDefault) << "STATUS/METER: setMeterDate() is not available yet";
    return bool{};
}
