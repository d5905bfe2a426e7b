/*
 * Builds the discovery broadcast and checks a meter's answer against the same word. broadcast
 * relies on ipv4Octets for the address bytes. answer and meterIdFromAnswer share setUpStream, so
 * writer and reader agree on stream version and byte order. hostAddress yields the text that
 * broadcast is given.
 */
#include "comm/discoverydatagram.h"

#include <QDataStream>
#include <QHostAddress>
#include <QIODevice>
#include <QStringList>

static_assert(int(QDataStream::Qt_4_3) == DiscoveryDatagram::StreamVersion,
              "the answer's stream version is 9");

namespace {

// The four octets of dotted IPv4 text; false for anything else (a host name,
// IPv6, fewer or more parts, a part above 255).
bool ipv4Octets(const QString &text, QByteArray *octets)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    QByteArray bytes;
    for (const QString &part : parts) {
        // At most three digits, so "0256" fails here and toInt cannot overflow; leading zeros
        // pass, "010" reading as 10.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const int value = part.toInt();
        if (value > 255)
            return false;
        bytes.append(char(value));
    }
    *octets = bytes;
    return true;
}

void setUpStream(QDataStream &stream)
{
    stream.setVersion(QDataStream::Qt_4_3);
    stream.setByteOrder(QDataStream::BigEndian);
}

} // namespace

QByteArray DiscoveryDatagram::broadcast(const QByteArray &word, const QString &hostAddress, int counter)
{
    QByteArray octets;
    if (!ipv4Octets(hostAddress, &octets))
        return QByteArray();
    return word + octets + QByteArray::number(counter);
}

bool DiscoveryDatagram::meterIdFromAnswer(const QByteArray &answer, const QByteArray &word, QByteArray *meterId)
{
    QDataStream in(answer);
    setUpStream(in);
    QByteArray first, second, third;
    in >> first >> second >> third;
    if (in.status() != QDataStream::Ok)
        return false;
    // A word followed by zero padding still matches; a first array with no zero byte must equal
    // the word whole.
    const int zero = first.indexOf('\0');
    if ((zero < 0 ? first : first.left(zero)) != word)
        return false;
    *meterId = second;
    return true;
}

QByteArray DiscoveryDatagram::answer(const QByteArray &word, const QByteArray &meterId, const QByteArray &third)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    setUpStream(out);
    out << word << meterId << third;
    return bytes;
}

QString DiscoveryDatagram::hostAddress(const QList<QHostAddress> &interfaceAddresses)
{
    QString host;
    for (const QHostAddress &address : interfaceAddresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            host = address.toString();
    }
    return host;
}
