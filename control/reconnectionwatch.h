#ifndef RECONNECTIONWATCH_H
#define RECONNECTIONWATCH_H

#include "model/commprotocol.h"

#include <QHash>
#include <QSet>
#include <QString>

class Meter;

// What the meter manager keeps of each meter's connection beyond the meter's
// own records, so that a meter announced again is taken up where it stopped
// only when that is safe: how the manager connected it (the meter's
// properties record is replaced by what the meter reports), whether its
// controller reported the connection lost, and which meter was connected
// because another device answered on a lost meter's port. Worker thread; the
// meters are only looked at, never owned.
class ReconnectionWatch
{
public:
    struct Connection {
        quint64 id = 0;
        CommProtocol protocol = CommProtocol::Serial;
        QString address;
    };

    // A meter the manager has just made; it gets the next id.
    void add(const Meter *meter, CommProtocol protocol, const QString &address);
    // The meter goes: nothing of it is kept.
    void remove(const Meter *meter);
    // How the meter was connected; an empty record for one not added.
    Connection connection(const Meter *meter) const;

    // Whether the meter's controller reported its connection lost (its port
    // is closed); only these are reconnected in place.
    void setLost(const Meter *meter, bool lost);
    // Only a meter whose connection was lost, found again on its own port,
    // is taken up where it stopped. A healthy meter may be in the middle of a
    // request, and a meter reported on another port is another device.
    bool reconnectable(const Meter *meter, CommProtocol protocol, const QString &address) const;

    // Whether an announced name names the connected meter's model.
    static bool namesMeter(const QString &connected, const QString &announced);

    // The meter connected in place of a lost one: until it is first asked to
    // do more than connect and read its directory, its "Ready" says that it
    // is another meter.
    void setFoundInstead(const Meter *meter);
    // The text that then stands for "Ready", or the relayed text itself.
    QString relayedStatus(const Meter *from, const QString &status);

private:
    QSet<const Meter *> lostMeters;
    QHash<const Meter *, Connection> connections;
    quint64 lastMeterId = 0;
    const Meter *foundInstead = nullptr;
};

#endif // RECONNECTIONWATCH_H
