#include "app/lan.h"

#include "model/commprotocol.h"
#include "platform/diagnostics.h"

#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

// The bearer classes are deprecated in Qt 5.15 and only needed where a
// platform asks for a session; they stay inside this file.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QNetworkConfigurationManager>
#include <QNetworkSession>

namespace {

constexpr int ReadBufferSize = 256;
// A LAN on another port is a passing one: it ends with its client.
constexpr int StandingPort = 6001;

const char *const PeerProperty = "lanPeerAddress";

QString settingsOrganisation() { return QStringLiteral("Trolltech"); }
QString settingsGroup() { return QStringLiteral("QtNetwork"); }
QString settingsKey() { return QStringLiteral("DefaultNetworkConfiguration"); }

// A server on every address accepts IPv4 clients as IPv4-mapped IPv6; the
// meters are known by their dotted IPv4 address.
QString addressText(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

} // namespace

LAN::LAN(int port, QWidget *parent)
    : QDialog(parent)
    , statusLabel(new QLabel)
    , port(port)
{
    QNetworkConfigurationManager manager;
    if (manager.capabilities() & QNetworkConfigurationManager::NetworkSessionRequired) {
        QSettings settings(QSettings::UserScope, settingsOrganisation());
        settings.beginGroup(settingsGroup());
        const QString id = settings.value(settingsKey()).toString();
        settings.endGroup();

        QNetworkConfiguration config = manager.configurationFromIdentifier(id);
        if ((config.state() & QNetworkConfiguration::Discovered) != QNetworkConfiguration::Discovered)
            config = manager.defaultConfiguration();

        networkSession = new QNetworkSession(config, this);
        connect(networkSession, &QNetworkSession::opened, this, &LAN::sessionOpened);
        statusLabel->setText(tr("Opening network session."));
        networkSession->open();
    } else {
        sessionOpened();
    }
}

LAN::~LAN()
{
    // A client still connected says it disconnects while the server deletes
    // it, when this object is already half gone: nothing of that reaches it.
    if (tcpServer) {
        const QList<QTcpSocket *> clients = tcpServer->findChildren<QTcpSocket *>();
        for (QTcpSocket *client : clients)
            QObject::disconnect(client, nullptr, this, nullptr);
    }
}

void LAN::sessionOpened()
{
    if (networkSession) {
        const QNetworkConfiguration config = networkSession->configuration();
        const QString id = config.type() == QNetworkConfiguration::UserChoice
                               ? networkSession->sessionProperty(QStringLiteral("UserChoiceConfiguration")).toString()
                               : config.identifier();
        QSettings settings(QSettings::UserScope, settingsOrganisation());
        settings.beginGroup(settingsGroup());
        settings.setValue(settingsKey(), id);
        settings.endGroup();
    }
    // A session opened again keeps the server it has.
    if (tcpServer)
        return;

    tcpServer = new QTcpServer(this);
    connect(tcpServer, &QTcpServer::newConnection, this, &LAN::onNewConnection);
    if (!tcpServer->listen(QHostAddress::Any, quint16(port))) {
        qCWarning(lcApp).nospace() << "ERROR/LAN: Unable to listen on port " << port << ": "
                                     << tcpServer->errorString();
        close();
        return;
    }

    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address != QHostAddress::LocalHost && address.toIPv4Address()) {
            hostAddress = address.toString();
            break;
        }
    }
    if (hostAddress.isEmpty())
        hostAddress = QHostAddress(QHostAddress::LocalHost).toString();
}
QT_WARNING_POP

quint16 LAN::serverPort() const
{
    return tcpServer && tcpServer->isListening() ? tcpServer->serverPort() : 0;
}

void LAN::onNewConnection()
{
    while (QTcpSocket *client = tcpServer->nextPendingConnection()) {
        tcpClient = client;
        client->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        client->setReadBufferSize(ReadBufferSize);
        // Taken while connected: once the peer has gone the socket cannot say who it was.
        client->setProperty(PeerProperty, addressText(client->peerAddress()));
        connect(client, &QTcpSocket::disconnected, this, &LAN::onDisconnect);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, &LAN::onNewData);
        client->write(QByteArray(1, char(0x01)));
    }
}

void LAN::onNewData()
{
    auto *client = qobject_cast<QTcpSocket *>(sender());
    if (!client)
        return;
    emit dataReceived(int(CommProtocol::NetworkRaw), client->readAll());
}

void LAN::onDisconnect()
{
    // The meter that went away is named, not this host: the meter list
    // knows its meters by their own addresses.
    const QObject *client = sender();
    emit connectionLost(client ? client->property(PeerProperty).toString() : QString());
    if (port != StandingPort)
        deleteLater();
}

void LAN::sendCommand(quint8 command)
{
    if (!tcpClient || tcpClient->state() != QAbstractSocket::ConnectedState) {
        qCWarning(lcApp) << "ERROR/LAN: No connected meter for command" << command;
        return;
    }
    tcpClient->write(QByteArray(1, char(command)));
}
