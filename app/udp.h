#ifndef UDP_H
#define UDP_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QWidget>

class QTimer;
class QUdpSocket;

// Announces the program on the local network by UDP broadcast and recognises
// the meters' answers. Nothing in the program creates it; whoever does gets
// one datagram at construction and one a second after startBroadcasting().
// The bytes are DiscoveryDatagram's.
class UDP : public QWidget
{
    Q_OBJECT

public:
    explicit UDP(QWidget *parent = nullptr);
    // The same object for the given interface addresses, sending to
    // `destination`; the constructor above passes the host's interfaces and
    // the broadcast address.
    UDP(const QList<QHostAddress> &interfaceAddresses, const QHostAddress &destination, QWidget *parent = nullptr);

signals:
    void broadcastSent();
    void meterResponseReceived(QByteArray meterID);

public slots:
    void startBroadcasting();
    void broadcastDatagram();
    void readUDP();
    void listenTimeout();

private:
    QString hostAddress;
    QByteArray discoveryWord;
    quint16 port = 0;
    QUdpSocket *udpSocket = nullptr;
    QTimer *timer = nullptr;
    int counter = 1;
    QHostAddress destination;
};

#endif // UDP_H
