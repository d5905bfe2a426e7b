// Command frames and requests of the serial link, byte for byte as the
// emulated meter receives them.

#include "serialtestkit.h"

using namespace SerialTestKit;

// Each private slot is a Qt Test function, and each slot ending in _data feeds rows to the slot of
// the same name.
class TestSerialFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void requestFrames_data();
    void requestFrames();
    void clockFrames_data();
    void clockFrames();
    void clockRequests();
    void downloadBounds_data();
    void downloadBounds();
    void streamWithoutChannelCount();
    void openFailure();
    void requestOnOpenPortKeepsIt();
    void emptyFrameWritesNothing();
};

void TestSerialFrames::initTestCase()
{
    // Runs once, before the first test function.
    registerMetaTypes();
}

void TestSerialFrames::requestFrames_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("expected");

    // Most requests start with six FF bytes, and several also send six 14 bytes before or after
    // them.
    const QString stop = QStringLiteral("ff ff ff ff ff ff");
    const QString term = QStringLiteral("14 14 14 14 14 14");

    QTest::newRow("properties") << "flash-gauss" << "getProperties"
                                << QStringList{ stop, "01 01 01 01 01 01" };
    QTest::newRow("settings") << "flash-gauss" << "getSettings" << QStringList{ stop, "02 02 02 02 02 02" };
    QTest::newRow("adc settings") << "flash-gauss" << "getAdcSettings"
                                  << QStringList{ stop, "1c 1c 1c 1c 1c 1c" };
    QTest::newRow("directory") << "flash-gauss" << "getDirectory"
                               << QStringList{ stop, term, term, stop, "05 05 05 05 05 05" };
    QTest::newRow("sd directory") << "sd-card" << "getSDDirectory"
                                  << QStringList{ stop, term, term, stop, "26 26 26 26 26 26" };
    QTest::newRow("download data set") << "flash-gauss" << "downloadDataSet"
                                       << QStringList{ term, term, stop, "0b 01 23 00 45 67" };
    QTest::newRow("delete data set") << "flash-gauss" << "deleteDataSet"
                                     << QStringList{ stop, "0c 01 23 00 45 67" };
    QTest::newRow("download file") << "sd-card" << "downloadFile"
                                   << QStringList{ stop, "27 27 27 27 27 27 41 2e 43 53 56 00" };
    QTest::newRow("delete file") << "sd-card" << "deleteFile"
                                 << QStringList{ stop, "28 28 28 28 28 28 41 2e 43 53 56 00" };
    QTest::newRow("delete chip") << "flash-gauss" << "deleteChip" << QStringList{ stop, "13 13 13 13 13 13" };
    QTest::newRow("delete all sd") << "sd-card" << "deleteAllSDFiles"
                                   << QStringList{ stop, "29 29 29 29 29 29" };
    QTest::newRow("stream period 300") << "flash-gauss" << "setStreamPeriod"
                                       << QStringList{ stop, "0e 0f 00 00 01 2c" };
    QTest::newRow("adc setting 2") << "flash-gauss" << "setAdcSetting"
                                   << QStringList{ stop, term, "0e 12 00 00 00 02" };
    QTest::newRow("start streaming") << "flash-gauss" << "startStreaming"
                                     << QStringList{ "04 04 04 04 04 04" };
    QTest::newRow("next sample") << "flash-gauss" << "requestNextSample"
                                 << QStringList{ "03 03 03 03 03 03" };
    // stop sends stop and then terminate, while terminateDownload sends the same two frames in the
    // opposite order.
    QTest::newRow("stop") << "flash-gauss" << "stop" << QStringList{ stop, term };
    QTest::newRow("terminate download") << "flash-gauss" << "terminateDownload"
                                        << QStringList{ term, stop };
}

void TestSerialFrames::requestFrames()
{
    QFETCH(QString, profile);
    QFETCH(QString, operation);
    QFETCH(QStringList, expected);

    MeterRig rig(emulatorConfig(profile));
    QVERIFY(rig.ok());
    // Some requests do not open the port themselves.
    QVERIFY(rig.link.serialPort()->open(QIODevice::ReadWrite));

    if (operation == "getProperties")
        rig.link.getProperties();
    else if (operation == "getSettings")
        rig.link.getSettings();
    else if (operation == "getAdcSettings")
        rig.link.getAdcSettings();
    else if (operation == "getDirectory")
        rig.link.getDirectory();
    else if (operation == "getSDDirectory")
        rig.link.getSDDirectory();
    else if (operation == "downloadDataSet")
        QVERIFY(rig.link.downloadDataSet(0x0123, 0x004567));
    else if (operation == "deleteDataSet")
        rig.link.deleteDataSet(0x0123, 0x004567);
    else if (operation == "downloadFile")
        QVERIFY(rig.link.downloadFile(QStringLiteral("A.CSV"), 1234));
    else if (operation == "deleteFile")
        rig.link.deleteFile(QStringLiteral("A.CSV"));
    else if (operation == "deleteChip")
        rig.link.deleteChip();
    else if (operation == "deleteAllSDFiles")
        rig.link.deleteAllSDFiles();
    else if (operation == "setStreamPeriod")
        rig.link.setStreamPeriod(300);
    else if (operation == "setAdcSetting")
        rig.link.setAdcSetting(2);
    else if (operation == "startStreaming")
        rig.link.startStreaming(rig.link.serialPort()->portName(), 0.0f);
    else if (operation == "requestNextSample")
        rig.link.requestNextSample();
    else if (operation == "stop")
        rig.link.stop();
    else if (operation == "terminateDownload")
        rig.link.terminateDownload();
    else
        QFAIL("unknown operation");

    // Waits up to 10 s for as many frames as the row expects.
    QVERIFY(rig.emulator->waitForFrames(0, expected.size(), 10000));
    // Only the first frames are compared, so any that the link sends later do not fail the row.
    const QStringList got = hexList(frames(*rig.emulator)).mid(0, expected.size());
    QCOMPARE(got, expected);
}

void TestSerialFrames::clockFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // The hours, minutes and seconds go out as single bytes after 0d 02 00: 13, 5 and 9 become 0d
    // 05 09.
    QTest::newRow("time 13:05:09") << SerialInterface::timeFrame(QTime(13, 5, 9)) << bytes("0d02000d0509");
    // The year is two bytes big-endian, 2015 = 0x07df, and the month and day follow as single
    // bytes: 03 07.
    QTest::newRow("date 2015-03-07") << SerialInterface::dateFrame(QDate(2015, 3, 7)) << bytes("0d0107df0307");
    // 1999 = 0x07cf, 12 = 0x0c and 31 = 0x1f.
    QTest::newRow("date 1999-12-31") << SerialInterface::dateFrame(QDate(1999, 12, 31)) << bytes("0d0107cf0c1f");
}

void TestSerialFrames::clockFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // The hex is compared with spaces so that a failure prints bytes that are easy to read.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

// The clock commands carry the PC's time of the moment they are built.
void TestSerialFrames::clockRequests()
{
    MeterRig rig(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy timeSpy(&rig.link, &SerialInterface::setTimeComplete);
    QSignalSpy dateSpy(&rig.link, &SerialInterface::setDateComplete);

    const QDateTime before = QDateTime::currentDateTime();
    rig.link.setMeterTime();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(rig.emulator->waitForFrames(MeterCommand::SetClock, 1, 10000));
    QVERIFY(timeSpy.count() == 1 || timeSpy.wait(10000));
    QCOMPARE(timeSpy.at(0).at(0).toBool(), true);

    const QList<QByteArray> timeFrames = frames(*rig.emulator);
    // Exactly two frames are expected: the stop frame and then the time frame.
    QCOMPARE(timeFrames.size(), 2);
    QCOMPARE(timeFrames.at(0), frame(0xFF));
    const QByteArray sent = timeFrames.at(1);
    QCOMPARE(sent.left(3), bytes("0d0200"));
    const QTime sentTime(quint8(sent.at(3)), quint8(sent.at(4)), quint8(sent.at(5)));
    QVERIFY(sentTime.isValid());
    // The frame holds whole seconds, so the lower bound drops the milliseconds of the time taken
    // before; a change of date during the call is accepted outright.
    const bool inside = (sentTime >= before.time().addMSecs(-before.time().msec()) && sentTime <= after.time())
                        || before.date() != after.date();
    QVERIFY2(inside, qPrintable(sentTime.toString()));

    // The log is cleared so that only the frames of the date request are counted next.
    rig.emulator->clearFrameLog();
    const QDate day = QDate::currentDate();
    rig.link.setMeterDate();
    QVERIFY(rig.emulator->waitForFrames(MeterCommand::SetClock, 1, 10000));
    QVERIFY(dateSpy.count() == 1 || dateSpy.wait(10000));
    QCOMPARE(dateSpy.at(0).at(0).toBool(), true);
    const QList<QByteArray> dateFrames = frames(*rig.emulator);
    QCOMPARE(dateFrames.size(), 2);
    // Either day is accepted, in case midnight passes between reading the date and building the
    // frame.
    QVERIFY(dateFrames.at(1) == SerialInterface::dateFrame(day)
            || dateFrames.at(1) == SerialInterface::dateFrame(QDate::currentDate()));
}

void TestSerialFrames::downloadBounds_data()
{
    QTest::addColumn<qint64>("page");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("portTouched");
    // Negative values are refused before the port is opened, and both log the same Page Number
    // line.
    QTest::newRow("negative page") << qint64(-1) << qint64(10) << "ERROR/DOWNLOAD: Page Number =" << false;
    QTest::newRow("negative size") << qint64(3) << qint64(-5) << "ERROR/DOWNLOAD: Page Number =" << false;
    // 0x10000 is one above the largest 16-bit page and 0x1000000 one above the largest 24-bit
    // size; these are refused only after the port has been opened.
    QTest::newRow("page above 16 bits") << qint64(0x10000) << qint64(10)
                                        << "ERROR/DOWNLOAD: Requested page number out of bounds" << true;
    QTest::newRow("size above 24 bits") << qint64(5) << qint64(0x1000000)
                                        << "ERROR/DOWNLOAD: Requested dataset size out of bounds" << true;
}

void TestSerialFrames::downloadBounds()
{
    QFETCH(qint64, page);
    QFETCH(qint64, size);
    QFETCH(QString, message);
    QFETCH(bool, portTouched);

    MeterRig rig(emulatorConfig());
    QVERIFY(rig.ok());
    rig.link.stop(); // a state other than the download's, to see it left alone
    const SerialInterface::ReplyState state = rig.link.replyState();

    LogCapture log;
    QCOMPARE(rig.link.downloadDataSet(page, size), false);
    QVERIFY2(log.contains(message), qPrintable(log.lines().join('\n')));
    QCOMPARE(rig.link.serialPort()->isOpen(), portTouched);
    // A refused download leaves the state set by stop unchanged.
    QCOMPARE(rig.link.replyState(), state);
    QTest::qWait(100);
    // The 100 ms pause gives any stray frame time to reach the emulator before the count is
    // checked.
    QCOMPARE(rig.emulator->frameCount(), 0);
}

void TestSerialFrames::streamWithoutChannelCount()
{
    MeterRig rig(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(rig.ok());
    // With no stored properties the channel count stays 0, and startStreaming refuses to run.
    QCOMPARE(rig.link.numChan(), 0);
    const SerialInterface::ReplyState state = rig.link.replyState();

    LogCapture log;
    rig.link.startStreaming(rig.emulator->portPath(), 1.0f);
    QVERIFY(log.contains("ERROR/STREAM: Properties not saved properly2"));
    QCOMPARE(rig.link.replyState(), state);
    QTest::qWait(100);
    QCOMPARE(rig.emulator->frameCount(), 0);
}

// A port that does not open leaves the link idle; nothing is sent.
void TestSerialFrames::openFailure()
{
    SerialInterface link;
    // The path does not exist, so each later attempt to open the port fails.
    link.init(QStringLiteral("/nonexistent/vintrel-port"), nullptr);
    // An AC record of a data set leaves its type behind.
    link.setNumChan(2);
    // The second argument to beginTransfer matches the two channels just set.
    link.beginTransfer(SerialInterface::ReplyState::DataSet, 2);
    link.handleBytes(record(0x18, { 1.0 }));
    QCOMPARE(link.dataType(), 1);
    // A non-idle state is set so the failed request can be seen to reset it.
    link.beginReply(SerialInterface::ReplyState::Settings);
    LogCapture log;
    link.getProperties();
    // The failed open returns the link to Idle and clears the data type back to -1.
    QCOMPARE(link.replyState(), SerialInterface::ReplyState::Idle);
    QCOMPARE(link.dataType(), -1);
    QCOMPARE(link.downloadFile(QStringLiteral("A.CSV"), 10), false);
    QCOMPARE(link.downloadDataSet(1, 1), false);
    // The failure is logged as a send that timed out without a bytesWritten signal.
    QVERIFY(log.contains("STATUS/SERIAL: sendData timed out without bytesWritten"));
}

void TestSerialFrames::requestOnOpenPortKeepsIt()
{
    MeterRig rig(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QSignalSpy props(&rig.link, &SerialInterface::serialPropRcvd);
    rig.link.getProperties();
    // The first request opens the port, and the test waits up to 15 s for the properties to
    // arrive.
    QVERIFY(props.wait(15000));
    QSerialPort *port = rig.link.serialPort();
    QVERIFY(port->isOpen());

    rig.emulator->clearFrameLog();
    rig.link.getProperties();
    // The second request reuses the same open port object instead of reopening it.
    QCOMPARE(rig.link.serialPort(), port);
    QVERIFY(port->isOpen());
    QVERIFY(props.wait(15000));
    const QList<QByteArray> sent = frames(*rig.emulator);
    QVERIFY(sent.size() >= 2);
    // Even on the port that is already open, the request still sends the stop frame before its own
    // frame.
    QCOMPARE(sent.at(0), frame(0xFF));
    QCOMPARE(sent.at(1), frame(0x01));
}

void TestSerialFrames::emptyFrameWritesNothing()
{
    MeterRig rig(emulatorConfig(), MeterRig::NoStore);
    QVERIFY(rig.ok());
    QVERIFY(rig.link.serialPort()->open(QIODevice::ReadWrite));
    LogCapture log;
    // Neither an empty frame with a length of 6 nor a real frame with a length of 0 may log
    // anything or reach the meter.
    rig.link.sendData(QByteArray(), 6);
    rig.link.sendData(frame(0x01), 0);
    QVERIFY(log.lines().isEmpty());
    QTest::qWait(100);
    QCOMPARE(rig.emulator->frameCount(), 0);
}

// Builds a main function that runs every test slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSerialFrames)
#include "tst_serialinterface_frames.moc"
