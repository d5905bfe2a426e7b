#include "app/lan.h"
#include "support/logcapture.h"

#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A meter on the other end, on 127.0.0.1.
struct Client
{
    QTcpSocket socket;

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(3000);
    }
    // What the program sent, once `n` bytes are there.
    QByteArray read(int n)
    {
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < n && clock.elapsed() < 3000) {
            if (!socket.bytesAvailable())
                QTest::qWait(10);
            bytes += socket.readAll();
        }
        return bytes;
    }
};

QByteArray rawPacket()
{
    QByteArray p("73195284METER\0\0\0\0\0\x0A\x00\x00\x05", 22);
    return p;
}

} // namespace

class TestLan : public QObject
{
    Q_OBJECT

private slots:
    void greetsPassesOnAndEndsWithItsClient();
    void standingLanOutlivesItsClient();
    void portTaken();
};

void TestLan::greetsPassesOnAndEndsWithItsClient()
{
    QPointer<LAN> lan = new LAN(0);
    QVERIFY(lan->serverPort() != 0);
    QSignalSpy received(lan.data(), &LAN::dataReceived);
    QSignalSpy lost(lan.data(), &LAN::connectionLost);

    Client client;
    QVERIFY(client.connectTo(lan->serverPort()));
    QCOMPARE(client.read(1), QByteArray(1, char(0x01)));

    client.socket.write(rawPacket());
    // The bytes may come in more than one piece; each piece is a raw one.
    const auto passedOn = [&received] {
        QByteArray bytes;
        for (const QList<QVariant> &args : qAsConst(received)) {
            if (args.at(0).toInt() != 2)
                return QByteArray("wrong connection kind");
            bytes += args.at(1).toByteArray();
        }
        return bytes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(passedOn().size() >= 22, 3000);
    QCOMPARE(passedOn(), rawPacket());

    lan->sendCommand(0x42);
    QCOMPARE(client.read(1), QByteArray(1, char(0x42)));

    // The meter is named by its own address, not this host's.
    client.socket.disconnectFromHost();
    QVERIFY(lost.wait(3000));
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    // On a port other than 6001 the object goes with its client.
    QTRY_VERIFY_WITH_TIMEOUT(lan.isNull(), 3000);
    // This platform needs no network session, so no session choice was
    // stored.
    QVERIFY(!QFile::exists(QSettings(QSettings::UserScope, QStringLiteral("Trolltech")).fileName()));
}

void TestLan::standingLanOutlivesItsClient()
{
    LAN lan(6001);
    if (lan.serverPort() != 6001)
        QSKIP("TCP port 6001 is taken");
    QSignalSpy lost(&lan, &LAN::connectionLost);

    Client first;
    QVERIFY(first.connectTo(6001));
    QCOMPARE(first.read(1), QByteArray(1, char(0x01)));
    first.socket.disconnectFromHost();
    QVERIFY(lost.wait(3000));
    // Let the client's socket be deleted; the object stays on 6001.
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    LogCapture log;
    lan.sendCommand(0x07);
    QVERIFY(log.contains(QStringLiteral("ERROR/LAN: No connected meter")));

    // The next meter to connect is the one commands go to.
    Client second;
    QVERIFY(second.connectTo(6001));
    QCOMPARE(second.read(1), QByteArray(1, char(0x01)));
    QTRY_VERIFY_WITH_TIMEOUT([&] { return lan.findChildren<QTcpSocket *>().size() == 1; }(), 3000);
    lan.sendCommand(0x07);
    QCOMPARE(second.read(1), QByteArray(1, char(0x07)));
}

void TestLan::portTaken()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, 0));
    LogCapture log;
    LAN lan(other.serverPort());
    QCOMPARE(lan.serverPort(), quint16(0));
    QVERIFY(log.contains(QStringLiteral("ERROR/LAN: Unable to listen on port %1").arg(other.serverPort())));
    lan.sendCommand(0x01);
}

QTEST_MAIN(TestLan)
#include "tst_lan.moc"
