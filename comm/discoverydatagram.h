#ifndef DISCOVERYDATAGRAM_H
#define DISCOVERYDATAGRAM_H

#include <QByteArray>
#include <QList>
#include <QString>

class QHostAddress;

// The bytes of the UDP discovery exchange, without sockets: what the program
// broadcasts to announce itself and what it accepts as a meter's answer.
//
// Broadcast: the discovery word, this host's IPv4 address (one byte per
// octet, first octet first) and the datagram counter in decimal ASCII, no
// terminator.
// Answer: a data stream (version 9, big-endian) of three byte arrays, each a
// 32-bit length and its bytes (0xFFFFFFFF: a null array): the discovery word,
// the meter identifier and one that is not used.
class DiscoveryDatagram
{
public:
    static constexpr quint16 Port = 6001;
    static constexpr int StreamVersion = 9;

    // Empty when `hostAddress` is not dotted IPv4 text: nothing is sent then.
    static QByteArray broadcast(const QByteArray &word, const QString &hostAddress, int counter);

    // True, with the identifier in `meterId`, when `answer` holds three whole
    // arrays and the first, up to its first zero byte, is `word`. A cut
    // answer is no answer: its identifier may be partial.
    static bool meterIdFromAnswer(const QByteArray &answer, const QByteArray &word, QByteArray *meterId);

    // The answer a meter sends, in the form above; for the meters' side and
    // for trying the program's.
    static QByteArray answer(const QByteArray &word, const QByteArray &meterId, const QByteArray &third);

    // The last IPv4 address of `interfaceAddresses` that is not a loopback
    // address, as text; empty when there is none.
    static QString hostAddress(const QList<QHostAddress> &interfaceAddresses);
};

#endif // DISCOVERYDATAGRAM_H
