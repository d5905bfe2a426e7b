// Meter: zoom decisions and the scroll style.

#include "control/meter.h"

#include "data/diagnostics.h"

void Meter::setPlotRange()
{
    qCDebug(lcDefault) << "STATUS/METER: setPlotRange() is not available yet";
}

void Meter::setScrollMode(int /*index*/)
{
    qCDebug(lcDefault) << "STATUS/METER: setScrollMode() is not available yet";
}

void Meter::zoomChanged(QDateTime /*minIndex*/, QDateTime /*maxIndex*/, bool /*zooming*/)
{
    qCDebug(lcDefault) << "STATUS/METER: zoomChanged() is not available yet";
}
