/*
 * Builds a meter-list row showing the name, a tab and the address; a copy is rebuilt from the
 * three fields.
 */
#include "app/detectedmeter.h"

DetectedMeter::DetectedMeter(int commProtocol, const QString &meterName, const QString &commAddr)
    : QListWidgetItem(meterName + QLatin1Char('\t') + commAddr, nullptr, QListWidgetItem::UserType)
    , commProtocol(commProtocol)
    , meterName(meterName)
    , commAddr(commAddr)
{
}

// Only the three fields carry over; the base item's other state starts fresh.
DetectedMeter::DetectedMeter(const DetectedMeter &other)
    : DetectedMeter(other.commProtocol, other.meterName, other.commAddr)
{
}
