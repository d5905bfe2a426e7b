/*
 * Checks how requested thread priorities are applied: effectivePriority passes a request through
 * on Windows and gives NormalPriority elsewhere. On Linux, a thread started at IdlePriority that
 * then asks for TimeCriticalPriority must still run under SCHED_OTHER.
 */
#include "platform/threadpriority.h"

#include <QtTest>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

// The worker owns the serial link and its time-outs: on Linux it must never
// land under SCHED_IDLE, where any CPU load starves it.
class TestThreadPriority : public QObject
{
    Q_OBJECT
private slots:
    void effective_data();
    void effective();
    void idleWorkerStaysSchedOther();
};

void TestThreadPriority::effective_data()
{
    QTest::addColumn<int>("requested");
    QTest::newRow("idle") << int(QThread::IdlePriority);
    QTest::newRow("highest") << int(QThread::HighestPriority);
    QTest::newRow("time-critical") << int(QThread::TimeCriticalPriority);
}

void TestThreadPriority::effective()
{
    QFETCH(int, requested);
    const auto p = QThread::Priority(requested);
#ifdef Q_OS_WIN
    QCOMPARE(Platform::effectivePriority(p), p);
#else
    QCOMPARE(Platform::effectivePriority(p), QThread::NormalPriority);
#endif
}

void TestThreadPriority::idleWorkerStaysSchedOther()
{
#ifdef Q_OS_LINUX
    int policy = -1;
    QThread *t = QThread::create([&] {
        Platform::setCurrentThreadPriority(QThread::TimeCriticalPriority);
        // sched_getscheduler(0) reads the policy of the calling thread, which is the worker itself
        // here.
        policy = sched_getscheduler(0);
    });
    Platform::startThread(t, QThread::IdlePriority);
    // policy is captured by reference and read only after wait() returns, so the read follows the
    // thread's write.
    QVERIFY(t->wait(5000));
    // A thread from QThread::create has no parent, so it is deleted here, after it has finished.
    delete t;
    QCOMPARE(policy, int(SCHED_OTHER));
#else
    QSKIP("Linux scheduling only");
#endif
}

QTEST_GUILESS_MAIN(TestThreadPriority)
#include "tst_threadpriority.moc"
