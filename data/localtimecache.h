#ifndef LOCALTIMECACHE_H
#define LOCALTIMECACHE_H

#include <QtGlobal>

#include <limits>

// Conversions between UTC and local wall-clock time for long runs of times
// that lie close together (the lines of a file, the records of a set): the
// local offset is looked up once per hour of times, not once per time,
// since a lookup goes through the C library's zone rules and costs a good
// deal more than the rest of a line.
//
// An hour is served from the cache only when the offset is the same all
// through it and for hours around it, so no zone change (daylight saving,
// a zone's own history, offsets of 30 or 45 minutes) falls inside it.
// Other UTC instants are converted as QDateTime converts them; for other
// wall times the caller converts as it would without the cache (QDateTime
// resolves a wall time met twice by how it was made). Wall times are
// milliseconds since 1970-01-01T00:00 of the local calendar, counted as if
// that were UTC.
//
// Not thread-safe: one per thread or per user.
class LocalTimeCache
{
public:
    // The local wall time of a UTC instant.
    qint64 localFromUtc(qint64 utcMs);

    // The UTC instant of a local wall time that lies in an hour without a
    // change of offset near it; false for any other, which the caller
    // converts itself.
    bool cachedUtcFromLocal(qint64 wallMs, qint64 *utcMs);

private:
    static constexpr qint64 HourMs = 3600000;
    static constexpr qint64 NoHour = std::numeric_limits<qint64>::min();

    static qint64 exactOffsetAtUtc(qint64 utcMs);
    static bool exactUtcFromLocal(qint64 wallMs, qint64 *utcMs);

    qint64 m_utcHour = NoHour;
    bool m_utcHourUniform = false;
    qint64 m_utcOffset = 0;

    qint64 m_localHour = NoHour;
    bool m_localHourUniform = false;
    qint64 m_localOffset = 0;
};

#endif // LOCALTIMECACHE_H
