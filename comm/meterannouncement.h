#ifndef METERANNOUNCEMENT_H
#define METERANNOUNCEMENT_H

#include "model/commprotocol.h"

#include <QByteArray>
#include <QString>

// A meter made known to the program: by the serial detection pass, or by a
// network discovery class. One decoder serves everything that receives such
// announcements, so that they all read a name and an address alike.
//
// Forms, by connection kind:
//  - Serial (0) and Network (1): text, the display name, ',' and the address,
//    up to the first zero byte. The address is what follows the LAST comma:
//    a meter's name is outside input and may hold a comma itself, and
//    splitting at the first one would name another device. The name is cut
//    to its first 10 characters.
//  - NetworkRaw (2): a packet of at least RawPacketSize bytes (longer ones
//    are read as their first RawPacketSize): the discovery word (0-7), the
//    name (8-17, UTF-8, up to a zero byte) and the IPv4 address (18-21, one
//    unsigned byte per octet, first octet first).
// Anything else is no announcement: valid is false and `problem` says why.
class MeterAnnouncement
{
public:
    static constexpr int MaxNameLength = 10;
    static constexpr int WordSize = 8;
    static constexpr int RawPacketSize = 22;

    bool valid = false;
    CommProtocol protocol = CommProtocol::Serial;
    QString name;
    QString address;
    QString problem;

    static MeterAnnouncement decode(int commProto, const QByteArray &data);

    // The build's discovery word, 8 ASCII digits.
    static QByteArray discoveryWord();
};

#endif // METERANNOUNCEMENT_H
