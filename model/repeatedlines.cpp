#include "model/repeatedlines.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// Every instance, and the one timer that writes their held counts when they
// fall due. The instances are used in the worker thread (and a loader's);
// the timer lives in the application's thread, whose event loop runs for
// the whole program, and it is armed only while a count is held, so a quiet
// program wakes for none of this.
//
// Lock order: the registry's mutex, then an instance's. An instance never
// calls in here while it holds its own.
class Registry
{
public:
    static Registry &instance()
    {
        static Registry registry;
        return registry;
    }

    void add(RepeatedLines *lines)
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append(lines);
    }

    void remove(RepeatedLines *lines)
    {
        QMutexLocker lock(&m_mutex);
        m_lines.removeOne(lines);
    }

    // A count is held: the timer is started unless it runs already (or its
    // start is on the way).
    void arm()
    {
        QMutexLocker lock(&m_mutex);
        if (m_armed)
            return;
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return; // no event loop to wake: the counts come at flush()
        m_armed = true;
        QMetaObject::invokeMethod(app, [this] { tick(); }, Qt::QueuedConnection);
    }

    void flushAll()
    {
        QMutexLocker lock(&m_mutex);
        for (RepeatedLines *lines : qAsConst(m_lines))
            lines->flush();
    }

private:
    // In the application's thread: writes what is due, then waits for the
    // next count to fall due, or stops when none is held.
    void tick()
    {
        QMutexLocker lock(&m_mutex);
        qint64 next = -1;
        for (RepeatedLines *lines : qAsConst(m_lines)) {
            lines->flushDue();
            const qint64 due = lines->msUntilDue();
            if (due >= 0)
                next = next < 0 ? due : std::min(next, due);
        }
        if (next < 0) {
            m_armed = false;
            return;
        }
        if (!m_timer) {
            m_timer = new QTimer(QCoreApplication::instance());
            m_timer->setSingleShot(true);
            // A coarse timer may fire a little early, before the count is
            // due, and the line would then wait for another round.
            m_timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_timer, &QTimer::timeout, [this] { tick(); });
        }
        m_timer->start(int(std::max<qint64>(next, 1)));
    }

    QMutex m_mutex;
    QVector<RepeatedLines *> m_lines;
    bool m_armed = false;
    QPointer<QTimer> m_timer;
};

} // namespace

RepeatedLines::RepeatedLines(Category category, qint64 windowMs)
    : m_category(category), m_windowMs(windowMs)
{
    // The category is made first, so it is still there when a count held
    // by an object that lives to the end of the process is written; the
    // registry likewise outlives every instance that registers.
    (void)m_category();
    m_clock.start();
    Registry::instance().add(this);
}

RepeatedLines::~RepeatedLines()
{
    Registry::instance().remove(this);
    flush();
}

bool RepeatedLines::admit(const char *kind)
{
    bool nowHeld = false;
    bool written = false;
    {
        QMutexLocker lock(&m_mutex);
        const qint64 now = m_clock.elapsed();
        bool found = false;
        for (Entry &entry : m_entries) {
            if (entry.kind != kind)
                continue;
            found = true;
            if (now - entry.since < m_windowMs) {
                nowHeld = ++entry.count == 1;
                break;
            }
            if (entry.count == 0) {
                // Quiet for a second: written as the first of its kind.
                entry.since = now;
                written = true;
                break;
            }
            // Still coming: one count line a second, this line in it.
            ++entry.count;
            writeCount(entry, now);
            entry.since = now;
            entry.count = 0;
            break;
        }
        if (!found) {
            m_entries.append(Entry{QByteArray(kind), now, 0});
            written = true;
        }
    }
    if (nowHeld)
        Registry::instance().arm();
    return written;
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

void RepeatedLines::flushAll()
{
    Registry::instance().flushAll();
}

qint64 RepeatedLines::msUntilDue()
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock.elapsed();
    qint64 next = -1;
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.count == 0)
            continue;
        const qint64 due = std::max<qint64>(entry.since + m_windowMs - now, 0);
        next = next < 0 ? due : std::min(next, due);
    }
    return next;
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
