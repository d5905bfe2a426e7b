#include "platform/filesync.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestFileSync : public QObject
{
    Q_OBJECT
private slots:
    void syncsWhatQtHolds();
    void refusesClosedFile();
};

// What sits in Qt's write buffer reaches the file, not only the system's
// cache, and the file stays open for more.
void TestFileSync::syncsWhatQtHolds()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("record.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("00:00:00.000,  1.0\r\n");
    QVERIFY(Platform::syncFileData(file));
    QCOMPARE(QFileInfo(file.fileName()).size(), qint64(20));
    QVERIFY(file.isOpen());
    file.write("x");
    QVERIFY(Platform::syncFileData(file));
    QCOMPARE(QFileInfo(file.fileName()).size(), qint64(21));
}

void TestFileSync::refusesClosedFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("never.csv")));
    QVERIFY(!Platform::syncFileData(file));
    QVERIFY(!file.exists());
}

QTEST_GUILESS_MAIN(TestFileSync)
#include "tst_filesync.moc"
