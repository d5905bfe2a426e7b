#ifndef THREADPRIORITY_H
#define THREADPRIORITY_H

#include <QThread>

namespace Platform {

// The priority actually used for a requested one. On Windows it is the
// request. On Linux, Qt maps IdlePriority to SCHED_IDLE, where any CPU load
// starves the thread, and the worker owns the serial link and its time-outs;
// the other levels have no effect under SCHED_OTHER. So Linux keeps normal
// priority throughout.
QThread::Priority effectivePriority(QThread::Priority requested);

// Starts a thread at (the effective form of) a priority.
void startThread(QThread *thread, QThread::Priority requested);

// Sets the priority of the calling thread.
void setCurrentThreadPriority(QThread::Priority requested);

} // namespace Platform

#endif // THREADPRIORITY_H
