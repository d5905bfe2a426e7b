// The rule every save over an existing file relies on: a file replaced by
// a part file written beside it is never lost, whatever fails.

#include "data/filereplace.h"
#include "platform/filerename.h"
#include "support/filecontents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Every rename fails with `code` while one of these lives.
struct RenameFailure
{
    explicit RenameFailure(int code) : previous(Platform::setRenameFailureForTests(code)) {}
    ~RenameFailure() { Platform::setRenameFailureForTests(previous); }
    int previous;
};

bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestFileReplace : public QObject
{
    Q_OBJECT
private slots:
    void partLiesBesideItsTarget();
    void replacesOrLeavesTheTargetWhole_data();
    void replacesOrLeavesTheTargetWhole();
};

void TestFileReplace::partLiesBesideItsTarget()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("run 1.csv"));
    QCOMPARE(partFileFor(target), QDir(dir.path()).absoluteFilePath(QStringLiteral(".run 1.csv.part")));
}

void TestFileReplace::replacesOrLeavesTheTargetWhole_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<QString>("failure"); // what goes wrong; empty: nothing
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("reason");

    QTest::newRow("new file") << false << QString() << true << QString();
    QTest::newRow("over an earlier file") << true << QString() << true << QString();
#ifndef Q_OS_WIN
    QTest::newRow("rename fails, disk full") << true << "ENOSPC" << false << QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("rename fails, no access") << true << "EACCES" << false << QString::fromLocal8Bit(std::strerror(EACCES));
    QTest::newRow("rename fails, no earlier file") << false << "EIO" << false << QString::fromLocal8Bit(std::strerror(EIO));
#endif
    QTest::newRow("a folder has the name") << true << "folder" << false << "a folder has that name";
    QTest::newRow("part file gone") << true << "no part" << false << "the written file is gone";
}

// On success the target holds the new bytes and no part is left; on any
// failure the target holds what it held (or still does not exist), the
// part is where it was, and the reason is the system's own.
void TestFileReplace::replacesOrLeavesTheTargetWhole()
{
    QFETCH(bool, targetExists);
    QFETCH(QString, failure);
    QFETCH(bool, replaced);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("DATA_set_3.csv"));
    const QString part = partFileFor(target);
    const QByteArray earlier("#Time,Bx\n00:00:00.000,1.0\r\n");
    const QByteArray fresh("#Time,Bx\n00:00:00.000,2.0\r\n00:00:00.100,2.5\r\n");
    if (targetExists)
        QVERIFY(put(target, earlier));
    if (failure != QLatin1String("no part"))
        QVERIFY(put(part, fresh));
    if (failure == QLatin1String("folder")) {
        QVERIFY(QFile::remove(target));
        QVERIFY(QDir().mkdir(target));
        QVERIFY(put(target + QStringLiteral("/inside.csv"), earlier));
    }

    int code = 0;
    if (failure == QLatin1String("ENOSPC"))
        code = ENOSPC;
    else if (failure == QLatin1String("EACCES"))
        code = EACCES;
    else if (failure == QLatin1String("EIO"))
        code = EIO;
    QString error;
    bool ok = false;
    {
        std::unique_ptr<RenameFailure> fault;
        if (code)
            fault.reset(new RenameFailure(code));
        ok = replaceFileWith(part, target, &error);
    }
    QCOMPARE(ok, replaced);
    if (replaced) {
        QCOMPARE(contents(target), fresh);
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(error.isEmpty());
        return;
    }
    QCOMPARE(error, reason);
    if (failure == QLatin1String("folder"))
        QCOMPARE(contents(target + QStringLiteral("/inside.csv")), earlier);
    else if (targetExists)
        QCOMPARE(contents(target), earlier);
    else
        QVERIFY(!QFileInfo::exists(target));
    if (failure != QLatin1String("no part"))
        QCOMPARE(contents(part), fresh);
}

QTEST_GUILESS_MAIN(TestFileReplace)
#include "tst_filereplace.moc"
