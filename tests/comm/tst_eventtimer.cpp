/*
 * Tests eventTimer, which wraps a QTimer and adds a retry budget and a stored interval. A budget
 * given to start or restart is only stored until reset loads it, and stop leaves the budget as it
 * is. A class-wide time scale shortens the wrapped QTimer's wait, while interval() keeps reporting
 * the unscaled value.
 */
#include "comm/eventtimer.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class TestEventTimer : public QObject
{
    Q_OBJECT

private slots:
    void newTimerAllowsOneRetry();
    void budgetTakesEffectAtReset_data();
    void budgetTakesEffectAtReset();
    void restartRunsAStoppedTimerWithTheStoredInterval();
    void firesEveryIntervalUntilStopped();
    void scaleShortensTheWaitOnly();
};

void TestEventTimer::newTimerAllowsOneRetry()
{
    eventTimer timer;
    QVERIFY(!timer.isActive());
    // A new timer is inactive, has an interval of 1000 and allows one retry, so a single
    // decrementRetries exhausts it.
    QCOMPARE(timer.interval(), 1000);
    QVERIFY(!timer.outOfRetries());
    timer.decrementRetries();
    QVERIFY(timer.outOfRetries());
    // The first reset loads the budget of five.
    timer.reset();
    QCOMPARE(int(timer.retriesLeft()), 5);
}

void TestEventTimer::budgetTakesEffectAtReset_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("leftBeforeReset");
    QTest::addColumn<int>("leftAfterReset");
    QTest::addColumn<int>("interval");

    // start without a budget still leaves five retries after reset, the same as a new timer does.
    QTest::newRow("start(msec) keeps the budget") << "start" << 1 << 5 << 3000;
    QTest::newRow("start(msec, 2)") << "start2" << 1 << 2 << 5000;
    QTest::newRow("restart(msec, 10)") << "restart10" << 1 << 10 << 7000;
}

void TestEventTimer::budgetTakesEffectAtReset()
{
    QFETCH(QString, call);
    QFETCH(int, leftBeforeReset);
    QFETCH(int, leftAfterReset);
    QFETCH(int, interval);

    eventTimer timer;
    if (call == QLatin1String("start"))
        timer.start(3000);
    else if (call == QLatin1String("start2"))
        timer.start(5000, 2);
    else
        timer.restart(7000, 10);
    QVERIFY(timer.isActive());
    // Before reset, every row still shows the single retry of a new timer; the budget passed in
    // has only been stored.
    QCOMPARE(int(timer.retriesLeft()), leftBeforeReset);

    timer.reset();
    QVERIFY(!timer.isActive());
    QCOMPARE(int(timer.retriesLeft()), leftAfterReset);
    QCOMPARE(timer.interval(), interval);
}

void TestEventTimer::restartRunsAStoppedTimerWithTheStoredInterval()
{
    eventTimer timer;
    timer.start(5000, 2);
    timer.reset();
    // restart() without arguments runs the timer again with the 5000 stored by start. The budget
    // of 2 loaded by reset survives both restart and stop.
    timer.restart();
    QVERIFY(timer.isActive());
    QCOMPARE(timer.timer()->interval(), 5000);
    QCOMPARE(int(timer.retriesLeft()), 2);
    timer.stop();
    QVERIFY(!timer.isActive());
    QCOMPARE(int(timer.retriesLeft()), 2);
}

void TestEventTimer::firesEveryIntervalUntilStopped()
{
    eventTimer timer;
    QSignalSpy fired(timer.timer(), &QTimer::timeout);
    timer.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(fired.count() >= 3, 2000);
    timer.stop();
    // The count is taken after stop, so the wait that follows shows that no timeout arrives once
    // the timer is stopped.
    const int count = fired.count();
    QTest::qWait(100);
    QCOMPARE(fired.count(), count);
}

void TestEventTimer::scaleShortensTheWaitOnly()
{
    // The scale belongs to the class, not to one timer, so it is set back to 1.0 below. restart()
    // then applies the current scale to the stored 4000.
    eventTimer::setTimeScale(0.25);
    eventTimer timer;
    timer.start(4000);
    QCOMPARE(timer.timer()->interval(), 1000);
    // What the controller reasons with stays the real interval.
    QCOMPARE(timer.interval(), 4000);
    eventTimer::setTimeScale(1.0);
    timer.restart();
    QCOMPARE(timer.timer()->interval(), 4000);
}

// QTEST_GUILESS_MAIN provides the QCoreApplication event loop that QTimer, QSignalSpy waits and
// qWait depend on.
QTEST_GUILESS_MAIN(TestEventTimer)
#include "tst_eventtimer.moc"
