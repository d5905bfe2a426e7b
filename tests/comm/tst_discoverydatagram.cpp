/*
 * Tests the discovery datagram helpers from data tables: building the broadcast from the
 * announcement word, a host and a counter, accepting a meter's answer and taking out its
 * identifier, and picking the host address from a list of interface addresses. Each test fetches
 * one row, calls the static helper once and compares the result with the expected bytes or text.
 * An empty expected result means the helper must refuse that input.
 */
#include "comm/discoverydatagram.h"
#include "comm/meterannouncement.h"

#include <QDataStream>
#include <QHostAddress>
#include <QtTest>

class TestDiscoveryDatagram : public QObject
{
    Q_OBJECT

private slots:
    void broadcast_data();
    void broadcast();
    void answer_data();
    void answer();
    void hostAddress_data();
    void hostAddress();
};

void TestDiscoveryDatagram::broadcast_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("counter");
    // afterWord is what must follow the discovery word: the host's four address bytes, then the
    // counter as decimal text. Empty means the whole datagram must be empty.
    QTest::addColumn<QByteArray>("afterWord");

    QTest::newRow("192.168.1.20, 7") << "192.168.1.20" << 7 << QByteArray("\xC0\xA8\x01\x14" "7");
    QTest::newRow("the next carries 8") << "192.168.1.20" << 8 << QByteArray("\xC0\xA8\x01\x14" "8");
    QTest::newRow("counter of two digits") << "10.0.0.5" << 10 << QByteArray("\x0A\x00\x00\x05" "10", 6);
    // From here on each host is not a dotted IPv4 address of four parts from 0 to 255. The
    // broadcast must then be empty rather than carry part of an address.
    QTest::newRow("empty host") << "" << 1 << QByteArray();
    QTest::newRow("IPv6 host") << "fe80::1" << 1 << QByteArray();
    QTest::newRow("three parts") << "192.168.1" << 1 << QByteArray();
    QTest::newRow("five parts") << "1.2.3.4.5" << 1 << QByteArray();
    QTest::newRow("part above 255") << "192.168.1.256" << 1 << QByteArray();
    QTest::newRow("host name") << "meter.local" << 1 << QByteArray();
    QTest::newRow("signed part") << "192.168.-1.2" << 1 << QByteArray();
}

void TestDiscoveryDatagram::broadcast()
{
    QFETCH(QString, host);
    QFETCH(int, counter);
    QFETCH(QByteArray, afterWord);

    const QByteArray word = MeterAnnouncement::discoveryWord();
    const QByteArray datagram = DiscoveryDatagram::broadcast(word, host, counter);
    if (afterWord.isEmpty())
        QVERIFY(datagram.isEmpty());
    else
        QCOMPARE(datagram, word + afterWord);
}

void TestDiscoveryDatagram::answer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("meterId");

    const QByteArray word = MeterAnnouncement::discoveryWord();
    // Rows built with answer() depend on it agreeing with meterIdFromAnswer. The hand-written row
    // below pins the byte layout on its own.
    const QByteArray good = DiscoveryDatagram::answer(word, "ORVEL-0042", "x");

    QTest::newRow("good") << good << true << QByteArray("ORVEL-0042");
    // The form on the wire, written out: a length of 8 and the word, ...
    QByteArray byHand("\x00\x00\x00\x08", 4);
    byHand += word;
    // The identifier is a length of 2 followed by its bytes. The last four 0xFF bytes are the
    // length QDataStream writes for a null QByteArray.
    byHand += QByteArray("\x00\x00\x00\x02" "ID" "\xFF\xFF\xFF\xFF", 10);
    QTest::newRow("written by hand, third null") << byHand << true << QByteArray("ID");
    // Accepted: the bytes after the zero do not take part in the match with the discovery word.
    QTest::newRow("word ends at a zero byte") << DiscoveryDatagram::answer(word + '\0' + "tail", "ID", "")
                                              << true << QByteArray("ID");
    QTest::newRow("other word") << DiscoveryDatagram::answer("00000000", "ID", "") << false << QByteArray();
    // One extra byte after the word is refused, so the match is not just a prefix test.
    QTest::newRow("word longer") << DiscoveryDatagram::answer(word + "9", "ID", "") << false << QByteArray();
    QTest::newRow("null word") << DiscoveryDatagram::answer(QByteArray(), "ID", "") << false << QByteArray();
    QTest::newRow("cut in the third array") << good.left(good.size() - 1) << false << QByteArray();
    // 4 + 8 + 4 + 3 covers the word's length field, the eight bytes of word, the identifier's
    // length field and three of its bytes. The identifier is therefore cut short.
    QTest::newRow("cut in the identifier") << good.left(4 + 8 + 4 + 3) << false << QByteArray();
    QTest::newRow("length beyond the end") << QByteArray("\x7F\xFF\xFF\xFF" "ABC", 7) << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void TestDiscoveryDatagram::answer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, meterId);

    // id starts as "untouched" so that the check below can show a refused answer leaves the output
    // alone.
    QByteArray id("untouched");
    QCOMPARE(DiscoveryDatagram::meterIdFromAnswer(answer, MeterAnnouncement::discoveryWord(), &id), accepted);
    QCOMPARE(id, accepted ? meterId : QByteArray("untouched"));
}

void TestDiscoveryDatagram::hostAddress_data()
{
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("host");

    QTest::newRow("the last non-loopback IPv4")
        << QStringList{"127.0.0.1", "192.168.1.20", "::1", "10.0.0.5", "fe80::1"} << "10.0.0.5";
    // When no address is usable the result is an empty string, not a loopback address.
    QTest::newRow("loopback only") << QStringList{"127.0.0.1", "127.0.1.1", "::1"} << "";
    QTest::newRow("IPv6 only") << QStringList{"fe80::1", "2001:db8::5"} << "";
    QTest::newRow("none") << QStringList{} << "";
}

void TestDiscoveryDatagram::hostAddress()
{
    QFETCH(QStringList, interfaces);
    QFETCH(QString, host);

    QList<QHostAddress> addresses;
    for (const QString &text : interfaces)
        addresses.append(QHostAddress(text));
    QCOMPARE(DiscoveryDatagram::hostAddress(addresses), host);
}

// QTEST_APPLESS_MAIN creates no application object; these helpers run without an event loop.
QTEST_APPLESS_MAIN(TestDiscoveryDatagram)
#include "tst_discoverydatagram.moc"
