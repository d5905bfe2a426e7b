/*
 * Tests for MeterDataBuffer's loading of delimited text files. The checks cover the values and
 * times read into its series, the integer and decimal widths it infers per column, and whether
 * times are absolute or elapsed. They also cover the lines handed to a FakeTable and to
 * print_table_lines, and how a load ends on bad lines, endless headers, interruption and other
 * encodings. Each test writes its file with writeFile, readies a buffer with prepare (its channel
 * count and capacity), takes Settings from settingsFor, then loads and compares. init calls
 * freshStart before every test, so no test sees another's files or state.
 */
#include "model/settings.h"
#include "data/crossthreadtableformatter.h"
#include "data/loadbatch.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "data/textfiletestkit.h"
#include "data/tableformatter.h"
#include "data/textdatareader.h"
#include "support/filesizelimit.h"
#include "support/processcost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include <time.h>

using namespace StoreTest;
using namespace TextFileTest;

// Qt Test runs each private slot as a test in the order declared; a slot ending in _data supplies
// named rows, and its partner reads a row's columns through QFETCH.
class TestTextDataLoad : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all tests; the load errors the tests provoke would otherwise fill the
    // output.
    void initTestCase();
    // Runs before each test, and before each data row of a data-driven test.
    void init();
    void loadInfersPositions();
    void loadValueTexts_data();
    void loadValueTexts();
    void loadTimeForms_data();
    void loadTimeForms();
    void loadElapsedTimesPastADay();
    void localTimesInZones_data();
    void localTimesInZones();
    void loadOverRangeTexts_data();
    void loadOverRangeTexts();
    void loadKeepsFileValuesBeyondCurrentRange();
    void loadStopsAtBadLine_data();
    void loadStopsAtBadLine();
    void loadHeaderOnlyFileIsEmpty();
    void loadFileWithoutHeaderKeepsFirstLine_data();
    void loadFileWithoutHeaderKeepsFirstLine();
    void loadEncodings_data();
    void loadEncodings();
    void loadReadsTheFileTwice();
    void endlessHeaderIsRefused();
    void headerReadStopsWhenAsked();
};

void TestTextDataLoad::initTestCase()
{
    quietLogs();
}

void TestTextDataLoad::init()
{
    freshStart();
}

void TestTextDataLoad::loadInfersPositions()
{
    // Two channels after the time, a header marked with #, and a CRLF line end that must not reach
    // the last value.
    const QString path = writeFile(QStringLiteral("one.csv"), "#Time,Bx,By\n00:00:01.250,12.5,-3\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    Settings settings = settingsFor(2);
    FakeTable table;
    QSignalSpy printed(&buffer, &MeterDataBuffer::print_table_lines);
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));

    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    QCOMPARE(buffer.series().blockValues(0).at(0), 12.5f);
    QCOMPARE(buffer.series().blockValues(1).at(0), -3.0f);
    QCOMPARE(buffer.series().blockTimes().at(0), elapsed(0, 0, 1, 250).toUTC());
    // Widths per column: 00:00:01.250 gives 8 before the point and 3 after, 12.5 gives 2 and 1,
    // and -3 counts its sign for 2 and 0.
    QCOMPARE(buffer.lines().intPos(), (QList<uint>{8, 2, 2}));
    QCOMPARE(buffer.lines().decPos(), (QList<uint>{3, 1, 0}));
    QVERIFY(!settings.absoluteTime);
    // An elapsed time column gets a width of 14 here, against 28 for absolute times in
    // loadTimeForms.
    QCOMPARE(table.timeWidths.last(), quint32(14));
    QCOMPARE(table.lines.size(), 1);
    // The table shows the hour without its leading zero, 0:00:01.250, while values keep their file
    // text.
    QCOMPARE(table.lines.first(), (QList<QString>{"0:00:01.250", "12.5", "-3"}));
    QCOMPARE(printed.size(), 1);
    // One signal for the one line, its fields joined with the file's commas.
    QCOMPARE(printed.first().first().toStringList(), QStringList{QStringLiteral("0:00:01.250,12.5,-3")});
    // The text load's line buffer is drained once the load ends.
    QVERIFY(buffer.textLoad().lineBuffer().isEmpty());
}

void TestTextDataLoad::loadValueTexts_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<float>("value");
    QTest::addColumn<uint>("intPos");
    QTest::addColumn<uint>("decPos");
    // Leading spaces are not counted; -99.90 counts its sign for an integer width of 3 and keeps
    // its trailing zero for a decimal width of 2.
    QTest::newRow("padded negative") << QByteArray("  -99.90") << -99.9f << 3u << 2u;
    QTest::newRow("zero") << QByteArray("0") << 0.0f << 1u << 0u;
    QTest::newRow("below one") << QByteArray("0.1") << 0.1f << 1u << 1u;
    QTest::newRow("integer") << QByteArray("-3") << -3.0f << 2u << 0u;
    QTest::newRow("fifteen digits") << QByteArray("123456789.012345") << float(123456789.012345) << 9u << 6u;
    QTest::newRow("fifteen decimals") << QByteArray("1.23456789012345") << float(1.23456789012345) << 1u << 14u;
    QTest::newRow("sixteen digits") << QByteArray("0.000000000000001") << 1e-15f << 1u << 15u;
    QTest::newRow("negative below one") << QByteArray("-0.5") << -0.5f << 2u << 1u;
    // Leading zeros do not widen the integer part: 007.25 gives 1, as 7.25 would.
    QTest::newRow("leading zero") << QByteArray("007.25") << 7.25f << 1u << 2u;
    // 1.5e3 reads as 1500, four integer digits, with a decimal width of 3.
    QTest::newRow("exponent") << QByteArray("1.5e3") << 1500.0f << 4u << 3u;
}

// Each form of value text reads as QLocale reads it, with the widths its
// value is written back with.
void TestTextDataLoad::loadValueTexts()
{
    QFETCH(QByteArray, field);
    QFETCH(float, value);
    QFETCH(uint, intPos);
    QFETCH(uint, decPos);
    const QString path = writeFile(QStringLiteral("value.csv"), "#Time,Bx\n00:00:01.250," + field + "\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    QCOMPARE(buffer.series().blockValues(0).at(0), value);
    QCOMPARE(buffer.lines().intPos().at(1), intPos);
    QCOMPARE(buffer.lines().decPos().at(1), decPos);
    // The table cell is the field exactly as written, padding included, not the value formatted
    // again.
    QCOMPARE(table.lines.first().at(1), QString::fromLatin1(field));
}

void TestTextDataLoad::loadTimeForms_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<QString>("tableTime");
    QTest::newRow("absolute") << QByteArray("14 Nov 2023 22:13:20.005")
                              << QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20, 5), Qt::LocalTime) << true
                              << "14 Nov 2023 22:13:20.005";
    QTest::newRow("elapsed") << QByteArray("01:02:03.004") << elapsed(1, 2, 3, 4) << false << "1:02:03.004";
    // A bare number reads as elapsed seconds: 1.5 becomes 0:00:01.500.
    QTest::newRow("seconds") << QByteArray("1.5") << elapsed(0, 0, 1, 500) << false << "0:00:01.500";
}

void TestTextDataLoad::loadTimeForms()
{
    QFETCH(QByteArray, field);
    QFETCH(QDateTime, time);
    QFETCH(bool, absolute);
    QFETCH(QString, tableTime);
    // French as the default locale; the times and values below still read with English month names
    // and a dot for the decimal point, so reading does not follow the default locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QString path = writeFile(QStringLiteral("times.csv"), "#Time,Bx\n" + field + ",1.0\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    QCOMPARE(buffer.series().blockTimes().at(0), time.toUTC());
    QCOMPARE(settings.absoluteTime, absolute);
    // Absolute times give widths 25 and 0, elapsed ones 8 and 3.
    QCOMPARE(buffer.lines().intPos().at(0), absolute ? 25u : 8u);
    QCOMPARE(buffer.lines().decPos().at(0), absolute ? 0u : 3u);
    QCOMPARE(table.timeWidths.last(), absolute ? quint32(28) : quint32(14));
    QCOMPARE(table.lines.first().first(), tableTime);
}

// A recording of more than a day in elapsed times starts its clock again
// at 00:00:00.000 in its file; loaded, its samples stay in time order, each
// new day after the one before, and the table shows the times as written.
void TestTextDataLoad::loadElapsedTimesPastADay()
{
    const QString path = writeFile(QStringLiteral("long.csv"), "#Time,Bx\n"
                                                               "23:59:59.900,1.0\r\n"
                                                               "23:59:59.950,2.0\r\n"
                                                               "00:00:00.000,3.0\r\n"
                                                               "00:00:00.000,4.0\r\n"
                                                               "12:00:00.000,5.0\r\n"
                                                               "01:00:00.000,6.0\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    // 24 × 3600 × 1000 ms.
    constexpr qint64 Day = 86400000;
    // A time earlier than the one before starts a new day. 00:00:00.000 after 23:59:59.950 is day
    // two, and the equal time after it stays there. 12:00 is later, so it stays too. 01:00 after
    // 12:00 goes back, so it is day three, two days on.
    const QList<QDateTime> expected{elapsed(23, 59, 59, 900),         elapsed(23, 59, 59, 950),
                                    elapsed(0, 0, 0, 0).addMSecs(Day), elapsed(0, 0, 0, 0).addMSecs(Day),
                                    elapsed(12, 0, 0, 0).addMSecs(Day), elapsed(1, 0, 0, 0).addMSecs(2 * Day)};
    QCOMPARE(buffer.series().blockTimes().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(buffer.series().blockTimes().at(i), expected.at(i).toUTC());
    // The table shows the file's own clock times, without the days added.
    QCOMPARE(table.lines.at(2).first(), QStringLiteral("0:00:00.000"));
    QCOMPARE(table.lines.at(5).first(), QStringLiteral("1:00:00.000"));
}

// The program's time zone for one test, set through TZ as a user's system
// sets it; the zone before is back afterwards.
class ZoneScope
{
public:
    // Remembers whether TZ was set, and its value, so an unset TZ can be told from an empty one on
    // the way back.
    explicit ZoneScope(const QByteArray &zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_before(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C runtime reads TZ again only here; without it, local time conversions would keep
        // the old zone.
        tzset();
    }
    ~ZoneScope()
    {
        // Restores the earlier value, or unsets TZ if there was none, then rereads it so later
        // tests see the zone they started with.
        if (m_had)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_before;
};

void TestTextDataLoad::localTimesInZones_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("from"); // start of a day and a half that holds a change of offset
    // Makes a UTC instant on the hour; each row's span starts there.
    const auto utc = [](int y, int m, int d, int h) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC); };
    QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin") << utc(2024, 3, 30, 12);
    QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin") << utc(2024, 10, 26, 12);
    QTest::newRow("London, spring") << QByteArray("Europe/London") << utc(2024, 3, 30, 12);
    QTest::newRow("London, autumn") << QByteArray("Europe/London") << utc(2024, 10, 26, 12);
    QTest::newRow("New York, spring") << QByteArray("America/New_York") << utc(2024, 3, 9, 18);
    QTest::newRow("New York, autumn") << QByteArray("America/New_York") << utc(2024, 11, 2, 18);
    // Half an hour forward and back.
    QTest::newRow("Lord Howe, autumn") << QByteArray("Australia/Lord_Howe") << utc(2024, 4, 6, 0);
    QTest::newRow("Lord Howe, spring") << QByteArray("Australia/Lord_Howe") << utc(2024, 10, 5, 0);
    // +5:30 to +5:45 at the start of 1986; no daylight saving since.
    QTest::newRow("Kathmandu, 1986") << QByteArray("Asia/Kathmandu") << utc(1985, 12, 31, 6);
    // A span with no change of offset, against which the 1985 row differs.
    QTest::newRow("Kathmandu, 2024") << QByteArray("Asia/Kathmandu") << utc(2024, 6, 1, 0);
}

// Local times read from and written to data files are QDateTime's own in
// every zone, through changes of offset: the absolute times of a loaded
// file (wall times that occur once, twice or not at all), its elapsed times
// and table texts, and the absolute times of written lines.
void TestTextDataLoad::localTimesInZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, from);
    // The zone is taken from the system's zone files; without one, TZ would silently fall back and
    // the test would prove nothing.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("no zone file for this zone here");
    ZoneScope scope(zone);
    const QLocale c = QLocale::c();
    const QString absoluteFormat = QStringLiteral("d MMM yyyy hh:mm:ss.zzz");
    // 36 hours, 129,600,000 ms, so each span covers the change of offset with time on both sides.
    const qint64 spanMs = 36LL * 3600 * 1000;

    // The wall clock every 4 min 7.013 s through the span, as local texts,
    // and the instants every 7 min 13.017 s, as their local texts.
    QStringList texts;
    // Adds the local offset to the UTC milliseconds and labels the result UTC, so its fields read
    // as local wall-clock time. Stepping it then walks the wall clock evenly, through times the
    // zone skips or repeats. Berlin at 2024-03-30 12:00 UTC, offset +1 h, starts at 13:00.
    const QDateTime wallStart = QDateTime::fromMSecsSinceEpoch(
        from.toMSecsSinceEpoch() + qint64(from.toLocalTime().offsetFromUtc()) * 1000, Qt::UTC);
    for (qint64 ms = 0; ms < spanMs; ms += 247013)
        texts << c.toString(wallStart.addMSecs(ms), absoluteFormat);
    // Texts made from real instants, which always exist locally; in a repeated hour they give the
    // same wall time twice.
    for (qint64 ms = 0; ms < spanMs; ms += 433017)
        texts << c.toString(from.addMSecs(ms).toLocalTime(), absoluteFormat);

    QList<QDateTime> expected; // as QDateTime reads them; an invalid one is not in the file
    QByteArray file = "#Time,Bx\n";
    QStringList refused;
    for (const QString &text : qAsConst(texts)) {
        // The C locale and an explicit format make QDateTime's reading the reference the loader is
        // held to.
        const QDateTime t = c.toDateTime(text, absoluteFormat);
        if (!t.isValid()) {
            refused << text;
            continue;
        }
        expected << t;
        file += text.toLatin1() + ",1.0\r\n";
    }
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    FakeTable table;
    // The file holds only the texts QDateTime accepted, in the order they were made.
    QVERIFY(buffer.loadDelimitedDataSet(writeFile(QStringLiteral("zone.csv"), file), &table, &settings));
    QVERIFY(settings.absoluteTime);
    QCOMPARE(buffer.getTotalRecords(), qint64(expected.size()));
    for (int i = 0; i < expected.size(); ++i) {
        // Compared as instants, so a repeated wall time must resolve to the same instant QDateTime
        // picks.
        QCOMPARE(buffer.series().blockTimes().at(i).toMSecsSinceEpoch(), expected.at(i).toMSecsSinceEpoch());
        QCOMPARE(table.lines.at(i).first(), c.toString(expected.at(i), absoluteFormat));
    }
    // A wall time that QDateTime refuses is no time here either.
    for (const QString &text : qAsConst(refused)) {
        // Each refused text gets a fresh buffer and a file of its own; the load fails and stores
        // nothing.
        MeterDataBuffer refusing;
        prepare(refusing, 1, 4096);
        FakeTable none;
        const QString path = writeFile(QStringLiteral("refused.csv"), "#Time,Bx\n" + text.toLatin1() + ",1.0\r\n");
        QVERIFY(!refusing.loadDelimitedDataSet(path, &none, &settings));
        QCOMPARE(refusing.getTotalRecords(), qint64(0));
    }

    // Elapsed times sit on 1970-01-01 in local time.
    QByteArray elapsedFile = "#Time,Bx\n";
    QList<QTime> clock;
    // Steps of 1 h 0 min 1.013 s give 24 clock times within one day, from 00:00:00.000 up to
    // 23:00:23.299.
    for (int ms = 0; ms < 86400000; ms += 3601013) {
        clock << QTime::fromMSecsSinceStartOfDay(ms);
        elapsedFile += clock.last().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ",1.0\r\n";
    }
    MeterDataBuffer elapsedBuffer;
    prepare(elapsedBuffer, 1, 4096);
    FakeTable elapsedTable;
    QVERIFY(elapsedBuffer.loadDelimitedDataSet(writeFile(QStringLiteral("elapsed.csv"), elapsedFile), &elapsedTable,
                                               &settings));
    QCOMPARE(elapsedBuffer.getTotalRecords(), qint64(clock.size()));
    for (int i = 0; i < clock.size(); ++i) {
        // An elapsed time is expected as that clock time on 1970-01-01 local, so the zone's offset
        // on that date applies.
        const QDateTime t(QDate(1970, 1, 1), clock.at(i), Qt::LocalTime);
        QCOMPARE(elapsedBuffer.series().blockTimes().at(i).toMSecsSinceEpoch(), t.toMSecsSinceEpoch());
        // The table writes the hour without a leading zero.
        QCOMPARE(elapsedTable.lines.at(i).first(), c.toString(t.time(), QStringLiteral("h:mm:ss.zzz")));
    }

    // Written lines with absolute times.
    MeterDataBuffer writer;
    prepare(writer, 1, 4096);
    // Widths for the writer's time and value columns, set before any line is formatted, as a load
    // would set them.
    writer.setDecPos({3, 1}, {8, 2});
    for (qint64 ms = 0; ms < spanMs; ms += 433017) {
        const QDateTime t = from.addMSecs(ms);
        // The last argument asks for absolute times; the first comma-separated field must be the
        // instant's local text in the load's format.
        const QString line = writer.tableString(t, {1.0f}, FileType::CSV, true);
        QCOMPARE(line.section(QLatin1Char(','), 0, 0), c.toString(t.toLocalTime(), absoluteFormat));
    }
}

void TestTextDataLoad::loadOverRangeTexts_data()
{
    QTest::addColumn<QList<float>>("fileLimits");
    QTest::addColumn<float>("high");
    QTest::addColumn<float>("low");
    // Both rows expect ±1000.99, one above 999.99, not one above the buffer's current 99.99 range.
    QTest::newRow("limit from the file's settings") << QList<float>{999.99f, 999.99f} << 1000.99f << -1000.99f;
    QTest::newRow("limit from the text") << QList<float>{} << 1000.99f << -1000.99f;
}

void TestTextDataLoad::loadOverRangeTexts()
{
    QFETCH(QList<float>, fileLimits);
    QFETCH(float, high);
    QFETCH(float, low);
    const QString path = writeFile(QStringLiteral("over.csv"), "#Time,Bx,By\n00:00:00.000,1---.--,-1---.--\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096, QStringLiteral("ORVEL"), 99.99f); // the current range is a smaller one
    Settings settings = settingsFor(2);
    // Empty in the second row, so the limit must come from the over-range text itself.
    settings.adcSetting.overRange.maxRanges = fileLimits;
    FakeTable table;
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    QCOMPARE(buffer.series().blockValues(0).at(0), high);
    QCOMPARE(buffer.series().blockValues(1).at(0), low);
    // The table keeps the over-range texts as written.
    QCOMPARE(table.lines.first().mid(1), (QList<QString>{"1---.--", "-1---.--"}));
}

void TestTextDataLoad::loadKeepsFileValuesBeyondCurrentRange()
{
    const QString path = writeFile(QStringLiteral("wide.csv"), "#Time,Bx\n00:00:00.000,500.5\r\n00:00:00.100,-700\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096, QStringLiteral("ORVEL"), 9.99f);
    Settings settings = settingsFor(1);
    // No table is needed for a load; null is accepted here.
    QVERIFY(buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QCOMPARE(buffer.series().blockValues(0).at(0), 500.5f);
    QCOMPARE(buffer.series().blockValues(0).at(1), -700.0f);
    // Live samples are clamped with the current range again.
    buffer.appendDataPoints(at(BaseMs), {500.5});
    // The current range of 9.99 puts the live sample at 10.99, one above it, while the loaded
    // 500.5 and -700 stayed.
    QCOMPARE(buffer.series().blockValues(0).at(2), 10.99f);
}

void TestTextDataLoad::loadStopsAtBadLine_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("logged");
    // A wrong field count is caught by the line's fields; only the log prefix is checked.
    QTest::newRow("one field too many") << QByteArray("00:00:00.100,2,3,4") << "ERROR/LOAD: ";
    QTest::newRow("one field too few") << QByteArray("00:00:00.100,2") << "ERROR/LOAD: ";
    QTest::newRow("no delimiter") << QByteArray("00:00:00.100") << "ERROR/LOAD: Delimiter not found on line: ,";
    QTest::newRow("bad time") << QByteArray("yesterday,2,3")
                              << "ERROR/LOAD DELIMITED: Can't parse time data point = yesterday";
    QTest::newRow("bad value") << QByteArray("00:00:00.100,2,x")
                               << "ERROR/LOAD DATA FILE: Couldn't parse data point = x";
}

void TestTextDataLoad::loadStopsAtBadLine()
{
    QFETCH(QByteArray, badLine);
    QFETCH(QString, logged);
    const QString path = writeFile(QStringLiteral("bad.csv"),
                                   "#Time,Bx,By\n00:00:00.000,1,1\r\n" + badLine + "\r\n00:00:00.200,3,3\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    Settings settings = settingsFor(2);
    FakeTable table;
    LogCapture log;
    // Whatever came before the bad line stays loaded.
    QVERIFY(buffer.loadDelimitedDataSet(path, &table, &settings));
    // Only the first line is kept; the good line after the bad one is never read.
    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    QCOMPARE(table.lines.size(), 1);
    QVERIFY(log.anyStartsWith(logged));
}

void TestTextDataLoad::loadHeaderOnlyFileIsEmpty()
{
    const QString path = writeFile(QStringLiteral("empty.csv"), "#Time,Bx\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    LogCapture log;
    // A header with no data lines fails the load.
    QVERIFY(!buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QVERIFY(log.contains(QStringLiteral("ERROR/LOAD_DATAFILE: File is empty")));
}

void TestTextDataLoad::loadFileWithoutHeaderKeepsFirstLine_data()
{
    QTest::addColumn<QByteArray>("first");
    // No first line at all: the file starts with data.
    QTest::newRow("no header") << QByteArray();
    QTest::newRow("header") << QByteArray("#Time,Bx\n");
    QTest::newRow("header without #") << QByteArray("Time,Bx\n");
    QTest::newRow("title line") << QByteArray("Run 7 of the bench\r\n");
}

void TestTextDataLoad::loadFileWithoutHeaderKeepsFirstLine()
{
    QFETCH(QByteArray, first);
    // In every row both data lines load and the first value is 1, so a first line that is not data
    // is skipped, never taken for data.
    const QString path = writeFile(QStringLiteral("bare.csv"), first + "00:00:00.000,1\n00:00:00.010,2\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    QVERIFY(buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(2));
    QCOMPARE(buffer.series().blockValues(0).at(0), 1.0f);
}

void TestTextDataLoad::loadEncodings_data()
{
    QTest::addColumn<QByteArray>("header");
    // The same header in Windows-1252, in UTF-8, and in UTF-8 after a byte-order mark; the data
    // lines are identical.
    QTest::newRow("Windows-1252") << QByteArray("#Time,B (\xb5T)\n");
    QTest::newRow("UTF-8") << QByteArray("#Time,B (\xc2\xb5T)\n");
    QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xef\xbb\xbf#Time,B (\xc2\xb5T)\n");
}

void TestTextDataLoad::loadEncodings()
{
    QFETCH(QByteArray, header);
    const QString path = writeFile(QStringLiteral("micro.csv"), header + "00:00:00.000,1.5\r\n00:00:00.010,2.5\r\n");
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    QVERIFY(buffer.loadDelimitedDataSet(path, nullptr, &settings));
    QCOMPARE(buffer.getTotalRecords(), qint64(2));
    QCOMPARE(buffer.series().blockValues(0).at(1), 2.5f);
    // The header read returns the one header line, whatever its encoding.
    const QList<QByteArray> headers = buffer.readFileHeaders(path);
    QCOMPARE(headers.size(), 1);
    // Only the ASCII prefix is compared, since the micro sign's bytes differ per encoding.
    QVERIFY(headers.first().startsWith("#Time,B ("));
}

// The encoding is chosen once per load from the file's bytes, and the rows
// are read once: the file is read twice in all, not once more for each
// reader of the load.
void TestTextDataLoad::loadReadsTheFileTwice()
{
    // The micro sign comes first and is valid UTF-8, so a check of the encoding cannot stop early
    // on an invalid byte.
    QByteArray text("#Time,B (\xc2\xb5T)\n00:00:00.000,1\r\n"); // UTF-8: read to its end to be sure
    // 82 bytes a note; 50,000 notes make the file about 4.1 MB, 4,100,046 bytes in all.
    const QByteArray note = "# " + QByteArray(78, 'n') + "\r\n";
    for (int i = 0; i < 50000; ++i)
        text += note;
    text += "00:00:01.000,2\r\n";
    const QString path = writeFile(QStringLiteral("notes.csv"), text);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    const qint64 before = bytesReadByProcess();
    // A negative count means the system gives no such figure, and the test cannot judge.
    if (before < 0)
        QSKIP("this system does not count the bytes a process reads");
    QVERIFY(buffer.loadDelimitedDataSet(path, nullptr, &settings));
    const qint64 read = bytesReadByProcess() - before;
    QCOMPARE(buffer.getTotalRecords(), qint64(2));
    const qint64 size = text.size();
    // At least two full reads and less than a quarter more: with 4,100,046 bytes, between
    // 8,200,092 and 9,225,103 bytes read.
    QVERIFY2(read >= 2 * size && read < 2 * size + size / 4,
             qPrintable(QStringLiteral("%1 bytes read for a file of %2").arg(read).arg(size)));
}

// A file of nothing but comment lines is no data file: its header read
// stops at the most a header may hold, and the load refuses it there, at a
// line the status names, soon.
void TestTextDataLoad::endlessHeaderIsRefused()
{
    QByteArray text("#Time,Bx\n");
    // About 10 MB of comment lines after the header.
    for (int i = 0; i < 200000; ++i)
        text += "# a comment line of a file that holds nothing else\r\n";
    const QString path = writeFile(QStringLiteral("comments.csv"), text);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    QElapsedTimer clock;
    clock.start();
    const QList<QByteArray> headers = buffer.readFileHeaders(path);
    QVERIFY(!buffer.loadDelimitedDataSet(path, nullptr, &settings));
    const qint64 took = clock.elapsed();
    // The header read returns exactly MaxHeaderLines lines, beginning with the real header.
    QCOMPARE(headers.size(), TextDataReader::MaxHeaderLines);
    QCOMPARE(headers.first(), QByteArray("#Time,Bx"));
    // The load reports where it stopped, so the refusal points at a line.
    QCOMPARE(buffer.loadStoppedAtLine(), qint64(TextDataReader::MaxHeaderLines + 2));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY2(took < 20000, qPrintable(QStringLiteral("%1 ms").arg(took))); // a generous bound
}

// The worker is asked to end (the program closes): the header read and the
// load stop before their next line.
void TestTextDataLoad::headerReadStopsWhenAsked()
{
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < 500; ++i)
        text += "# note\r\n";
    text += "00:00:00.000,1\r\n";
    const QString path = writeFile(QStringLiteral("asked.csv"), text);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    Settings settings = settingsFor(1);
    QList<QByteArray> headers;
    bool loaded = true;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // The thread asks itself to stop before either call, so both see the request from their
        // start.
        QThread::currentThread()->requestInterruption();
        headers = buffer.readFileHeaders(path);
        loaded = buffer.loadDelimitedDataSet(path, nullptr, &settings);
    }));
    worker->start();
    QVERIFY(worker->wait(30000));
    // The header read returns no lines at all once asked to stop.
    QCOMPARE(headers.size(), 0);
    QVERIFY(!loaded);
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
}

// Runs the tests with a QCoreApplication and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestTextDataLoad)
#include "tst_textdataload.moc"
