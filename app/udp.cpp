/*
 * Sends numbered discovery datagrams from one UDP socket and turns the replies into meter ids. The
 * constructor builds the socket and timer, derives the host address text from the interface
 * addresses, wires the timer to broadcastDatagram and the socket's readyRead to readUDP, then
 * sends datagram 1 at once. startBroadcasting repeats the send on the timer.
 */
#include "app/udp.h"

#include "comm/discoverydatagram.h"
#include "comm/meterannouncement.h"
#include "platform/diagnostics.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

namespace {
constexpr int BroadcastIntervalMs = 1000;
}

UDP::UDP(QWidget *parent)
    : UDP(QNetworkInterface::allAddresses(), QHostAddress(QHostAddress::Broadcast), parent)
{
}

UDP::UDP(const QList<QHostAddress> &interfaceAddresses, const QHostAddress &destination, QWidget *parent)
    : QWidget(parent)
    , discoveryWord(MeterAnnouncement::discoveryWord())
    , port(DiscoveryDatagram::Port)
    , counter(1)
    , destination(destination)
{
    timer = new QTimer(this);
    udpSocket = new QUdpSocket(this);
    hostAddress = DiscoveryDatagram::hostAddress(interfaceAddresses);
    // Without these the timer would tick for nothing and the answers, which
    // come back to the port the first datagram left from, would never be
    // read.
    connect(timer, &QTimer::timeout, this, &UDP::broadcastDatagram);
    connect(udpSocket, &QUdpSocket::readyRead, this, &UDP::readUDP);
    broadcastDatagram();
}

void UDP::startBroadcasting()
{
    timer->start(BroadcastIntervalMs);
}

void UDP::broadcastDatagram()
{
    const QByteArray datagram = DiscoveryDatagram::broadcast(discoveryWord, hostAddress, counter);
    // When DiscoveryDatagram produces no bytes, nothing is sent and the counter keeps its value.
    if (datagram.isEmpty())
        return;
    // A failed or short write is logged and leaves the counter unchanged, so the next tick sends
    // the same number again.
    if (udpSocket->writeDatagram(datagram, destination, port) != datagram.size()) {
        qCWarning(lcApp).nospace() << "ERROR/UDP: Discovery datagram " << counter
                                     << " not sent: " << udpSocket->errorString();
        return;
    }
    // The counter advances only after a full write, so sent datagrams are numbered 1, 2, 3 with no
    // gaps.
    ++counter;
    emit broadcastSent();
}

void UDP::readUDP()
{
    // Every pending answer counts: two meters may answer the same broadcast.
    while (udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udpSocket->receiveDatagram();
        // An invalid datagram ends the loop even if more are pending.
        if (!datagram.isValid())
            break;
        QByteArray meterId;
        // Datagrams that are not answers for this discovery word are dropped without a signal.
        if (DiscoveryDatagram::meterIdFromAnswer(datagram.data(), discoveryWord, &meterId))
            emit meterResponseReceived(meterId);
    }
}

void UDP::listenTimeout()
{
}
