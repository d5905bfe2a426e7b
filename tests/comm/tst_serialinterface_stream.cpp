// The live sample stream: value groups, stream units in their three forms,
// peak records, range changes, decimal counts, re-zeroing and polled
// sampling.

#include "serialtestkit.h"

#include "comm/legacyprotocol.h"
#include "samplegenerator.h"

#include <QScopeGuard>

using namespace SerialTestKit;
using namespace MeterCommand;

using DoubleList = QList<double>;
using ByteArrayList = QList<QByteArray>;
// Declaring the enum as a metatype lets it serve as a QTest data column and be fetched with QFETCH
// in the streamFromMeter and firstRecordFromMeter rows.
Q_DECLARE_METATYPE(EmulatorConfig::RecordAck)

class TestSerialStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void decodeValue_data();
    void decodeValue();
    void timedDecoding_data();
    void timedDecoding();
    void parseSamplesRefuses_data();
    void parseSamplesRefuses();

    void streamUnits_data();
    void streamUnits();
    void rezero();
    void firstRecordReportsDecimals();
    void decimalsAboveThree();
    void twoLinksKeepTheirOwnDecimals_data();
    void twoLinksKeepTheirOwnDecimals();
    void channelLimit_data();
    void channelLimit();
    void recordForms_data();
    void recordForms();
    void refusedSampleNotReported();
    void shiftedUnits_data();
    void shiftedUnits();
    void peakRecords_data();
    void peakRecords();

    void streamFromMeter_data();
    void streamFromMeter();
    void firstRecordFromMeter_data();
    void firstRecordFromMeter();
    void singleSampleWithoutPeriod_data();
    void singleSampleWithoutPeriod();
    void rangeChangedAtMeter();
    void peaksFromMeter_data();
    void peaksFromMeter();
    void sixChannelMeterStreams();
};

// Runs once, before any row, so every test below sees Berlin as the local zone unless it sets TZ
// itself; timedDecoding restores this value after each row.
void TestSerialStream::initTestCase()
{
    // A zone whose offset is not zero, so that local time is really applied.
    qputenv("TZ", "Europe/Berlin");
    registerMetaTypes();
}

// Each row pairs one six-byte value group with the offset handed to decodeValue and the value
// expected back. The rows with an offset show that the offset is added to the magnitude before the
// sign and the decimals apply: 1234 plus 6 is 1240, read as 12.40 or -12.40, and a zero magnitude
// plus 5 comes out as -5.0 under the negative flags.
void TestSerialStream::decodeValue_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("expected");
    QTest::newRow("12.34") << bytes("0802000004d2") << 0 << 12.34;
    QTest::newRow("-12.34") << bytes("080a000004d2") << 0 << -12.34;
    QTest::newRow("negative zero is zero") << bytes("080800000000") << 0 << 0.0;
    QTest::newRow("no decimals") << bytes("0000000004d2") << 0 << 1234.0;
    QTest::newRow("offset before decimals") << bytes("0002000004d2") << 6 << 12.40;
    QTest::newRow("offset before sign") << bytes("000a000004d2") << 6 << -12.40;
    // A magnitude of 5 plus an offset of -5 is zero, so the result must be a plain 0.0 rather than
    // a negative zero.
    QTest::newRow("negative offset") << bytes("000000000005") << -5 << 0.0;
    QTest::newRow("zero magnitude with offset") << bytes("000800000000") << 5 << -5.0;
    // The 32-bit maximum, 4294967295, read with seven decimals, gives 429.4967295; the 1e-9
    // tolerance in decodeValue checks that no digit is lost.
    QTest::newRow("largest magnitude") << bytes("0007ffffffff") << 0 << 429.4967295;
    // Groups shorter than six bytes carry no magnitude, so the result is the offset alone: 7 here
    // and 0 for the empty group below.
    QTest::newRow("one byte is the offset") << bytes("08") << 7 << 7.0;
    QTest::newRow("empty is the offset") << QByteArray() << 0 << 0.0;
}

void TestSerialStream::decodeValue()
{
    QFETCH(QByteArray, group);
    QFETCH(int, offset);
    QFETCH(double, expected);
    // decodeValue returns a long double. The check narrows it to double, allows 1e-9, and for
    // every zero row also asserts that no sign bit survives.
    const long double value = LegacyProtocol::decodeValue(group, offset);
    QVERIFY2(std::fabs(double(value) - expected) < 1e-9, qPrintable(QString::number(double(value), 'g', 17)));
    if (expected == 0.0)
        QVERIFY(!std::signbit(double(value)));
}

// Each row gives a time group, the local date-time expected from it, and a TZ value to switch to;
// an empty zone keeps the Berlin zone set in initTestCase.
void TestSerialStream::timedDecoding_data()
{
    QTest::addColumn<QByteArray>("timeGroup");
    QTest::addColumn<QDateTime>("expected");
    QTest::addColumn<QByteArray>("zone");
    // With one decimal, 36615 is 3661.5 s after the epoch, which is 01:01:01.500 on the wall
    // clock.
    QTest::newRow("3661.5 s") << group(0x08, 0x01, 36615)
                              << QDateTime(QDate(1970, 1, 1), QTime(1, 1, 1, 500), Qt::LocalTime) << QByteArray();
    // The meter's clock shows the PC's wall time; its count is that wall
    // time as if it were UTC, whatever the offset at that date.
    const auto wallCount = [](const QDate &date, const QTime &time) {
        return quint32(QDateTime(date, time, Qt::UTC).toSecsSinceEpoch());
    };
    const QDate july(2015, 7, 1);
    const QDate january(2015, 1, 15);
    QTest::newRow("Berlin, July") << group(0x08, 0x00, wallCount(july, QTime(10, 0)))
                                  << QDateTime(july, QTime(10, 0), Qt::LocalTime) << QByteArray("Europe/Berlin");
    QTest::newRow("New York, July") << group(0x08, 0x00, wallCount(july, QTime(10, 0)))
                                    << QDateTime(july, QTime(10, 0), Qt::LocalTime)
                                    << QByteArray("America/New_York");
    QTest::newRow("London, January") << group(0x08, 0x00, wallCount(january, QTime(10, 0)))
                                     << QDateTime(january, QTime(10, 0), Qt::LocalTime)
                                     << QByteArray("Europe/London");
    QTest::newRow("New York, January") << group(0x08, 0x00, wallCount(january, QTime(10, 0)))
                                       << QDateTime(january, QTime(10, 0), Qt::LocalTime)
                                       << QByteArray("America/New_York");
    // Single precision would make this 86400.000.
    QTest::newRow("86399.999 s") << group(0x08, 0x03, 86399999)
                                 << QDateTime(QDate(1970, 1, 1), QTime(23, 59, 59, 999), Qt::LocalTime)
                                 << QByteArray();
    // With two decimals, 3155760123 is 31557601.23 s: 365.25 days, which is 1971-01-01 06:00, plus
    // 1.23 s.
    QTest::newRow("a year and a bit") << group(0x08, 0x02, 3155760123u)
                                      << QDateTime(QDate(1971, 1, 1), QTime(6, 0, 1, 230), Qt::LocalTime)
                                      << QByteArray();
    // With five decimals, 123456789 is 1234.56789 s, or 20 min 34.56789 s. The expected .567 shows
    // that the fraction is cut rather than rounded, which would give .568.
    QTest::newRow("below a millisecond truncated") << group(0x08, 0x05, 123456789)
                                                   << QDateTime(QDate(1970, 1, 1), QTime(0, 20, 34, 567),
                                                                Qt::LocalTime)
                                                   << QByteArray();
}

void TestSerialStream::timedDecoding()
{
    QFETCH(QByteArray, timeGroup);
    QFETCH(QByteArray, zone);
    // TZ is saved before it is changed, and the scope guard puts it back however the row ends, so
    // that a failed comparison cannot leave a later row or test in the wrong zone.
    const QByteArray before = qgetenv("TZ");
    if (!zone.isEmpty())
        qputenv("TZ", zone);
    const auto restore = qScopeGuard([&] { qputenv("TZ", before); });
    // Built in the row's zone.
    const QDateTime expected = [&] {
        // The row's QDateTime was built while Berlin was in force. Only its date and time are
        // taken, and they are rebuilt under the row's zone so that both sides of the comparison
        // share that zone.
        QFETCH(QDateTime, expected);
        return QDateTime(expected.date(), expected.time(), Qt::LocalTime);
    }();
    MeterDataBuffer buffer;
    prepareBuffer(&buffer, 1);
    // The time group is followed by one value group, so the record has two groups. The offsets
    // list holds 0.0 for the time group and 0.5 for the channel, and parseSamples must report that
    // it parsed one record.
    const QByteArray rec = timeGroup + group(0, 0x02, 1234);
    QCOMPARE(LegacyProtocol::parseSamples(rec, &buffer, 2, { 0.0f, 0.5f }, true), 1);
    QCOMPARE(buffer.series().blockTimes().last(), expected);
    // Beyond equality of the instants, the wall-clock time read back in local time must match,
    // which is the property the wallCount rows are built to test.
    QCOMPARE(buffer.series().blockTimes().last().toLocalTime().time(), expected.time());
    // The expected value is worked in float, 12.34f minus 0.5f, because the offsets are floats.
    QCOMPARE(newestSample(&buffer), DoubleList({ double(12.34f - 0.5f) }));
}

// Each row sets the byte length, the group count per record, the number of offsets, the log line
// expected and how many records parseSamples must report; an empty message means no particular
// line is checked.
void TestSerialStream::parseSamplesRefuses_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("offsets");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("parsed");
    QTest::newRow("not a multiple of 6") << 19 << 3 << 6 << "ERROR/LEGACY: Samples bytes len isn't a multiple of 6, len =  19" << 0;
    QTest::newRow("too few offsets") << 42 << 7 << 6 << "LEGACY/ERROR: No offset. numChan =  7" << 0;
    QTest::newRow("no groups") << 18 << 0 << 6 << "ERROR/LEGACY: No value groups per record" << 0;
    // Thirty bytes hold one 18-byte record of three groups; the 12 bytes left over are not enough
    // for a second record and are ignored without an error.
    QTest::newRow("rest ignored") << 30 << 3 << 6 << QString() << 1;
    // One channel for a store of two: the store refuses, nothing is counted.
    QTest::newRow("sample the store refuses") << 24 << 2 << 6 << "ERROR/LEGACY: Sample refused by the store" << 0;
    // Thirty-six bytes make exactly two records of three groups each.
    QTest::newRow("two records") << 36 << 3 << 6 << QString() << 2;
}

void TestSerialStream::parseSamplesRefuses()
{
    QFETCH(int, length);
    QFETCH(int, groups);
    QFETCH(int, offsets);
    QFETCH(QString, message);
    QFETCH(int, parsed);
    MeterDataBuffer buffer;
    prepareBuffer(&buffer, 2);
    QByteArray records;
    // The records are filled with whole groups, each carrying its own byte position as the
    // magnitude, and then cut to the row's length; that cut is what yields the 19-byte row.
    while (records.size() < length)
        records += group(0x08, 0x01, quint32(records.size()));
    records.truncate(length);
    QList<float> list;
    for (int i = 0; i < offsets; ++i)
        list << 0.0f;
    LogCapture log;
    QCOMPARE(LegacyProtocol::parseSamples(records, &buffer, quint8(groups), list, false), parsed);
    // The store's count must equal what parseSamples reports, so a refused record is neither
    // stored nor counted.
    QCOMPARE(buffer.getTotalRecords(), qint64(parsed));
    if (!message.isEmpty())
        QVERIFY2(log.contains(message), qPrintable(log.lines().join('\n')));
}

// Each row gives the reads handed to the link in order, the newest sample expected in the store,
// or none, the number of readyStop signals and a log line to look for.
void TestSerialStream::streamUnits_data()
{
    QTest::addColumn<ByteArrayList>("reads");
    QTest::addColumn<DoubleList>("stored");
    QTest::addColumn<int>("stops");
    QTest::addColumn<QString>("message");

    // With the time group, two values make three six-byte groups. Adding the one-byte
    // acknowledgement gives the 19-byte unit that the all-FF row fills.
    const QByteArray dc = record(0x08, { 1.5, -2.0 });
    const QByteArray endsIn08 = record(0x08, { 1.5, 0.8 });
    // This guards the premise of the rows below: the record's own last byte must be 0x08, or
    // nothing in them would be ambiguous.
    QVERIFY(endsIn08.endsWith('\x08'));
    const QByteArray ack = bytes("08");

    QTest::newRow("ack after") << ByteArrayList{ dc + ack } << DoubleList{ 1.5, -2.0 } << 0 << "perfect size match";
    QTest::newRow("ack in front") << ByteArrayList{ ack + dc } << DoubleList{ 1.5, -2.0 } << 0 << QString();
    // Both forms fit a unit of 08 08 ... 08: once an earlier unit showed the
    // acknowledgement in front, it is taken off the front.
    QTest::newRow("ack in front, last data byte 08")
        << ByteArrayList{ ack + dc, ack + endsIn08 } << DoubleList{ 1.5, 0.8 } << 0 << QString();
    QTest::newRow("ack after, last data byte 08")
        << ByteArrayList{ endsIn08 + ack } << DoubleList{ 1.5, 0.8 } << 0 << QString();
    QTest::newRow("ack in front of an AC record")
        << ByteArrayList{ ack + record(0x18, { 1.5, -2.0 }) } << DoubleList{ 1.5, -2.0 } << 0 << QString();
    QTest::newRow("AC record") << ByteArrayList{ record(0x18, { 3.0, 4.0 }) + ack } << DoubleList{ 3.0, 4.0 } << 0
                               << QString();
    // Seven bytes, then the remaining twelve with the acknowledgement. The link has to hold the
    // first piece and join it with the second into a single unit.
    QTest::newRow("split in two reads") << ByteArrayList{ dc.left(7), dc.mid(7) + ack } << DoubleList{ 1.5, -2.0 }
                                        << 0 << "STATUS/SERIAL: additional chunk read";
    const QByteArray next = record(0x08, { 7.0, 8.0 }) + ack;
    // A whole unit plus five bytes of the next arrive together. The five are kept until their rest
    // comes, so the newest stored sample is 7.0 and 8.0.
    QTest::newRow("a unit and a piece in one read") << ByteArrayList{ dc + ack + next.left(5), next.mid(5) }
                                                    << DoubleList{ 7.0, 8.0 } << 0 << "Midtoken chunk byteBuffer size=";
    QTest::newRow("all FF") << ByteArrayList{ QByteArray(19, char(0xFF)) } << DoubleList{} << 0
                            << "ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF";
    QTest::newRow("not valid") << ByteArrayList{ record(0x00, { 1.0, 1.0 }) + ack } << DoubleList{} << 0
                               << "STATUS/SERIAL: onReadySample()";
    // The flags byte 0x0A stops the stream: one readyStop is emitted and nothing is stored.
    QTest::newRow("range changed") << ByteArrayList{ record(0x0A, { 1.0, 1.0 }) + ack } << DoubleList{} << 1
                                   << "STATUS/SERIAL: ADC setting change detected";
    // Three bytes are enough for a range change to be seen; the flags byte alone decides it,
    // without a whole unit.
    QTest::newRow("short read, range changed") << ByteArrayList{ bytes("0a0000") } << DoubleList{} << 1
                                               << "STATUS/SERIAL: ADC setting change detected";
    // Ten bytes and then one make eleven. That is short of a 19-byte unit, so the pieces are
    // logged as incomplete and nothing is stored.
    QTest::newRow("short unit") << ByteArrayList{ dc.left(10), bytes("01") } << DoubleList{} << 0
                                << "ERROR/SERIAL: Incomplete Data Chunk";
    // An empty read between the two pieces must neither reset nor complete the pending unit.
    QTest::newRow("empty read inside a record") << ByteArrayList{ dc.left(7), QByteArray(), dc.mid(7) + ack }
                                                << DoubleList{ 1.5, -2.0 } << 0 << QString();
    // Only a valid flags byte can report a range change.
    QTest::newRow("short read of FF bytes") << ByteArrayList{ bytes("ffffff") } << DoubleList{} << 0
                                            << "STATUS/SERIAL: smaller chunk read:";
    QTest::newRow("short read without the valid bit") << ByteArrayList{ bytes("020000") } << DoubleList{} << 0
                                                      << "STATUS/SERIAL: smaller chunk read:";
}

void TestSerialStream::streamUnits()
{
    QFETCH(ByteArrayList, reads);
    QFETCH(DoubleList, stored);
    QFETCH(int, stops);
    QFETCH(QString, message);

    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    QSignalSpy samples(&link, &SerialInterface::readyDataSample);
    QSignalSpy stopped(&link, &SerialInterface::readyStop);
    LogCapture log;
    for (const QByteArray &read : reads)
        link.handleBytes(read);

    // Where no sample is expected, both the store and the signal count must be zero. Otherwise the
    // link must emit exactly one readyDataSample per stored record.
    if (stored.isEmpty()) {
        QCOMPARE(buffer.getTotalRecords(), qint64(0));
        QCOMPARE(samples.count(), 0);
    } else {
        QVERIFY2(near(newestSample(&buffer), stored, 1e-6), qPrintable(valuesText(newestSample(&buffer))));
        QCOMPARE(samples.count(), int(buffer.getTotalRecords()));
    }
    QCOMPARE(stopped.count(), stops);
    if (!message.isEmpty())
        QVERIFY2(log.contains(message), qPrintable(log.lines().join('\n')));
}

// The sample that re-zeroes keeps its values and becomes the offsets; the
// next ones are reported minus them.
void TestSerialStream::rezero()
{
    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    // The offsets of an earlier re-zero do not apply to the one that
    // replaces them.
    link.requestRezero();
    // The first re-zero takes 9.0 and 9.0 as offsets. Slot 0, the time group, keeps 0.
    link.handleBytes(record(0x08, { 9.0, 9.0 }) + '\x08');
    QCOMPARE(link.zeroOffsets().mid(0, 3), QList<float>({ 0.0f, 9.0f, 9.0f }));
    link.requestRezero();
    QVERIFY(link.rezeroPending());
    LogCapture log;

    // The re-zeroing sample is stored as read, 1.5 and -2.0, not as zero, and its values replace
    // the 9.0 offsets.
    link.handleBytes(record(0x08, { 1.5, -2.0 }) + '\x08');
    QCOMPARE(newestSample(&buffer), DoubleList({ 1.5, -2.0 }));
    QVERIFY(!link.rezeroPending());
    QCOMPARE(link.zeroOffsets().mid(0, 3), QList<float>({ 0.0f, 1.5f, -2.0f }));
    QVERIFY(log.contains("STATUS/SERIAL: Rezeroing"));

    link.handleBytes(record(0x08, { 2.0, -1.0 }) + '\x08');
    // From then on the offsets are subtracted: 2.0 minus 1.5 is 0.5, and -1.0 minus -2.0 is 1.0.
    // The offsets themselves stay put.
    QCOMPARE(newestSample(&buffer), DoubleList({ 0.5, 1.0 }));
    QCOMPARE(link.zeroOffsets().mid(0, 3), QList<float>({ 0.0f, 1.5f, -2.0f }));
}

void TestSerialStream::firstRecordReportsDecimals()
{
    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    // This clears the link's remembered decimal counts so that the first record below counts as
    // new.
    link.resetDecPosList();
    QSignalSpy ranges(&link, &SerialInterface::overRangeChanged);

    const QByteArray zeroDecimals = group(0x08, 0x00, 0) + group(0, 0, 5) + group(0, 0, 6);
    link.handleBytes(zeroDecimals + '\x08');
    // A stream's first record is reported even when all its counts are zero. The list always
    // carries seven entries, one per group slot.
    QCOMPARE(ranges.count(), 1);
    QCOMPARE(ranges.at(0).at(0).value<QList<quint32>>(), QList<quint32>({ 0, 0, 0, 0, 0, 0, 0 }));
    QCOMPARE(link.dataType(), 0);

    // A record with the same counts emits no overRangeChanged.
    link.handleBytes(zeroDecimals + '\x08');
    QCOMPARE(ranges.count(), 1);

    // Two decimals on the first channel change the list, so a second signal is emitted, with 2 in
    // slot 1.
    link.handleBytes(group(0x08, 0x00, 0) + group(0, 2, 5) + group(0, 0, 6) + '\x08');
    QCOMPARE(ranges.count(), 2);
    QCOMPARE(ranges.at(1).at(0).value<QList<quint32>>(), QList<quint32>({ 0, 2, 0, 0, 0, 0, 0 }));

    // A new stream reports again, whatever the counts.
    link.beginReply(SerialInterface::ReplyState::Stream);
    // This is the stream's opening acknowledgement, handed over alone before the first record of
    // the new stream.
    link.handleBytes(bytes("08"));
    link.handleBytes(group(0x08, 0x00, 0) + group(0, 2, 5) + group(0, 0, 6) + '\x08');
    QCOMPARE(ranges.count(), 3);
}

void TestSerialStream::decimalsAboveThree()
{
    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    QSignalSpy ranges(&link, &SerialInterface::overRangeChanged);
    LogCapture log;
    // Five and seven decimals go beyond three. The log must show decPos=, the counts must be kept
    // as sent, and the values must be 123456 read as 1.23456 and 1 read as 1e-7.
    link.handleBytes(group(0x08, 0x00, 0) + group(0, 5, 123456) + group(0, 7, 1) + '\x08');
    QVERIFY(log.contains("decPos="));
    QCOMPARE(link.decimalPositions(), QList<quint32>({ 0, 5, 7, 0, 0, 0, 0 }));
    QVERIFY(near(newestSample(&buffer), { 1.23456, 1e-7 }, 1e-6));
    QCOMPARE(ranges.count(), 1);
}

void TestSerialStream::twoLinksKeepTheirOwnDecimals_data()
{
    QTest::addColumn<bool>("downloading");
    QTest::newRow("stream beside a stream") << false;
    QTest::newRow("data set beside a stream") << true;
}

// Two meters, or a download beside a stream: each link reports the changes
// of its own records. A link that took its decimals for another's would
// miss the change of its own meter, and the controller would keep limits
// and formats of the decimals before.
void TestSerialStream::twoLinksKeepTheirOwnDecimals()
{
    QFETCH(bool, downloading);
    MeterDataBuffer otherBuffer;
    SerialInterface other;
    startByteStream(&other, &otherBuffer, 3);
    MeterDataBuffer buffer;
    SerialInterface link;
    // The second link is set up by hand, not by startByteStream, so that the downloading row can
    // open a data-set transfer in its place.
    prepareBuffer(&buffer, 2);
    link.init(QString(), &buffer);
    link.setNumChan(3);
    if (downloading) {
        link.setOverRanges({ 19999.0f, 1999.9f, 199.99f, 19.999f });
        link.beginTransfer(SerialInterface::ReplyState::DataSet, 10);
    } else {
        link.beginReply(SerialInterface::ReplyState::Stream);
        link.handleBytes(bytes("08"));
    }
    // Only the stream form takes an acknowledgement after each record; data-set records are handed
    // over bare.
    const QByteArray ack = downloading ? QByteArray() : bytes("08");
    QSignalSpy ranges(&link, &SerialInterface::overRangeChanged);

    // The link's first record, with one decimal in each group, is reported as {1, 1, 1}.
    link.handleBytes(record(0x08, { 1.5, 2.5 }, 1) + ack);
    QCOMPARE(ranges.count(), 1);
    QCOMPARE(ranges.at(0).at(0).value<QList<quint32>>(), QList<quint32>({ 1, 1, 1, 0, 0, 0, 0 }));

    // The other link moves to two decimals on its own records first.
    other.handleBytes(record(0x08, { 1.25, 2.25 }, 2) + '\x08');
    QCOMPARE(other.decimalPositions(), QList<quint32>({ 1, 2, 2, 0, 0, 0, 0 }));

    // The link then sees the same change in its own record, and it must still report it, as its
    // second signal.
    link.handleBytes(record(0x08, { 1.75, 2.75 }, 2) + ack);
    QCOMPARE(ranges.count(), 2);
    QCOMPARE(ranges.at(1).at(0).value<QList<quint32>>(), QList<quint32>({ 1, 2, 2, 0, 0, 0, 0 }));
    QVERIFY2(near(newestSample(&buffer), { 1.75, 2.75 }, 1e-6), qPrintable(valuesText(newestSample(&buffer))));

    // Going back to one decimal on the other link must leave the link's own counts at two.
    other.handleBytes(record(0x08, { 1.5, 2.5 }, 1) + '\x08');
    QCOMPARE(other.decimalPositions(), QList<quint32>({ 1, 1, 1, 0, 0, 0, 0 }));
    QCOMPARE(link.decimalPositions(), QList<quint32>({ 1, 2, 2, 0, 0, 0, 0 }));
}

void TestSerialStream::channelLimit_data()
{
    QTest::addColumn<int>("groups");
    QTest::addColumn<bool>("taken");
    QTest::newRow("six channels") << 7 << true;
    QTest::newRow("seven channels") << 8 << false;
}

// The link holds as many channels as the store; a larger count is refused
// once, when it is set, and nothing is streamed with it.
void TestSerialStream::channelLimit()
{
    QFETCH(int, groups);
    QFETCH(bool, taken);
    QCOMPARE(SerialInterface::MaxChannels, MeterDataBuffer::MaxChannels);
    MeterDataBuffer buffer;
    SerialInterface link;
    // The store is clamped to MaxChannels so that it can be prepared even for the row whose count
    // the link refuses.
    prepareBuffer(&buffer, groups - 1 > MeterDataBuffer::MaxChannels ? MeterDataBuffer::MaxChannels : groups - 1);
    link.init(QString(), &buffer);
    LogCapture log;
    link.setNumChan(groups);
    // An accepted count is kept as given, groups including the time group; a refused one leaves
    // numChan at 0.
    QCOMPARE(link.numChan(), taken ? groups : 0);
    QCOMPARE(log.contains("value groups is refused"), !taken);
    // The refusal must also reach the application's own log, naming the refused group count.
    QCOMPARE(appLogText().contains(QStringLiteral("A record of %1 value groups is refused").arg(groups)), !taken);

    link.beginReply(SerialInterface::ReplyState::Stream);
    QSignalSpy samples(&link, &SerialInterface::readyDataSample);
    link.handleBytes(bytes("08"));
    QList<double> values;
    for (int c = 1; c < groups; ++c)
        values << double(c);
    // One value per channel, from 1 up, with three decimals. Only the accepted row may store it
    // and emit a sample.
    link.handleBytes(record(0x08, values, 3) + '\x08');
    QCOMPARE(samples.count(), taken ? 1 : 0);
    if (taken)
        QVERIFY(near(newestSample(&buffer), values, 1e-6));
}

// Rows cover every record form under each of the three acknowledgement placements; newest is the
// sample expected in the store after the form's record, and samples counts it together with the
// lead record.
void TestSerialStream::recordForms_data()
{
    QTest::addColumn<QByteArray>("rec");
    QTest::addColumn<QString>("form");
    QTest::addColumn<DoubleList>("newest");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("peaks");

    const DoubleList lead{ 7.0, 8.0 };
    const DoubleList values{ 1.5, -2.0 };
    // The time group's second byte is 0x08, which checks that a record whose second byte looks
    // like an acknowledgement is not taken for one.
    const QByteArray timeFormat08 = group(0x08, 0x08, 0) + group(0, 0x01, 15) + group(0, 0x09, 20);
    QVERIFY(timeFormat08.at(1) == 0x08);
    const QByteArray acEndsIn08 = record(0x18, { 1.5, 0.8 });
    QVERIFY(acEndsIn08.endsWith('\x08'));
    for (const QString &form : { QStringLiteral("in front"), QStringLiteral("behind"), QStringLiteral("absent") }) {
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::newRow(qPrintable(QString::fromLatin1(what) + QStringLiteral(", ack ") + form));
        };
        row("DC") << record(0x08, values) << form << values << 2 << 0 << 0 << 0;
        row("AC") << record(0x18, values) << form << values << 2 << 1 << 0 << 0;
        row("type 3") << record(0x38, values) << form << values << 2 << 3 << 0 << 0;
        // A range change stores nothing: the newest sample stays the lead record, the count stays
        // at 1, and one readyStop is emitted.
        row("range change") << record(0x0A, values) << form << lead << 1 << 0 << 1 << 0;
        // A peak record is reported through newPeakReceived and is not stored, so the lead record
        // stays newest.
        row("peak") << record(0x28, values) << form << lead << 1 << 0 << 0 << 1;
        row("DC with time format 08") << timeFormat08 << form << values << 2 << 0 << 0 << 0;
        row("AC ending in 08") << acEndsIn08 << form << DoubleList{ 1.5, 0.8 } << 2 << 1 << 0 << 0;
    }
}

// Each record form with the acknowledgement in front of the record, behind
// it or absent: the stream's first unit shows where it stands, and every
// test reads the record's own flags byte.
void TestSerialStream::recordForms()
{
    QFETCH(QByteArray, rec);
    QFETCH(QString, form);
    QFETCH(DoubleList, newest);
    QFETCH(int, samples);
    QFETCH(int, type);
    QFETCH(int, stops);
    QFETCH(int, peaks);

    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    QSignalSpy sampleSpy(&link, &SerialInterface::readyDataSample);
    QSignalSpy stopped(&link, &SerialInterface::readyStop);
    QSignalSpy peakSpy(&link, &SerialInterface::newPeakReceived);
    const QByteArray ack = bytes("08");
    // A framed unit goes through the framing; a unit without its
    // acknowledgement is one byte short of a read, so it is handed to the
    // unit handler as the framing would hand it once complete.
    const auto send = [&](const QByteArray &r) {
        if (form == QLatin1String("in front"))
            link.handleBytes(ack + r);
        else if (form == QLatin1String("behind"))
            link.handleBytes(r + ack);
        else
            link.processStreamData(r);
    };
    // The lead DC record fixes the stream's data type at 0 and, for the framed forms, shows which
    // side the acknowledgement is on.
    send(record(0x08, { 7.0, 8.0 }));
    QCOMPARE(sampleSpy.count(), 1);
    send(rec);

    QVERIFY2(near(newestSample(&buffer), newest, 1e-6), qPrintable(valuesText(newestSample(&buffer))));
    QCOMPARE(sampleSpy.count(), samples);
    QCOMPARE(link.dataType(), type);
    QCOMPARE(stopped.count(), stops);
    QCOMPARE(peakSpy.count(), peaks);
    // The peak is reported with its values as sent, 1.5 and -2.0.
    if (peaks)
        QCOMPARE(peakSpy.at(0).at(0).value<DoubleList>(), DoubleList({ 1.5, -2.0 }));
}

// A sample the store does not take is not reported as stored.
void TestSerialStream::refusedSampleNotReported()
{
    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    prepareBuffer(&buffer, 3); // a store of three channels for records of two
    QSignalSpy samples(&link, &SerialInterface::readyDataSample);
    link.requestRezero();
    LogCapture log;
    link.handleBytes(record(0x08, { 1.5, -2.0 }) + '\x08');
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QCOMPARE(samples.count(), 0);
    // The link must log that the parse took nothing and must not emit readyDataSample.
    QVERIFY(log.contains("ERROR/SERIAL: Numparsed = 0, buffersize ="));
    // The re-zero waits for a sample that is stored.
    QVERIFY(link.rezeroPending());
}

void TestSerialStream::shiftedUnits_data()
{
    QTest::addColumn<ByteArrayList>("reads");
    QTest::addColumn<QList<DoubleList>>("stored");
    QTest::addColumn<QString>("message");

    const QByteArray ack = bytes("08");
    const QByteArray first = record(0x08, { 1.5, -2.0 }) + ack;
    const QByteArray next = record(0x08, { 7.0, 8.0 }) + ack;
    // Five bytes of noise in the middle of a record: the port's read limit
    // hands over one unit's worth, whose last byte is no acknowledgement,
    // and the rest comes in a read of its own.
    const QByteArray rec = record(0x08, { 3.0, 4.0 });
    // Five bytes of 0xA5 are put into the middle of the record, after its first nine bytes, so
    // that the unit's worth of bytes ends on a byte that is not 0x08.
    const QByteArray noisy = rec.left(9) + QByteArray(5, char(0xA5)) + rec.mid(9) + ack;
    QVERIFY(noisy.at(18) != 0x08);
    const QList<DoubleList> both{ { 1.5, -2.0 }, { 7.0, 8.0 } };

    QTest::newRow("noise inside a record")
        << ByteArrayList{ first, noisy.left(19), noisy.mid(19), next } << both
        << "ERROR/SERIAL: Misframed stream unit dropped";
    QTest::newRow("noise inside a record, the next unit in two reads")
        << ByteArrayList{ first, noisy.left(19), noisy.mid(19), next.left(7), next.mid(7) } << both
        << "ERROR/SERIAL: Misframed stream unit dropped";
    // Ten bytes of a record, then a whole unit: the ten are dropped and logged with their count,
    // and the whole unit is stored.
    QTest::newRow("a unit cut short, then a whole one")
        << ByteArrayList{ first, rec.left(10), next } << both
        << "ERROR/SERIAL: Bytes before a whole stream unit dropped = 10";
    // Forty bytes of noise never end like a unit. They are dropped with their count once the next
    // whole unit comes in.
    QTest::newRow("noise that never frames, then a whole unit")
        << ByteArrayList{ first, noisy.left(19), QByteArray(40, char(0xA5)), next } << both
        << "ERROR/SERIAL: Bytes before a whole stream unit dropped = 40";
}

// Bytes got into a unit, or lost from it: the shifted unit is dropped and
// logged, never decoded, and the next whole unit is found at the end of the
// bytes that come in (the meter sends a unit only when asked) and stored.
void TestSerialStream::shiftedUnits()
{
    QFETCH(ByteArrayList, reads);
    QFETCH(QList<DoubleList>, stored);
    QFETCH(QString, message);

    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    QSignalSpy samples(&link, &SerialInterface::readyDataSample);
    LogCapture log;
    for (const QByteArray &read : reads) {
        link.handleBytes(read);
        // Whatever comes in, no more than a unit's worth is held.
        QVERIFY(link.heldReply().size() < link.unitSize());
    }

    // Exactly the two clean units are stored, in order, and each emits one sample; no shifted
    // bytes are decoded as a record.
    QCOMPARE(buffer.getTotalRecords(), qint64(stored.size()));
    QCOMPARE(samples.count(), stored.size());
    for (int i = 0; i < stored.size(); ++i)
        QVERIFY2(near(sampleAt(&buffer, i), stored.at(i), 1e-6), qPrintable(valuesText(sampleAt(&buffer, i))));
    QVERIFY2(log.contains(message), qPrintable(log.lines().join('\n')));
}

// Each row gives the re-zero offsets, the peak record's channel groups, the values expected on
// newPeakReceived and whether the signal's second argument, a peak-hold reset, must be set.
void TestSerialStream::peakRecords_data()
{
    QTest::addColumn<QList<float>>("offsets");
    QTest::addColumn<QByteArray>("channels");
    QTest::addColumn<DoubleList>("values");
    QTest::addColumn<bool>("fromMeter");
    QTest::newRow("peak") << QList<float>{ 0, 0, 0, 0, 0, 0 } << (group(0, 1, 15) + group(0, 9, 20))
                          << DoubleList{ 1.5, -2.0 } << false;
    QTest::newRow("reset") << QList<float>{ 0, 0, 0, 0, 0, 0 } << (group(0, 1, 0) + group(0, 1, 0))
                           << DoubleList{ 0.0, 0.0 } << true;
    // Whole offsets go into the magnitude before the decimals apply.
    QTest::newRow("after a re-zero") << QList<float>{ 0, 1.5f, -2.7f, 0, 0, 0 }
                                     << (group(0, 1, 15) + group(0, 9, 20)) << DoubleList{ 1.6, -1.8 } << false;
    // With magnitudes of 0, the cut offsets alone remain: 0 plus 1 is 1, read as 0.1, and 0 plus
    // -2 is -2, read as -0.2. That the raw magnitudes are all zero makes it a reset.
    QTest::newRow("reset after a re-zero") << QList<float>{ 0, 1.5f, -2.7f, 0, 0, 0 }
                                           << (group(0, 1, 0) + group(0, 1, 0)) << DoubleList{ 0.1, -0.2 } << true;
    // An offset of -5 cancels a magnitude of 5, so both values are zero, but the raw magnitudes
    // were not all zero, so the row expects no reset.
    QTest::newRow("zero values that are not a reset")
        << QList<float>{ 0, -5.0f, 0, 0, 0, 0 } << (group(0, 0, 5) + group(0, 0, 0)) << DoubleList{ 0.0, 0.0 }
        << false;
}

void TestSerialStream::peakRecords()
{
    QFETCH(QList<float>, offsets);
    QFETCH(QByteArray, channels);
    QFETCH(DoubleList, values);
    QFETCH(bool, fromMeter);

    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    // The offsets come from a re-zero on a sample of those readings.
    link.requestRezero();
    // Offsets come from re-zeroing on a stored sample of the row's values. Slot 0 and the unused
    // slots stay 0, which the comparison after it confirms.
    link.handleBytes(record(0x08, { offsets.at(1), offsets.at(2) }) + '\x08');
    QCOMPARE(link.zeroOffsets().mid(0, offsets.size()), offsets);
    const qint64 storedBefore = buffer.getTotalRecords();
    QSignalSpy samples(&link, &SerialInterface::readyDataSample);
    QSignalSpy peaks(&link, &SerialInterface::newPeakReceived);
    // Flags 0x28 in the leading group mark a peak record. For the after-a-re-zero row, 15 plus the
    // cut offset 1 is 16, read with one decimal as 1.6, and 20 plus -2 is 18, which is negated to
    // -1.8.
    link.handleBytes(group(0x28, 0, 0) + channels + '\x08');

    QCOMPARE(peaks.count(), 1);
    const DoubleList reported = peaks.at(0).at(0).value<DoubleList>();
    QVERIFY2(near(reported, values, 1e-9), qPrintable(valuesText(reported)));
    QCOMPARE(peaks.at(0).at(1).toBool(), fromMeter);
    QCOMPARE(samples.count(), 0);
    // A peak record must leave the data type at 0, as the DC lead record set it.
    QCOMPARE(link.dataType(), 0);
    // Held peaks are no reading: nothing of them is stored.
    QCOMPARE(buffer.getTotalRecords(), storedBefore);
    // A peak must not change the offsets either.
    QCOMPARE(link.zeroOffsets().mid(0, offsets.size()), offsets);
}

void TestSerialStream::streamFromMeter_data()
{
    // The rows vary where the emulator puts its acknowledgement, whether the start acknowledgement
    // comes merged into the first record, and the data type the emulator streams.
    QTest::addColumn<EmulatorConfig::RecordAck>("ack");
    QTest::addColumn<bool>("merged");
    QTest::addColumn<int>("dataType");
    QTest::newRow("ack after") << EmulatorConfig::RecordAck::Trailing << false << 0;
    QTest::newRow("ack in front") << EmulatorConfig::RecordAck::Leading << false << 0;
    QTest::newRow("AC, ack after") << EmulatorConfig::RecordAck::Trailing << false << 1;
    QTest::newRow("AC, ack in front") << EmulatorConfig::RecordAck::Leading << false << 1;
    QTest::newRow("start ack merged into the first record") << EmulatorConfig::RecordAck::Trailing << true << 0;
}

// Polled streaming: each record is followed by the next request, and each
// stored sample is the meter's reading.
void TestSerialStream::streamFromMeter()
{
    QFETCH(EmulatorConfig::RecordAck, ack);
    QFETCH(bool, merged);
    QFETCH(int, dataType);
    EmulatorConfig config = emulatorConfig();
    config.recordAck = ack;
    config.streamDataType = dataType;
    config.pattern = SampleGenerator::Pattern::Ramp;
    if (merged)
        config.faults << fault(FaultKind::Merge, StartStream);
    MeterRig rig(config);
    QVERIFY(rig.ok());
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    QSignalSpy ranges(&rig.link, &SerialInterface::overRangeChanged);

    // A period of 0.1 makes the link ask for each next sample after a record arrives.
    rig.link.startStreaming(rig.emulator->portPath(), 0.1f);
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Stream);
    // With four channels plus the time group, five groups of six bytes and the acknowledgement
    // make 31 bytes.
    QCOMPARE(rig.link.unitSize(), 31);
    QTRY_VERIFY_WITH_TIMEOUT(samples.count() >= 6, 30000);
    QCOMPARE(rig.link.dataType(), dataType);
    rig.link.stop();
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
    // stop() resets the data type to -1. That is why the other tests read it before stopping.
    QCOMPARE(rig.link.dataType(), -1);

    // A generator built from the same profile, pattern and seed as the emulator gives the values
    // the meter sent for each index and range.
    const SampleGenerator generator(rig.emulator->profile(), config.pattern, config.seed);
    const int range = rig.emulator->currentRange();
    const int count = int(rig.buffer.getTotalRecords());
    QVERIFY(count >= 6);
    for (int i = 0; i < count; ++i) {
        const DoubleList expected = generator.values(i, range);
        const DoubleList got = sampleAt(&rig.buffer, i);
        // The 0.011 tolerance allows for the meter rounding each value to its decimal count.
        QVERIFY2(near(got, expected, 0.011), qPrintable(QString::number(i) + ": " + valuesText(got) + " / " + valuesText(expected)));
    }
    // The first report carries the meter's own counts: one decimal for the time group and two on
    // each of the four channels.
    QVERIFY(ranges.count() >= 1);
    QCOMPARE(ranges.at(0).at(0).value<QList<quint32>>(), QList<quint32>({ 1, 2, 2, 2, 2, 0, 0 }));
    // The first sample answers the stream's start, so only the later ones need a GetSample
    // request, which allows one fewer than the stored count.
    QVERIFY(rig.emulator->frameCount(GetSample) >= count - 1);
}

// Each row gives the acknowledgement placement, the data type, the time group's format byte, with
// -1 meaning none is set, and whether the record is sent as a peak.
void TestSerialStream::firstRecordFromMeter_data()
{
    QTest::addColumn<EmulatorConfig::RecordAck>("ack");
    QTest::addColumn<int>("dataType");
    QTest::addColumn<int>("timeFormat");
    QTest::addColumn<bool>("peak");
    using Ack = EmulatorConfig::RecordAck;
    QTest::newRow("flags 08, time format 08, ack after") << Ack::Trailing << 0 << 0x08 << false;
    QTest::newRow("flags 08, time format 08, ack in front") << Ack::Leading << 0 << 0x08 << false;
    QTest::newRow("DC, ack after") << Ack::Trailing << 0 << -1 << false;
    QTest::newRow("DC, ack in front") << Ack::Leading << 0 << -1 << false;
    QTest::newRow("AC, ack after") << Ack::Trailing << 1 << -1 << false;
    QTest::newRow("AC, ack in front") << Ack::Leading << 1 << -1 << false;
    QTest::newRow("AC, time format 08, ack after") << Ack::Trailing << 1 << 0x08 << false;
    QTest::newRow("PH, ack after") << Ack::Trailing << 0 << -1 << true;
    QTest::newRow("PH, time format 08, ack after") << Ack::Trailing << 0 << 0x08 << true;
    QTest::newRow("PH, ack in front") << Ack::Leading << 0 << -1 << true;
}

// The first record of a stream, before any unit has shown on which side the
// meter puts its acknowledgement: each form is read with the values sent.
void TestSerialStream::firstRecordFromMeter()
{
    QFETCH(EmulatorConfig::RecordAck, ack);
    QFETCH(int, dataType);
    QFETCH(int, timeFormat);
    QFETCH(bool, peak);
    EmulatorConfig config = emulatorConfig();
    config.recordAck = ack;
    config.streamDataType = dataType;
    config.timeFormat = timeFormat;
    config.pattern = SampleGenerator::Pattern::Ramp;
    if (peak)
        config.peakEvery = 1;
    MeterRig rig(config);
    QVERIFY(rig.ok());
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    QSignalSpy peaks(&rig.link, &SerialInterface::newPeakReceived);

    // One record: no stream period, so no next-sample request.
    rig.link.startStreaming(rig.emulator->portPath(), 0.0f);
    // A peak record emits no sample, so the test waits on whichever signal the row's record form
    // must produce.
    QSignalSpy &first = peak ? peaks : samples;
    QVERIFY(first.count() == 1 || first.wait(10000));
    // Waiting up to 300 ms for another read gives any wrongly requested second record time to
    // arrive and be counted.
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    reads.wait(300);
    // The type is taken before stop(), because stop() resets it to -1.
    const int typeSeen = rig.link.dataType();
    rig.link.stop();

    const SampleGenerator generator(rig.emulator->profile(), config.pattern, config.seed);
    const DoubleList sent = generator.values(0, rig.emulator->currentRange());
    if (peak) {
        QCOMPARE(peaks.count(), 1);
        const DoubleList reported = peaks.at(0).at(0).value<DoubleList>();
        QVERIFY2(near(reported, sent, 0.011), qPrintable(valuesText(reported) + " / " + valuesText(sent)));
        QCOMPARE(samples.count(), 0);
        QCOMPARE(rig.buffer.getTotalRecords(), qint64(0));
    } else {
        QCOMPARE(samples.count(), 1);
        QCOMPARE(rig.buffer.getTotalRecords(), qint64(1));
        QVERIFY2(near(sampleAt(&rig.buffer, 0), sent, 0.011),
                 qPrintable(valuesText(sampleAt(&rig.buffer, 0)) + " / " + valuesText(sent)));
        QCOMPARE(typeSeen, dataType);
    }
}

void TestSerialStream::singleSampleWithoutPeriod_data()
{
    QTest::addColumn<bool>("invalidFirst");
    QTest::addColumn<int>("requests");
    QTest::newRow("valid record") << false << 0;
    QTest::newRow("invalid record asked again") << true << 1;
}

// With no stream period a valid record is not followed by another request;
// one without the valid bit is dropped and asked for again.
void TestSerialStream::singleSampleWithoutPeriod()
{
    QFETCH(bool, invalidFirst);
    QFETCH(int, requests);
    EmulatorConfig config = emulatorConfig();
    if (invalidFirst)
        config.faults << fault(FaultKind::FlagsZero, StartStream, -1, 1);
    MeterRig rig(config);
    QVERIFY(rig.ok());
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    rig.link.startStreaming(rig.emulator->portPath(), 0.0f);
    QVERIFY(samples.count() == 1 || samples.wait(10000));
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    reads.wait(400);
    QCOMPARE(samples.count(), 1);
    // Only the dropped record may be asked for again. A valid record with no period leads to no
    // GetSample.
    QCOMPARE(rig.emulator->frameCount(GetSample), requests);
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(1));
}

void TestSerialStream::rangeChangedAtMeter()
{
    MeterRig rig(emulatorConfig(fault(FaultKind::RangeChanged, StartStream, -1, 1)));
    QVERIFY(rig.ok());
    QSignalSpy stopped(&rig.link, &SerialInterface::readyStop);
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    rig.link.startStreaming(rig.emulator->portPath(), 0.1f);
    // The emulator's range change at the stream's start must end the stream with one readyStop,
    // and it must store nothing.
    QVERIFY(stopped.count() == 1 || stopped.wait(10000));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(0));
    QCOMPARE(samples.count(), 0);
}

void TestSerialStream::peaksFromMeter_data()
{
    QTest::addColumn<bool>("zeroPeaks");
    QTest::newRow("peak values") << false;
    QTest::newRow("peak hold reset") << true;
}

void TestSerialStream::peaksFromMeter()
{
    QFETCH(bool, zeroPeaks);
    EmulatorConfig config = emulatorConfig();
    // Every second record is a peak, so samples and peaks both arrive.
    config.peakEvery = 2;
    if (zeroPeaks)
        config.faults << fault(FaultKind::ZeroPeaks, StartStream);
    MeterRig rig(config);
    QVERIFY(rig.ok());
    QSignalSpy peaks(&rig.link, &SerialInterface::newPeakReceived);
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    rig.link.startStreaming(rig.emulator->portPath(), 0.1f);
    QTRY_VERIFY_WITH_TIMEOUT(peaks.count() >= 2, 30000);
    rig.link.stop();
    // Each peak carries one value per channel, four here, and its second argument must show a
    // reset exactly when the emulator sends zero peaks.
    for (const QList<QVariant> &peak : qAsConst(peaks)) {
        const DoubleList values = peak.at(0).value<DoubleList>();
        QCOMPARE(values.size(), 4);
        QCOMPARE(peak.at(1).toBool(), zeroPeaks);
    }
    QVERIFY(samples.count() >= 1);
}

// A meter of six channels, as many as the store holds, streams them all.
void TestSerialStream::sixChannelMeterStreams()
{
    EmulatorConfig config = emulatorConfig("six-channel");
    config.pattern = SampleGenerator::Pattern::Ramp;
    // The rig is built with six channels, and the link's count includes the time group, hence 7.
    MeterRig rig(config, 6);
    QVERIFY(rig.ok());
    QCOMPARE(rig.link.numChan(), 7);
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    rig.link.startStreaming(rig.emulator->portPath(), 0.1f);
    QTRY_VERIFY_WITH_TIMEOUT(samples.count() >= 3, 30000);
    rig.link.stop();
    const SampleGenerator generator(rig.emulator->profile(), config.pattern, config.seed);
    const int range = rig.emulator->currentRange();
    for (int i = 0; i < int(rig.buffer.getTotalRecords()); ++i) {
        const DoubleList expected = generator.values(i, range);
        QCOMPARE(expected.size(), 6);
        // As the meter rounds them: whole units on its widest channels.
        QVERIFY2(near(sampleAt(&rig.buffer, i), expected, 0.51),
                 qPrintable(valuesText(sampleAt(&rig.buffer, i)) + " / " + valuesText(expected)));
    }
}

// QTEST_GUILESS_MAIN runs the suite without a GUI application, and the .moc include builds the
// meta-object code for the test class declared in this file.
QTEST_GUILESS_MAIN(TestSerialStream)
#include "tst_serialinterface_stream.moc"
