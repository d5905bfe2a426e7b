// The program's time texts against the C locale's formatter, whose output
// the table, the record files and the loaded files' lines have always had.

#include "data/timetext.h"

#include <QLocale>
#include <QtTest>

class TestTimeText : public QObject
{
    Q_OBJECT
private slots:
    void recordLineElapsedTime_data();
    void recordLineElapsedTime();
    void wallTime_data();
    void wallTime();
};

// Milliseconds from the origin: 3723004 is 1 h 2 min 3 s 4 ms, 90061001 passes 24 h, and the last
// two rows are negative.
void TestTimeText::recordLineElapsedTime_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::newRow("origin") << qint64(0);
    QTest::newRow("one-digit hour") << qint64(3723004);
    QTest::newRow("two-digit hour") << qint64(45296789);
    QTest::newRow("last of the day") << qint64(86399999);
    QTest::newRow("next day") << qint64(90061001);
    QTest::newRow("before the origin") << qint64(-1);
    QTest::newRow("days before the origin") << qint64(-3 * 86400000LL - 3723004);
}

void TestTimeText::recordLineElapsedTime()
{
    QFETCH(qint64, ms);
    // The expected text is the UTC time of day only, so values of a day or more and negative ones
    // wrap: 90061001 ms gives 01:01:01.001 and −1 gives 23:59:59.999.
    const QString expected = QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).time(),
                                                   QStringLiteral("hh:mm:ss.zzz"));
    QCOMPARE(TimeText::elapsed(ms, TimeText::Hours::TwoDigits), expected);
}

void TestTimeText::wallTime_data()
{
    QTest::addColumn<QDateTime>("wall");
    QTest::newRow("epoch") << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("one-digit day and hour") << QDateTime(QDate(2026, 3, 9), QTime(7, 5, 3, 40), Qt::UTC);
    QTest::newRow("year's last millisecond") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    QTest::newRow("before 1970") << QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40, 1), Qt::UTC);
    // Years with three and with five digits check that TimeText matches whatever width yyyy gives
    // outside four digits.
    QTest::newRow("three-digit year") << QDateTime(QDate(999, 5, 1), QTime(12, 0), Qt::UTC);
    QTest::newRow("five-digit year") << QDateTime(QDate(10000, 1, 1), QTime(1, 2, 3, 4), Qt::UTC);
}

void TestTimeText::wallTime()
{
    QFETCH(QDateTime, wall);
    // The expected texts come from the UTC value, so wall is checked as rendering the milliseconds
    // in UTC.
    const qint64 ms = wall.toMSecsSinceEpoch();
    // With true the day, month name and year come first; with false only the time, with no leading
    // zero on the hour.
    QCOMPARE(TimeText::wall(ms, true), QLocale::c().toString(wall, QStringLiteral("d MMM yyyy hh:mm:ss.zzz")));
    QCOMPARE(TimeText::wall(ms, false), QLocale::c().toString(wall.time(), QStringLiteral("h:mm:ss.zzz")));
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "tst_timetext.moc"
