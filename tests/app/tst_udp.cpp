#include "app/udp.h"
#include "comm/discoverydatagram.h"
#include "comm/meterannouncement.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

// The discovery object against a receiver of its own on 127.0.0.1: it is
// given a host interface and the loopback address as its destination, so
// nothing leaves the machine and nothing is broadcast.
class TestUdp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void announcesAndCounts();
    void loopbackOnlySendsNothing();
    void answersEachPendingOne();

private:
    QNetworkDatagram nextDatagram();

    QUdpSocket *receiver = nullptr;
};

void TestUdp::init()
{
    // The port is held alone: shared, a second copy of the suite running
    // beside this one would take some of these datagrams. Such a copy holds
    // it for a few seconds, so the two take turns.
    receiver = new QUdpSocket;
    QDeadlineTimer deadline(60000);
    while (!receiver->bind(QHostAddress::LocalHost, DiscoveryDatagram::Port, QUdpSocket::DontShareAddress)) {
        if (deadline.hasExpired())
            QSKIP("UDP port 6001 on 127.0.0.1 is taken");
        QTest::qWait(100);
    }
}

void TestUdp::cleanup()
{
    delete receiver;
    receiver = nullptr;
}

QNetworkDatagram TestUdp::nextDatagram()
{
    if (!receiver->hasPendingDatagrams())
        receiver->waitForReadyRead(3000);
    return receiver->hasPendingDatagrams() ? receiver->receiveDatagram() : QNetworkDatagram();
}

void TestUdp::announcesAndCounts()
{
    const QList<QHostAddress> interfaces{QHostAddress("192.0.2.7"), QHostAddress::LocalHost,
                                         QHostAddress("fe80::1")};
    UDP udp(interfaces, QHostAddress(QHostAddress::LocalHost));
    const QByteArray word = MeterAnnouncement::discoveryWord();

    QCOMPARE(nextDatagram().data(), word + QByteArray("\xC0\x00\x02\x07" "1", 5));

    QSignalSpy sent(&udp, &UDP::broadcastSent);
    udp.startBroadcasting();
    QVERIFY(sent.wait(3000));
    QCOMPARE(nextDatagram().data(), word + QByteArray("\xC0\x00\x02\x07" "2", 5));
    QVERIFY(sent.wait(3000));
    QCOMPARE(nextDatagram().data(), word + QByteArray("\xC0\x00\x02\x07" "3", 5));
}

void TestUdp::loopbackOnlySendsNothing()
{
    UDP udp({QHostAddress::LocalHost, QHostAddress("127.0.1.1"), QHostAddress::LocalHostIPv6},
            QHostAddress(QHostAddress::LocalHost));
    QSignalSpy sent(&udp, &UDP::broadcastSent);
    udp.broadcastDatagram();
    QVERIFY(!receiver->waitForReadyRead(300));
    QCOMPARE(sent.count(), 0);
}

void TestUdp::answersEachPendingOne()
{
    UDP udp({QHostAddress("192.0.2.7")}, QHostAddress(QHostAddress::LocalHost));
    QSignalSpy answered(&udp, &UDP::meterResponseReceived);
    const QNetworkDatagram announcement = nextDatagram();
    QVERIFY(announcement.isValid());

    // Answers go back to where the announcement came from, all written
    // before the object gets to read any.
    const QByteArray word = MeterAnnouncement::discoveryWord();
    const QByteArray good = DiscoveryDatagram::answer(word, "ORVEL-1", "");
    const QList<QByteArray> answers{
        good,
        DiscoveryDatagram::answer("00000000", "STRANGER", ""),
        good.left(good.size() - 2),
        DiscoveryDatagram::answer(word, "ORVEL-2", "ignored"),
    };
    for (const QByteArray &a : answers)
        receiver->writeDatagram(a, announcement.senderAddress(), quint16(announcement.senderPort()));

    QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 2, 3000);
    QCOMPARE(answered.at(0).at(0).toByteArray(), QByteArray("ORVEL-1"));
    QCOMPARE(answered.at(1).at(0).toByteArray(), QByteArray("ORVEL-2"));
    QTest::qWait(100);
    QCOMPARE(answered.count(), 2);
}

QTEST_MAIN(TestUdp)
#include "tst_udp.moc"
