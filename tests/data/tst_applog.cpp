/*
 * Tests the process-wide file log. The first call creates the log folder under the Documents
 * location and writes a session header before its line. A log over 10240 bytes is moved to the
 * backup path before the next line, and if that move cannot happen the lines still go to the same
 * file. Lines from two threads come out whole, and control characters in a message are escaped so
 * that one call gives one line. The cases share one log and depend on their declared order, since
 * the later ones use the file the first case creates.
 */
#include "data/applog.h"
#include "support/filecontents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

// The log is process-wide state, so the cases run in order on one log.
class TestAppLog : public QObject
{
    Q_OBJECT
private slots:
    void firstLineWritesHeaderAndFolders();
    void rotation_data();
    void rotation();
    void failedRenameKeepsAppending();
    void concurrentWritersGiveWholeLines();
    void meterTextStaysOneLine_data();
    void meterTextStaysOneLine();

private:
    // Sets the log to exactly `size` bytes, cutting a longer file or padding a shorter one with
    // 'p', so that the next logToFile call sees a known size.
    static void padTo(const QString &p, qint64 size)
    {
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (f.size() > size) {
            QVERIFY(f.resize(size));
        } else {
            // A file opened ReadWrite starts at position 0; without this seek the padding would
            // overwrite the start of the log. For example, a 300-byte log padded to 10241 gets
            // 9941 'p' bytes.
            f.seek(f.size());
            f.write(QByteArray(int(size - f.size()), 'p'));
        }
    }
};

void TestAppLog::firstLineWritesHeaderAndFolders()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(docs.startsWith(QDir::homePath()));
    // The folder must not exist yet, so the logToFile call below is what creates it.
    QVERIFY(!QDir(docs + "/Vintrel/logs").exists());

    logToFile("first line");
    const QString log = docs + "/Vintrel/logs/app_log.txt";
    QCOMPARE(logFilePathForRun(), log);
    const QByteArray text = contents(log);
    // Header lines end in "\n\r", while the logged line itself ends in a plain "\n".
    QVERIFY(text.startsWith("\n\r======== Log Session Started: "));
    QVERIFY(text.contains(" ========\n\r"));
    // Either a named Windows version or the fallback text is accepted.
    QVERIFY(text.contains("Unknown Windows version\n\r") || text.contains("Windows "));
    QVERIFY(QRegularExpression(R"(\n\r\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] first line\n$)")
                .match(QString::fromUtf8(text))
                .hasMatch());
}

// The limit is inclusive: a 10240-byte log is appended to, while a 10241-byte log is rotated
// first.
void TestAppLog::rotation_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("rotated");
    QTest::newRow("at the limit") << qint64(10240) << false;
    QTest::newRow("one byte above") << qint64(10241) << true;
}

void TestAppLog::rotation()
{
    QFETCH(qint64, size);
    QFETCH(bool, rotated);
    const QString log = logFilePathForRun();
    const QString backup = backupLogFilePathForRun();
    QFile::remove(backup);
    {
        // The stale backup has known text, so the case can tell whether rotation replaced it.
        QFile old(backup);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older backup");
    }
    padTo(log, size);
    const QByteArray before = contents(log);

    logToFile("after padding");
    const QByteArray now = contents(log);
    if (rotated) {
        // After rotation the backup is exactly the padded log, and the new log holds only the new
        // line.
        QCOMPARE(contents(backup), before);
        QVERIFY(QRegularExpression(R"(^\[[^\]]+\] after padding\n$)").match(QString::fromUtf8(now)).hasMatch());
    } else {
        QCOMPARE(contents(backup), QByteArray("older backup"));
        QVERIFY(now.startsWith(before));
        QVERIFY(now.endsWith("] after padding\n"));
    }
    QFile::remove(backup);
}

void TestAppLog::failedRenameKeepsAppending()
{
    const QString log = logFilePathForRun();
    const QString backup = backupLogFilePathForRun();
    // A non-empty folder where the backup belongs can be neither removed nor
    // renamed over.
    QVERIFY(QDir().mkpath(backup + "/blocker"));
    // 10300 bytes is above the limit, so the call tries to rotate and meets the blocker.
    padTo(log, 10300);
    const QByteArray before = contents(log);
    logToFile("still here");
    const QByteArray now = contents(log);
    QVERIFY(now.startsWith(before));
    QVERIFY(now.endsWith("] still here\n"));
    // Removes the blocker and shrinks the log well under the limit, so the following cases start
    // with no rotation due.
    QVERIFY(QDir(backup).removeRecursively());
    padTo(log, 100);
}

void TestAppLog::concurrentWritersGiveWholeLines()
{
    const int perThread = 300;
    // Each line is the tag, 40 more copies of its letter, and the loop index. About 600 lines of
    // some 70 bytes each pass the limit several times, so earlier backups are overwritten. That is
    // why only `counted > 0` is checked and not 600.
    auto writer = [&](const QString &tag) {
        for (int i = 0; i < perThread; ++i)
            logToFile(tag + QString(40, QLatin1Char(tag.at(0).toLatin1())) + QString::number(i));
    };
    QThread *a = QThread::create(writer, QStringLiteral("A"));
    QThread *b = QThread::create(writer, QStringLiteral("B"));
    a->start();
    b->start();
    QVERIFY(a->wait(30000));
    QVERIFY(b->wait(30000));
    delete a;
    delete b;

    // Rotation runs along the way; look at both files.
    const QByteArray all = contents(backupLogFilePathForRun()) + contents(logFilePathForRun());
    // Exactly 41 equal letters and digits to the end: a line torn or mixed with the other thread's
    // would fail.
    const QRegularExpression whole(R"(^\[[^\]]+\] ([AB])\1{40}\d+$)");
    int counted = 0;
    for (const QByteArray &line : all.split('\n')) {
        // Skips the header and any other lines not made by the two writers.
        if (!line.contains("] A") && !line.contains("] B"))
            continue;
        QVERIFY2(whole.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        ++counted;
    }
    QVERIFY(counted > 0);
}

// The serial link logs the meter's own texts: whatever control characters
// they hold, one call is one line of the log, and no line of its making
// begins like one of the program's.
void TestAppLog::meterTextStaysOneLine_data()
{
    // Tabs stay as they are; CR and LF become backslash letters, and other control bytes become \x
    // with two lower-case hex digits.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << QStringLiteral("Channel=Bx\tT") << QStringLiteral("Channel=Bx\tT");
    QTest::newRow("line ends") << QStringLiteral("Units=T\r\n[2020-01-01 00:00:00.000] Meter is detected")
                               << QStringLiteral("Units=T\\r\\n[2020-01-01 00:00:00.000] Meter is detected");
    // The explicit length of 9 keeps the embedded NUL, which a plain C string would end at.
    QTest::newRow("control bytes") << QString::fromLatin1("Name=A\x00\x07\x1b", 9)
                                   << QStringLiteral("Name=A\\x00\\x07\\x1b");
}

void TestAppLog::meterTextStaysOneLine()
{
    QFETCH(QString, message);
    QFETCH(QString, written);
    logToFile(message);
    // Rotation comes before a line is written: the line is the log's last.
    const QByteArray text = contents(logFilePathForRun());
    // Searches for a newline before the final one, starting at size-2. If there is none, -1+1
    // gives 0 and the whole file is the line.
    const int lineStart = text.lastIndexOf('\n', text.size() - 2) + 1;
    const QByteArray line = text.mid(lineStart);
    // The expected text holds backslashes and brackets, so it is escaped before going into the
    // pattern.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\[[^\]]+\] )") + QRegularExpression::escape(written) + "\n$")
                 .match(QString::fromUtf8(line))
                 .hasMatch(),
             line.constData());
}

QTEST_GUILESS_MAIN(TestAppLog)
#include "tst_applog.moc"
