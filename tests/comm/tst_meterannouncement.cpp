/*
 * Checks MeterAnnouncement::decode for protocol 0 and 1 text of the form "name,address" and for
 * protocol 2 raw packets. The raw packets are built by rawPacket around the discovery word. The
 * decode_data rows feed decode, which checks the valid flag, that the problem text is empty
 * exactly when the announcement is valid, and the name and address. wordIsEightDigits pins the
 * shape of the discovery word.
 */
#include "comm/meterannouncement.h"

#include <QtTest>

namespace {

// Builds a raw packet: the word cut to 8 bytes, the name cut to 10, zero fill up to byte 18, one
// byte per octet, then 0x55 filler, all cut to size. For "METER" that is 8 + 5 + 5 zero bytes + 4
// octets = 22, so the default size adds no filler and size 30 adds eight bytes.
QByteArray rawPacket(const QByteArray &word, const QByteArray &name, QList<int> address, int size = 22)
{
    QByteArray p = word.left(8);
    p += name.left(10);
    // With an 8-byte word, the zero fill puts the octets at byte 18 whatever the name length.
    p.append(QByteArray(18 - p.size(), '\0'));
    for (int octet : address)
        p.append(char(octet));
    if (p.size() < size)
        p.append(QByteArray(size - p.size(), char(0x55)));
    return p.left(size);
}

} // namespace

class TestMeterAnnouncement : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void wordIsEightDigits();
};

void TestMeterAnnouncement::decode_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");

    const QByteArray word = MeterAnnouncement::discoveryWord();
    // This one packet is reused as a raw packet, as text and cut to 21 bytes.
    const QByteArray meter = rawPacket(word, "METER", {10, 0, 0, 5});

    QTest::newRow("serial name and port") << 0 << QByteArray("KELDA2,COM7") << true << "KELDA2" << "COM7";
    QTest::newRow("name cut to 10") << 0 << QByteArray("ABCDEFGHIJKLMN,/dev/ttyUSB0") << true << "ABCDEFGHIJ"
                                    << "/dev/ttyUSB0";
    QTest::newRow("no comma") << 0 << QByteArray("KELDA2") << false << "KELDA2" << "";
    QTest::newRow("comma in the name") << 0 << QByteArray("A,B,/dev/ttyUSB0") << true << "A,B" << "/dev/ttyUSB0";
    // The explicit length 21 keeps the embedded zero byte and what follows it; decoding is
    // expected to stop the text there.
    QTest::newRow("ends at a zero byte") << 0 << QByteArray("ORVEL,pts/3\0junk,COM9", 21) << true << "ORVEL"
                                         << "pts/3";
    QTest::newRow("empty address") << 0 << QByteArray("ORVEL,") << false << "ORVEL" << "";
    QTest::newRow("network text") << 1 << QByteArray("KELDA2,10.0.0.9") << true << "KELDA2" << "10.0.0.9";
    QTest::newRow("raw packet") << 2 << meter << true << "METER" << "10.0.0.5";
    // Read as text, the packet has no comma, so it is invalid. The expected name is still its
    // first 10 bytes: the 8-digit word plus "ME".
    QTest::newRow("raw bytes as text") << 1 << meter << false << QString::fromLatin1(word) + "ME" << "";
    // Octets above 127 must print unsigned, as 200 and 255.
    QTest::newRow("raw name of 10, octets unsigned")
        << 2 << rawPacket(word, "ABCDEFGHIJ", {192, 168, 200, 255}) << true << "ABCDEFGHIJ" << "192.168.200.255";
    QTest::newRow("raw 30 bytes as its first 22") << 2 << rawPacket(word, "METER", {10, 0, 0, 5}, 30) << true
                                                  << "METER" << "10.0.0.5";
    // 21 bytes is one short of the 22-byte layout.
    QTest::newRow("raw 21 bytes") << 2 << meter.left(21) << false << "" << "";
    QTest::newRow("raw other word") << 2 << rawPacket("00000000", "METER", {10, 0, 0, 5}) << false << "" << "";
    QTest::newRow("protocol 7") << 7 << QByteArray("KELDA2,COM7") << false << "" << "";
}

void TestMeterAnnouncement::decode()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    QFETCH(QString, address);

    const MeterAnnouncement a = MeterAnnouncement::decode(protocol, data);
    QCOMPARE(a.valid, valid);
    QCOMPARE(a.problem.isEmpty(), valid);
    // Invalid raw packets skip the name and address checks, so their rows carry empty
    // placeholders.
    if (!valid && protocol == 2)
        return;
    QCOMPARE(a.name, name);
    QCOMPARE(a.address, address);
    if (valid)
        QCOMPARE(int(a.protocol), protocol);
}

void TestMeterAnnouncement::wordIsEightDigits()
{
    const QByteArray word = MeterAnnouncement::discoveryWord();
    QCOMPARE(word.size(), 8);
    for (char c : word)
        QVERIFY(c >= '0' && c <= '9');
}

// No GUI application object is created, since none of these tests waits on events.
QTEST_APPLESS_MAIN(TestMeterAnnouncement)
#include "tst_meterannouncement.moc"
