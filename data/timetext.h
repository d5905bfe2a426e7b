#ifndef TIMETEXT_H
#define TIMETEXT_H

#include <QDateTime>
#include <QString>

#include <limits>

class LocalTimeCache;

// The program's time texts: the time column of the table and of the record
// and data files, the numeric displays' sample lines, the lines of a loaded
// file. Built digit by digit rather than by a date formatter per sample,
// which costs more than the rest of a line; month names are the C
// locale's, whatever the system's is.
namespace TimeText {

constexpr qint64 MsPerMinute = 60000;
constexpr qint64 MsPerHour = 3600000;
constexpr qint64 MsPerDay = 86400000;

// a / b rounded towards minus infinity (b > 0): the day or hour a negative
// time falls in.
inline qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "Jan" to "Dec".
extern const char *const MonthNames[12];

// Two decimal digits of 0 <= v < 100.
void appendTwoDigits(QString *out, int v);

// How an hour below ten is written: "7:05:..." or "07:05:...".
enum class Hours { OneDigit, TwoDigits };

// The formats that QLocale reads and writes for the texts below, for text
// this module does not build itself.
inline QString absoluteTimeFormat() { return QStringLiteral("d MMM yyyy hh:mm:ss.zzz"); }
inline QString elapsedTimeFormat() { return QStringLiteral("hh:mm:ss.zzz"); }
inline QString tableElapsedFormat() { return QStringLiteral("h:mm:ss.zzz"); }

// Milliseconds from the time origin as a time of day, "h:mm:ss.zzz" (or
// "hh:..."); whole days wrap away, as on a clock (a negative span counts
// back from midnight, the same as the record files show it).
QString elapsed(qint64 ms, Hours hours = Hours::OneDigit);

// A wall time (see LocalTimeCache): "d MMM yyyy hh:mm:ss.zzz" when
// `absolute`, else the time of day as "h:mm:ss.zzz".
QString wall(qint64 wallMs, bool absolute);
void appendWall(QString *out, qint64 wallMs, bool absolute);

// The same for the local time of an instant.
QString local(const QDateTime &time, bool absolute, LocalTimeCache *zone);
// The same text appended to `out`: a loader writes it straight into a
// batch's fields.
void appendLocal(QString *out, const QDateTime &time, bool absolute, LocalTimeCache *zone);

// The local date and time of instants that come in order, "d MMM yyyy
// h:mm:ss.zzz": the date and minute are formatted once a minute.
class LocalMinuteText
{
public:
    QString text(const QDateTime &time);

private:
    qint64 m_minuteKey = std::numeric_limits<qint64>::min();
    QString m_minutePrefix; // "d MMM yyyy h:mm:"
};

} // namespace TimeText

#endif // TIMETEXT_H
