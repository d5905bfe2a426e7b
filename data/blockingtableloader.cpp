/*
 * Runs each table-loader call on the thread of a context object and blocks until it finishes, so
 * another thread can fill a table safely; calls from that thread run at once.
 */
#include "data/blockingtableloader.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

BlockingTableLoader::BlockingTableLoader(TableLoader *table, QObject *context)
    : m_table(table), m_context(context)
{
}

// False when there is no table to call.
template<typename Call>
bool BlockingTableLoader::run(Call call)
{
    QObject *context = m_context.data();
    if (!m_table || !context)
        return false;
    // A blocking queued call from the context's own thread would deadlock, so it runs directly.
    if (context->thread() == QThread::currentThread()) {
        call();
        return true;
    }
    return QMetaObject::invokeMethod(context, call, Qt::BlockingQueuedConnection);
}

void BlockingTableLoader::setTextBuffer(QString *buffer)
{
    run([this, buffer] { m_table->setTextBuffer(buffer); });
}

void BlockingTableLoader::setTimeFieldWidth(quint32 width)
{
    run([this, width] { m_table->setTimeFieldWidth(width); });
}

void BlockingTableLoader::addLineToTable(QList<QString> fields)
{
    // The reference capture is safe because the caller waits, keeping fields alive until the table
    // has read it.
    run([this, &fields] { m_table->addLineToTable(fields); });
}

bool BlockingTableLoader::checkStream()
{
    bool good = false;
    // A call that could not be made counts as a bad stream.
    if (!run([this, &good] { good = m_table->checkStream(); }))
        return false;
    return good;
}

void BlockingTableLoader::flushStream()
{
    run([this] { m_table->flushStream(); });
}
