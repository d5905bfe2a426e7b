#ifndef LAN_H
#define LAN_H

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QNetworkSession;
class QTcpServer;
class QTcpSocket;

// Accepts TCP connections from network meters and passes on what they send,
// as raw announcements (connection kind 2). Nothing in the program creates
// it. It listens on every address at the port it is given; where the
// platform needs a network session (none does on Linux) it opens one first.
class LAN : public QDialog
{
    Q_OBJECT

public:
    explicit LAN(int port, QWidget *parent = nullptr);
    ~LAN() override;

    // Writes the one byte to the current client; nothing without one.
    void sendCommand(quint8 command);

    // The port the server listens on (the one given, or the one picked for
    // port 0); 0 while not listening.
    quint16 serverPort() const;

signals:
    void dataReceived(int commProto, QByteArray data);
    void connectionLost(QString ipAddress);

public slots:
    void sessionOpened();
    void onNewConnection();
    void onNewData();
    void onDisconnect();

private:
    // Never shown: it keeps the session's progress text.
    std::unique_ptr<QLabel> statusLabel;
    int port = 0;
    // The last connection accepted. It deletes itself when it disconnects,
    // so it is watched.
    QPointer<QTcpSocket> tcpClient;
    QTcpServer *tcpServer = nullptr;
    QString hostAddress;
    QNetworkSession *networkSession = nullptr;
};

#endif // LAN_H
