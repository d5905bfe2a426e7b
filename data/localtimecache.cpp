#include "data/localtimecache.h"

#include "data/timetext.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

// Wide enough that a zone change near an hour is seen from it, whatever
// the size of the change (at most a few hours in any zone's history).
constexpr qint64 MarginMs = 3 * 3600000;

using TimeText::floorDiv;
using TimeText::MsPerDay;

} // namespace

qint64 LocalTimeCache::exactOffsetAtUtc(qint64 utcMs)
{
    return qint64(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toLocalTime().offsetFromUtc()) * 1000;
}

bool LocalTimeCache::exactUtcFromLocal(qint64 wallMs, qint64 *utcMs)
{
    const qint64 days = floorDiv(wallMs, MsPerDay);
    const int msOfDay = int(wallMs - days * MsPerDay);
    const QDateTime local(QDate(1970, 1, 1).addDays(days), QTime::fromMSecsSinceStartOfDay(msOfDay), Qt::LocalTime);
    if (!local.isValid())
        return false;
    *utcMs = local.toMSecsSinceEpoch();
    return true;
}

qint64 LocalTimeCache::localFromUtc(qint64 utcMs)
{
    const qint64 hour = floorDiv(utcMs, HourMs);
    if (hour != m_utcHour) {
        m_utcHour = hour;
        const qint64 start = hour * HourMs;
        m_utcOffset = exactOffsetAtUtc(start);
        m_utcHourUniform = exactOffsetAtUtc(start + HourMs - 1) == m_utcOffset;
    }
    if (m_utcHourUniform)
        return utcMs + m_utcOffset;
    return utcMs + exactOffsetAtUtc(utcMs);
}

bool LocalTimeCache::cachedUtcFromLocal(qint64 wallMs, qint64 *utcMs)
{
    const qint64 hour = floorDiv(wallMs, HourMs);
    if (hour != m_localHour) {
        m_localHour = hour;
        m_localHourUniform = false;
        qint64 start = 0;
        if (exactUtcFromLocal(hour * HourMs, &start)) {
            const qint64 offset = hour * HourMs - start;
            // No change of offset within the hour or near it: no wall time
            // of the hour is skipped or met twice, and each maps by the
            // same offset.
            m_localHourUniform = exactOffsetAtUtc(start) == offset
                                 && exactOffsetAtUtc(start - MarginMs) == offset
                                 && exactOffsetAtUtc(start + HourMs - 1) == offset
                                 && exactOffsetAtUtc(start + HourMs + MarginMs) == offset;
            m_localOffset = offset;
        }
    }
    if (!m_localHourUniform)
        return false;
    *utcMs = wallMs - m_localOffset;
    return true;
}
