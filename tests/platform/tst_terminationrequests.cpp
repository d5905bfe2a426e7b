#include "platform/terminationrequests.h"

#include <QThread>
#include <QtTest>

#include <csignal>

// Ctrl+C and a polite kill reach the program as a call from its event loop,
// not as the end of the process.
class TestTerminationRequests : public QObject
{
    Q_OBJECT
private slots:
    void signalBecomesCall_data();
    void signalBecomesCall();
    void watchingAgainReplacesHandler();
};

void TestTerminationRequests::signalBecomesCall_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestTerminationRequests::signalBecomesCall()
{
    QFETCH(int, signalNumber);
    QObject context;
    int calls = 0;
    QThread *calledIn = nullptr;
    QVERIFY(Platform::watchTerminationRequests(&context, [&] {
        ++calls;
        calledIn = QThread::currentThread();
    }));
    // Two signals before the loop runs are one request still to answer.
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    QCOMPARE(calledIn, QThread::currentThread());
    QTest::qWait(50);
    QCOMPARE(calls, 1);
}

void TestTerminationRequests::watchingAgainReplacesHandler()
{
    QObject first;
    QObject second;
    int firstCalls = 0;
    int secondCalls = 0;
    QVERIFY(Platform::watchTerminationRequests(&first, [&] { ++firstCalls; }));
    QVERIFY(Platform::watchTerminationRequests(&second, [&] { ++secondCalls; }));
    QCOMPARE(::raise(SIGTERM), 0);
    QTRY_COMPARE(secondCalls, 1);
    QCOMPARE(firstCalls, 0);
}

QTEST_GUILESS_MAIN(TestTerminationRequests)
#include "tst_terminationrequests.moc"
