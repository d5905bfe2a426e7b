// The live sample stream: value groups, stream units in their three forms,
// peak records, range changes, decimal counts, re-zeroing and polled
// sampling.

#include "serialtestkit.h"

#include "comm/legacyprotocol.h"
#include "samplegenerator.h"

using namespace SerialTestKit;
using namespace MeterCommand;

using DoubleList = QList<double>;
using ByteArrayList = QList<QByteArray>;
Q_DECLARE_METATYPE(EmulatorConfig::RecordAck)

namespace {

// A link on a port-less interface, past the stream's acknowledgement,
// storing into `buffer`.
void startByteStream(SerialInterface *link, MeterDataBuffer *buffer, int groups)
{
    prepareBuffer(buffer, groups - 1);
    link->init(QString(), buffer);
    link->setNumChan(groups);
    link->beginReply(SerialInterface::ReplyState::Stream);
    link->handleBytes(bytes("08"));
}

} // namespace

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
    void moreThanSixGroups_data();
    void moreThanSixGroups();
    void peakRecords_data();
    void peakRecords();

    void streamFromMeter_data();
    void streamFromMeter();
    void singleSampleWithoutPeriod_data();
    void singleSampleWithoutPeriod();
    void rangeChangedAtMeter();
    void peaksFromMeter_data();
    void peaksFromMeter();
    void sixChannelMeterRefused();
};

void TestSerialStream::initTestCase()
{
    // A zone whose offset is not zero, so that local time is really applied.
    qputenv("TZ", "Europe/Berlin");
    registerMetaTypes();
}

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
    QTest::newRow("negative offset") << bytes("000000000005") << -5 << 0.0;
    QTest::newRow("zero magnitude with offset") << bytes("000800000000") << 5 << -5.0;
    QTest::newRow("largest magnitude") << bytes("0007ffffffff") << 0 << 429.4967295;
    QTest::newRow("one byte is the offset") << bytes("08") << 7 << 7.0;
    QTest::newRow("empty is the offset") << QByteArray() << 0 << 0.0;
}

void TestSerialStream::decodeValue()
{
    QFETCH(QByteArray, group);
    QFETCH(int, offset);
    QFETCH(double, expected);
    const long double value = LegacyProtocol::decodeValue(group, offset);
    QVERIFY2(std::fabs(double(value) - expected) < 1e-9, qPrintable(QString::number(double(value), 'g', 17)));
    if (expected == 0.0)
        QVERIFY(!std::signbit(double(value)));
}

void TestSerialStream::timedDecoding_data()
{
    QTest::addColumn<QByteArray>("timeGroup");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("3661.5 s") << group(0x08, 0x01, 36615)
                              << QDateTime(QDate(1970, 1, 1), QTime(1, 1, 1, 500), Qt::LocalTime);
    // Single precision would make this 86400.000.
    QTest::newRow("86399.999 s") << group(0x08, 0x03, 86399999)
                                 << QDateTime(QDate(1970, 1, 1), QTime(23, 59, 59, 999), Qt::LocalTime);
    QTest::newRow("a year and a bit") << group(0x08, 0x02, 3155760123u)
                                      << QDateTime(QDate(1971, 1, 1), QTime(6, 0, 1, 230), Qt::LocalTime);
    QTest::newRow("below a millisecond truncated") << group(0x08, 0x05, 123456789)
                                                   << QDateTime(QDate(1970, 1, 1), QTime(0, 20, 34, 567),
                                                                Qt::LocalTime);
}

void TestSerialStream::timedDecoding()
{
    QFETCH(QByteArray, timeGroup);
    QFETCH(QDateTime, expected);
    MeterDataBuffer buffer;
    prepareBuffer(&buffer, 1);
    const QByteArray rec = timeGroup + group(0, 0x02, 1234);
    QCOMPARE(LegacyProtocol::parseSamples(rec, &buffer, 2, { 0.0f, 0.5f }, true), 1);
    QCOMPARE(buffer.write_time_vector->last(), expected);
    QCOMPARE(buffer.write_time_vector->last().toLocalTime().time(), expected.time());
    QCOMPARE(newestSample(&buffer), DoubleList({ double(12.34f - 0.5f) }));
}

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
    QTest::newRow("rest ignored") << 30 << 3 << 6 << QString() << 1;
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
    while (records.size() < length)
        records += group(0x08, 0x01, quint32(records.size()));
    records.truncate(length);
    QList<float> list;
    for (int i = 0; i < offsets; ++i)
        list << 0.0f;
    LogCapture log;
    QCOMPARE(LegacyProtocol::parseSamples(records, &buffer, quint8(groups), list, false), parsed);
    QCOMPARE(buffer.getTotalRecords(), qint64(parsed));
    if (!message.isEmpty())
        QVERIFY2(log.contains(message), qPrintable(log.lines().join('\n')));
}

void TestSerialStream::streamUnits_data()
{
    QTest::addColumn<ByteArrayList>("reads");
    QTest::addColumn<DoubleList>("stored");
    QTest::addColumn<int>("stops");
    QTest::addColumn<QString>("message");

    const QByteArray dc = record(0x08, { 1.5, -2.0 });
    const QByteArray endsIn08 = record(0x08, { 1.5, 0.8 });
    QVERIFY(endsIn08.endsWith('\x08'));
    const QByteArray ack = bytes("08");

    QTest::newRow("ack after") << ByteArrayList{ dc + ack } << DoubleList{ 1.5, -2.0 } << 0 << "perfect size match";
    QTest::newRow("ack in front") << ByteArrayList{ ack + dc } << DoubleList{ 1.5, -2.0 } << 0 << QString();
    QTest::newRow("ack in front, last data byte 08")
        << ByteArrayList{ ack + endsIn08 } << DoubleList{ 1.5, 0.8 } << 0 << QString();
    QTest::newRow("ack after, last data byte 08")
        << ByteArrayList{ endsIn08 + ack } << DoubleList{ 1.5, 0.8 } << 0 << QString();
    QTest::newRow("ack in front of an AC record")
        << ByteArrayList{ ack + record(0x18, { 1.5, -2.0 }) } << DoubleList{} << 0
        << "ERROR/SERIAL: Numparsed = 0, buffersize =";
    QTest::newRow("AC record") << ByteArrayList{ record(0x18, { 3.0, 4.0 }) + ack } << DoubleList{ 3.0, 4.0 } << 0
                               << QString();
    QTest::newRow("split in two reads") << ByteArrayList{ dc.left(7), dc.mid(7) + ack } << DoubleList{ 1.5, -2.0 }
                                        << 0 << "STATUS/SERIAL: additional chunk read";
    const QByteArray next = record(0x08, { 7.0, 8.0 }) + ack;
    QTest::newRow("a unit and a piece in one read") << ByteArrayList{ dc + ack + next.left(5), next.mid(5) }
                                                    << DoubleList{ 7.0, 8.0 } << 0 << "Midtoken chunk byteBuffer size=";
    QTest::newRow("all FF") << ByteArrayList{ QByteArray(19, char(0xFF)) } << DoubleList{} << 0
                            << "ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF";
    QTest::newRow("not valid") << ByteArrayList{ record(0x00, { 1.0, 1.0 }) + ack } << DoubleList{} << 0
                               << "STATUS/SERIAL: onReadySample()";
    QTest::newRow("range changed") << ByteArrayList{ record(0x0A, { 1.0, 1.0 }) + ack } << DoubleList{} << 1
                                   << "STATUS/SERIAL: ADC setting change detected";
    QTest::newRow("short read, range changed") << ByteArrayList{ bytes("0a0000") } << DoubleList{} << 1
                                               << "STATUS/SERIAL: ADC setting change detected";
    QTest::newRow("short unit") << ByteArrayList{ dc.left(10), bytes("01") } << DoubleList{} << 0
                                << "ERROR/SERIAL: Incomplete Data Chunk";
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
    link.rezeroRequested = true;
    link.zeroOffsets = { 0.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f };
    LogCapture log;

    link.handleBytes(record(0x08, { 1.5, -2.0 }) + '\x08');
    QCOMPARE(newestSample(&buffer), DoubleList({ 1.5, -2.0 }));
    QVERIFY(!link.rezeroRequested);
    QCOMPARE(link.zeroOffsets.mid(0, 3), QList<float>({ 0.0f, 1.5f, -2.0f }));
    QVERIFY(log.contains("STATUS/SERIAL: Rezeroing"));

    link.handleBytes(record(0x08, { 2.0, -1.0 }) + '\x08');
    QCOMPARE(newestSample(&buffer), DoubleList({ 0.5, 1.0 }));
    QCOMPARE(link.zeroOffsets.mid(0, 3), QList<float>({ 0.0f, 1.5f, -2.0f }));
}

void TestSerialStream::firstRecordReportsDecimals()
{
    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    link.resetDecPosList();
    QSignalSpy ranges(&link, &SerialInterface::overRangeChanged);

    const QByteArray zeroDecimals = group(0x08, 0x00, 0) + group(0, 0, 5) + group(0, 0, 6);
    link.handleBytes(zeroDecimals + '\x08');
    QCOMPARE(ranges.count(), 1);
    QCOMPARE(ranges.at(0).at(0).value<QList<quint32>>(), QList<quint32>({ 0, 0, 0, 0, 0, 0 }));
    QCOMPARE(link.dataType, 0);

    link.handleBytes(zeroDecimals + '\x08');
    QCOMPARE(ranges.count(), 1);

    link.handleBytes(group(0x08, 0x00, 0) + group(0, 2, 5) + group(0, 0, 6) + '\x08');
    QCOMPARE(ranges.count(), 2);
    QCOMPARE(ranges.at(1).at(0).value<QList<quint32>>(), QList<quint32>({ 0, 2, 0, 0, 0, 0 }));

    // A new stream reports again, whatever the counts.
    link.beginReply(SerialInterface::ReplyState::Stream);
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
    link.handleBytes(group(0x08, 0x00, 0) + group(0, 5, 123456) + group(0, 7, 1) + '\x08');
    QVERIFY(log.contains("decPos="));
    QCOMPARE(SerialInterface::decimalPositions(), QList<quint32>({ 0, 5, 7, 0, 0, 0 }));
    QVERIFY(near(newestSample(&buffer), { 1.23456, 1e-7 }, 1e-6));
    QCOMPARE(ranges.count(), 1);
}

void TestSerialStream::moreThanSixGroups_data()
{
    QTest::addColumn<quint8>("flags");
    QTest::newRow("sample record") << quint8(0x08);
    QTest::newRow("peak record") << quint8(0x28);
}

// Offsets and decimal counts are kept for six groups; a longer record is
// refused rather than read past them.
void TestSerialStream::moreThanSixGroups()
{
    QFETCH(quint8, flags);
    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 7);
    QSignalSpy samples(&link, &SerialInterface::readyDataSample);
    QSignalSpy peaks(&link, &SerialInterface::newPeakReceived);
    QSignalSpy ranges(&link, &SerialInterface::overRangeChanged);
    LogCapture log;
    link.handleBytes(record(flags, { 1, 2, 3, 4, 5, 6 }, 3) + '\x08');
    QVERIFY2(log.contains("value groups refused"), qPrintable(log.lines().join('\n')));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QCOMPARE(samples.count() + peaks.count() + ranges.count(), 0);
    QCOMPARE(SerialInterface::decimalPositions().size(), 6);
}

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
    QTest::newRow("reset after a re-zero") << QList<float>{ 0, 1.5f, -2.7f, 0, 0, 0 }
                                           << (group(0, 1, 0) + group(0, 1, 0)) << DoubleList{ 0.1, -0.2 } << true;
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
    link.dataType = 0;
    link.zeroOffsets = offsets;
    QSignalSpy samples(&link, &SerialInterface::readyDataSample);
    QSignalSpy peaks(&link, &SerialInterface::newPeakReceived);
    link.handleBytes(group(0x28, 0, 0) + channels + '\x08');

    QCOMPARE(peaks.count(), 1);
    const DoubleList reported = peaks.at(0).at(0).value<DoubleList>();
    QVERIFY2(near(reported, values, 1e-9), qPrintable(valuesText(reported)));
    QCOMPARE(peaks.at(0).at(1).toBool(), fromMeter);
    QCOMPARE(samples.count(), 0);
    QCOMPARE(link.dataType, 0);
    QVERIFY(near(newestSample(&buffer), values, 1e-6));
    QCOMPARE(link.zeroOffsets, offsets);
}

void TestSerialStream::streamFromMeter_data()
{
    QTest::addColumn<EmulatorConfig::RecordAck>("ack");
    QTest::addColumn<bool>("merged");
    QTest::newRow("ack after") << EmulatorConfig::RecordAck::Trailing << false;
    QTest::newRow("ack in front") << EmulatorConfig::RecordAck::Leading << false;
    QTest::newRow("start ack merged into the first record") << EmulatorConfig::RecordAck::Trailing << true;
}

// Polled streaming: each record is followed by the next request, and each
// stored sample is the meter's reading.
void TestSerialStream::streamFromMeter()
{
    QFETCH(EmulatorConfig::RecordAck, ack);
    QFETCH(bool, merged);
    EmulatorConfig config = emulatorConfig();
    config.recordAck = ack;
    config.pattern = SampleGenerator::Pattern::Ramp;
    if (merged)
        config.faults << fault(FaultKind::Merge, StartStream);
    MeterRig rig(config);
    QVERIFY(rig.ok());
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    QSignalSpy ranges(&rig.link, &SerialInterface::overRangeChanged);

    rig.link.startStreaming(rig.emulator->portPath(), 0.1f);
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Stream);
    QCOMPARE(rig.link.unitSize(), 31);
    QTRY_VERIFY_WITH_TIMEOUT(samples.count() >= 6, 30000);
    rig.link.stop();
    QCOMPARE(rig.link.replyState(), SerialInterface::ReplyState::Idle);
    QCOMPARE(rig.link.dataType, -1);

    const SampleGenerator generator(rig.emulator->profile(), config.pattern, config.seed);
    const int range = rig.emulator->currentRange();
    const int count = int(rig.buffer.getTotalRecords());
    QVERIFY(count >= 6);
    for (int i = 0; i < count; ++i) {
        const DoubleList expected = generator.values(i, range);
        const DoubleList got = sampleAt(&rig.buffer, i);
        QVERIFY2(near(got, expected, 0.011), qPrintable(QString::number(i) + ": " + valuesText(got) + " / " + valuesText(expected)));
    }
    QVERIFY(ranges.count() >= 1);
    QCOMPARE(ranges.at(0).at(0).value<QList<quint32>>(), QList<quint32>({ 1, 2, 2, 2, 2, 0 }));
    QVERIFY(rig.emulator->frameCount(GetSample) >= count - 1);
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
    for (const QList<QVariant> &peak : qAsConst(peaks)) {
        const DoubleList values = peak.at(0).value<DoubleList>();
        QCOMPARE(values.size(), 4);
        QCOMPARE(peak.at(1).toBool(), zeroPeaks);
    }
    QVERIFY(samples.count() >= 1);
}

void TestSerialStream::sixChannelMeterRefused()
{
    MeterRig rig(emulatorConfig("six-channel"), 6);
    QVERIFY(rig.ok());
    QSignalSpy samples(&rig.link, &SerialInterface::readyDataSample);
    QSignalSpy reads(&rig.link, &SerialInterface::restartTimeout);
    LogCapture log;
    rig.link.startStreaming(rig.emulator->portPath(), 0.1f);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("value groups refused"), 10000);
    QCOMPARE(samples.count(), 0);
    QCOMPARE(rig.buffer.getTotalRecords(), qint64(0));
}

QTEST_GUILESS_MAIN(TestSerialStream)
#include "tst_serialinterface_stream.moc"
