#include "control/reconnectionwatch.h"

#include "comm/meterannouncement.h"
#include "control/meter.h"

void ReconnectionWatch::add(const Meter *meter, CommProtocol protocol, const QString &address)
{
    connections.insert(meter, Connection{++lastMeterId, protocol, address});
}

void ReconnectionWatch::remove(const Meter *meter)
{
    lostMeters.remove(meter);
    if (foundInstead == meter)
        foundInstead = nullptr;
    connections.remove(meter);
}

ReconnectionWatch::Connection ReconnectionWatch::connection(const Meter *meter) const
{
    return connections.value(meter);
}

void ReconnectionWatch::setLost(const Meter *meter, bool lost)
{
    if (lost)
        lostMeters.insert(meter);
    else
        lostMeters.remove(meter);
}

bool ReconnectionWatch::reconnectable(const Meter *meter, CommProtocol protocol, const QString &address) const
{
    const Connection made = connections.value(meter);
    return protocol == CommProtocol::Serial && made.protocol == CommProtocol::Serial && lostMeters.contains(meter)
           && made.address == address;
}

bool ReconnectionWatch::namesMeter(const QString &connected, const QString &announced)
{
    // An announcement carries the name cut to its first characters: a model
    // whose name is longer (one the model table does not know) is otherwise
    // never found again, and its lost meter would be replaced with
    // everything it held. A prefix shared by another model is no risk: a
    // reconnection asks the device who it is first.
    return connected == announced
           || (announced.size() == MeterAnnouncement::MaxNameLength
               && connected.left(MeterAnnouncement::MaxNameLength) == announced);
}

void ReconnectionWatch::setFoundInstead(const Meter *meter)
{
    foundInstead = meter;
}

QString ReconnectionWatch::relayedStatus(const Meter *from, const QString &status)
{
    if (!from || from != foundInstead)
        return status;
    // Its connection, the directory read the window asks for and the clock
    // setting after it are still the meter being taken up; anything else is
    // the user's, and the note has been seen by then.
    switch (from->currentOperation()) {
    case MeterOperation::NONE:
    case MeterOperation::GET_PROP:
    case MeterOperation::GET_SETT:
    case MeterOperation::GET_ADC_SETT:
    case MeterOperation::GET_DIR:
    case MeterOperation::GET_DATASET:
    case MeterOperation::SET_TIME:
    case MeterOperation::SET_DATE:
        break;
    default:
        foundInstead = nullptr;
        return status;
    }
    if (status != QLatin1String("Ready"))
        return status;
    // The meter's name and serial number are its own texts: shown as they
    // stand.
    QString note = QStringLiteral("Another meter found: ") + from->meterProperties()->meterName;
    if (!from->meterProperties()->serialNumber.isEmpty())
        note += QLatin1Char(' ') + from->meterProperties()->serialNumber;
    return note;
}
