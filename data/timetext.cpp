/*
 * Builds time texts digit by digit into small QChar arrays that are appended in one go. msOfDay
 * wraps any millisecond count into a day with floorDiv, so negative counts run back from midnight;
 * appendClock and writeSecondsAndMs write the fixed-width fields. wall writes dates itself only
 * for four-digit years and hands other years to QLocale; local and appendLocal first convert
 * through LocalTimeCache. LocalMinuteText formats the date and minute once and then appends only
 * the seconds until the minute changes.
 */
#include "data/timetext.h"

#include "data/localtimecache.h"

#include <QDate>
#include <QLocale>

namespace TimeText {

const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// "ss.zzz" of the milliseconds into a minute, from `out` on; gives the end.
QChar *writeSecondsAndMs(QChar *out, int msOfMinute)
{
    // msOfMinute is expected in 0..59999; 7045 gives "07.045".
    const int seconds = msOfMinute / 1000;
    const int ms = msOfMinute % 1000;
    *out++ = QLatin1Char(char('0' + seconds / 10));
    *out++ = QLatin1Char(char('0' + seconds % 10));
    *out++ = QLatin1Char('.');
    *out++ = QLatin1Char(char('0' + ms / 100));
    *out++ = QLatin1Char(char('0' + ms / 10 % 10));
    *out++ = QLatin1Char(char('0' + ms % 10));
    return out;
}

void appendSecondsAndMs(QString *out, int msOfMinute)
{
    QChar text[6];
    out->append(text, int(writeSecondsAndMs(text, msOfMinute) - text));
}

// "h:mm:ss.zzz" of the milliseconds into a day, in one append: a viewed set
// writes one per record.
void appendClock(QString *out, int msOfDay, Hours digits)
{
    // msOfDay 25305123 gives 7 hours, msOfHour 305123, 5 minutes and 5123 ms, written as
    // "7:05:05.123", or "07:05:05.123" with two hour digits.
    const int hours = msOfDay / int(MsPerHour);
    const int msOfHour = msOfDay % int(MsPerHour);
    const int minutes = msOfHour / int(MsPerMinute);
    // Twelve characters: two hour digits, ":", two minute digits, ":" and the six of "ss.zzz".
    QChar text[12];
    QChar *end = text;
    if (digits == Hours::TwoDigits || hours >= 10)
        *end++ = QLatin1Char(char('0' + hours / 10));
    *end++ = QLatin1Char(char('0' + hours % 10));
    *end++ = QLatin1Char(':');
    *end++ = QLatin1Char(char('0' + minutes / 10));
    *end++ = QLatin1Char(char('0' + minutes % 10));
    *end++ = QLatin1Char(':');
    end = writeSecondsAndMs(end, msOfHour % int(MsPerMinute));
    out->append(text, int(end - text));
}

int msOfDay(qint64 ms)
{
    // Always 0..86399999; for -1000, floorDiv gives -1 and the result is 86399000, shown as
    // "23:59:59.000".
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
    QString text;
    text.reserve(absolute ? 24 : 12);
    appendWall(&text, wallMs, absolute);
    return text;
}

void appendWall(QString *out, qint64 wallMs, bool absolute)
{
    if (!absolute) {
        appendClock(out, msOfDay(wallMs), Hours::OneDigit);
        return;
    }
    const QDate date = QDate(1970, 1, 1).addDays(floorDiv(wallMs, MsPerDay));
    // Years outside 1000..9999 would not fit the four-digit layout, so the locale formatter writes
    // them.
    if (date.year() < 1000 || date.year() > 9999) {
        out->append(QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC), absoluteTimeFormat()));
        return;
    }
    // The day is not padded and the hour always has two digits, matching "d MMM yyyy
    // hh:mm:ss.zzz".
    out->append(QString::number(date.day()));
    out->append(QLatin1Char(' '));
    out->append(QLatin1String(MonthNames[date.month() - 1]));
    out->append(QLatin1Char(' '));
    out->append(QString::number(date.year()));
    out->append(QLatin1Char(' '));
    appendClock(out, msOfDay(wallMs), Hours::TwoDigits);
}

QString local(const QDateTime &time, bool absolute, LocalTimeCache *zone)
{
    // zone is dereferenced, so it must not be null.
    return wall(zone->localFromUtc(time.toMSecsSinceEpoch()), absolute);
}

void appendLocal(QString *out, const QDateTime &time, bool absolute, LocalTimeCache *zone)
{
    appendWall(out, zone->localFromUtc(time.toMSecsSinceEpoch()), absolute);
}

QString LocalMinuteText::text(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // floorDiv keeps instants before 1970 in the right minute.
    const qint64 key = floorDiv(ms, MsPerMinute);
    if (key != m_minuteKey) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(key * MsPerMinute, Qt::UTC).toLocalTime();
        // An offset that is not whole minutes puts the minute's start
        // elsewhere than at :00; such a zone gets the full formatter.
        if (local.time().second() != 0 || local.time().msec() != 0) {
            // Setting the key to the minimum makes the next call check again instead of reusing an
            // earlier prefix.
            m_minuteKey = std::numeric_limits<qint64>::min();
            return QLocale::c().toString(time.toLocalTime(), QStringLiteral("d MMM yyyy h:mm:ss.zzz"));
        }
        m_minuteKey = key;
        // The prefix uses "h", so an hour below ten has one digit, unlike absoluteTimeFormat.
        m_minutePrefix = QLocale::c().toString(local, QStringLiteral("d MMM yyyy h:mm:"));
    }
    QString text;
    text.reserve(m_minutePrefix.size() + 6);
    text.append(m_minutePrefix);
    // The offset into the minute lies in 0..59999, because the key was rounded down.
    appendSecondsAndMs(&text, int(ms - key * MsPerMinute));
    return text;
}

} // namespace TimeText
