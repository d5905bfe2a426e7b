/*
 * Checks the meter model records against fixed inputs: the defaults of Settings, Properties and
 * DataSetHeader, and how AdcSettingRecord splits table headers, parses a colon-separated setting
 * string, formats its time column and applies over-range positions. Each data-driven slot pairs a
 * _data function that builds named rows with a body that runs one AdcSettingRecord call on a fresh
 * record and compares the result lists. Only setOverRange watches the log, counting the lines
 * recorded while the call runs. The rows double as worked examples of the parsing rules, so a
 * changed expectation here means the parser's behaviour changed.
 */
#include "model/adcsettingrecord.h"
#include "model/datasetheader.h"
#include "model/properties.h"
#include "model/settings.h"

#include "support/logcapture.h"

#include <QtTest>

using FloatList = QList<float>;
using UIntList = QList<quint32>;
using UShortList = QList<quint16>;

// QtTest runs each private slot in turn, and for a slot named X it first calls X_data and runs X
// once per row.
class TestMeterRecords : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void clearKeepsFieldTypesAndIntervals();
    void copiesAreIndependent();

    void setTableHeaders_data();
    void setTableHeaders();
    void setTimeColumnFormat_data();
    void setTimeColumnFormat();

    void parse_data();
    void parse();
    void parseKeepsMissingMembers();
    void findKeyValue();

    void setOverRange_data();
    void setOverRange();
};

// Pins every default a freshly built record starts with, so code that reads a record before any
// reply arrives sees these values.
void TestMeterRecords::defaults()
{
    const Settings settings;
    QCOMPARE(settings.meterName, QStringLiteral("Corvane Meter"));
    QCOMPARE(settings.absoluteTime, false);
    QCOMPARE(settings.streamPeriod, 0.0f);
    QCOMPARE(settings.currFreq, quint16(0));
    QCOMPARE(settings.varAdc, quint8(0));
    QCOMPARE(settings.recChg, false);
    QCOMPARE(settings.dcWithPh, false);
    QCOMPARE(settings.adcSetting.overRange.magnitudeIndex, -1);

    const Properties properties;
    QCOMPARE(properties.commProtocol, CommProtocol::Network);
    QCOMPARE(properties.dcWithPh, true);
    QCOMPARE(properties.possFileHead, false);
    QCOMPARE(properties.sdCard, false);
    QCOMPARE(properties.remoteZero, false);
    QCOMPARE(properties.trackTime, false);
    QCOMPARE(properties.noSettings, false);
    QCOMPARE(properties.varAdcSett, false);
    QCOMPARE(properties.baseFreq, 0.0f);
    QCOMPARE(properties.adcSettingCount, quint8(0));
    QVERIFY(properties.overRanges.isEmpty());
    QVERIFY(properties.adcSettings.isEmpty());
    QVERIFY(properties.meterName.isEmpty());
    QCOMPARE(properties.tableHeaders.numChan, quint8(0));
    QCOMPARE(properties.tableHeaders.overRange.magnitudeIndex, -1);

    const DataSetHeader header;
    QCOMPARE(header.headerType, ProtocolValues::FlashHeader);
    QCOMPARE(header.setNumber, qint16(0));
    QVERIFY(header.fileName.isEmpty());
    QCOMPARE(header.dataType, quint8(0));
    QCOMPARE(header.pageNumber, qint16(0));
    QCOMPARE(header.setSize, qint64(0));
    QCOMPARE(header.trailerWord, quint16(0));
    QCOMPARE(header.adcIndex, quint8(0));
}

// clear() resets what a setting string supplies but keeps the interval list and the field types;
// parse is used first so there is something to reset.
void TestMeterRecords::clearKeepsFieldTypesAndIntervals()
{
    AdcSettingRecord record;
    record.parse(QStringLiteral("0:LABEL=5 V:TABLE_HEADERS=Time,Sum (V):OVERANGE=9.99:AVBL_FREQS=1,10"), false);
    record.fieldTypes = QStringList { QStringLiteral("DC") };
    // The magnitude index is 1 here because "Sum (V)" is column 1 when Time is counted as column
    // 0.
    QCOMPARE(record.overRange.magnitudeIndex, 1);

    record.clear();
    QCOMPARE(record.avblFreqs, (UShortList { 1, 10 }));
    QCOMPARE(record.fieldTypes, QStringList { QStringLiteral("DC") });
    QCOMPARE(record.overRange.magnitudeIndex, -1);
    QVERIFY(record.label.isEmpty());
    QVERIFY(record.overRange.text.isEmpty());
    QCOMPARE(record.numChan, quint8(0));
    QVERIFY(record.channelNames.isEmpty());
    QVERIFY(record.units.isEmpty());
    QVERIFY(record.overRange.maxRanges.isEmpty());
    QVERIFY(record.overRange.minRanges.isEmpty());
    QVERIFY(record.overRange.decPos.isEmpty());
    QVERIFY(record.overRange.intPos.isEmpty());
}

// Copying Properties must give the copy its own records and lists, so editing, removing or
// renaming in the copy leaves the original as parsed.
void TestMeterRecords::copiesAreIndependent()
{
    Properties original;
    for (int i = 0; i < 3; ++i) {
        AdcSettingRecord record;
        record.parse(QStringLiteral("%1:LABEL=-%2 to %2 G:TABLE_HEADERS=Time,B (gauss):OVERANGE=%2.9")
                         .arg(i).arg(20 * (i + 1)),
                     false);
        original.adcSettings.append(record);
    }
    original.meterName = QStringLiteral("KELDA3");

    Properties copy = original;
    QCOMPARE(copy.adcSettings.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(copy.adcSettings.at(i).label, original.adcSettings.at(i).label);
        QCOMPARE(copy.adcSettings.at(i).overRange.maxRanges, original.adcSettings.at(i).overRange.maxRanges);
    }

    copy.adcSettings[1].label = QStringLiteral("changed");
    copy.adcSettings[1].overRange.maxRanges[0] = 1.0f;
    copy.adcSettings.removeLast();
    copy.meterName = QStringLiteral("other");

    QCOMPARE(original.adcSettings.size(), 3);
    // The label "-40 to 40 G" reduces to "40", the text between the leading dash and " to".
    QCOMPARE(original.adcSettings.at(1).label, QStringLiteral("40"));
    QCOMPARE(original.adcSettings.at(1).overRange.maxRanges, (FloatList { 40.9f }));
    QCOMPARE(original.meterName, QStringLiteral("KELDA3"));
}

// Rows give a header line and the channel count, names, units and magnitude index setTableHeaders
// is expected to produce; the first field is the time column and is not counted as a channel.
void TestMeterRecords::setTableHeaders_data()
{
    QTest::addColumn<QString>("headers");
    QTest::addColumn<int>("numChan");
    QTest::addColumn<QStringList>("channelNames");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<int>("magnitudeIndex");

    // Four channels from five fields; "gauss" in parentheses becomes the unit "G", and the last
    // column, "Magnitude", gives index 4.
    QTest::newRow("gaussmeter")
        << "Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)" << 4
        << QStringList { "Time", "Bx (gauss)", "By (gauss)", "Bz (gauss)", "Magnitude (gauss)" }
        << QStringList { "G", "G", "G", "G" } << 4;
    QTest::newRow("Voltage becomes Volts") << "Time,Voltage (V)" << 1
                                           << QStringList { "Time", "Volts (V)" } << QStringList { "V" } << -1;
    QTest::newRow("lower-case voltage only removed")
        << "Time,voltage (V)" << 1 << QStringList { "Time", " (V)" } << QStringList { "V" } << -1;
    // Both rules apply to one name: the lower-case "voltage" is removed, leaving a double space,
    // and "Voltage" becomes "Volts".
    QTest::newRow("Volts stands where Voltage stood after removals")
        << "Time,AC voltage Voltage (mV)" << 1 << QStringList { "Time", "AC  Volts (mV)" }
        << QStringList { "mV" } << -1;
    // "milligauss" becomes "mG", a name without parentheses gets an empty unit, and because "Sum"
    // at index 3 comes after "Magnitude" at index 1, the index is 3.
    QTest::newRow("milligauss and missing unit, later Sum wins")
        << "Time,Magnitude (milligauss),Bx,Sum" << 3 << QStringList { "Time", "Magnitude (milligauss)", "Bx", "Sum" }
        << QStringList { "mG", "", "" } << 3;
    // Both columns whose names begin with time in any case get no unit entry, so two channels
    // yield a single unit.
    QTest::newRow("any time column has no unit")
        << "Timestamp,TIME2,Z (Ohm)" << 2 << QStringList { "Timestamp", "TIME2", "Z (Ohm)" }
        << QStringList { "Ohm" } << -1;
    QTest::newRow("five channels") << "Time,a (V),b (V),c (V),d (V),e (V)" << 5
                                   << QStringList { "Time", "a (V)", "b (V)", "c (V)", "d (V)", "e (V)" }
                                   << QStringList { "V", "V", "V", "V", "V" } << -1;
    QTest::newRow("six channels") << "Time,a,b,c,d,e,f (V)" << 6
                                  << QStringList { "Time", "a", "b", "c", "d", "e", "f (V)" }
                                  << QStringList { "", "", "", "", "", "V" } << -1;
    // Past six channels the count is still set, but names and units collapse to one error entry
    // each.
    QTest::newRow("seven channels are an error") << "Time,a,b,c,d,e,f,g" << 7
                                                 << QStringList { "channel_name_error" }
                                                 << QStringList { "unit_error" } << -1;
    QTest::newRow("empty fields kept") << "Time,,X (A)" << 2 << QStringList { "Time", "", "X (A)" }
                                       << QStringList { "", "A" } << -1;
    // Splitting empty text gives one empty field, so the name and unit lists each hold one empty
    // string and the count is 0.
    QTest::newRow("empty text") << "" << 0 << QStringList { "" } << QStringList { "" } << -1;
    // A count beyond 8 bits must not wrap into a small, plausible one.
    QTest::newRow("258 fields") << QString(257, QLatin1Char(',')) << 255
                                << QStringList { "channel_name_error" } << QStringList { "unit_error" } << -1;
}

void TestMeterRecords::setTableHeaders()
{
    QFETCH(QString, headers);
    QFETCH(int, numChan);
    QFETCH(QStringList, channelNames);
    QFETCH(QStringList, units);
    QFETCH(int, magnitudeIndex);

    AdcSettingRecord record;
    record.setTableHeaders(headers);
    QCOMPARE(int(record.numChan), numChan);
    QCOMPARE(record.channelNames, channelNames);
    QCOMPARE(record.units, units);
    QCOMPARE(record.overRange.magnitudeIndex, magnitudeIndex);
}

// Rows give the decimal and width lists before the call and the lists expected after it.
void TestMeterRecords::setTimeColumnFormat_data()
{
    QTest::addColumn<UIntList>("decPosBefore");
    QTest::addColumn<UIntList>("intPosBefore");
    QTest::addColumn<bool>("absoluteTime");
    QTest::addColumn<UIntList>("decPos");
    QTest::addColumn<UIntList>("intPos");

    // Empty lists gain a time entry: 3 decimals and width 8 for relative time, 0 decimals and
    // width 25 for absolute time.
    QTest::newRow("empty, relative") << UIntList {} << UIntList {} << false << UIntList { 3 } << UIntList { 8 };
    QTest::newRow("empty, absolute") << UIntList {} << UIntList {} << true << UIntList { 0 } << UIntList { 25 };
    // Only the first entry is rewritten; the channel entries 1,2 and 4,3 pass through as they
    // were.
    QTest::newRow("channels kept") << UIntList { 3, 1, 2 } << UIntList { 8, 4, 3 } << true << UIntList { 0, 1, 2 }
                                   << UIntList { 25, 4, 3 };
}

void TestMeterRecords::setTimeColumnFormat()
{
    QFETCH(UIntList, decPosBefore);
    QFETCH(UIntList, intPosBefore);
    QFETCH(bool, absoluteTime);

    AdcSettingRecord record;
    record.overRange.decPos = decPosBefore;
    record.overRange.intPos = intPosBefore;
    record.setTimeColumnFormat(absoluteTime);
    QTEST(record.overRange.decPos, "decPos");
    QTEST(record.overRange.intPos, "intPos");
}

// Rows give a setting string and time mode and every member parse is expected to fill; the decimal
// and width lists hold the time column first, then one entry per channel.
void TestMeterRecords::parse_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("absoluteTime");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("numChan");
    QTest::addColumn<QStringList>("channelNames");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QString>("text");
    QTest::addColumn<FloatList>("maxRanges");
    QTest::addColumn<FloatList>("minRanges");
    QTest::addColumn<UIntList>("decPos");
    QTest::addColumn<UIntList>("intPos");
    QTest::addColumn<UShortList>("avblFreqs");

    const QString voltage = QStringLiteral(
        "2:LABEL=-2000 to 2000 G:TABLE_HEADERS=Time,Voltage (V):OVERANGE=1999.9:DECIMAL=%1:AVBL_FREQS=1,5");
    const QStringList voltageNames { "Time", "Volts (V)" };

    // OVERANGE=1999.9 gives the channel 1 decimal and width 4; DECIMAL=3,2 raises it to 2
    // decimals, and the width drops by the same 1 to 3, while the time column stays 3 and 8.
    QTest::newRow("DECIMAL moves a channel from 1 to 2 decimals")
        << voltage.arg("3,2") << false << "2000" << 1 << voltageNames << QStringList { "V" } << "1999.9"
        << FloatList { 1999.9f } << FloatList { -1999.9f } << UIntList { 3, 2 } << UIntList { 8, 3 }
        << UShortList { 1, 5 };
    QTest::newRow("absolute time, DECIMAL unchanged")
        << voltage.arg("0,1") << true << "2000" << 1 << voltageNames << QStringList { "V" } << "1999.9"
        << FloatList { 1999.9f } << FloatList { -1999.9f } << UIntList { 0, 1 } << UIntList { 25, 4 }
        << UShortList { 1, 5 };
    // DECIMAL names three columns where the record has two, so the decimals and widths stay as
    // OVERANGE set them.
    QTest::newRow("DECIMAL with the wrong field count changes nothing")
        << voltage.arg("3,2,2") << false << "2000" << 1 << voltageNames << QStringList { "V" } << "1999.9"
        << FloatList { 1999.9f } << FloatList { -1999.9f } << UIntList { 3, 1 } << UIntList { 8, 4 }
        << UShortList { 1, 5 };
    // Raising the decimals from 1 to 9 would take the width from 4 to -4; it stops at 0.
    QTest::newRow("DECIMAL cannot push a width below 0")
        << voltage.arg("3,9") << false << "2000" << 1 << voltageNames << QStringList { "V" } << "1999.9"
        << FloatList { 1999.9f } << FloatList { -1999.9f } << UIntList { 3, 9 } << UIntList { 8, 0 }
        << UShortList { 1, 5 };
    // "x" reads as 0 decimals for the time column, 3 fewer than its default, so its width grows by
    // 3 from 8 to 11.
    QTest::newRow("DECIMAL time column only, invalid field reads 0")
        << "0:TABLE_HEADERS=Time:DECIMAL=x" << false << "" << 0 << QStringList { "Time" } << QStringList {} << ""
        << FloatList {} << FloatList {} << UIntList { 0 } << UIntList { 11 } << UShortList {};
    // A label without a dash is kept trimmed; "19.99" gives each of the three channels 2 decimals
    // and width 2, and the minimum is the negated maximum.
    QTest::newRow("three channels, label without a dash")
        << "1:LABEL= 20 mV :TABLE_HEADERS=Time,X (mV),Y (mV),Sum (mV):OVERANGE=19.99" << false << "20 mV" << 3
        << QStringList { "Time", "X (mV)", "Y (mV)", "Sum (mV)" } << QStringList { "mV", "mV", "mV" } << "19.99"
        << FloatList { 19.99f, 19.99f, 19.99f } << FloatList { -19.99f, -19.99f, -19.99f }
        << UIntList { 3, 2, 2, 2 } << UIntList { 8, 2, 2, 2 } << UShortList {};
    // With a leading dash but no " to", only the dash is removed.
    QTest::newRow("label with a dash but no range")
        << "0:LABEL=-5 V:TABLE_HEADERS=Time,X (V)" << false << "5 V" << 1 << QStringList { "Time", "X (V)" }
        << QStringList { "V" } << "" << FloatList {} << FloatList {} << UIntList { 3 } << UIntList { 8 }
        << UShortList {};
    // Nothing lies between the dash and "to", so the label is empty.
    QTest::newRow("label starting with to")
        << "0:LABEL=-to 5" << false << "" << 0 << QStringList {} << QStringList {} << "" << FloatList {}
        << FloatList {} << UIntList { 3 } << UIntList { 8 } << UShortList {};
    // A limit written without a point: no decimals, all digits before the point.
    QTest::newRow("OVERANGE without a point")
        << "0:TABLE_HEADERS=Time,X (V):OVERANGE=2000" << false << "" << 1 << QStringList { "Time", "X (V)" }
        << QStringList { "V" } << "2000" << FloatList { 2000.0f } << FloatList { -2000.0f } << UIntList { 3, 0 }
        << UIntList { 8, 4 } << UShortList {};
    // The limit is not a number and reads as 0, yet the character counts still decide the format:
    // "ab" gives width 2 and "c" one decimal.
    QTest::newRow("OVERANGE not a number")
        << "0:TABLE_HEADERS=Time,X (V):OVERANGE=ab.c" << false << "" << 1 << QStringList { "Time", "X (V)" }
        << QStringList { "V" } << "ab.c" << FloatList { 0.0f } << FloatList { -0.0f } << UIntList { 3, 1 }
        << UIntList { 8, 2 } << UShortList {};
    QTest::newRow("six channels, OVERANGE one entry per channel")
        << "0:TABLE_HEADERS=Time,a,b,c,d,e,f:OVERANGE=9.9" << false << "" << 6
        << QStringList { "Time", "a", "b", "c", "d", "e", "f" } << QStringList { "", "", "", "", "", "" } << "9.9"
        << FloatList { 9.9f, 9.9f, 9.9f, 9.9f, 9.9f, 9.9f }
        << FloatList { -9.9f, -9.9f, -9.9f, -9.9f, -9.9f, -9.9f } << UIntList { 3, 1, 1, 1, 1, 1, 1 }
        << UIntList { 8, 1, 1, 1, 1, 1, 1 } << UShortList {};
    // The channel names fall back to the error entries, but the over-range lists still get one
    // entry for each of the seven channels.
    QTest::newRow("seven channels, OVERANGE still one entry per channel")
        << "0:TABLE_HEADERS=Time,a,b,c,d,e,f,g:OVERANGE=9.9" << false << "" << 7
        << QStringList { "channel_name_error" } << QStringList { "unit_error" } << "9.9"
        << FloatList { 9.9f, 9.9f, 9.9f, 9.9f, 9.9f, 9.9f, 9.9f }
        << FloatList { -9.9f, -9.9f, -9.9f, -9.9f, -9.9f, -9.9f, -9.9f } << UIntList { 3, 1, 1, 1, 1, 1, 1, 1 }
        << UIntList { 8, 1, 1, 1, 1, 1, 1, 1 } << UShortList {};
    // 65537 keeps its low 16 bits and becomes 1; the empty field between two commas reads as 0.
    QTest::newRow("intervals low 16 bits, empty field 0")
        << "0:AVBL_FREQS=65537,,3" << false << "" << 0 << QStringList {} << QStringList {} << "" << FloatList {}
        << FloatList {} << UIntList { 3 } << UIntList { 8 } << UShortList { 1, 0, 3 };
}

void TestMeterRecords::parse()
{
    QFETCH(QString, setting);
    QFETCH(bool, absoluteTime);

    AdcSettingRecord record;
    record.parse(setting, absoluteTime);
    QTEST(record.label, "label");
    QTEST(int(record.numChan), "numChan");
    QTEST(record.channelNames, "channelNames");
    QTEST(record.units, "units");
    QTEST(record.overRange.text, "text");
    QTEST(record.overRange.maxRanges, "maxRanges");
    QTEST(record.overRange.minRanges, "minRanges");
    QTEST(record.overRange.decPos, "decPos");
    QTEST(record.overRange.intPos, "intPos");
    QTEST(record.avblFreqs, "avblFreqs");
}

// A second parse whose string carries only DECIMAL must not wipe the label, names or over-range
// text set by the first.
void TestMeterRecords::parseKeepsMissingMembers()
{
    AdcSettingRecord record;
    record.parse(QStringLiteral("0:LABEL=-200 to 200 G:TABLE_HEADERS=Time,B (gauss):OVERANGE=199.9:AVBL_FREQS=1"),
                 false);
    record.parse(QStringLiteral("1:DECIMAL=0"), true);

    QCOMPARE(record.label, QStringLiteral("200"));
    QCOMPARE(record.channelNames, (QStringList { "Time", "B (gauss)" }));
    QCOMPARE(record.overRange.text, QStringLiteral("199.9"));
    QCOMPARE(record.overRange.maxRanges, FloatList { 199.9f });
    // Decimals and widths are always rebuilt, the intervals always replaced.
    QCOMPARE(record.overRange.decPos, UIntList { 0 });
    QCOMPARE(record.overRange.intPos, UIntList { 25 });
    // The second string has no AVBL_FREQS, so the intervals from the first call are gone.
    QVERIFY(record.avblFreqs.isEmpty());
}

// findKeyValue is static and takes the first item containing the key anywhere, not just at its
// start; later exact matches are ignored.
void TestMeterRecords::findKeyValue()
{
    const QStringList items { "3", "XLABELY=a=b", "LABEL=second" };
    QString value = QStringLiteral("untouched");
    QVERIFY(AdcSettingRecord::findKeyValue(items, QStringLiteral("LABEL"), &value));
    // From "XLABELY=a=b" the key and every '=' are removed, leaving "XYab".
    QCOMPARE(value, QStringLiteral("XYab"));

    value = QStringLiteral("untouched");
    // A key not found returns false and leaves the output string as it was.
    QVERIFY(!AdcSettingRecord::findKeyValue(items, QStringLiteral("DECIMAL"), &value));
    QCOMPARE(value, QStringLiteral("untouched"));
}

// Rows give headers, the over-range list, the positions reported per column (time first), the
// expected lists and how many log lines the call should write.
void TestMeterRecords::setOverRange_data()
{
    QTest::addColumn<QString>("headers");
    QTest::addColumn<FloatList>("overRanges");
    QTest::addColumn<UIntList>("positions");
    QTest::addColumn<UIntList>("decPos");
    QTest::addColumn<UIntList>("intPos");
    QTest::addColumn<FloatList>("maxRanges");
    QTest::addColumn<FloatList>("minRanges");
    QTest::addColumn<int>("logLines");

    // Indexed by the decimal position: position 1 picks 199.9, position 3 picks 1.999.
    const FloatList four { 2000.0f, 199.9f, 19.99f, 1.999f };

    // Decimals copy the positions; widths count the digits before the point in the picked limit, 3
    // for 199.9 and 1 for 1.999, while the time width stays 8.
    QTest::newRow("two channels") << "Time,X (V),Y (V)" << four << UIntList { 0, 1, 3 } << UIntList { 0, 1, 3 }
                                  << UIntList { 8, 3, 1 } << FloatList { 199.9f, 1.999f }
                                  << FloatList { -199.9f, -1.999f } << 0;
    QTest::newRow("no decimals") << "Time,X (V)" << four << UIntList { 3, 0 } << UIntList { 3, 0 }
                                 << UIntList { 8, 4 } << FloatList { 2000.0f } << FloatList { -2000.0f } << 0;
    // Sample records can report up to seven decimals; there is no over-range
    // value beyond three.
    QTest::newRow("position without an over-range value")
        << "Time,X (V),Y (V)" << four << UIntList { 3, 5, 2 } << UIntList { 3, 5, 2 } << UIntList { 8, 0, 2 }
        << FloatList { 0.0f, 19.99f } << FloatList { 0.0f, -19.99f } << 1;
    QTest::newRow("no over-range list at all")
        << "Time,X (V)" << FloatList {} << UIntList { 3, 0 } << UIntList { 3, 0 } << UIntList { 8, 0 }
        << FloatList { 0.0f } << FloatList { 0.0f } << 1;
    // Six channels but only five channel positions: the last channel gets decimals 0, width 0 and
    // limits 0, with one log line.
    QTest::newRow("more channels than positions")
        << "Time,a,b,c,d,e,f" << four << UIntList { 3, 1, 1, 1, 1, 1 } << UIntList { 3, 1, 1, 1, 1, 1, 0 }
        << UIntList { 8, 3, 3, 3, 3, 3, 0 } << FloatList { 199.9f, 199.9f, 199.9f, 199.9f, 199.9f, 0.0f }
        << FloatList { -199.9f, -199.9f, -199.9f, -199.9f, -199.9f, 0.0f } << 1;
    // With no positions the time decimals become 0 and the one channel falls back to zeros, again
    // with one log line.
    QTest::newRow("no positions") << "Time,X (V)" << four << UIntList {} << UIntList { 0, 0 } << UIntList { 8, 0 }
                                  << FloatList { 0.0f } << FloatList { 0.0f } << 1;
    // With no channels the preset three-entry lists shrink to the time entry alone, and nothing is
    // logged.
    QTest::newRow("no channels") << "Time" << four << UIntList { 0 } << UIntList { 0 } << UIntList { 8 }
                                 << FloatList {} << FloatList {} << 0;
}

// Starts from stale lists longer than the header needs, so each row also shows which entries the
// call replaces or drops.
void TestMeterRecords::setOverRange()
{
    QFETCH(QString, headers);
    QFETCH(FloatList, overRanges);
    QFETCH(UIntList, positions);
    QFETCH(int, logLines);

    AdcSettingRecord record;
    record.setTableHeaders(headers);
    // Preset values of 9 make any entry the call leaves untouched stand out in a failed
    // comparison.
    record.overRange.decPos = { 3, 9, 9 };
    record.overRange.intPos = { 8, 9, 9 };
    record.overRange.maxRanges = { 1.0f };

    // Created just before the call so the count below covers only setOverRange.
    LogCapture log;
    record.setOverRange(overRanges, positions);
    QCOMPARE(log.lines().size(), logLines);
    QTEST(record.overRange.decPos, "decPos");
    QTEST(record.overRange.intPos, "intPos");
    QTEST(record.overRange.maxRanges, "maxRanges");
    QTEST(record.overRange.minRanges, "minRanges");
}

// Builds a QCoreApplication without a GUI and runs all slots; the .moc include supplies the
// meta-object code Q_OBJECT needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMeterRecords)
#include "tst_meterrecords.moc"
