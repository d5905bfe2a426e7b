// RepeatedLines: the first line of a kind is written, the rest of its second
// counted, the counts add up whichever threads write, and a held count is
// written when its second ends, with no later line to carry it.

#include "comm/legacyprotocol.h"
#include "comm/serialtestkit.h"
#include "data/meterdatabuffer.h"
#include "platform/diagnostics.h"
#include "model/repeatedlines.h"
#include "support/messagecount.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

qint64 countIn(const QString &line)
{
    static const QRegularExpression repeated(QStringLiteral("\\(repeated (\\d+) more times in \\d+ ms\\)$"));
    const QRegularExpressionMatch match = repeated.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestRepeatedLines : public QObject
{
    Q_OBJECT

private slots:
    void kindsAreCountedApart();
    void countsAddUpAcrossThreads();
    void floodAfterAQuietWindowIsCountedAgain();
    void refusedSamplesReadAsACountLine();
};

// Two kinds in turn: each is written once, and the count line of each, as
// the window ends, gives its own number; a kind quiet for its window is
// written in full again.
void TestRepeatedLines::kindsAreCountedApart()
{
    MessageCount log;
    RepeatedLines lines(&lcSerial, 200);
    int admitted = 0;
    for (int i = 0; i < 50; ++i) {
        admitted += lines.admit("ERROR/A") ? 1 : 0;
        admitted += lines.admit("ERROR/B") ? 1 : 0;
    }
    QCOMPARE(admitted, 2);
    QVERIFY(log.messages().isEmpty());
    QTest::qWait(250);
    lines.flushDue();
    const QVector<MessageCount::Message> written = log.of(QtWarningMsg, QStringLiteral("vintrel.serial"));
    QCOMPARE(written.size(), 2);
    for (const MessageCount::Message &m : written) {
        QVERIFY2(m.text.startsWith(QStringLiteral("ERROR/")), qPrintable(m.text));
        QCOMPARE(countIn(m.text), qint64(49));
    }
    QVERIFY(lines.admit("ERROR/A"));
    lines.flush();
    QCOMPARE(log.messages().size(), 2);
}

// Four threads write one kind 2,500 times each within its window: one line
// is written, and the count line written at the end says the rest.
void TestRepeatedLines::countsAddUpAcrossThreads()
{
    MessageCount log;
    std::atomic<int> admitted{0};
    {
        RepeatedLines lines(&lcSerial, 60000);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([&] {
                for (int i = 0; i < 2500; ++i)
                    admitted += lines.admit("ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF") ? 1 : 0;
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
    }
    QCOMPARE(admitted.load(), 1);
    const QVector<MessageCount::Message> written = log.of(QtWarningMsg);
    QCOMPARE(written.size(), 1);
    QCOMPARE(countIn(written.first().text), qint64(9999));
}

// A flood, its count line, a quiet window, then the flood again: the first
// line of the new flood is written and the rest of its window is counted
// again, as the first flood was.
void TestRepeatedLines::floodAfterAQuietWindowIsCountedAgain()
{
    constexpr qint64 window = 100;
    MessageCount log;
    RepeatedLines lines(&lcSerial, window);
    const char *kind = "ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF";
    for (int i = 0; i < 20; ++i)
        lines.admit(kind);
    // The burst's count line is written once its window ends.
    QTRY_COMPARE(log.of(QtWarningMsg).size(), 1);
    // Then quiet for a whole window.
    QTest::qWait(int(window) + 20);

    QElapsedTimer flood;
    flood.start();
    int admitted = 0;
    for (int i = 0; i < 200; ++i)
        admitted += lines.admit(kind) ? 1 : 0;
    // One line a window at most, however slowly a loaded machine ran the
    // loop.
    const qint64 took = flood.elapsed();
    QVERIFY2(admitted >= 1, "the new flood's first line was not written");
    QVERIFY2(admitted <= 1 + took / window, qPrintable(QStringLiteral("%1 lines written in %2 ms").arg(admitted).arg(took)));
}

// 500 samples the store refuses, in one burst through the link's parser:
// the first is written, and the other 499 arrive as a count line about a
// second after the burst, while the program runs, and not at its end.
void TestRepeatedLines::refusedSamplesReadAsACountLine()
{
    MeterDataBuffer buffer;
    SerialTestKit::prepareBuffer(&buffer, 2);
    // A time and one value: one channel for a store of two.
    QByteArray records;
    for (quint32 i = 0; i < 500; ++i)
        records += SerialTestKit::group(0x08, 0x01, i) + SerialTestKit::group(0, 0x02, 1234);

    MessageCount log;
    QCOMPARE(LegacyProtocol::parseSamples(records, &buffer, 2, { 0.0f, 0.0f }, true), 0);
    const QString kind = QStringLiteral("ERROR/LEGACY: Sample refused by the store");
    const auto counted = [&] {
        qint64 n = 0;
        for (const MessageCount::Message &m : log.of(QtWarningMsg, QStringLiteral("vintrel.protocol"))) {
            if (m.text.startsWith(kind))
                n += qMax<qint64>(countIn(m.text), 0);
        }
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(counted(), qint64(499), 5000);
    QCOMPARE(log.of(QtWarningMsg, QStringLiteral("vintrel.protocol"), kind + QStringLiteral(", record 0")).size(), 1);
}

QTEST_GUILESS_MAIN(TestRepeatedLines)
#include "tst_repeatedlines.moc"
