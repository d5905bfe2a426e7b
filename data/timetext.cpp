#include "data/timetext.h"

#include "data/localtimecache.h"

#include <QDate>
#include <QLocale>

namespace TimeText {

const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// "ss.zzz" of the milliseconds into a minute.
void appendSecondsAndMs(QString *out, int msOfMinute)
{
    appendTwoDigits(out, msOfMinute / 1000);
    out->append(QLatin1Char('.'));
    const int ms = msOfMinute % 1000;
    out->append(QLatin1Char(char('0' + ms / 100)));
    appendTwoDigits(out, ms % 100);
}

// "h:mm:ss.zzz" of the milliseconds into a day.
void appendClock(QString *out, int msOfDay, Hours digits)
{
    const int hours = msOfDay / int(MsPerHour);
    const int msOfHour = msOfDay % int(MsPerHour);
    if (digits == Hours::TwoDigits || hours >= 10)
        out->append(QLatin1Char(char('0' + hours / 10)));
    out->append(QLatin1Char(char('0' + hours % 10)));
    out->append(QLatin1Char(':'));
    appendTwoDigits(out, msOfHour / int(MsPerMinute));
    out->append(QLatin1Char(':'));
    appendSecondsAndMs(out, msOfHour % int(MsPerMinute));
}

int msOfDay(qint64 ms)
{
    return int(ms - floorDiv(ms, MsPerDay) * MsPerDay);
}

} // namespace

void appendTwoDigits(QString *out, int v)
{
    out->append(QLatin1Char(char('0' + v / 10)));
    out->append(QLatin1Char(char('0' + v % 10)));
}

QString elapsed(qint64 ms, Hours hours)
{
    QString text;
    text.reserve(12);
    appendClock(&text, msOfDay(ms), hours);
    return text;
}

QString wall(qint64 wallMs, bool absolute)
{
    if (!absolute)
        return elapsed(wallMs);
    const QDate date = QDate(1970, 1, 1).addDays(floorDiv(wallMs, MsPerDay));
    if (date.year() < 1000 || date.year() > 9999)
        return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC), absoluteTimeFormat());
    QString text;
    text.reserve(24);
    text.append(QString::number(date.day()));
    text.append(QLatin1Char(' '));
    text.append(QLatin1String(MonthNames[date.month() - 1]));
    text.append(QLatin1Char(' '));
    text.append(QString::number(date.year()));
    text.append(QLatin1Char(' '));
    appendClock(&text, msOfDay(wallMs), Hours::TwoDigits);
    return text;
}

QString local(const QDateTime &time, bool absolute, LocalTimeCache *zone)
{
    return wall(zone->localFromUtc(time.toMSecsSinceEpoch()), absolute);
}

QString LocalMinuteText::text(const QDateTime &time)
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

} // namespace TimeText
