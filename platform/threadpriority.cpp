/*
 * Routes every thread start and priority change through effectivePriority, so Windows honours the
 * request and other systems always run at normal priority.
 */
#include "platform/threadpriority.h"

namespace Platform {

QThread::Priority effectivePriority(QThread::Priority requested)
{
#ifdef Q_OS_WIN
    return requested;
#else
    Q_UNUSED(requested);
    return QThread::NormalPriority;
#endif
}

void startThread(QThread *thread, QThread::Priority requested)
{
    thread->start(effectivePriority(requested));
}

void setCurrentThreadPriority(QThread::Priority requested)
{
    QThread::currentThread()->setPriority(effectivePriority(requested));
}

} // namespace Platform
