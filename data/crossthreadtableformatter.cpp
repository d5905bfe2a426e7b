#include "data/crossthreadtableformatter.h"

#include <QAtomicInt>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSemaphore>
#include <QSharedPointer>
#include <QThread>

namespace {

// One call handed to the table's thread. The caller may stop waiting for it
// (its thread is asked to end); then the call must not run any more, since
// what it refers to lives on the caller's stack. A call already running
// holds the mutex, so the caller waits only for that one call to finish.
struct PendingCall
{
    QMutex mutex;
    QSemaphore done;
    bool abandoned = false;
    bool ran = false;
};

constexpr int PollMs = 20;

bool interruptionRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace

CrossThreadTableFormatter::CrossThreadTableFormatter(TableFormatter *table, QObject *context)
    : m_table(table), m_context(context)
{
}

// False when there is no table to call, or the calling thread is being
// ended: a worker asked to stop must never wait for a GUI thread that may
// itself be waiting for the worker.
template<typename Call>
bool CrossThreadTableFormatter::run(Call call)
{
    QObject *context = m_context.data();
    if (!m_table || !context || interruptionRequested())
        return false;
    if (context->thread() == QThread::currentThread()) {
        call();
        return true;
    }
    const auto pending = QSharedPointer<PendingCall>::create();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [pending, &call] {
            QMutexLocker lock(&pending->mutex);
            if (pending->abandoned)
                return;
            call();
            pending->ran = true;
            pending->done.release();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;
    while (!pending->done.tryAcquire(1, PollMs)) {
        if (interruptionRequested() || m_context.isNull()) {
            QMutexLocker lock(&pending->mutex);
            pending->abandoned = true;
            return pending->ran;
        }
    }
    return true;
}

void CrossThreadTableFormatter::setTextBuffer(QString *buffer)
{
    m_statusKnown = false;
    run([this, buffer] { m_table->setTextBuffer(buffer); });
}

void CrossThreadTableFormatter::setTimeFieldWidth(quint32 width)
{
    m_statusKnown = false;
    run([this, width] { m_table->setTimeFieldWidth(width); });
}

void CrossThreadTableFormatter::addLineToTable(QList<QString> fields)
{
    m_statusKnown = false;
    bool good = false;
    if (run([this, &fields, &good] {
            m_table->addLineToTable(fields);
            good = m_table->checkStream();
        })) {
        m_statusKnown = true;
        m_statusGood = good;
    }
}

bool CrossThreadTableFormatter::checkStream()
{
    if (m_statusKnown && (m_context.isNull() || interruptionRequested()))
        m_statusKnown = false;
    if (m_statusKnown) {
        m_statusKnown = false;
        return m_statusGood;
    }
    bool good = false;
    if (!run([this, &good] { good = m_table->checkStream(); }))
        return false;
    return good;
}

void CrossThreadTableFormatter::flushStream()
{
    m_statusKnown = false;
    run([this] { m_table->flushStream(); });
}

bool CrossThreadTableFormatter::addLinesToTable(const TableFields &records, QString *buffer, QStringList *lines)
{
    m_statusKnown = false;
    bool good = false;
    // A call given up never starts, and one already running is waited for:
    // `lines` is either untouched or holds the whole batch's answer.
    if (!run([this, &records, buffer, lines, &good] { good = m_table->addLinesToTable(records, buffer, lines); }))
        return false;
    m_statusKnown = true;
    m_statusGood = good;
    return good;
}

// A batch posted to the table's thread. Like a PendingCall it may be given
// up, and then must not run; it holds its own copy of the records, since the
// loader goes on without waiting for it.
struct CrossThreadTableFormatter::PostedLines
{
    QMutex mutex;
    QSemaphore done;
    bool abandoned = false;
    bool lost = false; // never handed over
    TableFields records;
    QStringList lines;
    bool good = false;
    // Set with `done`: a loader asking after each line whether the batch is
    // back reads a flag rather than the semaphore's mutex.
    QAtomicInt ready;
};

CrossThreadTableFormatter::~CrossThreadTableFormatter()
{
    discardPosted();
}

void CrossThreadTableFormatter::postLines(const TableFields &records, QString *buffer)
{
    m_statusKnown = false;
    const auto posted = QSharedPointer<PostedLines>::create();
    posted->records = records;
    m_posted.push_back(posted);
    QObject *context = m_context.data();
    if (!m_table || !context || interruptionRequested()) {
        posted->lost = true;
        return;
    }
    // Batches posted one after another form a run: once one of them leaves
    // the stream bad, the later ones format nothing, as a load stops at the
    // record that found it. Only the table's thread reads and writes it.
    if (m_posted.size() == 1 || !m_streamWentBad)
        m_streamWentBad = QSharedPointer<bool>::create(false);
    TableFormatter *table = m_table;
    const QSharedPointer<bool> wentBad = m_streamWentBad;
    const auto format = [posted, table, buffer, wentBad] {
        QMutexLocker lock(&posted->mutex);
        if (posted->abandoned)
            return;
        if (!*wentBad) {
            posted->good = table->addLinesToTable(posted->records, buffer, &posted->lines);
            *wentBad = !posted->good;
        }
        posted->records = TableFields();
        posted->ready.storeRelease(1);
        posted->done.release();
    };
    if (context->thread() == QThread::currentThread())
        format();
    else if (!QMetaObject::invokeMethod(context, format, Qt::QueuedConnection))
        posted->lost = true;
}

TableFormatter::Answer CrossThreadTableFormatter::takeLines(QStringList *lines, bool *good, bool wait)
{
    if (m_posted.empty())
        return Answer::Lost;
    if (!wait && !m_posted.front()->lost && !m_posted.front()->ready.loadAcquire()) {
        if (interruptionRequested() || m_context.isNull()) {
            discardPosted();
            return Answer::Lost;
        }
        return Answer::NotYet;
    }
    const QSharedPointer<PostedLines> posted = m_posted.front();
    if (posted->lost) {
        discardPosted();
        return Answer::Lost;
    }
    while (!posted->done.tryAcquire(1, wait ? PollMs : 0)) {
        if (interruptionRequested() || m_context.isNull()) {
            discardPosted();
            return Answer::Lost;
        }
        if (!wait)
            return Answer::NotYet;
    }
    m_posted.pop_front();
    *lines = std::move(posted->lines);
    *good = posted->good;
    return Answer::Ready;
}

void CrossThreadTableFormatter::linesEnded()
{
    QObject *context = m_context.data();
    if (!m_table || !context || interruptionRequested())
        return;
    if (context->thread() == QThread::currentThread()) {
        m_table->linesEnded();
        return;
    }
    // As a posted batch: run in the context's thread, and gone with the
    // context.
    TableFormatter *table = m_table;
    QMetaObject::invokeMethod(context, [table] { table->linesEnded(); }, Qt::QueuedConnection);
}

void CrossThreadTableFormatter::discardPosted()
{
    // One running now holds its mutex: this waits for that one alone, and
    // the rest never start.
    for (const QSharedPointer<PostedLines> &posted : m_posted) {
        QMutexLocker lock(&posted->mutex);
        posted->abandoned = true;
    }
    m_posted.clear();
}
