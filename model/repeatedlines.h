#ifndef REPEATEDLINES_H
#define REPEATEDLINES_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QVector>

// Counts an error line that repeats instead of writing it again: a meter
// that sends nothing but erased records, or bytes that never frame, would
// otherwise write one line per record, millions a minute. The first line of
// a kind is written; the same kind within the next second is only counted,
// and one line then says how many there were.
//
// A held count is written when its second ends, whether or not another line
// of its kind comes: every instance is flushed by one timer in the
// application's thread, which runs only while some count is held. A kind is
// the line's fixed text, one per place that logs it. Safe to use from
// several threads.
class RepeatedLines
{
public:
    using Category = const QLoggingCategory &(*)();
    static constexpr qint64 DefaultWindowMs = 1000;

    // The count lines go to `category` as warnings.
    explicit RepeatedLines(Category category, qint64 windowMs = DefaultWindowMs);
    // Writes the counts still held.
    ~RepeatedLines();

    RepeatedLines(const RepeatedLines &) = delete;
    RepeatedLines &operator=(const RepeatedLines &) = delete;

    // True when the line of `kind` is to be written now, false when it is
    // only counted. A kind whose second has passed with lines counted gets
    // its count line here, this one included.
    bool admit(const char *kind);
    // Writes the count line of every kind whose second has passed.
    void flushDue();
    // Writes every count held, due or not.
    void flush();
    // Writes every count every instance holds: the program's orderly exit,
    // once the threads that log have ended.
    static void flushAll();

    // Milliseconds until the first held count is due, -1 when none is held.
    qint64 msUntilDue();

private:
    struct Entry
    {
        QByteArray kind;
        qint64 since = 0; // when the kind's second began
        qint64 count = 0; // lines counted and not written since then
    };
    void writeCount(const Entry &entry, qint64 now) const;
    void flushLocked(bool all);

    Category m_category;
    qint64 m_windowMs;
    QElapsedTimer m_clock;
    QMutex m_mutex;
    QVector<Entry> m_entries;
};

#endif // REPEATEDLINES_H
