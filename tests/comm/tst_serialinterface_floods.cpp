// Error lines a meter provokes once per record: a flood of them is written
// as a few lines that count it, and lines of other kinds still come through.

#include "serialtestkit.h"
#include "support/messagecount.h"

#include <QLoggingCategory>
#include <QRegularExpression>

using namespace SerialTestKit;

namespace {

const QString Erased = QStringLiteral("ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF");

// The lines of `kind` written, and how many lines they stand for: one each,
// plus the count a count line gives.
qint64 linesStoodFor(const QVector<MessageCount::Message> &lines, const QString &kind)
{
    static const QRegularExpression repeated(QStringLiteral("\\(repeated (\\d+) more times in \\d+ ms\\)$"));
    qint64 total = 0;
    for (const MessageCount::Message &m : lines) {
        if (!m.text.startsWith(kind))
            continue;
        const QRegularExpressionMatch match = repeated.match(m.text);
        total += match.hasMatch() ? match.captured(1).toLongLong() : 1;
    }
    return total;
}

} // namespace

class TestSerialFloods : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void erasedRecordsAreCounted_data();
    void erasedRecordsAreCounted();
    void otherErrorsComeThrough();
};

void TestSerialFloods::initTestCase()
{
    QLoggingCategory::setFilterRules(QString());
}

// 10,000 erased records of a three-group stream, in reads of one record;
// `pauseAt` > 0: a pause of more than a second after that many.
void TestSerialFloods::erasedRecordsAreCounted_data()
{
    QTest::addColumn<int>("pauseAt");
    QTest::newRow("in one burst") << 0;
    QTest::newRow("across a pause") << 5000;
}

void TestSerialFloods::erasedRecordsAreCounted()
{
    QFETCH(int, pauseAt);
    const int records = 10000;
    MessageCount log;
    {
        MeterDataBuffer buffer;
        SerialInterface link;
        startByteStream(&link, &buffer, 3);
        const QByteArray erased(19, char(0xFF));
        for (int i = 0; i < records; ++i) {
            if (pauseAt > 0 && i == pauseAt)
                QTest::qWait(1100);
            link.handleBytes(erased);
        }
        QCOMPARE(buffer.getTotalRecords(), qint64(0));
        // What is held back is written as the link ends.
    }
    const QVector<MessageCount::Message> written = log.of(QtWarningMsg, QStringLiteral("vintrel.serial"), Erased);
    QVERIFY2(written.size() >= 2 && written.size() <= 6, qPrintable(QString::number(written.size())));
    QVERIFY(written.first().text == Erased);
    QCOMPARE(linesStoodFor(written, Erased), qint64(records));
    QCOMPARE(log.of(QtWarningMsg).size(), written.size());
}

// A flood of one kind holds back that kind alone: a cut-off record among
// erased ones is written when it comes, and a second after the flood ended
// the next erased record is written in full again.
void TestSerialFloods::otherErrorsComeThrough()
{
    MessageCount log;
    MeterDataBuffer buffer;
    SerialInterface link;
    startByteStream(&link, &buffer, 3);
    const QByteArray erased(19, char(0xFF));
    for (int i = 0; i < 100; ++i)
        link.handleBytes(erased);
    const QByteArray valid = record(0x08, {1.5, -2.0});
    link.handleBytes(valid.left(10));
    link.handleBytes(bytes("01"));
    QCOMPARE(log.of(QtWarningMsg, QString(), QStringLiteral("ERROR/SERIAL: Incomplete Data Chunk")).size(), 1);
    QCOMPARE(log.of(QtWarningMsg, QString(), Erased).size(), 1);

    QTest::qWait(1100);
    link.handleBytes(erased);
    const QVector<MessageCount::Message> written = log.of(QtWarningMsg, QString(), Erased);
    QCOMPARE(written.size(), 3); // the first, the count of 99, the next in full
    QVERIFY2(written.at(1).text.contains(QStringLiteral("(repeated 99 more times")), qPrintable(written.at(1).text));
    QCOMPARE(written.at(2).text, Erased);
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
}

QTEST_GUILESS_MAIN(TestSerialFloods)
#include "tst_serialinterface_floods.moc"
