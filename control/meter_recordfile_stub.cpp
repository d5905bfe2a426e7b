// Stand-in until the streaming side's answer to a record-file dialog lands.

#include "control/meter.h"

#include "data/diagnostics.h"

void Meter::onRecordFileSelected(const QString &fileName)
{
    qCDebug(lcDefault) << "STATUS/METER: recording into" << fileName << "is not available yet";
}
