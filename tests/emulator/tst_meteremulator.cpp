// The emulated meter's behaviour byte for byte, through its pty and a plain
// QSerialPort, without any of the program's protocol code.

#include "meteremulator.h"
#include "metercommands.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace MeterCommand;

namespace {

// Builds a request frame as six copies of the command byte. Any frame whose six bytes are not all
// equal is a malformed frame; exchanges expects no answer to one, and
// framesSplitHoweverTheyArrive's six 0x02 bytes are logged as GetSett.
QByteArray frame(quint8 cmd)
{
    return QByteArray(6, char(cmd));
}

// Each int is cut to one byte by the char cast, so 0xDF becomes the single byte DF and a value
// above 255 keeps only its low byte.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Options written as the command line has them: "sets=0", "seed=4",
// "pattern=constant", "fault=<kind,key=value...>", "unpaced", "ac", "peaks=N",
// "ack=leading|none", "file=NAME:CONTENT".
EmulatorConfig configFor(const QString &profile, const QStringList &options)
{
    // Starts from the config's defaults, then turns off the announcement and the first-record
    // delay so replies come at once. Options apply in list order, so a later one of the same key
    // overrides an earlier one, except "file" and "fault", which accumulate.
    EmulatorConfig c;
    c.profile = profile;
    c.announce = false;
    c.firstRecordDelayMs = 0; // stream records stamped 0.0 s
    for (const QString &o : options) {
        // With no '=', indexOf gives -1. left(-1) returns the whole string, so a bare "unpaced" or
        // "ac" becomes the key with an empty value.
        const int eq = o.indexOf(QLatin1Char('='));
        const QString key = o.left(eq);
        const QString value = eq < 0 ? QString() : o.mid(eq + 1);
        // A key that matches none of these branches is ignored without any warning.
        if (key == QLatin1String("sets"))
            c.storedSets = value.toInt();
        else if (key == QLatin1String("seed"))
            c.seed = value.toUInt();
        else if (key == QLatin1String("pattern"))
            SampleGenerator::patternFromName(value, &c.pattern);
        else if (key == QLatin1String("unpaced"))
            c.paced = false;
        else if (key == QLatin1String("ac"))
            c.streamDataType = 1;
        else if (key == QLatin1String("peaks"))
            c.peakEvery = value.toInt();
        else if (key == QLatin1String("ack"))
            c.recordAck = value == QLatin1String("leading") ? EmulatorConfig::RecordAck::Leading
                                                            : EmulatorConfig::RecordAck::None;
        else if (key == QLatin1String("file")) { // "file=NAME:CONTENT"
            // Without a colon, left(-1) is the whole value and mid(0) is also the whole value, so
            // the name and the content come out the same.
            const int colon = value.indexOf(QLatin1Char(':'));
            // Appends to whatever list is already set, so two "file=" options give two files in
            // the order written.
            QList<SdCardFile> files = c.sdFiles.value_or(QList<SdCardFile>());
            files.append({value.left(colon).toUtf8(), value.mid(colon + 1).toUtf8()});
            c.sdFiles = files;
        } else if (key == QLatin1String("fault")) {
            InjectedFault injected;
            QString why;
            // A fault spec that does not parse ends the whole test run through qFatal rather than
            // failing one test.
            if (!FaultSet::parse(value, &injected, &why))
                qFatal("bad fault in test: %s", qPrintable(why));
            c.faults.append(injected);
        }
    }
    return c;
}

// An emulator and a host port opened on it.
struct Bench
{
    // The port is declared after the emulator, so it is destroyed first and closes before the
    // emulator goes away.
    std::unique_ptr<MeterEmulator> emulator;
    std::unique_ptr<QSerialPort> port;

    // Replaces any earlier emulator, starts it, and opens a host port on it. On a start failure
    // the error is printed and false is returned, so the caller's QVERIFY fails.
    bool open(const EmulatorConfig &config)
    {
        emulator.reset(new MeterEmulator(config));
        QString error;
        if (!emulator->start(&error)) {
            qWarning() << "emulator:" << error;
            return false;
        }
        return reopen();
    }

    // Opens a fresh port on the emulator's current portPath. That path is read again on every call
    // because a replug can move it; reset closes and deletes the previous port.
    bool reopen()
    {
        port.reset(new QSerialPort);
        port->setPortName(emulator->portPath());
        port->setBaudRate(QSerialPort::Baud115200);
        port->setFlowControl(QSerialPort::NoFlowControl);
        return port->open(QIODevice::ReadWrite);
    }

    // Waits up to one second for the bytes to leave. The results of write and wait are not
    // checked, so a failed send only shows up as a missing reply.
    void send(const QByteArray &data)
    {
        port->write(data);
        port->waitForBytesWritten(1000);
    }

    // Everything that arrives within `ms`.
    QByteArray readFor(int ms)
    {
        // Takes whatever is already buffered first, so bytes that arrived before the call are
        // counted in the window.
        QByteArray got = port->readAll();
        QElapsedTimer t;
        t.start();
        // Keeps waiting until the full time is used, even after data has come, so a test can see
        // that nothing more follows. The wait is at least 1 ms, because a value of -1 would mean
        // no timeout at all.
        while (t.elapsed() < ms) {
            if (port->waitForReadyRead(int(qMax<qint64>(1, ms - t.elapsed()))))
                got += port->readAll();
        }
        // A last readAll picks up bytes that landed after the final wait returned.
        return got + port->readAll();
    }

    // A reply of `size` bytes however long it takes to come, and whatever
    // follows it closely (which a test then sees as too much).
    QByteArray replyOf(int size)
    {
        // Waits up to 5 s for the expected size, then 100 ms more. A reply that is longer than
        // expected therefore shows its extra bytes and fails the comparison.
        const QByteArray got = readExactly(size, 5000);
        return got + readFor(100);
    }

    // Exactly `n` bytes (or fewer when the time runs out); reads no further.
    QByteArray readExactly(int n, int timeoutMs = 2000)
    {
        // Each read asks only for the bytes still missing, so anything past n stays in the port
        // buffer for the next read. It waits only when nothing is buffered.
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < n && t.elapsed() < timeoutMs) {
            if (port->bytesAvailable() == 0)
                port->waitForReadyRead(int(qMax<qint64>(1, timeoutMs - t.elapsed())));
            got += port->read(n - got.size());
        }
        return got;
    }
};

// The properties text the "flash-gauss" profile sends for GetProp. textReply compares the whole
// text with it, and exchanges builds expected packets from its slices.
const QByteArray kOrvelProperties =
    ":METER_NAME=ORVEL_GAUSSMETER:FIRMWARE=3.07:SERIAL=OG-20417:TABLE_HEADERS=Time,Bx (gauss),"
    "By (gauss),Bz (gauss),Magnitude (gauss):AVBL_FREQS=1,2,5,10,50,100:BASE_FREQ=0.1:"
    "NO_DEC_OVERANGE=19999:ONE_DEC_OVERANGE=1999.9:TWO_DEC_OVERANGE=199.99:"
    "THR_DEC_OVERANGE=19.999:POSS_FILE_HEAD:VAR_ADC_SETT:REMOTE_ZERO:DC_WITH_PH:TRACK_TIME:"
    "MAX_DATA_SETS=64";
// The range list for "flash-gauss": each item starts with ';' and its index, then its label,
// headers, over-range value and offered intervals. Only indexes 0 to 2 exist, so range 7 is
// refused in exchanges.
const QByteArray kOrvelRanges =
    ";0:LABEL=-20 to 20 G:TABLE_HEADERS=Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)"
    ":OVERANGE=19.999:AVBL_FREQS=1,2,5,10,50,100"
    ";1:LABEL=-200 to 200 G:TABLE_HEADERS=Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)"
    ":OVERANGE=199.99:AVBL_FREQS=1,2,5,10,50,100"
    ";2:LABEL=-2000 to 2000 G:TABLE_HEADERS=Time,Bx (gauss),By (gauss),Bz (gauss),"
    "Magnitude (gauss):OVERANGE=1999.9:AVBL_FREQS=1,2,5,10,50,100";

} // namespace

// Each private slot is one test; a slot ending in _data fills the rows for the test slot of the
// same name, which runs once per row.
class TestMeterEmulator : public QObject
{
    Q_OBJECT

private slots:
    void textReply_data();
    void textReply();
    void exchanges_data();
    void exchanges();
    void streamPacingAndAck();
    void singleSampleMeter();
    void directoryAndTransfers();
    void deleteShowsInNextDirectory();
    void splitUnitArrivesInTwoPieces();
    void textsThatBreakTheRules();
    void lateReply();
    void hostileFileNames();
    void framesSplitHoweverTheyArrive();
    void hostCanCloseAndReopen();
    void unplugAndReplug();
};

// A text reply is 21-byte packets, the next one only after ACK; the payload
// is the meter's text, padded with NUL, 0x08 for more and 0x07 on the last.
void TestMeterEmulator::textReply_data()
{
    // maxPackets is the number of packets the host accepts before it expects the last one; a
    // ReplyAck on that packet fails the test.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxPackets");

    QTest::newRow("properties") << "flash-gauss" << QStringList() << int(GetProp) << kOrvelProperties
                                << 100;
    // The text is 45 bytes, so it needs three 20-byte packets, 60 payload bytes with 15 NUL bytes
    // of padding. With maxPackets 3, the loop acks after packets 1 and 2 and expects ReplyLast on
    // the third.
    QTest::newRow("settings in three packets")
        << "flash-gauss" << QStringList() << int(GetSett)
        << QByteArray(":CURR_FREQ=1:VAR_ADC=1:REC_CHG=0:DC_WITH_PH=1") << 3;
    QTest::newRow("ranges, each item led by its index")
        << "flash-gauss" << QStringList() << int(GetAdcSett) << kOrvelRanges << 100;
    QTest::newRow("unknown model")
        << "unknown" << QStringList() << int(GetProp)
        << QByteArray(":METER_NAME=VARNO_FLUX_PROBE:FIRMWARE=0.3:SERIAL=VF-0007:TABLE_HEADERS=Time,"
                      "Flux (mWb):AVBL_FREQS=1,5,10:BASE_FREQ=0.1:NO_DEC_OVERANGE=1999:"
                      "ONE_DEC_OVERANGE=199.9:TWO_DEC_OVERANGE=19.99:THR_DEC_OVERANGE=1.999")
        << 100;
    // The expected text carries 0x08 and 0x07 inside the payload. The second insert lands at 47 in
    // the string already lengthened by the first, and since textReply reads only byte 20 as the
    // marker, these must not end the text.
    QTest::newRow("embedded markers")
        << "flash-gauss" << QStringList{"fault=embedded-markers"} << int(GetProp)
        << QByteArray(kOrvelProperties).insert(25, '\x08').insert(47, '\x07') << 100;
    // The placeholder X lets the three replaces swap the indexes: the -200 G item ends up labelled
    // 2 and the -2000 G item labelled 1, while their positions stay the same.
    QTest::newRow("ranges out of order")
        << "flash-gauss" << QStringList{"fault=adc-order"} << int(GetAdcSett)
        << QByteArray(kOrvelRanges).replace(";1:LABEL", ";X:LABEL").replace(";2:LABEL", ";1:LABEL")
               .replace(";X:LABEL", ";2:LABEL")
        << 100;
}

void TestMeterEmulator::textReply()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, options);
    QFETCH(int, command);
    QFETCH(QByteArray, text);
    QFETCH(int, maxPackets);

    Bench b;
    QVERIFY(b.open(configFor(profile, options)));
    b.send(frame(quint8(command)));
    QByteArray payload;
    // Each packet is 20 payload bytes followed by one marker byte. The payload is collected until
    // a packet marked ReplyLast arrives.
    for (int n = 1;; ++n) {
        const QByteArray packet = b.readExactly(21);
        QCOMPARE(packet.size(), 21);
        payload += packet.left(20);
        const quint8 marker = quint8(packet.at(20));
        if (marker == ReplyLast)
            break;
        // Any marker other than ReplyLast must be the "more" marker; anything else fails the test.
        QCOMPARE(marker, quint8(ReplyAck));
        QVERIFY2(n < maxPackets, "more packets than the host accepts");
        // Checked only after the first packet: for 80 ms nothing may arrive without an ACK.
        if (n == 1) // nothing more until acknowledged
            QCOMPARE(b.readFor(80), QByteArray());
        b.send(frame(Ack));
    }
    // The padding must be shorter than one packet, so no packet is entirely padding, and every
    // byte after the text must be NUL.
    QCOMPARE(payload.size() % 20, 0);
    QVERIFY(payload.size() - text.size() < 20);
    QCOMPARE(payload.left(text.size()), text);
    QCOMPARE(payload.mid(text.size()), QByteArray(payload.size() - text.size(), '\0'));
    // An ACK after the last packet is not a request.
    b.send(frame(Ack));
    QCOMPARE(b.readFor(80), QByteArray());
}

// Single request, exact answer.
void TestMeterEmulator::exchanges_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // An empty flash directory is two count bytes of zero and 512 bytes of 0xFF, 514 bytes in all.
    // That is the size every GetDir reply in these tests has.
    const QByteArray emptyFlash = bytes({0, 0}) + QByteArray(512, char(0xFF));
    // The SD error reply 07 followed by code 02, which the rows below expect for a name the card
    // does not hold.
    const QByteArray noSuchFile = bytes({0x07, 0x02});

    // Clock frames are 0D, a selector (02 for time, 01 for date), then three values. For time
    // these are 00, hour, minute, second; for the date they are the year in two bytes, then month
    // and day. 0x08 accepts and 0x15 refuses.
    QTest::newRow("set time") << "flash-gauss" << QStringList()
                              << bytes({0x0D, 0x02, 0x00, 0x0D, 0x05, 0x09}) << bytes({0x08});
    QTest::newRow("set date") << "flash-gauss" << QStringList()
                              << bytes({0x0D, 0x01, 0x07, 0xDF, 0x03, 0x07}) << bytes({0x08});
    QTest::newRow("hour 25") << "flash-gauss" << QStringList()
                             << bytes({0x0D, 0x02, 0x00, 25, 0, 0}) << bytes({0x15});
    QTest::newRow("30 February") << "flash-gauss" << QStringList()
                                 << bytes({0x0D, 0x01, 0x07, 0xE8, 2, 30}) << bytes({0x15});
    QTest::newRow("clock refused") << "flash-gauss" << QStringList{"fault=nak-clock"}
                                   << bytes({0x0D, 0x02, 0x00, 1, 2, 3}) << bytes({0x15});
    // The "kelda2" profile stays silent on a clock frame rather than refusing it.
    QTest::newRow("no clock, no answer") << "kelda2" << QStringList()
                                         << bytes({0x0D, 0x02, 0x00, 1, 2, 3}) << QByteArray();
    // 0E 0F sets the interval from the last byte. 5 is in AVBL_FREQS (1,2,5,10,50,100) and is
    // accepted, while 3 is not in it and is refused.
    QTest::newRow("interval offered") << "flash-gauss" << QStringList()
                                      << bytes({0x0E, 0x0F, 0, 0, 0, 5}) << bytes({0x08});
    QTest::newRow("interval not offered") << "flash-gauss" << QStringList()
                                          << bytes({0x0E, 0x0F, 0, 0, 0, 3}) << bytes({0x15});
    QTest::newRow("settings refused") << "flash-gauss" << QStringList{"fault=refuse-settings"}
                                      << bytes({0x0E, 0x0F, 0, 0, 0, 5}) << bytes({0x15});
    // 0E 12 selects a range by index. 2 exists in kOrvelRanges and 7 does not.
    QTest::newRow("range 2") << "flash-gauss" << QStringList() << bytes({0x0E, 0x12, 0, 0, 0, 2})
                             << bytes({0x08});
    QTest::newRow("range 7") << "flash-gauss" << QStringList() << bytes({0x0E, 0x12, 0, 0, 0, 7})
                             << bytes({0x15});
    QTest::newRow("no settings reply") << "no-settings" << QStringList() << frame(GetSett)
                                       << QByteArray();
    // "sets=0" leaves the flash empty, so the directory count is 00 00.
    QTest::newRow("empty flash") << "flash-gauss" << QStringList{"sets=0"} << frame(GetDir)
                                 << emptyFlash;
    QTest::newRow("directory count FF FF") << "flash-gauss" << QStringList{"fault=dir-count-ffff"}
                                           << frame(GetDir) << QByteArray(514, char(0xFF));
    // value=100 keeps only the first 100 of the 514 directory bytes.
    QTest::newRow("flash directory truncated")
        << "flash-gauss" << QStringList{"sets=0", "fault=dir-truncated,value=100"} << frame(GetDir)
        << emptyFlash.left(100);
    QTest::newRow("no flash directory on an SD meter") << "sd-card" << QStringList()
                                                       << frame(GetDir) << QByteArray();
    QTest::newRow("no SD card") << "sd-card" << QStringList{"fault=sd-no-card"} << frame(GetSdDir)
                                << bytes({0x07, 0x09});
    QTest::newRow("SD error 3") << "sd-card" << QStringList{"fault=sd-error,cmd=GET_SD_DIR,code=3"}
                                << frame(GetSdDir) << bytes({0x07, 0x03});
    // The SD directory starts with a status byte and a two-byte count. This fault sends status 4
    // with a count of zero.
    QTest::newRow("SD status 4") << "sd-card" << QStringList{"fault=sd-status,status=4"}
                                 << frame(GetSdDir) << bytes({0x04, 0x00, 0x00});
    QTest::newRow("empty SD card") << "sd-card" << QStringList{"sets=0"} << frame(GetSdDir)
                                   << bytes({0x00, 0x00, 0x00});
    // The name is sent with its terminating NUL: "NOPE.CSV" is 8 characters, so the length is 9.
    QTest::newRow("unknown SD file") << "sd-card" << QStringList()
                                     << frame(GetSdFile) + QByteArray("NOPE.CSV", 9) << noSuchFile;
    QTest::newRow("delete unknown SD file") << "sd-card" << QStringList()
                                            << frame(DeleteSdFile) + QByteArray("NOPE.CSV", 9)
                                            << noSuchFile;
    const QStringList oneFile{"file=A.CSV:abcdef"};
    const QByteArray getA = frame(GetSdFile) + QByteArray("A.CSV", 6);
    QTest::newRow("SD file") << "sd-card" << oneFile << getA << QByteArray("abcdef");
    // Half of "abcdef" arrives, then the error 07 04 takes the place of the rest.
    QTest::newRow("SD file ends in 07 04")
        << "sd-card" << oneFile + QStringList{"fault=sd-error-midfile"} << getA
        << QByteArray("abc") + bytes({0x07, 0x04});
    QTest::newRow("SD file refused with code 5")
        << "sd-card" << oneFile + QStringList{"fault=sd-error,cmd=GET_SD_FILE,code=5"} << getA
        << bytes({0x07, 0x05});
    // bytes=2 takes two bytes off the six listed, leaving "abcd"; the "long" row appends five
    // bytes, "00:00", instead.
    QTest::newRow("SD file shorter than listed")
        << "sd-card" << oneFile + QStringList{"fault=sd-short-file,bytes=2"} << getA
        << QByteArray("abcd");
    QTest::newRow("SD file longer than listed")
        << "sd-card" << oneFile + QStringList{"fault=sd-long-file,bytes=5"} << getA
        << QByteArray("abcdef00:00");
    QTest::newRow("erase refused") << "flash-gauss" << QStringList{"fault=nak-delete"}
                                   << frame(DeleteChip) << bytes({0x15});
    // The delete frame is 0C, a two-byte start page (7F00), then a three-byte size (9). No set
    // matches it, so the answer is 0x15.
    QTest::newRow("delete a set that is not there")
        << "flash-gauss" << QStringList() << bytes({0x0C, 0x7F, 0x00, 0, 0, 9}) << bytes({0x15});
    QTest::newRow("silent properties") << "flash-gauss" << QStringList{"fault=silence,cmd=GET_PROP"}
                                       << frame(GetProp) << QByteArray();
    // The first packet's payload starts with FF FF in place of the first two text bytes. Bytes 2
    // to 19 of the text follow, then the "more" marker, 21 bytes in all.
    QTest::newRow("properties packet FF FF")
        << "flash-gauss" << QStringList{"fault=prop-ffff"} << frame(GetProp)
        << bytes({0xFF, 0xFF}) + kOrvelProperties.mid(2, 18) + bytes({0x08});
    QTest::newRow("short packet") << "flash-gauss" << QStringList{"fault=short-packet,len=7"}
                                  << frame(GetProp) << kOrvelProperties.left(7);
    QTest::newRow("stop answers nothing") << "flash-gauss" << QStringList() << frame(Stop)
                                          << QByteArray();
    // The end of a record of 1.0, 2.0, 3.0, 4.0 (one decimal each) and its ack.
    QTest::newRow("record tail still in flight after a stop")
        << "flash-gauss" << QStringList{"fault=in-flight,cmd=STOP,value=5"} << frame(Stop)
        << bytes({0x00, 0x00, 0x00, 0x28, 0x08});
    QTest::newRow("malformed frame") << "flash-gauss" << QStringList()
                                     << bytes({0x01, 0x01, 0x01, 0x02, 0x01, 0x01}) << QByteArray();
    // QUILMA gives one record per start: with "constant" readings of 1999.9
    // (one decimal) and -3999.8 (shown as -4000, no decimals) at time 0.0.
    QTest::newRow("single-sample record without its ack")
        << "quilma" << QStringList{"pattern=constant", "fault=no-stream-ack"} << frame(StartStream)
        << bytes({0x08, 0x01, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0x4E, 0x1F, 0x00, 0x08, 0, 0, 0x0F, 0xA0,
                  0x08});
    // The two channels without the flags, time or ack bytes, shared by the record rows below. 18
    // of a record's 19 bytes are the flags, time and these 12 channel bytes.
    const QByteArray channels = bytes({0x00, 0x01, 0, 0, 0x4E, 0x1F, 0x00, 0x08, 0, 0, 0x0F, 0xA0});
    const QByteArray time0 = bytes({0x01, 0, 0, 0, 0});
    const QStringList single{"pattern=constant", "fault=no-stream-ack"};
    QTest::newRow("AC record") << "quilma" << single + QStringList{"ac"} << frame(StartStream)
                               << bytes({0x18}) + time0 + channels + bytes({0x08});
    // With a leading ack, 08 comes before the flags byte, which is also 08, and nothing follows
    // the channels.
    QTest::newRow("record ack in front") << "quilma" << single + QStringList{"ack=leading"}
                                         << frame(StartStream)
                                         << bytes({0x08, 0x08}) + time0 + channels;
    QTest::newRow("record without ack") << "quilma" << single + QStringList{"ack=none"}
                                        << frame(StartStream) << bytes({0x08}) + time0 + channels;
    QTest::newRow("record flags 00") << "quilma" << single + QStringList{"fault=flags-zero"}
                                     << frame(StartStream)
                                     << bytes({0x00}) + time0 + channels + bytes({0x08});
    // The 18 bytes of the record body are all 0xFF, but the ack still follows.
    QTest::newRow("record of FF bytes") << "quilma" << single + QStringList{"fault=record-ff"}
                                        << frame(StartStream)
                                        << QByteArray(18, char(0xFF)) + bytes({0x08});
    // value=3 puts three A5 bytes after the first three channel bytes.
    QTest::newRow("noise inside a record")
        << "quilma" << single + QStringList{"fault=record-junk,value=3"} << frame(StartStream)
        << bytes({0x08}) + time0 + channels.left(3) + bytes({0xA5, 0xA5, 0xA5}) + channels.mid(3)
               + bytes({0x08});
    QTest::newRow("range changed at the meter")
        << "quilma" << single + QStringList{"fault=range-changed"} << frame(StartStream)
        << bytes({0x0A}) + time0 + channels + bytes({0x08});
    // The first channel becomes decimals 5 and value 199990000 (0x0BEB9AF0), which is 1999.9 at
    // five decimals. The second channel's decimals byte goes from 0x08 to 0x0D.
    QTest::newRow("five decimals") << "quilma" << single + QStringList{"fault=decimals,value=5"}
                                   << frame(StartStream)
                                   << bytes({0x08}) + time0
                                          + bytes({0x00, 0x05, 0x0B, 0xEB, 0x9A, 0xF0, 0x00, 0x0D,
                                                   0x17, 0xD7, 0x35, 0xE0, 0x08});
    QTest::newRow("over-range readings")
        << "quilma" << single + QStringList{"fault=over-range"} << frame(StartStream)
        << bytes({0x08}) + time0
               + bytes({0x00, 0x00, 0, 0, 0x61, 0xA7, 0x00, 0x08, 0, 0, 0x61, 0xA7, 0x08});
    // "peaks=1" makes the record a peak record with flags 0x28. Both channels carry decimals 3 and
    // a value of zero.
    QTest::newRow("all-zero peak record")
        << "quilma" << single + QStringList{"peaks=1", "fault=zero-peaks"} << frame(StartStream)
        << bytes({0x28}) + time0 + bytes({0x00, 0x03, 0, 0, 0, 0, 0x00, 0x03, 0, 0, 0, 0, 0x08});
}

void TestMeterEmulator::exchanges()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    Bench b;
    QVERIFY(b.open(configFor(profile, options)));
    b.send(request);
    // A row that expects no reply waits 250 ms and must get nothing. The others wait for the
    // expected size and then check that nothing more follows. The hex form makes a mismatch
    // readable in the failure message.
    const QByteArray got = reply.isEmpty() ? b.readFor(250) : b.replyOf(reply.size());
    QCOMPARE(got.toHex(' '), reply.toHex(' '));
}

void TestMeterEmulator::streamPacingAndAck()
{
    // firstRecordDelayMs is set to 120, so the first record comes well after the lone 08. The
    // bytesAvailable check below relies on that gap.
    EmulatorConfig c = configFor(QStringLiteral("flash-gauss"), {}); // interval 1: 100 ms
    c.firstRecordDelayMs = 120;
    Bench b;
    QVERIFY(b.open(c));
    // One record is five six-byte groups (flags and time, then four channels) plus the ack byte:
    // 31 bytes.
    const int unit = 5 * 6 + 1;

    b.send(frame(StartStream));
    QCOMPARE(b.readExactly(1), bytes({0x08}));
    QCOMPARE(b.port->bytesAvailable(), 0); // the 08 arrives on its own
    QByteArray first = b.readExactly(unit);
    QCOMPARE(first.size(), unit);
    QCOMPARE(quint8(first.at(0)), quint8(0x08)); // valid DC record
    QCOMPARE(quint8(first.at(unit - 1)), quint8(0x08));
    QElapsedTimer sinceFirst;
    sinceFirst.start();

    // With a period set, the next record waits for a GET_SAMPLE...
    QCOMPARE(b.readFor(250), QByteArray());
    // ...and comes one period after the previous one, not at once.
    b.send(frame(GetSample));
    QElapsedTimer sincePoll;
    sincePoll.start();
    QCOMPARE(b.readExactly(unit).size(), unit);
    QVERIFY(sinceFirst.elapsed() >= 95);

    b.send(frame(GetSample));
    QElapsedTimer sinceSecondPoll;
    sinceSecondPoll.start();
    QCOMPARE(b.readExactly(unit).size(), unit);
    // The 85 ms limit leaves room for timer jitter under the 100 ms period.
    QVERIFY2(sinceSecondPoll.elapsed() >= 85, "a record came before its period was up");

    // Duplicate polls collapse into one record.
    b.send(frame(GetSample) + frame(GetSample) + frame(GetSample));
    QCOMPARE(b.readExactly(unit).size(), unit);
    // Three polls sent together must give one record. 300 ms of silence shows no second record
    // follows.
    QCOMPARE(b.readFor(300), QByteArray());

    // STOP ends the stream; later polls get nothing.
    b.send(frame(Stop));
    b.send(frame(GetSample));
    QCOMPARE(b.readFor(300), QByteArray());
    QVERIFY(!b.emulator->isStreaming());
    // Every GetSample frame is logged even when it gets no record: 1 + 1 + 3 + 1 = 6.
    QCOMPARE(b.emulator->frameCount(GetSample), 6);
}

void TestMeterEmulator::singleSampleMeter()
{
    Bench b;
    QVERIFY(b.open(configFor(QStringLiteral("quilma"), {})));
    b.send(frame(StartStream));
    // The 20 bytes are the lone 08, an 18-byte record and its ack. The further 300 ms shows that
    // "quilma" sends nothing after its one record.
    const QByteArray got = b.readExactly(20) + b.readFor(300);
    QCOMPARE(got.size(), 1 + 3 * 6 + 1); // the 08, then exactly one record
    QCOMPARE(quint8(got.at(0)), quint8(0x08));
}

void TestMeterEmulator::directoryAndTransfers()
{
    EmulatorConfig c = configFor(QStringLiteral("flash-gauss"), {"pattern=constant"});
    FlashDataSet big; // the example entry of the directory format
    big.setNumber = 1166;
    big.dataType = 1;
    big.adcIndex = 5;
    big.startPage = 291;
    big.size = 284280;
    big.interval = 0xABCD;
    FlashDataSet small;
    small.setNumber = 2;
    small.startPage = 300;
    small.size = 3;
    small.interval = 1;
    c.flashSets = QList<FlashDataSet>{big, small};
    c.faults.append(InjectedFault{FaultKind::DataSetCut, 0, 1, 1, 1}); // the second download is cut
    Bench b;
    QVERIFY(b.open(c));

    b.send(frame(GetDir));
    // The directory starts with the count 00 02. In each 16-byte entry, bytes 10 to 13 hold the
    // start page in the top 12 bits and the size in the low 20 bits: 0x12345678 gives page 0x123 =
    // 291 and size 0x45678 = 284280, and 0x12C00003 gives 300 and 3. The last two bytes hold the
    // interval.
    const QByteArray dir = b.replyOf(514);
    QCOMPARE(dir.size(), 514);
    QCOMPARE(dir.left(2), bytes({0x00, 0x02}));
    QCOMPARE(dir.mid(2, 16).toHex(' '), QByteArray("00 00 00 00 00 01 23 9a 00 00 12 34 56 78 ab cd"));
    QCOMPARE(dir.mid(18, 16).toHex(' '), QByteArray("00 00 00 00 00 00 00 80 00 00 12 c0 00 03 00 01"));
    // Unused entry slots are 0xFF up to the full 512 bytes.
    QCOMPARE(dir.mid(34), QByteArray(480, char(0xFF)));

    // Three records of range 0 (three decimals), time 0.0, 0.1, 0.2 s; no
    // acknowledgement byte.
    b.send(bytes({0x0B, 0x01, 0x2C, 0x00, 0x00, 0x03}));
    const QByteArray records = b.replyOf(90);
    QCOMPARE(records.size(), 3 * 30);
    QCOMPARE(records.left(30).toHex(' '),
             QByteArray("08 01 00 00 00 00 00 03 00 00 07 d0 00 0b 00 00 0f a0 00 03 00 00 17 70 "
                        "00 03 00 00 1d 3b"));
    // Time 0.1 s is encoded as decimals 1 and value 1, and time 0.2 s as decimals 1 and value 2.
    QCOMPARE(records.mid(30, 6).toHex(' '), QByteArray("08 01 00 00 00 01"));
    QCOMPARE(records.mid(60, 6).toHex(' '), QByteArray("08 01 00 00 00 02"));

    // The same download cut after one record.
    b.send(bytes({0x0B, 0x01, 0x2C, 0x00, 0x00, 0x03}));
    QCOMPARE(b.replyOf(30), records.left(30));

    // SD card: directory text and the file's exact bytes.
    EmulatorConfig sd = configFor(QStringLiteral("sd-card"), {});
    // A.CSV is 28 bytes: "#Time,P,N\n" is 10 bytes and "00:00:00.000,1,2\r\n" is 18.
    sd.sdFiles = QList<SdCardFile>{{"A.CSV", "#Time,P,N\n00:00:00.000,1,2\r\n"}, {"B.CSV", "x"}};
    Bench s;
    QVERIFY(s.open(sd));
    s.send(frame(GetSdDir));
    // Status 0 and count 2, then "NAME,SIZE;" for each file. The 17 bytes of text make the 20
    // bytes read.
    QCOMPARE(s.replyOf(20), bytes({0, 0, 2}) + "A.CSV,28;B.CSV,1;");
    s.send(frame(GetSdFile) + QByteArray("A.CSV", 6));
    QCOMPARE(s.replyOf(28), QByteArray("#Time,P,N\n00:00:00.000,1,2\r\n"));
    // The log keeps the name taken from the request without its NUL.
    QCOMPARE(s.emulator->frameLog().last().name, QByteArray("A.CSV"));
}

void TestMeterEmulator::deleteShowsInNextDirectory()
{
    Bench b;
    QVERIFY(b.open(configFor(QStringLiteral("flash-gauss"), {"unpaced"})));
    const QList<FlashDataSet> sets = b.emulator->flashSets();
    QCOMPARE(sets.size(), 3);
    b.send(frame(GetDir));
    QByteArray dir = b.replyOf(514);
    QCOMPARE(dir.left(2), bytes({0, 3}));
    // The second entry is bytes 18 to 33, after the two count bytes and the first 16-byte entry.
    const QByteArray second = dir.mid(2 + 16, 16);

    const FlashDataSet &victim = sets.at(1);
    // The delete frame is built from the set's own page and size, sent big-endian in two and three
    // bytes.
    b.send(bytes({0x0C, (victim.startPage >> 8) & 0xFF, victim.startPage & 0xFF,
                  (victim.size >> 16) & 0xFF, (victim.size >> 8) & 0xFF, victim.size & 0xFF}));
    QCOMPARE(b.replyOf(1), bytes({0x08}));
    b.send(frame(GetDir));
    dir = b.replyOf(514);
    QCOMPARE(dir.left(2), bytes({0, 2}));
    // The removed entry's 16 bytes must not appear among the two entries that remain.
    QVERIFY(!dir.mid(2, 32).contains(second));

    b.send(frame(DeleteChip));
    QCOMPARE(b.replyOf(1), bytes({0x08}));
    b.send(frame(GetDir));
    QCOMPARE(b.replyOf(514), bytes({0, 0}) + QByteArray(512, char(0xFF)));

    Bench s;
    QVERIFY(s.open(configFor(QStringLiteral("sd-card"), {"unpaced"})));
    // The name is 12 characters plus its NUL.
    s.send(frame(DeleteSdFile) + QByteArray("DATA_002.CSV", 13));
    QCOMPARE(s.replyOf(1), bytes({0x08}));
    s.send(frame(GetSdDir));
    // The directory size is not known here, so the test reads for a fixed time.
    const QByteArray sdDir = s.readFor(400);
    QCOMPARE(sdDir.left(3), bytes({0, 0, 2}));
    QVERIFY(sdDir.contains("DATA_001.CSV,"));
    QVERIFY(!sdDir.contains("DATA_002.CSV"));
    s.send(frame(DeleteSdAll));
    QCOMPARE(s.replyOf(1), bytes({0x08}));
    s.send(frame(GetSdDir));
    QCOMPARE(s.replyOf(3), bytes({0, 0, 0}));
}

void TestMeterEmulator::splitUnitArrivesInTwoPieces()
{
    // The first packet is cut after byte 9, and the rest follows splitGapMs (300 ms) later.
    EmulatorConfig c = configFor(QStringLiteral("flash-gauss"), {"fault=split,cmd=GET_PROP,at=9"});
    c.splitGapMs = 300;
    Bench b;
    QVERIFY(b.open(c));
    b.send(frame(GetProp));
    QElapsedTimer t;
    t.start();
    QCOMPARE(b.readExactly(9), kOrvelProperties.left(9));
    QCOMPARE(b.readFor(60), QByteArray()); // the rest is still on its way
    // The other 11 payload bytes and the marker make the 21-byte packet complete. The 250 ms check
    // leaves room for jitter under the 300 ms gap.
    const QByteArray rest = b.readExactly(12);
    QVERIFY(t.elapsed() >= 250);
    QCOMPARE(rest, kOrvelProperties.mid(9, 11) + bytes({0x08}));
}

void TestMeterEmulator::textsThatBreakTheRules()
{
    Bench b;
    QVERIFY(b.open(configFor(QStringLiteral("flash-gauss"),
                             {"fault=long-settings", "fault=endless-text,cmd=GET_ADC_SETT"})));
    // Returns the number of the packet marked ReplyLast, -1 if a packet came short or late, or 0
    // if none was last within the limit.
    auto packetsUntilLast = [&b](quint8 command, int limit) {
        b.send(frame(command));
        for (int n = 1; n <= limit; ++n) {
            const QByteArray p = b.readExactly(21);
            if (p.size() != 21)
                return -1;
            if (quint8(p.at(20)) == ReplyLast)
                return n;
            // No acknowledgement after the last packet read: the packet it
            // asks for would be on its way when the STOP comes.
            if (n < limit)
                b.send(frame(Ack));
        }
        return 0; // never ended
    };
    // "long-settings" stretches GetSett to five packets, where the default text fits in three.
    QCOMPARE(packetsUntilLast(GetSett, 10), 5);
    // The range text never ends within 40 packets. The 40th is left unacknowledged before the
    // STOP.
    QCOMPARE(packetsUntilLast(GetAdcSett, 40), 0);
    b.send(frame(Stop));
    QCOMPARE(b.readFor(100), QByteArray()); // STOP ends even an endless text
}

void TestMeterEmulator::lateReply()
{
    Bench b;
    QVERIFY(b.open(configFor(QStringLiteral("flash-gauss"),
                             {"fault=late,cmd=SET_SETTINGS,ms=400,count=1"})));
    const QByteArray interval = bytes({0x0E, 0x0F, 0, 0, 0, 2});
    b.send(interval);
    // Nothing may arrive within 300 ms, and the late 08 is then taken with replyOf's longer wait.
    QCOMPARE(b.readFor(300), QByteArray());
    QCOMPARE(b.replyOf(1), bytes({0x08}));
    b.send(interval); // only the first answer was late
    QCOMPARE(b.replyOf(1), bytes({0x08}));
    // The interval 2 is in force after the answers came.
    QCOMPARE(b.emulator->currentInterval(), 2);
}

void TestMeterEmulator::hostileFileNames()
{
    Bench b;
    QVERIFY(b.open(configFor(QStringLiteral("sd-card"), {"sets=1", "fault=sd-hostile-names"})));
    b.send(frame(GetSdDir));
    const QByteArray dir = b.readFor(500);
    // Status 0 and count 4: one data file and three entries with path-like names.
    QCOMPARE(dir.left(3), bytes({0, 0, 4}));
    const QList<QByteArray> entries = dir.mid(3).split(';');
    // The text ends with ';', so splitting it leaves an empty fifth part.
    QCOMPARE(entries.size(), 5); // four entries, each ended by ';'
    QVERIFY(entries.at(0).startsWith("DATA_001.CSV,"));
    QVERIFY(entries.at(1).startsWith("../x.csv,"));
    QVERIFY(entries.at(2).startsWith("/abs.csv,"));
    QVERIFY(entries.at(3).startsWith("a\\b.csv,"));
    // The size is parsed from the text after the comma in the "../x.csv" entry.
    const int size = entries.at(1).mid(entries.at(1).indexOf(',') + 1).toInt();
    b.send(frame(GetSdFile) + QByteArray("../x.csv", 9));
    const QByteArray file = b.replyOf(size);
    QCOMPARE(file.size(), size);
    QVERIFY(file.startsWith("#Time,"));
}

void TestMeterEmulator::framesSplitHoweverTheyArrive()
{
    Bench b;
    QVERIFY(b.open(configFor(QStringLiteral("kelda2"), {})));
    const qint64 start = MeterEmulator::monotonicNs();
    // STOP, TERMINATE, STOP back to back; a stray byte; then a settings
    // request in three pieces and a file name in two.
    b.send(frame(Stop) + frame(Terminate) + frame(Stop) + bytes({0x55}));
    // Six 0x02 bytes in pieces of 2, 3 and 1, 30 ms apart. Together they make one settings
    // request.
    b.send(bytes({0x02, 0x02}));
    QTest::qWait(30);
    b.send(bytes({0x02, 0x02, 0x02}));
    QTest::qWait(30);
    const qint64 lastPiece = MeterEmulator::monotonicNs();
    b.send(bytes({0x02}));
    QVERIFY(b.readExactly(21).size() == 21); // the settings request was understood
    // The name arrives as "X.C", then "SV" with its NUL, since the length 3 takes the terminator
    // along.
    b.send(frame(GetSdFile) + "X.C");
    b.send(QByteArray("SV", 3));
    // Waits up to a second for the first GetSdFile frame to be logged.
    QVERIFY(b.emulator->waitForFrames(GetSdFile, 1, 1000));

    const QList<FrameLogEntry> log = b.emulator->frameLog();
    QList<int> commands;
    for (const FrameLogEntry &e : log)
        commands << e.command;
    QCOMPARE(commands, (QList<int>{Stop, Terminate, Stop, GetSett, GetSdFile}));
    QCOMPARE(log.at(4).name, QByteArray("X.CSV"));
    // The frame's bytes are the six command bytes alone; the name is kept separately.
    QCOMPARE(log.at(4).bytes, frame(GetSdFile));
    QCOMPARE(b.emulator->skippedBytes(), 1);
    QVERIFY(log.first().monotonicNs >= start);
    // The settings frame is stamped when its last byte arrives, not its first.
    QVERIFY(log.at(3).monotonicNs >= lastPiece); // taken when its last byte came
    for (int i = 1; i < log.size(); ++i)
        QVERIFY(log.at(i).monotonicNs >= log.at(i - 1).monotonicNs);
}

void TestMeterEmulator::hostCanCloseAndReopen()
{
    Bench b;
    QVERIFY(b.open(configFor(QStringLiteral("flash-gauss"), {})));
    // A reply the host walks away from is lost with the closed port.
    b.send(frame(GetProp));
    QTest::qWait(50);
    b.port->close();
    QTest::qWait(50);
    QVERIFY(b.reopen());
    // After the reopen nothing of the old reply arrives, and the next request gets its own first
    // packet.
    QCOMPARE(b.readFor(150), QByteArray());
    b.send(frame(GetSett));
    const QByteArray packet = b.readExactly(21);
    QCOMPARE(packet.left(12), QByteArray(":CURR_FREQ=1"));
}

void TestMeterEmulator::unplugAndReplug()
{
    EmulatorConfig c = configFor(QStringLiteral("kelda2"), {});
    // With a linkPath set, portPath is that link and not the pty itself.
    c.linkPath = QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                     .filePath(QStringLiteral("ttyEMU0"));
    Bench b;
    QVERIFY(b.open(c));
    QCOMPARE(b.emulator->portPath(), c.linkPath);
    const QString firstPty = b.emulator->ptyPath();

    // Unplugging removes both the pty and the link. The host port is closed only afterwards.
    b.emulator->unplug();
    QVERIFY(!QFile::exists(firstPty));
    QVERIFY(!QFileInfo::exists(c.linkPath));
    b.port->close();

    // replug(true) brings the port back at the same link path, so reopen finds it again.
    QVERIFY(b.emulator->replug(true));
    QCOMPARE(b.emulator->portPath(), c.linkPath); // found where it was
    QVERIFY(b.reopen());
    b.send(frame(GetSett));
    QCOMPARE(b.readExactly(21).size(), 21);
    b.port->close();

    b.emulator->unplug();
    // replug(false) offers the new pty directly, so portPath and ptyPath are the same.
    QVERIFY(b.emulator->replug(false));
    QCOMPARE(b.emulator->portPath(), b.emulator->ptyPath()); // a path of its own
    QVERIFY(b.reopen());
    b.send(frame(GetSett));
    QCOMPARE(b.readExactly(21).size(), 21);
}

// Builds main with a non-GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMeterEmulator)
#include "tst_meteremulator.moc"
