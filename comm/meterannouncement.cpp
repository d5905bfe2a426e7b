/*
 * Turns a meter announcement's bytes into a name and an address, chosen by connection kind. Text
 * forms are split at their last comma. Raw packets are read at fixed offsets after the discovery
 * word is checked. Each refusal comes out of refused as an invalid announcement whose problem says
 * why.
 */
#include "comm/meterannouncement.h"

#include "discoveryword.h"

namespace {

// The literal's size counts its terminating zero, hence the minus one; the build fails if the word
// is not WordSize characters.
static_assert(sizeof(VINTREL_DISCOVERY_WORD) - 1 == MeterAnnouncement::WordSize,
              "the discovery word has 8 characters");

QByteArray upToZero(const QByteArray &bytes)
{
    // With no zero byte, all the bytes are kept.
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

MeterAnnouncement refused(CommProtocol protocol, const QString &why)
{
    MeterAnnouncement a;
    a.protocol = protocol;
    a.problem = why;
    return a;
}

MeterAnnouncement decodeText(CommProtocol protocol, const QByteArray &data)
{
    const QString text = QString::fromUtf8(upToZero(data));
    // Split at the last comma: "Lab, north,COM3" gives the name "Lab, north" and the address
    // "COM3".
    const int comma = text.lastIndexOf(QLatin1Char(','));
    MeterAnnouncement a;
    a.protocol = protocol;
    // The name is cut after the split, to 10 QString characters; with no comma the whole text
    // becomes the name and the announcement is invalid.
    a.name = (comma < 0 ? text : text.left(comma)).left(MeterAnnouncement::MaxNameLength);
    if (comma >= 0)
        a.address = text.mid(comma + 1);
    if (comma < 0)
        a.problem = QStringLiteral("no comma between name and address");
    else if (a.address.isEmpty())
        a.problem = QStringLiteral("empty address");
    a.valid = a.problem.isEmpty();
    return a;
}

MeterAnnouncement decodeRaw(const QByteArray &data)
{
    const CommProtocol protocol = CommProtocol::NetworkRaw;
    if (data.size() < MeterAnnouncement::RawPacketSize)
        return refused(protocol, QStringLiteral("raw packet of %1 bytes, %2 needed")
                                     .arg(data.size())
                                     .arg(MeterAnnouncement::RawPacketSize));
    if (data.left(MeterAnnouncement::WordSize) != MeterAnnouncement::discoveryWord())
        return refused(protocol, QStringLiteral("raw packet without the discovery word"));

    MeterAnnouncement a;
    a.protocol = protocol;
    a.name = QString::fromUtf8(upToZero(data.mid(MeterAnnouncement::WordSize, MeterAnnouncement::MaxNameLength)));
    const int at = MeterAnnouncement::WordSize + MeterAnnouncement::MaxNameLength;
    // The quint8 casts make a byte of 200 read as 200, not -56.
    a.address = QStringLiteral("%1.%2.%3.%4")
                    .arg(quint8(data.at(at)))
                    .arg(quint8(data.at(at + 1)))
                    .arg(quint8(data.at(at + 2)))
                    .arg(quint8(data.at(at + 3)));
    a.valid = true;
    return a;
}

} // namespace

MeterAnnouncement MeterAnnouncement::decode(int commProto, const QByteArray &data)
{
    switch (commProto) {
    case int(CommProtocol::Serial):
    case int(CommProtocol::Network):
        return decodeText(CommProtocol(commProto), data);
    case int(CommProtocol::NetworkRaw):
        return decodeRaw(data);
    default:
        // An unknown kind comes back invalid, its protocol left as Serial.
        return refused(CommProtocol::Serial, QStringLiteral("unknown connection kind %1").arg(commProto));
    }
}

QByteArray MeterAnnouncement::discoveryWord()
{
    // Without the terminating zero: the 8 bytes that decodeRaw compares with the packet's start.
    return QByteArrayLiteral(VINTREL_DISCOVERY_WORD);
}
