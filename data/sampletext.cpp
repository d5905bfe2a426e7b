/*
 * Turns a sample's or a peak's values into display texts. columnOf gathers each channel's
 * decimals, digits, limit and name flags, and the append methods format channel by channel,
 * letting an earlier over-range channel change how later magnitude or sum columns read.
 */
#include "data/sampletext.h"

#include "model/adcsettingrecord.h"
#include "model/protocolvalues.h"


namespace {

// What formatValue needs of one channel (column = channel + 1, column 0 is
// the time); what the setting lacks is shown plainly, without a limit.
struct Column {
    int decimals = 0;
    int width = 0;
    float maximum = 0.0f;
    bool magnitudeOrSum = false;
    bool magnitude = false;
};

Column columnOf(const AdcSettingRecord &setting, int channel, const bool *magnitude, const bool *magnitudeOrSum)
{
    Column c;
    const int column = channel + 1;
    const AdcSettingSubRecord &limits = setting.overRange;
    // decPos and intPos count the time as column 0, while maxRanges counts channels from 0; a list
    // that is too short leaves 0.
    if (column < limits.decPos.size())
        c.decimals = int(limits.decPos.at(column));
    if (column < limits.intPos.size())
        c.width = int(limits.intPos.at(column));
    if (channel < limits.maxRanges.size())
        c.maximum = limits.maxRanges.at(channel);
    // The flag arrays hold MaxChannels + 1 entries, so a channel past them keeps false.
    if (column <= MaxChannels) {
        c.magnitude = magnitude[column];
        c.magnitudeOrSum = magnitudeOrSum[column];
    }
    return c;
}

bool isOverRangeText(const QString &text)
{
    return text.contains(QLatin1String("--"));
}

} // namespace

SampleText::ColumnFormat SampleText::columnFormat(const AdcSettingRecord &setting, int channel)
{
    // No name flags are set here, since only decimals, digits and limit are wanted.
    static const bool none[Columns] = {};
    const Column c = columnOf(setting, channel, none, none);
    ColumnFormat f;
    f.decimals = c.decimals;
    f.width = c.width;
    f.maximum = c.maximum;
    f.valid = true;
    return f;
}

QString SampleText::timeText(const QDateTime &time, bool absoluteTime, const QDateTime &origin)
{
    if (absoluteTime)
        return m_absolute.text(time);
    // Without a valid origin, every relative time shows as zero elapsed.
    return TimeText::elapsed(origin.isValid() ? time.toMSecsSinceEpoch() - origin.toMSecsSinceEpoch() : 0);
}

void SampleText::readColumnNames(const QStringList &names)
{
    // Equal lists share their data: the usual check costs a pointer compare.
    if (m_namesRead && names == m_names)
        return;
    m_names = names;
    m_namesRead = true;
    for (int column = 0; column < Columns; ++column) {
        const QString name = column < names.size() ? names.at(column) : QString();
        m_magnitude[column] = name.contains(QLatin1String("Magnitude"));
        // A magnitude column also counts as magnitude-or-sum; a name containing "Sum" sets only
        // the second flag.
        m_magnitudeOrSum[column] = m_magnitude[column] || name.contains(QLatin1String("Sum"));
    }
}

void SampleText::appendSampleTexts(QList<QString> *out, const double *values, int n,
                                   const AdcSettingRecord &setting)
{
    readColumnNames(setting.channelNames);
    bool overRange = false;
    for (int i = 0; i < n; ++i) {
        const Column c = columnOf(setting, i, m_magnitude, m_magnitudeOrSum);
        const float value = float(values[i]);
        if (c.magnitudeOrSum) {
            // Magnitude and sum columns never set overRange themselves, because they continue
            // before the check; only an earlier plain channel does.
            if (overRange) {
                // The maximum itself against a tiny limit: the over-range text.
                const float shown = c.maximum > 0.0001f ? c.maximum : 1.0f;
                out->append(ProtocolValues::formatValue(shown, c.decimals, c.width, 0.0001f));
            } else {
                // With a maximum of 10, values up to 20 stay within the limit.
                out->append(ProtocolValues::formatValue(value, c.decimals, c.width, 2.0f * c.maximum));
            }
            continue;
        }
        QString text = ProtocolValues::formatValue(value, c.decimals, c.width, c.maximum);
        // Over range is read from the formatted text, which then contains "--".
        if (isOverRangeText(text))
            overRange = true;
        out->append(std::move(text));
    }
}

void SampleText::appendPeakTexts(QList<QString> *out, const double *values, int n,
                                 const AdcSettingRecord &setting, const ColumnFormat *held)
{
    readColumnNames(setting.channelNames);
    bool overRange = false;
    for (int i = 0; i < n; ++i) {
        Column c = columnOf(setting, i, m_magnitude, m_magnitudeOrSum);
        // A held entry replaces only decimals, digits and limit; the name flags stay the
        // setting's.
        if (held && held[i].valid) {
            c.decimals = held[i].decimals;
            c.width = held[i].width;
            c.maximum = held[i].maximum;
        }
        // Here only magnitude columns follow an earlier over-range; a sum column is written
        // plainly and can set overRange itself.
        if (c.magnitude && overRange) {
            // Passes a value one above the column's own limit.
            out->append(ProtocolValues::formatValue(c.maximum + 1.0f, c.decimals, c.width, c.maximum));
            continue;
        }
        QString text = ProtocolValues::formatValue(float(values[i]), c.decimals, c.width, c.maximum);
        if (!c.magnitude && isOverRangeText(text))
            overRange = true;
        out->append(std::move(text));
    }
}
