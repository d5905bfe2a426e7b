#include "meterprofile.h"

namespace {

QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

QString joinNumbers(const QList<quint16> &values)
{
    QStringList parts;
    for (quint16 v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

MeterRange range(const QString &label, const QString &overRange, const QString &sdScale = QString(),
                 const QString &sdTimeHeader = QString())
{
    MeterRange r;
    r.label = label;
    r.overRange = overRange;
    const int point = overRange.indexOf(QLatin1Char('.'));
    r.decimals = point < 0 ? 0 : overRange.size() - point - 1;
    r.limit = overRange.toDouble();
    r.sdScale = sdScale;
    r.sdTimeHeader = sdTimeHeader;
    return r;
}

MeterProfile flashGauss()
{
    MeterProfile p;
    p.identifier = QStringLiteral("ORVEL_GAUSSMETER");
    p.firmware = QStringLiteral("3.07");
    p.serial = QStringLiteral("OG-20417");
    p.channelNames = strings({"Bx (gauss)", "By (gauss)", "Bz (gauss)", "Magnitude (gauss)"});
    p.magnitudeChannel = 3;
    p.avblFreqs = {1, 2, 5, 10, 50, 100};
    p.baseFreq = QStringLiteral("0.1");
    p.overRanges = strings({"19999", "1999.9", "199.99", "19.999"});
    p.storage = MeterProfile::Storage::Flash;
    p.varAdcSett = true;
    p.remoteZero = true;
    p.trackTime = true;
    p.dcWithPh = true;
    p.maxDataSets = 64;
    p.ranges = {range("-20 to 20 G", "19.999"), range("-200 to 200 G", "199.99"),
                range("-2000 to 2000 G", "1999.9")};
    p.initialFreq = 1;
    p.initialRange = 1;
    return p;
}

MeterProfile sdCard()
{
    MeterProfile p;
    p.identifier = QStringLiteral("BRONVIK II");
    p.firmware = QStringLiteral("1.12");
    p.serial = QStringLiteral("BK-00931");
    p.channelNames = strings({"Positive Ions (ions/cc)", "Negative Ions (ions/cc)"});
    p.avblFreqs = {1, 10, 20, 50, 100};
    p.baseFreq = QStringLiteral("0.1");
    p.overRanges = strings({"199999", "", "", ""});
    p.storage = MeterProfile::Storage::SdCard;
    p.trackTime = true;
    p.initialFreq = 10;
    return p;
}

MeterProfile quilma()
{
    MeterProfile p;
    p.identifier = QStringLiteral("QUILMA_IMPEDANCE_METER");
    p.firmware = QStringLiteral("2.0");
    p.serial = QStringLiteral("QI-5521");
    p.channelNames = strings({"Impedance (ohm)", "Phase (deg)"});
    p.avblFreqs = {0};
    p.baseFreq = QStringLiteral("1");
    p.overRanges = strings({"19999", "1999.9", "199.99", "19.999"});
    p.initialFreq = 0;
    return p;
}

MeterProfile noSettings()
{
    MeterProfile p;
    p.identifier = QStringLiteral("TASKA_USB_STICK");
    p.firmware = QStringLiteral("0.9");
    p.serial = QStringLiteral("TK-1187");
    p.channelNames = strings({"Voltage (V)"});
    p.overRanges = strings({"1999", "199.9", "19.99", "1.999"});
    p.noSettings = true;
    return p;
}

MeterProfile sixChannel()
{
    MeterProfile p;
    p.identifier = QStringLiteral("FENRO_USB_STICK");
    p.firmware = QStringLiteral("1.4");
    p.serial = QStringLiteral("FR-3310");
    p.channelNames = strings({"Ch1 (V)", "Ch2 (V)", "Ch3 (V)", "Ch4 (V)", "Ch5 (V)", "Ch6 (V)"});
    p.avblFreqs = {1, 2, 5, 10};
    p.baseFreq = QStringLiteral("0.1");
    p.overRanges = strings({"1999", "199.9", "19.99", "1.999"});
    p.initialFreq = 1;
    return p;
}

MeterProfile kelda2()
{
    MeterProfile p;
    p.identifier = QStringLiteral("KELDA2_GAUSSMETER");
    p.firmware = QStringLiteral("4.21");
    p.serial = QStringLiteral("K2-7731");
    p.channelNames = strings({"Field (gauss)"});
    p.avblFreqs = {1, 2, 5, 10, 20};
    p.baseFreq = QStringLiteral("0.1");
    p.overRanges = strings({"29999", "2999.9", "299.99", "29.999"});
    p.storage = MeterProfile::Storage::Flash;
    p.dcWithPh = true;
    p.maxDataSets = 32;
    p.initialFreq = 1;
    return p;
}

MeterProfile pelvo3pro()
{
    MeterProfile p;
    p.identifier = QStringLiteral("PELVO3Pro");
    p.firmware = QStringLiteral("5.3");
    p.serial = QStringLiteral("P3P-0412");
    p.channelNames = strings({"Force (N)", "Voltage (V)"});
    p.avblFreqs = {1, 2, 5, 10};
    p.baseFreq = QStringLiteral("0.1");
    p.overRanges = strings({"5999", "599.9", "5.99", "2.999"});
    p.storage = MeterProfile::Storage::SdCard;
    p.varAdcSett = true;
    p.trackTime = true;
    // Polarity and scale of each range, as the meter writes them into the
    // header lines of its SD files.
    p.ranges = {range("3 V Neg", "2.999", "Scale: 3 V", "Time (-)"),
                range("3 V Pos", "2.999", "Scale: 3 V", "Time (+)"),
                range("6 V Neg", "5.99", "Scale: 6 V", "Time (-)"),
                range("6 V Pos", "5.99", "Scale: 6 V", "Time (+)"),
                range("-3 to 3 V", "2.999", "Scale: 3 V", "Time (+/-)"),
                range("-6 to 6 V", "5.99", "Scale: 6 V", "Time (+/-)")};
    p.initialFreq = 2;
    p.initialRange = 4;
    return p;
}

MeterProfile unknownModel()
{
    MeterProfile p;
    p.identifier = QStringLiteral("VARNO_FLUX_PROBE");
    p.firmware = QStringLiteral("0.3");
    p.serial = QStringLiteral("VF-0007");
    p.channelNames = strings({"Flux (mWb)"});
    p.avblFreqs = {1, 5, 10};
    p.baseFreq = QStringLiteral("0.1");
    p.overRanges = strings({"1999", "199.9", "19.99", "1.999"});
    p.initialFreq = 1;
    return p;
}

struct NamedProfile
{
    const char *name;
    MeterProfile (*make)();
};

const NamedProfile kProfiles[] = {
    {"flash-gauss", flashGauss}, {"sd-card", sdCard},       {"quilma", quilma},
    {"no-settings", noSettings}, {"six-channel", sixChannel}, {"kelda2", kelda2},
    {"pelvo3pro", pelvo3pro},    {"unknown", unknownModel},
};

} // namespace

QStringList MeterProfile::names()
{
    QStringList list;
    for (const NamedProfile &p : kProfiles)
        list << QString::fromLatin1(p.name);
    return list;
}

MeterProfile MeterProfile::byName(const QString &name)
{
    for (const NamedProfile &p : kProfiles) {
        if (name == QLatin1String(p.name)) {
            MeterProfile profile = p.make();
            profile.profileName = name;
            profile.baseFreqValue = profile.baseFreq.toDouble();
            return profile;
        }
    }
    return MeterProfile();
}

QByteArray MeterProfile::propertiesText() const
{
    QStringList items;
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
    return (QLatin1Char(':') + items.join(QLatin1Char(':'))).toLatin1();
}

QByteArray MeterProfile::settingsText(int currFreq, int rangeIndex) const
{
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
    Q_UNUSED(rangeIndex);
    return avblFreqs;
}

double MeterProfile::periodMs(int currFreq) const
{
    if (noSettings)
        return noSettingsPeriodMs;
    return currFreq * baseFreqValue * 1000.0;
}

double MeterProfile::overRangeFor(int decimals) const
{
    if (decimals < 0 || decimals >= overRanges.size())
        return 0.0;
    return overRanges.at(decimals).toDouble();
}
