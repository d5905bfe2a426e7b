/*
 * Builds meter models from the fixed table kProfiles and turns a model's fields into the texts the
 * meter reports. byName finds a row by its name column and fromValues converts that row's C
 * strings, number lists and feature bits into a MeterProfile. propertiesText, settingsText and
 * adcSettingsText write those fields out as ':'- or ';'-separated key=value text, leaving out keys
 * whose source text is empty or whose number is zero. periodMs and overRangeFor turn stored texts
 * into numbers for the stream and the readings.
 */
#include "meterprofile.h"

namespace {

// Decodes each item as UTF-8, in order; an empty list gives an empty QStringList.
QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Writes each value in decimal, with commas and no spaces: {1, 2, 5} gives "1,2,5" and an empty
// list gives "".
QString joinNumbers(const QList<quint16> &values)
{
    QStringList parts;
    for (quint16 v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

MeterRange range(const QString &label, const QString &overRange, const QString &sdScale,
                 const QString &sdTimeHeader)
{
    MeterRange r;
    r.label = label;
    r.overRange = overRange;
    const int point = overRange.indexOf(QLatin1Char('.'));
    // Decimals are the characters after the first '.', so "199.99" (point at 3, size 6) gives 6 -
    // 3 - 1 = 2 and "19999" gives 0; limit is the same text parsed as a number.
    r.decimals = point < 0 ? 0 : overRange.size() - point - 1;
    r.limit = overRange.toDouble();
    r.sdScale = sdScale;
    r.sdTimeHeader = sdTimeHeader;
    return r;
}

// Properties a model either announces or does not.
enum Feature : unsigned {
    // Each feature is one bit, so a row can OR any mix of them; fromValues tests every bit on its
    // own and stores the result as a bool.
    VarAdcSett = 1u << 0,
    RemoteZero = 1u << 1,
    TrackTime = 1u << 2,
    NoSettings = 1u << 3,
    DcWithPh = 1u << 4,
};

struct RangeValues
{
    const char *label;
    const char *overRange;
    // Defaulting to nullptr lets a row give only label and overRange; the ranges built from such
    // rows have empty sdScale and sdTimeHeader, which fileContent then skips.
    const char *sdScale = nullptr;
    const char *sdTimeHeader = nullptr;
};

// One model as a row of values. Absent texts are nullptr, absent lists empty.
struct ProfileValues
{
    const char *name;
    const char *identifier;
    const char *firmware;
    const char *serial;
    std::initializer_list<const char *> channelNames;
    std::initializer_list<quint16> avblFreqs;
    const char *baseFreq;
    std::initializer_list<const char *> overRanges;
    MeterProfile::Storage storage;
    unsigned features;
    int maxDataSets;
    int initialFreq;
    int initialRange;
    int magnitudeChannel;
    std::initializer_list<RangeValues> ranges;
};

using Storage = MeterProfile::Storage;

// Rows are searched and listed in this order. A row with an empty ranges list gives a profile with
// no MeterRange. The magnitude channel column is an index into the channel names: 3 in the first
// row points at "Magnitude (gauss)", and -1 means none.
const ProfileValues kProfiles[] = {
    // name, METER_NAME, firmware, serial,
    // channels, AVBL_FREQS, BASE_FREQ, over-ranges by decimals,
    // storage, features, MAX_DATA_SETS, CURR_FREQ, VAR_ADC, magnitude channel,
    // ranges
    {"flash-gauss", "ORVEL_GAUSSMETER", "3.07", "OG-20417",
     {"Bx (gauss)", "By (gauss)", "Bz (gauss)", "Magnitude (gauss)"}, {1, 2, 5, 10, 50, 100}, "0.1",
     {"19999", "1999.9", "199.99", "19.999"},
     Storage::Flash, VarAdcSett | RemoteZero | TrackTime | DcWithPh, 64, 1, 1, 3,
     {{"-20 to 20 G", "19.999"}, {"-200 to 200 G", "199.99"}, {"-2000 to 2000 G", "1999.9"}}},
    {"sd-card", "BRONVIK II", "1.12", "BK-00931",
     {"Positive Ions (ions/cc)", "Negative Ions (ions/cc)"}, {1, 10, 20, 50, 100}, "0.1",
     {"199999", "", "", ""},
     Storage::SdCard, TrackTime, 0, 10, 0, -1, {}},
    {"quilma", "QUILMA_IMPEDANCE_METER", "2.0", "QI-5521",
     {"Impedance (ohm)", "Phase (deg)"}, {0}, "1",
     {"19999", "1999.9", "199.99", "19.999"},
     Storage::None, 0, 0, 0, 0, -1, {}},
    {"no-settings", "TASKA_USB_STICK", "0.9", "TK-1187",
     {"Voltage (V)"}, {}, nullptr,
     {"1999", "199.9", "19.99", "1.999"},
     Storage::None, NoSettings, 0, 0, 0, -1, {}},
    {"six-channel", "FENRO_USB_STICK", "1.4", "FR-3310",
     {"Ch1 (V)", "Ch2 (V)", "Ch3 (V)", "Ch4 (V)", "Ch5 (V)", "Ch6 (V)"}, {1, 2, 5, 10}, "0.1",
     {"1999", "199.9", "19.99", "1.999"},
     Storage::None, 0, 0, 1, 0, -1, {}},
    {"kelda2", "KELDA2_GAUSSMETER", "4.21", "K2-7731",
     {"Field (gauss)"}, {1, 2, 5, 10, 20}, "0.1",
     {"29999", "2999.9", "299.99", "29.999"},
     Storage::Flash, DcWithPh, 32, 1, 0, -1, {}},
    // Polarity and scale of each range, as the meter writes them into the
    // header lines of its SD files.
    {"pelvo3pro", "PELVO3Pro", "5.3", "P3P-0412",
     {"Force (N)", "Voltage (V)"}, {1, 2, 5, 10}, "0.1",
     {"5999", "599.9", "5.99", "2.999"},
     Storage::SdCard, VarAdcSett | TrackTime, 0, 2, 4, -1,
     {{"3 V Neg", "2.999", "Scale: 3 V", "Time (-)"},
      {"3 V Pos", "2.999", "Scale: 3 V", "Time (+)"},
      {"6 V Neg", "5.99", "Scale: 6 V", "Time (-)"},
      {"6 V Pos", "5.99", "Scale: 6 V", "Time (+)"},
      {"-3 to 3 V", "2.999", "Scale: 3 V", "Time (+/-)"},
      {"-6 to 6 V", "5.99", "Scale: 6 V", "Time (+/-)"}}},
    {"unknown", "VARNO_FLUX_PROBE", "0.3", "VF-0007",
     {"Flux (mWb)"}, {1, 5, 10}, "0.1",
     {"1999", "199.9", "19.99", "1.999"},
     Storage::None, 0, 0, 1, 0, -1, {}},
};

// noSettingsPeriodMs is not one of the row's columns, so it keeps its default of 0.0.
MeterProfile fromValues(const ProfileValues &v)
{
    MeterProfile p;
    p.profileName = QString::fromLatin1(v.name);
    p.identifier = QString::fromUtf8(v.identifier);
    p.firmware = QString::fromUtf8(v.firmware);
    p.serial = QString::fromUtf8(v.serial);
    p.channelNames = strings(v.channelNames);
    p.avblFreqs = QList<quint16>(v.avblFreqs);
    p.baseFreq = QString::fromUtf8(v.baseFreq);
    // "0.1" gives 0.1; a row with nullptr here gives empty text and so 0.0.
    p.baseFreqValue = p.baseFreq.toDouble();
    p.overRanges = strings(v.overRanges);
    p.storage = v.storage;
    p.varAdcSett = v.features & VarAdcSett;
    p.remoteZero = v.features & RemoteZero;
    p.trackTime = v.features & TrackTime;
    p.noSettings = v.features & NoSettings;
    p.dcWithPh = v.features & DcWithPh;
    p.maxDataSets = v.maxDataSets;
    for (const RangeValues &r : v.ranges)
        p.ranges.append(range(QString::fromUtf8(r.label), QString::fromUtf8(r.overRange),
                              QString::fromUtf8(r.sdScale), QString::fromUtf8(r.sdTimeHeader)));
    p.initialFreq = v.initialFreq;
    p.initialRange = v.initialRange;
    p.magnitudeChannel = v.magnitudeChannel;
    return p;
}

} // namespace

// Gives the name column of every row, in table order.
QStringList MeterProfile::names()
{
    QStringList list;
    for (const ProfileValues &p : kProfiles)
        list << QString::fromLatin1(p.name);
    return list;
}

MeterProfile MeterProfile::byName(const QString &name)
{
    // The match is exact and case-sensitive, and the first matching row wins.
    for (const ProfileValues &p : kProfiles) {
        if (name == QLatin1String(p.name))
            return fromValues(p);
    }
    // A default profile has an empty identifier, which is how callers spot an unknown name through
    // isValid().
    return MeterProfile();
}

QString MeterProfile::unknownNameMessage(const QString &name)
{
    // Lists every known name, separated by ", ", so the message stays in step with the table.
    return QStringLiteral("unknown profile \"%1\" (known: %2)")
        .arg(name, names().join(QStringLiteral(", ")));
}

QByteArray MeterProfile::propertiesText() const
{
    QStringList items;
    // METER_NAME and TABLE_HEADERS are always written; every other key depends on its field.
    items << QStringLiteral("METER_NAME=") + identifier;
    if (!firmware.isEmpty())
        items << QStringLiteral("FIRMWARE=") + firmware;
    if (!serial.isEmpty())
        items << QStringLiteral("SERIAL=") + serial;
    items << QStringLiteral("TABLE_HEADERS=Time,") + channelNames.join(QLatin1Char(','));
    if (!avblFreqs.isEmpty())
        items << QStringLiteral("AVBL_FREQS=") + joinNumbers(avblFreqs);
    if (!baseFreq.isEmpty())
        items << QStringLiteral("BASE_FREQ=") + baseFreq;
    static const char *const overRangeKeys[] = {"NO_DEC_OVERANGE", "ONE_DEC_OVERANGE",
                                                "TWO_DEC_OVERANGE", "THR_DEC_OVERANGE"};
    // The index is the number of decimals, and no more than four keys exist; empty entries are
    // skipped. The sd-card row, for example, sends only NO_DEC_OVERANGE=199999.
    for (int d = 0; d < overRanges.size() && d < 4; ++d) {
        if (!overRanges.at(d).isEmpty())
            items << QLatin1String(overRangeKeys[d]) + QLatin1Char('=') + overRanges.at(d);
    }
    if (storage == Storage::Flash)
        items << QStringLiteral("POSS_FILE_HEAD");
    if (storage == Storage::SdCard)
        items << QStringLiteral("SD_CARD");
    if (varAdcSett)
        items << QStringLiteral("VAR_ADC_SETT");
    if (remoteZero)
        items << QStringLiteral("REMOTE_ZERO");
    if (dcWithPh)
        items << QStringLiteral("DC_WITH_PH");
    if (trackTime)
        items << QStringLiteral("TRACK_TIME");
    if (noSettings)
        items << QStringLiteral("NO_SETTINGS");
    if (maxDataSets > 0)
        items << QStringLiteral("MAX_DATA_SETS=") + QString::number(maxDataSets);
    // The text starts with ':' and has no trailing separator, e.g. ":METER_NAME=...:FIRMWARE=...".
    return (QLatin1Char(':') + items.join(QLatin1Char(':'))).toLatin1();
}

QByteArray MeterProfile::settingsText(int currFreq, int rangeIndex) const
{
    // All four keys are always written, REC_CHG is always 0, and DC_WITH_PH comes from the
    // profile. The first row with interval 1 and range 1 gives
    // ":CURR_FREQ=1:VAR_ADC=1:REC_CHG=0:DC_WITH_PH=1".
    QString text = QStringLiteral(":CURR_FREQ=%1:VAR_ADC=%2:REC_CHG=0:DC_WITH_PH=%3")
                       .arg(currFreq)
                       .arg(rangeIndex)
                       .arg(dcWithPh ? 1 : 0);
    return text.toLatin1();
}

QByteArray MeterProfile::adcSettingsText() const
{
    QString text;
    const QString headers = QStringLiteral("Time,") + channelNames.join(QLatin1Char(','));
    // A profile with no ranges gives an empty text. Each item repeats the same header list and
    // that range's intervals.
    for (int i = 0; i < ranges.size(); ++i) {
        const MeterRange &r = ranges.at(i);
        text += QStringLiteral(";%1:LABEL=%2:TABLE_HEADERS=%3:OVERANGE=%4:AVBL_FREQS=%5")
                    .arg(i)
                    .arg(r.label, headers, r.overRange, joinNumbers(intervalsFor(i)));
    }
    return text.toLatin1();
}

QList<quint16> MeterProfile::intervalsFor(int rangeIndex) const
{
    // Every range gets the same AVBL_FREQS list, so adcSettingsText and MeterStorage::generate see
    // identical intervals for all ranges.
    Q_UNUSED(rangeIndex);
    return avblFreqs;
}

double MeterProfile::periodMs(int currFreq) const
{
    if (noSettings)
        return noSettingsPeriodMs;
    // The interval counts base periods in seconds: 10 × 0.1 × 1000 = 1000 ms. An interval of 0
    // gives 0 ms.
    return currFreq * baseFreqValue * 1000.0;
}

double MeterProfile::overRangeFor(int decimals) const
{
    // An index outside the list gives 0, and so does an empty entry, because it parses as 0.
    if (decimals < 0 || decimals >= overRanges.size())
        return 0.0;
    return overRanges.at(decimals).toDouble();
}
