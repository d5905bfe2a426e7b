#include "data/sampletext.h"

#include "comm/adcsettingrecord.h"
#include "comm/legacyprotocol.h"

#include <QLocale>

namespace {

constexpr qint64 MsPerMinute = 60000;
constexpr qint64 MsPerDay = 86400000;

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void appendTwoDigits(QString *out, int v)
{
    out->append(QLatin1Char(char('0' + v / 10)));
    out->append(QLatin1Char(char('0' + v % 10)));
}

// "ss.zzz" of the milliseconds into a minute.
void appendSecondsAndMs(QString *out, int msOfMinute)
{
    appendTwoDigits(out, msOfMinute / 1000);
    out->append(QLatin1Char('.'));
    const int ms = msOfMinute % 1000;
    out->append(QLatin1Char(char('0' + ms / 100)));
    appendTwoDigits(out, ms % 100);
}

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
    if (column < limits.decPos.size())
        c.decimals = int(limits.decPos.at(column));
    if (column < limits.intPos.size())
        c.width = int(limits.intPos.at(column));
    if (channel < limits.maxRanges.size())
        c.maximum = limits.maxRanges.at(channel);
    if (column < 8) {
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

QString SampleText::elapsed(qint64 ms)
{
    qint64 ofDay = ms % MsPerDay;
    if (ofDay < 0)
        ofDay += MsPerDay;
    const int hours = int(ofDay / 3600000);
    const int msOfHour = int(ofDay % 3600000);
    QString text;
    text.reserve(12);
    if (hours >= 10)
        text.append(QLatin1Char(char('0' + hours / 10)));
    text.append(QLatin1Char(char('0' + hours % 10)));
    text.append(QLatin1Char(':'));
    appendTwoDigits(&text, msOfHour / int(MsPerMinute));
    text.append(QLatin1Char(':'));
    appendSecondsAndMs(&text, msOfHour % int(MsPerMinute));
    return text;
}

QString SampleText::absolute(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 key = floorDiv(ms, MsPerMinute);
    if (key != m_minuteKey) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(key * MsPerMinute, Qt::UTC).toLocalTime();
        // An offset that is not whole minutes puts the minute's start
        // elsewhere than at :00; such a zone gets the full formatter.
        if (local.time().second() != 0 || local.time().msec() != 0) {
            m_minuteKey = std::numeric_limits<qint64>::min();
            return QLocale::c().toString(time.toLocalTime(), QStringLiteral("d MMM yyyy h:mm:ss.zzz"));
        }
        m_minuteKey = key;
        m_minutePrefix = QLocale::c().toString(local, QStringLiteral("d MMM yyyy h:mm:"));
    }
    QString text;
    text.reserve(m_minutePrefix.size() + 6);
    text.append(m_minutePrefix);
    appendSecondsAndMs(&text, int(ms - key * MsPerMinute));
    return text;
}

QString SampleText::timeText(const QDateTime &time, bool absoluteTime, const QDateTime &origin)
{
    if (absoluteTime)
        return absolute(time);
    return elapsed(origin.isValid() ? time.toMSecsSinceEpoch() - origin.toMSecsSinceEpoch() : 0);
}

void SampleText::readColumnNames(const QStringList &names)
{
    // Equal lists share their data: the usual check costs a pointer compare.
    if (m_namesRead && names == m_names)
        return;
    m_names = names;
    m_namesRead = true;
    for (int column = 0; column < 8; ++column) {
        const QString name = column < names.size() ? names.at(column) : QString();
        m_magnitude[column] = name.contains(QLatin1String("Magnitude"));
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
            if (overRange) {
                // The maximum itself against a tiny limit: the over-range text.
                const float shown = c.maximum > 0.0001f ? c.maximum : 1.0f;
                out->append(LegacyProtocol::formatValue(shown, c.decimals, c.width, 0.0001f));
            } else {
                out->append(LegacyProtocol::formatValue(value, c.decimals, c.width, 2.0f * c.maximum));
            }
            continue;
        }
        QString text = LegacyProtocol::formatValue(value, c.decimals, c.width, c.maximum);
        if (isOverRangeText(text))
            overRange = true;
        out->append(std::move(text));
    }
}

void SampleText::appendPeakTexts(QList<QString> *out, const double *values, int n,
                                 const AdcSettingRecord &setting)
{
    readColumnNames(setting.channelNames);
    bool overRange = false;
    for (int i = 0; i < n; ++i) {
        const Column c = columnOf(setting, i, m_magnitude, m_magnitudeOrSum);
        if (c.magnitude && overRange) {
            out->append(LegacyProtocol::formatValue(c.maximum + 1.0f, c.decimals, c.width, c.maximum));
            continue;
        }
        QString text = LegacyProtocol::formatValue(float(values[i]), c.decimals, c.width, c.maximum);
        if (!c.magnitude && isOverRangeText(text))
            overRange = true;
        out->append(std::move(text));
    }
}
