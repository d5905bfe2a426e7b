// Meter: formatting the meter's memory.

#include "control/meter.h"

#include "platform/diagnostics.h"

void Meter::onFormatMeter()
{
    qCDebug(lcMeter) << "STATUS/METER: onFormatMeter()";
    if (operation == MeterOperation::GET_DATASET) {
        emit setStatus(QStringLiteral("Format Meter After Download Complete"));
        return;
    }
    // The list is cleared when the meter confirms the erase, not before: a
    // refusal or no answer leaves the sets it still holds on show.
    emit disable_data_manager(true);
    emit start_buffering(true);
    setOperation(MeterOperation::DELETE_ALL);
}
