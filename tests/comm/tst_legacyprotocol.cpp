/*
 * Table-driven tests for the legacy protocol's static helpers: reading formatting and integer
 * digit counting, meter name mapping, data-type names, column decimals, ADC setting from table
 * headers, parsing of property and setting lists, flash directory headers and SD file entries, and
 * meta type registration. Each test fills a data table, calls the helper once per row and compares
 * the result. Through LogCapture it also compares the exact log lines the helper wrote. The
 * helpers in the anonymous namespace rebuild expected log lines and flatten the Properties flags
 * into one comma-joined string, so a single column can compare all of the flags.
 */
#include "app/metatypes.h"
#include "model/datasetheader.h"
#include "comm/legacyprotocol.h"
#include "model/properties.h"
#include "model/settings.h"

#include "support/logcapture.h"

#include <QtTest>

#include <cmath>
#include <limits>

using FloatList = QList<float>;
using UIntList = QList<quint32>;
using UShortList = QList<quint16>;

namespace {

QString unknownProperty(const QString &key)
{
    // The text must match the logged line character for character, including the double space
    // before the quoted key.
    return QStringLiteral("ERROR/GETPROP: Unknown Property Received =  \"%1\"").arg(key);
}

QString unknownName(const QString &name)
{
    return QStringLiteral("Unknown ascii name= \"%1\"").arg(name);
}

QString setFlags(const Properties &p)
{
    // Flags are appended in a fixed order, so expected strings in the tables must list them in
    // this order. When no flag is set the result is an empty string.
    QStringList flags;
    if (p.possFileHead)
        flags << "possFileHead";
    if (p.sdCard)
        flags << "sdCard";
    if (p.remoteZero)
        flags << "remoteZero";
    if (p.dcWithPh)
        flags << "dcWithPh";
    if (p.trackTime)
        flags << "trackTime";
    if (p.noSettings)
        flags << "noSettings";
    if (p.varAdcSett)
        flags << "varAdcSett";
    return flags.join(',');
}

// A 16-byte flash directory entry shared by the header tests; fromHex skips the spaces. The rows
// below expect set number 1166, page 291, size 284280 and trailer word 0xABCD from it.
const QByteArray flashEntry = QByteArray::fromHex("00000000000123 9A 0000 1234 5678 ABCD");

} // namespace

class TestLegacyProtocol : public QObject
{
    Q_OBJECT

private slots:
    void formatValue_data();
    void formatValue();
    void formatValueDigitsAreTheGeneralConversions_data();
    void formatValueDigitsAreTheGeneralConversions();
    void integerDigits_data();
    void integerDigits();

    void meterDisplayName_data();
    void meterDisplayName();
    void dataTypeName_data();
    void dataTypeName();
    void columnDecimals_data();
    void columnDecimals();
    void adcSettingFromTableHeaders_data();
    void adcSettingFromTableHeaders();

    void parseProperties_data();
    void parseProperties();
    void parsePropertiesFullList();
    void parseSettings_data();
    void parseSettings();

    void parseFlashHeader_data();
    void parseFlashHeader();
    void flashDirectorySkipsRefusedEntries();
    void parseSdFileEntry_data();
    void parseSdFileEntry();

    void headerDataTypeIsRegistered();
};

void TestLegacyProtocol::formatValue_data()
{
    // The expected text begins with a sign column: a blank for positive values, '-' for negative
    // ones. Padding blanks come before the sign, so that the integer part fills width columns.
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("width");
    QTest::addColumn<float>("limit");
    QTest::addColumn<QString>("text");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Worked case: 12.34 has two integer digits, so width 4 adds two blanks before the sign blank,
    // giving "   12.34". For 0.5 no integer digits are counted, so four pad blanks plus the sign
    // blank come before "0.5".
    QTest::newRow("12.34") << 12.34f << 2 << 4 << 1999.99f << "   12.34";
    QTest::newRow("0.5") << 0.5f << 1 << 4 << 1999.9f << "     0.5";
    // The pad goes before the minus sign: one blank fills width 2 for the single digit of 3.25.
    QTest::newRow("-3.25") << -3.25f << 2 << 2 << 99.99f << " -3.25";
    // Above the limit the digits become dashes: a '1', then one dash per width column, and one
    // dash per decimal after the point. The sign column disappears.
    QTest::newRow("over") << 2500.0f << 1 << 4 << 1999.9f << "1----.-";
    QTest::newRow("under") << -2500.0f << 1 << 4 << 1999.9f << "-1----.-";
    // A value wider than width is neither padded nor cut, and a limit of 0 turns the dashes off.
    QTest::newRow("wider than width") << 12345.0f << 1 << 3 << 0.0f << " 12345.0";
    QTest::newRow("width 0") << 7.5f << 1 << 0 << 0.0f << " 7.5";
    QTest::newRow("zero") << 0.0f << 2 << 3 << 10.0f << "    0.00";
    // Six decimals, like a negative count, yields the literal text "ERROR," instead of a reading.
    QTest::newRow("six decimals") << 1.0f << 6 << 3 << 10.0f << "ERROR,";
    // The limit comparison is strict: the limit itself is printed normally, and 1999.95 is the
    // first value in these rows to turn into dashes.
    QTest::newRow("limit itself is normal") << 1999.9f << 1 << 4 << 1999.9f << " 1999.9";
    QTest::newRow("just over the limit") << 1999.95f << 1 << 4 << 1999.9f << "1----.-";
    QTest::newRow("minus limit itself is normal") << -1999.9f << 1 << 4 << 1999.9f << "-1999.9";
    QTest::newRow("over without decimals") << 2500.0f << 0 << 4 << 1999.0f << "1----";
    QTest::newRow("negative below 1") << -0.5f << 1 << 2 << 0.0f << "  -0.5";
    QTest::newRow("zero without decimals") << 0.0f << 0 << 1 << 0.0f << "  0";
    // Negative zero prints without a minus sign, the same as 0.0.
    QTest::newRow("negative zero") << -0.0f << 2 << 1 << 0.0f << "  0.00";
    QTest::newRow("rounds to nearest") << 2.6f << 0 << 1 << 0.0f << " 3";
    QTest::newRow("NaN limit switches the dashes off") << 5000.0f << 1 << 4 << nan << " 5000.0";
    // A negative width yields a null QString; the isNull check in formatValue tells it apart from
    // an empty string.
    QTest::newRow("negative width") << 1.0f << 1 << -1 << 0.0f << QString();
    QTest::newRow("negative decimals") << 1.0f << -1 << 2 << 0.0f << "ERROR,";
    // NaN and infinity count no integer digits, so width 2 gives two pad blanks plus the sign
    // blank.
    QTest::newRow("NaN value") << nan << 1 << 2 << 0.0f << "   nan";
    QTest::newRow("infinite value, no limit") << inf << 1 << 2 << 0.0f << "   inf";
    // An infinite value above a set limit gets dashes: width 2 gives "1--" and one decimal gives
    // ".-".
    QTest::newRow("infinite value over a limit") << inf << 1 << 2 << 99.9f << "1--.-";
}

void TestLegacyProtocol::formatValue()
{
    QFETCH(float, value);
    QFETCH(int, decimals);
    QFETCH(int, width);
    QFETCH(float, limit);
    QFETCH(QString, text);

    const QString result = LegacyProtocol::formatValue(value, decimals, width, limit);
    QCOMPARE(result, text);
    QCOMPARE(result.isNull(), text.isNull());
}

// The value's digits are written without the general conversion; over
// sweeps of floats (steps that hit halves, carries into a new digit, values
// past the short way's reach) they must be what it writes.
void TestLegacyProtocol::formatValueDigitsAreTheGeneralConversions_data()
{
    // decimals stop at 5 because six yields "ERROR,". The decimals count is appended to every row
    // name so that the names stay unique.
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("step");

    for (int decimals = 0; decimals <= 5; ++decimals) {
        const QByteArray d = QByteArray::number(decimals);
        QTest::newRow(("small, " + d).constData()) << decimals << -2.0 << 0.0005;
        QTest::newRow(("halves and carries, " + d).constData()) << decimals << 0.0 << 0.125;
        QTest::newRow(("tenths, " + d).constData()) << decimals << 95.0 << 0.1;
        QTest::newRow(("meter range, " + d).constData()) << decimals << -2000.0 << 0.37;
        QTest::newRow(("large, " + d).constData()) << decimals << 1.0e4 << 131.071;
        QTest::newRow(("past the short way, " + d).constData()) << decimals << 2.0e9 << 9.7e6;
    }
}

void TestLegacyProtocol::formatValueDigitsAreTheGeneralConversions()
{
    QFETCH(int, decimals);
    QFETCH(double, from);
    QFETCH(double, step);

    // Each row checks 4000 values from `from` in steps of `step`. Width 0 and limit 0 turn off
    // padding and dashes, so the output is only the sign column plus the digits.
    for (int i = 0; i < 4000; ++i) {
        const float value = float(from + i * step);
        // Exact zeros are left out; the zero rows of formatValue_data cover them.
        if (value == 0.0f)
            continue;
        // A nonzero negative that rounds to zero is still expected with '-'. For example, -0.0005
        // at two decimals must print "-0.00", unlike negative zero.
        const QString expected = (value < 0.0f ? QStringLiteral("-") : QStringLiteral(" "))
                                 + QString::number(std::fabs(double(value)), 'f', decimals);
        const QString text = LegacyProtocol::formatValue(value, decimals, 0, 0.0f);
        if (text != expected)
            QFAIL(qPrintable(QStringLiteral("%1: \"%2\", not \"%3\"").arg(double(value), 0, 'g', 12).arg(text, expected)));
    }
}

// A reading's padding counts its integer digits: at the powers of ten, and
// on both sides of where they are counted by comparison.
void TestLegacyProtocol::integerDigits_data()
{
    // Values below one, infinity and NaN count no integer digits; the sign does not count.
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("digits");
    QTest::newRow("zero") << 0.0f << 0;
    QTest::newRow("below one") << 0.99f << 0;
    QTest::newRow("one") << 1.0f << 1;
    QTest::newRow("below ten") << 9.999f << 1;
    QTest::newRow("ten") << 10.0f << 2;
    QTest::newRow("meter range") << 199.99f << 3;
    QTest::newRow("negative") << -1234.5f << 4;
    QTest::newRow("a thousand million") << 1.0e9f << 10;
    QTest::newRow("the float below 10^15") << 1.0e15f << 15; // 999999986991104
    QTest::newRow("past 10^15") << 1.0e16f << 17; // 10000000272564224
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << 0;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0;
}

void TestLegacyProtocol::integerDigits()
{
    QFETCH(float, value);
    QFETCH(int, digits);
    QCOMPARE(LegacyProtocol::integerDigits(value), digits);
}

void TestLegacyProtocol::meterDisplayName_data()
{
    // Known identifiers map to a shorter display name or to themselves without logging. An unknown
    // one comes back unchanged and writes one unknownName line.
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<bool>("logged");

    QTest::newRow("ORVEL") << "ORVEL_GAUSSMETER" << "ORVEL" << false;
    QTest::newRow("USB-TK1") << "TASKA_USB_STICK" << "USB-TK1" << false;
    QTest::newRow("USB-FR1") << "FENRO_USB_STICK" << "USB-FR1" << false;
    QTest::newRow("KELDA2") << "KELDA2_GAUSSMETER" << "KELDA2" << false;
    QTest::newRow("BRONVIK II") << "BRONVIK II" << "BRONVIK II" << false;
    QTest::newRow("QUILMA") << "QUILMA_IMPEDANCE_METER" << "QUILMA" << false;
    QTest::newRow("SORDA3") << "SORDA3_GAUSSMETER" << "SORDA3" << false;
    QTest::newRow("KELDA3") << "KELDA3_GAUSSMETER" << "KELDA3" << false;
    QTest::newRow("PELVO2") << "PELVO2" << "PELVO2" << false;
    QTest::newRow("PELVO3") << "PELVO3" << "PELVO3" << false;
    QTest::newRow("PELVO3Pro") << "PELVO3Pro" << "PELVO3Pro" << false;
    // The match is case-sensitive, and a display name given as an identifier is unknown too.
    QTest::newRow("case matters") << "pelvo3" << "pelvo3" << true;
    QTest::newRow("display name is not an identifier") << "SORDA3" << "SORDA3" << true;
    QTest::newRow("empty") << "" << "" << true;
}

void TestLegacyProtocol::meterDisplayName()
{
    QFETCH(QString, identifier);
    QFETCH(QString, displayName);
    QFETCH(bool, logged);

    LogCapture log;
    QCOMPARE(LegacyProtocol::meterDisplayName(identifier), displayName);
    QCOMPARE(log.lines(), logged ? QStringList { unknownName(identifier) } : QStringList {});
}

void TestLegacyProtocol::dataTypeName_data()
{
    QTest::addColumn<int>("dataType");
    QTest::addColumn<QString>("name");

    // Codes 0 to 2 have names, other codes give an empty string. 257 gives the name of 1 because
    // only the low 8 bits are read.
    QTest::newRow("DC") << 0 << "DC";
    QTest::newRow("AC") << 1 << "AC";
    QTest::newRow("PH") << 2 << "PH";
    QTest::newRow("none") << 3 << "";
    QTest::newRow("only the low 8 bits") << 256 + 1 << "AC";
    QTest::newRow("negative") << -1 << "";
}

void TestLegacyProtocol::dataTypeName()
{
    QFETCH(int, dataType);
    QFETCH(QString, name);
    QCOMPARE(LegacyProtocol::dataTypeName(dataType), name);
}

void TestLegacyProtocol::columnDecimals_data()
{
    // The result has one entry for the time column (3, or 0 with absolute time) and then one per
    // channel. Each channel entry counts the decimals of the first positive over-range limit.
    QTest::addColumn<FloatList>("overRanges");
    QTest::addColumn<bool>("absoluteTime");
    QTest::addColumn<int>("numChan");
    QTest::addColumn<bool>("formatKnown");
    QTest::addColumn<UIntList>("decimals");

    // Worked case: 0 is skipped, 199.99 has two decimals, so three channels give 3, 2, 2, 2.
    QTest::newRow("first positive limit") << FloatList { 0.0f, 199.99f, 19.999f, 1.9999f } << false << 3 << false
                                          << UIntList { 3, 2, 2, 2 };
    QTest::newRow("absolute time") << FloatList { 1999.9f, 0.0f, 0.0f, 0.0f } << true << 2 << false
                                   << UIntList { 0, 1, 1 };
    QTest::newRow("no point") << FloatList { 200.0f } << false << 1 << false << UIntList { 3, 0 };
    QTest::newRow("three decimals") << FloatList { 19.999f } << false << 1 << false << UIntList { 3, 3 };
    // The limit is read to six significant digits: 1.2345678 becomes 1.23457, five decimals.
    QTest::newRow("six significant digits") << FloatList { 1.2345678f } << false << 1 << false
                                            << UIntList { 3, 5 };
    QTest::newRow("negative limits are skipped") << FloatList { -5.5f, 99.9f } << false << 1 << false
                                                 << UIntList { 3, 1 };
    // With no channels only the time entry remains.
    QTest::newRow("no channels") << FloatList { 99.9f } << false << 0 << false << UIntList { 3 };
    // Without any positive limit, or once the format is known, the list is empty.
    QTest::newRow("no positive limit") << FloatList { 0.0f, 0.0f, 0.0f, 0.0f } << false << 3 << false
                                       << UIntList {};
    QTest::newRow("no limits") << FloatList {} << false << 3 << false << UIntList {};
    QTest::newRow("format already known") << FloatList { 99.9f } << false << 3 << true << UIntList {};
}

void TestLegacyProtocol::columnDecimals()
{
    QFETCH(FloatList, overRanges);
    QFETCH(bool, absoluteTime);
    QFETCH(int, numChan);
    QFETCH(bool, formatKnown);

    Properties properties;
    properties.overRanges = overRanges;
    properties.tableHeaders.numChan = quint8(numChan);
    Settings settings;
    settings.absoluteTime = absoluteTime;
    // Filling both decPos and intPos marks the format as known; the "format already known" row
    // then expects an empty list.
    if (formatKnown) {
        settings.adcSetting.overRange.decPos = { 3, 1 };
        settings.adcSetting.overRange.intPos = { 8, 2 };
    } else {
        // Only one of the two lists known is not enough.
        settings.adcSetting.overRange.decPos = { 3, 1 };
    }
    QTEST(LegacyProtocol::columnDecimals(&properties, &settings), "decimals");
}

void TestLegacyProtocol::adcSettingFromTableHeaders_data()
{
    // For the meter named by pro, the sign in the last "#Time (...)" field and the digit in the
    // last "#Scale:" field pick the setting. With 3 and 6 the results are 4 and 5 for "+/-", 0 and
    // 2 for "-", and 1 and 3 for "+".
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("meterName");
    QTest::addColumn<int>("adcSetting");

    const QString pro = QStringLiteral("PELVO3Pro");
    QTest::newRow("+/- and 3") << QByteArray("#Time (+/-)#Scale: 3 V") << pro << 4;
    QTest::newRow("+/- and 6") << QByteArray("#Time (+/-)#Scale: 6 V") << pro << 5;
    QTest::newRow("- and 3") << QByteArray("#Time (-)#Scale: 3 V") << pro << 0;
    QTest::newRow("- and 6") << QByteArray("#Time (-)#Scale: 6 V") << pro << 2;
    QTest::newRow("+ and 3") << QByteArray("#Time (+)#Scale: 3 V") << pro << 1;
    QTest::newRow("+ and 6") << QByteArray("#Scale: 6 V#Time (+)") << pro << 3;
    QTest::newRow("neither sign") << QByteArray("#Time#Scale: 6 V") << pro << 0;
    // Anything outside those pairs gives 0: both digits, neither digit, no sign, a missing field,
    // a field in other case or an empty header.
    QTest::newRow("both digits") << QByteArray("#Time (+)#Scale: 36 V") << pro << 0;
    QTest::newRow("neither digit") << QByteArray("#Time (+)#Scale: 1 V") << pro << 0;
    QTest::newRow("the last fields count") << QByteArray("#Time (+)#Scale: 3 V#Time (-)#Scale: 6 V") << pro << 2;
    QTest::newRow("no time field") << QByteArray("#Bx (+)#Scale: 3 V") << pro << 0;
    QTest::newRow("no scale field") << QByteArray("#Time (+)#scale: 3 V") << pro << 0;
    QTest::newRow("empty header") << QByteArray() << pro << 0;
    // Any other meter name gives 0 without reading the header.
    QTest::newRow("other meter") << QByteArray("#Time (+/-)#Scale: 3 V") << "PELVO3" << 0;
}

void TestLegacyProtocol::adcSettingFromTableHeaders()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, meterName);

    LogCapture log;
    QTEST(LegacyProtocol::adcSettingFromTableHeaders(header, meterName), "adcSetting");
    // The status line is logged only for the pro name, even when the result is 0.
    const QStringList expected = meterName == QLatin1String("PELVO3Pro")
        ? QStringList { "STATUS/LEGACY: PELVO3parseADCSettingFromTableHeaders()" }
        : QStringList {};
    QCOMPARE(log.lines(), expected);
}

void TestLegacyProtocol::parseProperties_data()
{
    // Each item is KEY or KEY=VALUE. noLimits is the over-range list a row expects when it sets no
    // limit.
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("meterName");
    QTest::addColumn<UShortList>("avblFreqs");
    QTest::addColumn<float>("baseFreq");
    QTest::addColumn<FloatList>("overRanges");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QStringList>("channelNames");
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QStringList>("logs");

    const FloatList noLimits { 0.0f, 0.0f, 0.0f, 0.0f };

    // In this row the channel header without a unit comes out as "(milligauss)" with unit "mG".
    // The header "Time" is not given a unit.
    QTest::newRow("SORDA3 milligauss")
        << QStringList { "METER_NAME=SORDA3_GAUSSMETER", "TABLE_HEADERS=Time,Bx,By (gauss)" } << "SORDA3"
        << UShortList {} << 0.0f << noLimits << "dcWithPh"
        << QStringList { "Time", "Bx (milligauss)", "By (gauss)" } << QStringList { "mG", "G" } << QStringList {};
    // TABLE_HEADERS reads the meter name set so far: with none yet it logs unknownName("") for the
    // empty name. The later METER_NAME is then stored unmapped, and the interval list stays as
    // given.
    QTest::newRow("TABLE_HEADERS before METER_NAME")
        << QStringList { "AVBL_FREQS=1,2", "TABLE_HEADERS=Time,Z (Ohm)", "METER_NAME=QUILMA_IMPEDANCE_METER" }
        << "QUILMA_IMPEDANCE_METER" << UShortList { 1, 2 } << 0.0f << noLimits << "dcWithPh"
        << QStringList { "Time", "Z (Ohm)" } << QStringList { "Ohm" } << QStringList { unknownName("") };
    // With METER_NAME first, this meter's interval list is replaced by a single 0.
    QTest::newRow("QUILMA offers a single interval")
        << QStringList { "METER_NAME=QUILMA_IMPEDANCE_METER", "AVBL_FREQS=1,2", "TABLE_HEADERS=Time,Z (Ohm)" }
        << "QUILMA" << UShortList { 0 } << 0.0f << noLimits << "dcWithPh" << QStringList { "Time", "Z (Ohm)" }
        << QStringList { "Ohm" } << QStringList {};
    // For these two names dcWithPh stays off, and a DC_WITH_PH item does not turn it on. In the
    // other rows dcWithPh is on by default.
    QTest::newRow("PELVO3 without DC_WITH_PH")
        << QStringList { "METER_NAME=PELVO3", "DC_WITH_PH", "TABLE_HEADERS=Time,V (V)", "TABLE_HEADERS=Time,V (V)" }
        << "PELVO3" << UShortList {} << 0.0f << noLimits << "" << QStringList { "Time", "V (V)" }
        << QStringList { "V" } << QStringList {};
    QTest::newRow("PELVO3Pro without DC_WITH_PH")
        << QStringList { "METER_NAME=PELVO3Pro", "TABLE_HEADERS=Time,V (V)" } << "PELVO3Pro" << UShortList {}
        << 0.0f << noLimits << "" << QStringList { "Time", "V (V)" } << QStringList { "V" } << QStringList {};
    // A second TABLE_HEADERS passes the already mapped display name back through meterDisplayName,
    // which logs it as unknown; the unit is then left empty.
    QTest::newRow("second TABLE_HEADERS on a display name")
        << QStringList { "METER_NAME=SORDA3_GAUSSMETER", "TABLE_HEADERS=Time,Bx", "TABLE_HEADERS=Time,Bx" }
        << "SORDA3" << UShortList {} << 0.0f << noLimits << "dcWithPh" << QStringList { "Time", "Bx" }
        << QStringList { "" } << QStringList { unknownName("SORDA3") };
    QTest::newRow("empty first item") << QStringList { "", "SD_CARD" } << "" << UShortList {} << 0.0f << noLimits
                                      << "sdCard,dcWithPh" << QStringList {} << QStringList {}
                                      << QStringList { unknownProperty("") };
    // An empty item repeats the item before it, so BOGUS is logged twice. An empty first item is
    // logged as an unknown empty key.
    QTest::newRow("empty item re-applies the previous one")
        << QStringList { "SD_CARD", "", "BOGUS", "" } << "" << UShortList {} << 0.0f << noLimits
        << "sdCard,dcWithPh" << QStringList {} << QStringList {}
        << QStringList { unknownProperty("BOGUS"), unknownProperty("BOGUS") };
    // An item with two '=' repeats the item before it. "BASE_FREQ=1=2" logs FOO a second time, and
    // "A=B=C" reapplies BASE_FREQ=0.5.
    QTest::newRow("repeated '=' re-applies the previous one")
        << QStringList { "FOO=bar", "BASE_FREQ=1=2", "BASE_FREQ=0.5", "A=B=C" } << "" << UShortList {} << 0.5f
        << noLimits << "dcWithPh" << QStringList {} << QStringList {}
        << QStringList { unknownProperty("FOO"), unknownProperty("FOO") };
    QTest::newRow("over-range entries")
        << QStringList { "NO_DEC_OVERANGE=2000", "ONE_DEC_OVERANGE=199.9", "TWO_DEC_OVERANGE=19.99",
                         "THREE_DEC_OVERANGE=1.999" }
        << "" << UShortList {} << 0.0f << FloatList { 2000.0f, 199.9f, 19.99f, 1.999f } << "dcWithPh"
        << QStringList {} << QStringList {} << QStringList {};
    // THR_DEC_OVERANGE fills the same fourth slot as THREE_DEC_OVERANGE.
    QTest::newRow("THR_DEC_OVERANGE") << QStringList { "THR_DEC_OVERANGE=19.999" } << "" << UShortList {} << 0.0f
                                      << FloatList { 0.0f, 0.0f, 0.0f, 19.999f } << "dcWithPh" << QStringList {}
                                      << QStringList {} << QStringList {};
    QTest::newRow("intervals with an empty field")
        << QStringList { "AVBL_FREQS=1,2,,10" } << "" << UShortList { 1, 2, 0, 10 } << 0.0f << noLimits
        << "dcWithPh" << QStringList {} << QStringList {} << QStringList {};
    // Intervals keep their low 16 bits: 65537 gives 1, -1 gives 65535, and text or an empty field
    // gives 0.
    QTest::newRow("intervals low 16 bits, invalid 0")
        << QStringList { "AVBL_FREQS=65537,x,-1" } << "" << UShortList { 1, 0, 65535 } << 0.0f << noLimits
        << "dcWithPh" << QStringList {} << QStringList {} << QStringList {};
    // A flag is set by its key alone; POSS_FILE_HEAD=0 still sets it.
    QTest::newRow("a flag's value is ignored")
        << QStringList { "POSS_FILE_HEAD=0", "REMOTE_ZERO", "TRACK_TIME", "NO_SETTINGS", "VAR_ADC_SETT" } << ""
        << UShortList {} << 0.0f << noLimits << "possFileHead,remoteZero,dcWithPh,trackTime,noSettings,varAdcSett"
        << QStringList {} << QStringList {} << QStringList {};
    QTest::newRow("accepted keys without effect")
        << QStringList { "TABLE_WIDTH=7", "MAX_DATA_SETS=32", "REC_CHG" } << "" << UShortList {} << 0.0f
        << noLimits << "dcWithPh" << QStringList {} << QStringList {} << QStringList {};
    QTest::newRow("keys are case-sensitive")
        << QStringList { "sd_card" } << "" << UShortList {} << 0.0f << noLimits << "dcWithPh" << QStringList {}
        << QStringList {} << QStringList { unknownProperty("sd_card") };
    // Values that do not parse as finite 32-bit floats leave the field at 0 without a log line.
    QTest::newRow("numbers that are no 32-bit floats")
        << QStringList { "BASE_FREQ=1e39", "ONE_DEC_OVERANGE=abc", "TWO_DEC_OVERANGE=inf",
                         "NO_DEC_OVERANGE=nan" }
        << "" << UShortList {} << 0.0f << noLimits << "dcWithPh" << QStringList {} << QStringList {}
        << QStringList {};
}

void TestLegacyProtocol::parseProperties()
{
    QFETCH(QStringList, items);

    Properties properties;
    properties.commProtocol = CommProtocol::Serial;
    LogCapture log;
    LegacyProtocol::parseProperties(items, &properties);
    QTEST(log.lines(), "logs");
    QTEST(properties.meterName, "meterName");
    QTEST(properties.avblFreqs, "avblFreqs");
    QTEST(properties.baseFreq, "baseFreq");
    QTEST(properties.overRanges, "overRanges");
    QTEST(setFlags(properties), "flags");
    QTEST(properties.tableHeaders.channelNames, "channelNames");
    QTEST(properties.tableHeaders.units, "units");
    // Parsing never writes commProtocol, so the value set before the call must survive.
    QCOMPARE(properties.commProtocol, CommProtocol::Serial);
}

void TestLegacyProtocol::parsePropertiesFullList()
{
    // A complete list as one ':'-separated text. It must parse with no log line at all.
    const QStringList items = QStringLiteral(
        "METER_NAME=KELDA3_GAUSSMETER:FIRMWARE=V2.10:SERIAL=K3-000417:AVBL_FREQS=1,2,5,10,60:BASE_FREQ=0.1:"
        "TABLE_HEADERS=Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss):NO_DEC_OVERANGE=19999:"
        "ONE_DEC_OVERANGE=1999.9:TWO_DEC_OVERANGE=199.99:THR_DEC_OVERANGE=19.999:POSS_FILE_HEAD:"
        "TRACK_TIME:VAR_ADC_SETT:REMOTE_ZERO:TABLE_WIDTH=10")
                                  .split(QLatin1Char(':'));
    Properties p;
    p.commProtocol = CommProtocol::Serial;
    LogCapture log;
    LegacyProtocol::parseProperties(items, &p);

    QVERIFY(log.lines().isEmpty());
    QCOMPARE(p.meterName, QStringLiteral("KELDA3"));
    QCOMPARE(p.firmware, QStringLiteral("V2.10"));
    QCOMPARE(p.serialNumber, QStringLiteral("K3-000417"));
    QCOMPARE(p.avblFreqs, (UShortList { 1, 2, 5, 10, 60 }));
    QCOMPARE(p.baseFreq, 0.1f);
    QCOMPARE(p.overRanges, (FloatList { 19999.0f, 1999.9f, 199.99f, 19.999f }));
    QCOMPARE(setFlags(p), QStringLiteral("possFileHead,remoteZero,dcWithPh,trackTime,varAdcSett"));
    // Five headers give four channels, because the time column is not counted. The magnitude
    // channel is the fourth, index 4 among the headers.
    QCOMPARE(int(p.tableHeaders.numChan), 4);
    QCOMPARE(p.tableHeaders.overRange.magnitudeIndex, 4);
    QCOMPARE(p.tableHeaders.units, (QStringList { "G", "G", "G", "G" }));
    // No item sets commAddr or adcSettings, so both stay empty.
    QVERIFY(p.commAddr.isEmpty());
    QVERIFY(p.adcSettings.isEmpty());
}

void TestLegacyProtocol::parseSettings_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("currFreq");
    QTest::addColumn<int>("varAdc");
    QTest::addColumn<bool>("recChg");
    QTest::addColumn<bool>("dcWithPh");
    QTest::addColumn<QStringList>("logs");

    // VAR_ADC logs this line with the raw text, even when the stored value is cut to 8 bits.
    const QString adc = QStringLiteral("STATUS/LEGACY: Parsing ADC setting =  \"%1\"");

    // Any nonzero integer turns REC_CHG and DC_WITH_PH on; 2 counts as true.
    QTest::newRow("typical") << QStringList { "CURR_FREQ=10", "FILE_HEAD=1", "REC_CHG=1", "DC_WITH_PH=2",
                                              "VAR_ADC=2" }
                             << 10 << 2 << true << true << QStringList { adc.arg("2") };
    // The interval keeps its low 16 bits: 65537 is stored as 1. VAR_ADC=258 keeps 8 bits and
    // stores 2.
    QTest::newRow("interval low 16 bits") << QStringList { "CURR_FREQ=65537" } << 1 << 0 << false << false
                                          << QStringList {};
    QTest::newRow("ADC setting low 8 bits") << QStringList { "VAR_ADC=258" } << 0 << 2 << false << false
                                            << QStringList { adc.arg("258") };
    // Text, an empty value or a decimal fraction leaves the field at its default.
    QTest::newRow("not a number") << QStringList { "REC_CHG=abc", "DC_WITH_PH=", "CURR_FREQ=1.5" } << 0 << 0
                                  << false << false << QStringList {};
    // An item with two '=' repeats the item before it, so VAR_ADC=3 is applied and logged twice.
    QTest::newRow("two '=' re-apply the previous item")
        << QStringList { "VAR_ADC=3", "CURR_FREQ=1=2" } << 0 << 3 << false << false
        << QStringList { adc.arg("3"), adc.arg("3") };
    // The empty item repeats CURR_FREQ=4, and bare DC_WITH_PH repeats VAR_ADC=1, so VAR_ADC is
    // logged twice. REC_CHG stays false.
    QTest::newRow("empty and bare items re-apply the previous item")
        << QStringList { "CURR_FREQ=4", "", "REC_CHG", "VAR_ADC=1", "DC_WITH_PH" } << 4 << 1 << false << false
        << QStringList { adc.arg("1"), adc.arg("1") };
    // BEL and BS bytes are stripped anywhere in an item before it is split, so "VAR_ADC\x07=1"
    // reads as VAR_ADC=1.
    QTest::newRow("BEL and BS removed")
        << QStringList { QStringLiteral("\bCURR_FREQ=5\x07\b"), QStringLiteral("VAR_ADC\x07=1") } << 5 << 1 << false
        << false << QStringList { adc.arg("1") };
    // Unlike parseProperties, unknown keys and an empty first item log nothing here.
    QTest::newRow("unknown keys are silent") << QStringList { "", "BOGUS=1", "CURR_FREQ" } << 0 << 0 << false
                                             << false << QStringList {};
}

void TestLegacyProtocol::parseSettings()
{
    QFETCH(QStringList, items);

    Settings settings;
    LogCapture log;
    LegacyProtocol::parseSettings(items, &settings);
    QTEST(log.lines(), "logs");
    QTEST(int(settings.currFreq), "currFreq");
    QTEST(int(settings.varAdc), "varAdc");
    QTEST(settings.recChg, "recChg");
    QTEST(settings.dcWithPh, "dcWithPh");
    // parseSettings never writes meterName, so it keeps the default the Settings constructor gives
    // it.
    QCOMPARE(settings.meterName, QStringLiteral("Corvane Meter"));
}

void TestLegacyProtocol::parseFlashHeader_data()
{
    // Entries shorter than 13 bytes are refused with "Incomplete header" and leave the record
    // untouched. From 13 bytes on, the record is filled even when the entry is refused.
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("setNumber");
    QTest::addColumn<int>("dataType");
    QTest::addColumn<int>("adcIndex");
    QTest::addColumn<int>("pageNumber");
    QTest::addColumn<qint64>("setSize");
    QTest::addColumn<int>("trailerWord");
    QTest::addColumn<QStringList>("logs");

    QByteArray badPage = flashEntry;
    // Setting this byte makes the page number negative (-32477 in the row below); such an entry is
    // refused with an error line.
    badPage[9] = 0x08;

    QTest::newRow("entry") << flashEntry << true << 1166 << 1 << 5 << 291 << qint64(284280) << 0xABCD
                           << QStringList {};
    QTest::newRow("page bit 15 set") << badPage << false << 1166 << 1 << 5 << -32477 << qint64(284280) << 0xABCD
                                     << QStringList { "ERROR/ADD_DIR: Data Set Number =  1166 , page number =  "
                                                      "-32477 , size =  284280" };
    // Every bit of the header fields is set here, and the expected values show the widths they
    // keep.
    QTest::newRow("all bits set in the fields")
        << QByteArray::fromHex("00000000000700FE0007FFF7FFFF0000") << true << 0x1C03 << 3 << 7 << 0x7FFF
        << qint64(0x7FFFF) << 0 << QStringList {};
    // The missing bytes of a short entry read as 0.
    QTest::newRow("13 bytes") << flashEntry.left(13) << true << 1166 << 1 << 5 << 291 << qint64(0x45600) << 0
                              << QStringList {};
    // A 13-byte entry gives size 0x45600 instead of 284280 (0x45678), and a 15-byte one gives
    // trailer 0xAB00. Bytes past the end read as zero.
    QTest::newRow("15 bytes") << flashEntry.left(15) << true << 1166 << 1 << 5 << 291 << qint64(284280) << 0xAB00
                              << QStringList {};
    QTest::newRow("longer entry, extra bytes ignored") << flashEntry + QByteArray(4, '\xff') << true << 1166 << 1
                                                       << 5 << 291 << qint64(284280) << 0xABCD << QStringList {};
    QTest::newRow("12 bytes") << flashEntry.left(12) << false << 0 << 0 << 0 << 0 << qint64(0) << 0
                              << QStringList { "ERROR/DOWNLOAD: Incomplete header" };
    QTest::newRow("empty") << QByteArray() << false << 0 << 0 << 0 << 0 << qint64(0) << 0
                           << QStringList { "ERROR/DOWNLOAD: Incomplete header" };
}

void TestLegacyProtocol::parseFlashHeader()
{
    QFETCH(QByteArray, entry);

    DataSetHeader header;
    header.headerType = LegacyProtocol::NoDataStorage; // shows whether the record was touched
    LogCapture log;
    QTEST(LegacyProtocol::parseFlashHeader(&header, entry), "accepted");
    QTEST(log.lines(), "logs");
    // Below 13 bytes the type must still be the marker set before the call. From 13 bytes on it is
    // FlashHeader, even for a refused page number.
    if (entry.size() < 13) {
        QCOMPARE(header.headerType, LegacyProtocol::NoDataStorage);
        return;
    }
    QCOMPARE(header.headerType, LegacyProtocol::FlashHeader);
    QTEST(int(header.setNumber), "setNumber");
    QTEST(int(header.dataType), "dataType");
    QTEST(int(header.adcIndex), "adcIndex");
    QTEST(int(header.pageNumber), "pageNumber");
    QTEST(header.setSize, "setSize");
    QTEST(int(header.trailerWord), "trailerWord");
    // Flash headers carry no file name.
    QVERIFY(header.fileName.isEmpty());
}

void TestLegacyProtocol::flashDirectorySkipsRefusedEntries()
{
    // The directory loop keeps only accepted headers. The refused entry writes the single log
    // line. third differs in one size byte, so its size of 0x45601 shows that the second kept
    // header is the third entry.
    QByteArray refused = flashEntry;
    refused[9] = 0x08;
    QByteArray third = flashEntry;
    third[13] = 0x01;

    QList<DataSetHeader> list;
    LogCapture log;
    for (const QByteArray &entry : { flashEntry, refused, third }) {
        DataSetHeader header;
        if (LegacyProtocol::parseFlashHeader(&header, entry))
            list.append(header);
    }
    QCOMPARE(log.lines().size(), 1);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).setSize, qint64(284280));
    QCOMPARE(list.at(1).setSize, qint64(0x45601));
}

void TestLegacyProtocol::parseSdFileEntry_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<qint64>("setSize");
    QTest::addColumn<QStringList>("logs");

    // The name is the part before the first comma, cut at a NUL and read as UTF-8. The size comes
    // from the digits of the next field.
    QTest::newRow("entry") << QByteArray("DATA_007.CSV,40960") << "DATA_007.CSV" << qint64(40960) << QStringList {};
    QTest::newRow("further fields ignored") << QByteArray("A,1,2") << "A" << qint64(1) << QStringList {};
    QTest::newRow("name cut at NUL") << QByteArray("AB\0CD,5", 7) << "AB" << qint64(5) << QStringList {};
    QTest::newRow("UTF-8 name") << QByteArray("M\xc3\xbc\xc3\x9f.CSV,12") << QString::fromUtf8("M\xc3\xbc\xc3\x9f.CSV")
                                << qint64(12) << QStringList {};
    // A stray byte after the digits, or blanks around them, leave the size
    // the digits say; the rest is logged.
    QTest::newRow("line end after the digits")
        << QByteArray("DATA_007.CSV,40960\r") << "DATA_007.CSV" << qint64(40960)
        << QStringList { "ERROR/ADD_DIR: SD file size with other bytes than digits, size field =  \"40960\\r\" , size taken =  40960" };
    QTest::newRow("blank before the digits")
        << QByteArray("DATA_007.CSV, 40960") << "DATA_007.CSV" << qint64(40960)
        << QStringList { "ERROR/ADD_DIR: SD file size with other bytes than digits, size field =  \" 40960\" , size taken =  40960" };
    QTest::newRow("letter after the digits")
        << QByteArray("A,1x") << "A" << qint64(1)
        << QStringList { "ERROR/ADD_DIR: SD file size with other bytes than digits, size field =  \"1x\" , size taken =  1" };
    // An empty size field gives 0 without a log line. A missing comma gives 0 and logs the whole
    // entry.
    QTest::newRow("empty size") << QByteArray("A,") << "A" << qint64(0) << QStringList {};
    // Digits beyond what 64 bits hold end the size instead of wrapping it.
    QTest::newRow("size beyond 64 bits")
        << QByteArray("A,18446744073709551617") << "A" << qint64(1844674407370955161)
        << QStringList { "ERROR/ADD_DIR: SD file size with other bytes than digits, size field =  \"18446744073709551617\" , size taken =  1844674407370955161" };
    QTest::newRow("no size field") << QByteArray("NOSIZE.CSV") << "NOSIZE.CSV" << qint64(0)
                                   << QStringList { "ERROR/ADD_DIR: SD file entry without size, entry =  "
                                                    "\"NOSIZE.CSV\"" };
    QTest::newRow("empty entry") << QByteArray() << "" << qint64(0)
                                 << QStringList { "ERROR/ADD_DIR: SD file entry without size, entry =  \"\"" };
}

void TestLegacyProtocol::parseSdFileEntry()
{
    QFETCH(QByteArray, entry);

    DataSetHeader header;
    LogCapture log;
    // The parse is expected to accept every row, including the ones it logs.
    QVERIFY(LegacyProtocol::parseSdFileEntry(&header, entry));
    QTEST(log.lines(), "logs");
    QCOMPARE(header.headerType, LegacyProtocol::SdCardFile);
    QTEST(header.fileName, "fileName");
    QTEST(header.setSize, "setSize");
    // An SD entry gets data type 3, which has no name in dataTypeName, and zero for the flash
    // fields.
    QCOMPARE(header.dataType, quint8(3));
    QCOMPARE(header.setNumber, qint16(0));
    QCOMPARE(header.pageNumber, qint16(0));
    QCOMPARE(header.adcIndex, quint8(0));
    QCOMPARE(header.trailerWord, quint16(0));
}

void TestLegacyProtocol::headerDataTypeIsRegistered()
{
    // registerMetaTypes must run before the lookups by name; without it these types would be
    // unknown to queued connections.
    registerMetaTypes();
    const int id = QMetaType::type("LegacyProtocol::headerDataType");
    QVERIFY(id != QMetaType::UnknownType);
    // The enum is stored in 4 bytes, and its lookup by name must give the same id as qMetaTypeId.
    QCOMPARE(QMetaType::sizeOf(id), 4);
    QCOMPARE(id, qMetaTypeId<LegacyProtocol::headerDataType>());
    QVERIFY(QMetaType::type("Properties*") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Settings*") != QMetaType::UnknownType);

    // Travels inside a QVariant, as in a queued call.
    QVariant v = QVariant::fromValue(LegacyProtocol::SdCardFile);
    QCOMPARE(v.value<LegacyProtocol::headerDataType>(), LegacyProtocol::SdCardFile);
}

QTEST_GUILESS_MAIN(TestLegacyProtocol)
#include "tst_legacyprotocol.moc"
