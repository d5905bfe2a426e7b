#include "model/repeatedlines.h"

#include <QMutexLocker>

RepeatedLines::RepeatedLines(Category category, qint64 windowMs)
    : m_category(category), m_windowMs(windowMs)
{
    // The category is made first, so it is still there when a count held
    // by an object that lives to the end of the process is written.
    (void)m_category();
    m_clock.start();
}

RepeatedLines::~RepeatedLines()
{
    flush();
}

bool RepeatedLines::admit(const char *kind)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock.elapsed();
    for (Entry &entry : m_entries) {
        if (entry.kind != kind)
            continue;
        if (now - entry.since < m_windowMs) {
            ++entry.count;
            return false;
        }
        if (entry.count == 0) {
            // Quiet for a second: written as the first of its kind.
            entry.since = now;
            return true;
        }
        // Still coming: one count line a second, this line in it.
        ++entry.count;
        writeCount(entry, now);
        entry.since = now;
        entry.count = 0;
        return false;
    }
    m_entries.append(Entry{QByteArray(kind), now, 0});
    return true;
}

void RepeatedLines::flushDue()
{
    QMutexLocker lock(&m_mutex);
    flushLocked(false);
}

void RepeatedLines::flush()
{
    QMutexLocker lock(&m_mutex);
    flushLocked(true);
}

void RepeatedLines::flushLocked(bool all)
{
    if (m_entries.isEmpty())
        return;
    const qint64 now = m_clock.elapsed();
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        Entry &entry = m_entries[i];
        const bool due = now - entry.since >= m_windowMs;
        if (entry.count > 0 && (due || all)) {
            writeCount(entry, now);
            entry.count = 0;
        }
        // A kind quiet for a second starts afresh: its next line is written.
        if (due && entry.count == 0)
            m_entries.remove(i);
    }
}

void RepeatedLines::writeCount(const Entry &entry, qint64 now) const
{
    qCWarning(m_category).noquote().nospace() << entry.kind << " (repeated " << entry.count << " more times in "
                                              << qMax<qint64>(now - entry.since, 1) << " ms)";
}
