#ifndef METERPROFILE_H
#define METERPROFILE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One measurement range of a meter with several ranges.
struct MeterRange
{
    QString label;        // LABEL value as the meter sends it
    QString overRange;    // OVERANGE value, e.g. "199.99"
    int decimals = 0;     // decimals of its readings (the digits after the point of overRange)
    double limit = 0.0;   // overRange as a number
    QString sdScale;      // scale line of its SD files, when the meter writes one
    QString sdTimeHeader; // time column header of its SD files
};

// What a meter model is: the texts it reports about itself and how it
// stores and measures. The emulator's own description, written from what the
// host expects of each model.
class MeterProfile
{
public:
    enum class Storage { None, Flash, SdCard };

    static QStringList names();
    // An unknown name gives an empty profile (isValid() false).
    static MeterProfile byName(const QString &name);
    // What to tell whoever asked for a name byName() does not know.
    static QString unknownNameMessage(const QString &name);

    bool isValid() const { return !identifier.isEmpty(); }

    // The full properties text: ':' then METER_NAME=<identifier> first.
    QByteArray propertiesText() const;
    // The settings text for the current interval and range (three packets at most).
    QByteArray settingsText(int currFreq, int rangeIndex) const;
    // ";0:LABEL=...;1:..." with each item beginning with its own index.
    QByteArray adcSettingsText() const;

    int channelCount() const { return channelNames.size(); }
    // The intervals the meter accepts in a range.
    QList<quint16> intervalsFor(int rangeIndex) const;
    // The stream period in milliseconds for an interval value.
    double periodMs(int currFreq) const;
    // Over-range value per number of decimals (0 when the meter names none).
    double overRangeFor(int decimals) const;

    QString profileName;
    QString identifier;       // METER_NAME
    QString firmware;
    QString serial;
    QStringList channelNames; // column headers after "Time"
    QList<quint16> avblFreqs; // AVBL_FREQS; empty = not sent
    QString baseFreq;         // BASE_FREQ text; empty = not sent
    double baseFreqValue = 0.0;
    QStringList overRanges;   // NO_/ONE_/TWO_/THR_DEC_OVERANGE texts, "" = not sent
    Storage storage = Storage::None;
    bool varAdcSett = false;
    bool remoteZero = false;
    bool trackTime = false;
    bool noSettings = false;
    bool dcWithPh = false;
    int maxDataSets = 0;      // MAX_DATA_SETS, 0 = not sent
    QList<MeterRange> ranges; // for varAdcSett meters
    int initialFreq = 0;      // CURR_FREQ at power-up
    int initialRange = 0;     // VAR_ADC at power-up
    int magnitudeChannel = -1; // channel computed as the magnitude of the others
    double noSettingsPeriodMs = 0.0; // stream period of a meter without settings
};

#endif // METERPROFILE_H
