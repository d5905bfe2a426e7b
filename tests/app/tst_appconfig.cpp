/*
 * Tests loading and saving the preferences file. Each test enters a fresh temporary working
 * folder, writes or damages the file there, runs AppConfig's loadConfig or saveConfig, then checks
 * the properties, the pane's check boxes fed by the loadPref signal, the log lines caught by
 * LogCapture and what is left on disk. Every load must emit loadPref once whatever the file holds
 * and must leave the file unchanged; a failed save must leave the old file and nothing else.
 * Data-driven tests list each file variant with its expected values.
 */
#include "app/appconfig.h"
#include "app/prefwidget.h"
#include "preferencestestkit.h"
#include "support/filecontents.h"
#include "support/filesizelimit.h"
#include "support/logcapture.h"
#include "support/processcost.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The preferences file as the owner reads and writes it, seen through the pane
// it fills, in a working folder of its own per test.
class TestAppConfig : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstRunWritesDefaults();
    void loadFile_data();
    void loadFile();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void unreadableFileIsKept();
    void largeFileIsReadToItsRootOnly_data();
    void largeFileIsReadToItsRootOnly();

private:
    QString configText() const;

    // Created in init and destroyed in cleanup, so the previous working folder comes back even
    // when a test fails.
    std::unique_ptr<WorkingFolder> m_workDir;
};

void TestAppConfig::init()
{
    m_workDir = std::make_unique<WorkingFolder>();
    // Stops the test before any file could be written outside the temporary folder.
    QVERIFY(m_workDir->entered());
}

void TestAppConfig::cleanup()
{
    m_workDir.reset();
}

QString TestAppConfig::configText() const
{
    // The relative name resolves in the working folder that init entered.
    QFile file(QString::fromLatin1(AppConfig::fileName));
    // A missing file reads as empty text, so the comparison fails rather than the test crashing.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void TestAppConfig::firstRunWritesDefaults()
{
    AppConfig config;
    PrefWidget pane;
    pane.setAppProperties(config.appProperties());
    connect(&config, &AppConfig::loadPref, &pane, &PrefWidget::onLoadPref);
    QSignalSpy loaded(&config, &AppConfig::loadPref);

    config.loadConfig();

    // A first run writes Show_Exit_Warning as 0 and Backup_Directory as the absolute working
    // folder; the text ends in a blank line.
    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!--Vintrel configuration-->\n"
        "<Vintrel_Config Record_Absolute_Time=\"0\" Show_Exit_Warning=\"0\" Backup_Directory=\"%1\" "
        "Backup_Interval=\"0\"/>\n\n").arg(m_workDir->path());
    QCOMPARE(configText(), expected);
    QCOMPARE(loaded.count(), 1);
    // The warning is on, and the pane says so.
    QVERIFY(pane.findChild<QCheckBox *>(QStringLiteral("exitWarningCheckBox"))->isChecked());
    QVERIFY(!pane.findChild<QCheckBox *>(QStringLiteral("absTimeCheckBox"))->isChecked());
}

void TestAppConfig::loadFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("suppressExitWarning");
    QTest::addColumn<bool>("recordAbsoluteTime");
    QTest::addColumn<QString>("backupDirectory"); // empty: the working folder
    QTest::addColumn<int>("backupInterval");
    // errorLine: whether the load logs an ERROR/APPCONFIG line.
    QTest::addColumn<bool>("errorLine");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Vintrel configuration-->\n";
    QTest::newRow("every value set")
        << head + "<Vintrel_Config Record_Absolute_Time=\"1\" Show_Exit_Warning=\"1\" Backup_Directory=\"/tmp\" "
                  "Backup_Interval=\"15\"/>\n"
        << true << true << QStringLiteral("/tmp") << 15 << false;
    QTest::newRow("no asking at exit")
        << head + "<Vintrel_Config Record_Absolute_Time=\"0\" Show_Exit_Warning=\"1\" Backup_Interval=\"0\"/>\n"
        << true << false << QString() << 0 << false;
    // Only the text 1 turns a flag on; true or yes leave it off, without an error line.
    QTest::newRow("true is not 1")
        << head + "<Vintrel_Config Record_Absolute_Time=\"true\" Show_Exit_Warning=\"true\"/>\n"
        << false << false << QString() << 0 << false;
    QTest::newRow("yes is not 1")
        << head + "<Vintrel_Config Record_Absolute_Time=\"yes\" Show_Exit_Warning=\"yes\"/>\n"
        << false << false << QString() << 0 << false;
    QTest::newRow("no Backup_Directory")
        << head + "<Vintrel_Config Record_Absolute_Time=\"1\" Show_Exit_Warning=\"0\" Backup_Interval=\"7\"/>\n"
        << false << true << QString() << 7 << false;
    // A non-numeric interval falls back to 0 without an error, and the other attributes still
    // load.
    QTest::newRow("Backup_Interval not a number")
        << head + "<Vintrel_Config Show_Exit_Warning=\"1\" Backup_Interval=\"x\"/>\n"
        << true << false << QString() << 0 << false;
    // A file cut inside the start tag loads nothing, logs an error and keeps every default.
    QTest::newRow("cut inside the element")
        << head + "<Vintrel_Config Record_Absolute_Time=\"1\" Show_Exit_Warning=\"1\" Backup_Dir"
        << false << false << QString() << 0 << true;
    // Attributes of child elements are ignored: the interval is the root's 4, not the child's 9.
    QTest::newRow("an element inside the root")
        << head + "<Vintrel_Config Record_Absolute_Time=\"1\" Show_Exit_Warning=\"1\" Backup_Interval=\"4\">"
                  "<Note Backup_Interval=\"9\"/></Vintrel_Config>\n"
        << true << true << QString() << 4 << false;
    // A root element of another name is rejected as a whole, although its attributes match.
    QTest::newRow("another program's root element")
        << head + "<Settings Record_Absolute_Time=\"1\" Show_Exit_Warning=\"1\" Backup_Interval=\"4\"/>\n"
        << false << false << QString() << 0 << true;
    // What follows the root's start tag is not read.
    QTest::newRow("cut after the element's attributes")
        << head + "<Vintrel_Config Record_Absolute_Time=\"1\" Show_Exit_Warning=\"1\" Backup_Interval=\"3\">\n<Ba"
        << true << true << QString() << 3 << false;
}

void TestAppConfig::loadFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, suppressExitWarning);
    QFETCH(bool, recordAbsoluteTime);
    QFETCH(QString, backupDirectory);
    QFETCH(int, backupInterval);
    QFETCH(bool, errorLine);

    {
        // The inner scope closes the file, so its bytes are on disk before AppConfig opens it.
        QFile file(QString::fromLatin1(AppConfig::fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    AppConfig config;
    PrefWidget pane;
    pane.setAppProperties(config.appProperties());
    connect(&config, &AppConfig::loadPref, &pane, &PrefWidget::onLoadPref);
    QSignalSpy loaded(&config, &AppConfig::loadPref);
    LogCapture log;

    config.loadConfig();

    const AppProperties *prop = config.appProperties();
    QCOMPARE(loaded.count(), 1);
    // The signal carries the config's own properties object.
    QCOMPARE(loaded.at(0).at(0).value<AppProperties *>(), prop);
    QCOMPARE(prop->suppressExitWarning, suppressExitWarning);
    QCOMPARE(prop->recordAbsoluteTime, recordAbsoluteTime);
    QCOMPARE(prop->backupDirectory.absolutePath(),
             backupDirectory.isEmpty() ? m_workDir->path() : backupDirectory);
    QCOMPARE(prop->backupInterval, backupInterval);
    QCOMPARE(log.contains(QStringLiteral("ERROR/APPCONFIG")), errorLine);
    // The exit-warning box shows the opposite of suppressExitWarning.
    QCOMPARE(pane.findChild<QCheckBox *>(QStringLiteral("exitWarningCheckBox"))->isChecked(), !suppressExitWarning);
    QCOMPARE(pane.findChild<QCheckBox *>(QStringLiteral("absTimeCheckBox"))->isChecked(), recordAbsoluteTime);
    // Reading never rewrites the file.
    QCOMPARE(contents(QString::fromLatin1(AppConfig::fileName)), content);
}

void TestAppConfig::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only folder") << "read-only folder";
    // A folder with the file's name makes opening the file for writing fail.
    QTest::newRow("name taken by a folder") << "folder";
    // The writes fit the file's buffer; only writing it out fails.
    QTest::newRow("full disk") << "full disk";
}

void TestAppConfig::failedSaveKeepsOldFile()
{
    QFETCH(QString, fault);
    const QString name = QString::fromLatin1(AppConfig::fileName);
    const QByteArray old = "<Vintrel_Config Show_Exit_Warning=\"1\"/>\n";
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(name));
    } else {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
        file.close();
    }
    if (fault == QLatin1String("read-only folder")) {
        // Owner read and execute only: the folder can be listed, but no file can be created or
        // replaced in it.
        QVERIFY(QFile::setPermissions(m_workDir->path(), QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(QStringLiteral("probe"));
        // The administrator writes regardless of permissions; then this case cannot be produced
        // and is skipped.
        if (probe.open(QIODevice::WriteOnly))
            QSKIP("this user writes into read-only folders");
    }
    AppConfig config;
    // A changed value gives the save something to write that differs from the old file.
    config.appProperties()->recordAbsoluteTime = true;
    LogCapture log;

    if (fault == QLatin1String("full disk")) {
#ifdef HAVE_FILE_SIZE_LIMIT
        // Caps what this process may write to a file at 16 bytes while in scope, which no config
        // text fits.
        FileSizeLimit full(16);
        QVERIFY(!config.saveConfig());
#else
        QSKIP("needs a file-size limit to stand for a full disk");
#endif
    } else {
        QVERIFY(!config.saveConfig());
    }

    // Every fault gives this same line, naming the method and the file.
    QVERIFY(log.contains(QStringLiteral("ERROR/APPCONFIG: saveConfig() cannot write vintrel_config.xml")));
    if (fault == QLatin1String("folder"))
        QVERIFY(QFileInfo(name).isDir());
    else
        QCOMPARE(contents(name), old);
    // Only the file's name remains: the failed save left no temporary or backup file.
    QCOMPARE(QDir(m_workDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{name});
}

#ifdef Q_OS_UNIX
// While it lives, a process run by the administrator acts as an ordinary user.
class OtherUser
{
public:
    // Only a process with effective uid 0 switches, to 65534; the group goes first, because once
    // the uid is dropped setegid would no longer be permitted.
    OtherUser() : m_switched(geteuid() == 0 && setegid(65534) == 0 && seteuid(65534) == 0) {}
    ~OtherUser()
    {
        // The uid comes back first, since only uid 0 may set the gid back.
        if (m_switched) {
            (void)seteuid(0);
            (void)setegid(0);
        }
    }
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

private:
    bool m_switched;
};
#else
// Elsewhere it changes nothing; the probe in the test decides whether the case can run.
class OtherUser
{
};
#endif

// A file that is there but cannot be read now still holds the user's
// preferences: the run goes on with the defaults and says so, and the file
// stays as it is.
void TestAppConfig::unreadableFileIsKept()
{
    const QString name = QString::fromLatin1(AppConfig::fileName);
    const QByteArray old = "<Vintrel_Config Record_Absolute_Time=\"1\" Show_Exit_Warning=\"1\"/>\n";
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    // Write-only for the owner: the file exists, but opening it for reading fails.
    QVERIFY(QFile::setPermissions(name, QFile::WriteOwner));
    // The folder stays open to whoever runs the program, so that a program
    // that replaced the file could do so.
    QVERIFY(QFile::setPermissions(m_workDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    AppConfig config;
    PrefWidget pane;
    pane.setAppProperties(config.appProperties());
    connect(&config, &AppConfig::loadPref, &pane, &PrefWidget::onLoadPref);
    QSignalSpy loaded(&config, &AppConfig::loadPref);
    LogCapture log;
    {
        // An administrator reads every file; the load runs as another user.
        OtherUser other;
        QFile probe(name);
        // Probed as the same user the load runs as, so the skip covers systems where read
        // permission does not bind.
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission");
        config.loadConfig();
    }

    QCOMPARE(loaded.count(), 1);
    // The defaults: exit warning on, relative time.
    QVERIFY(!config.appProperties()->suppressExitWarning);
    QVERIFY(!config.appProperties()->recordAbsoluteTime);
    QVERIFY(pane.findChild<QCheckBox *>(QStringLiteral("exitWarningCheckBox"))->isChecked());
    // Read permission back so the untouched contents can be compared.
    QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(contents(name), old);
    // No replacement or backup file appeared beside it.
    QCOMPARE(QDir(m_workDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{name});
    QVERIFY(log.contains(QStringLiteral("ERROR/APPCONFIG: loadConfig() cannot read vintrel_config.xml")));
}

void TestAppConfig::largeFileIsReadToItsRootOnly_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("read");

    const QByteArray prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Vintrel configuration-->\n";
    const QByteArray root = "<Vintrel_Config Record_Absolute_Time=\"1\" Show_Exit_Warning=\"1\" Backup_Interval=\"5\"";
    // A valid root followed by 64 MiB of child elements: the root's values still load.
    QTest::newRow("root followed by 64 MB of elements")
        << prolog + root + ">\n" << QByteArray("<Note Backup_Interval=\"9\"/>\n") << QByteArray("</Vintrel_Config>\n")
        << true;
    // Nothing of ours is that long: the defaults, and the file is kept.
    QTest::newRow("a 64 MB attribute")
        << prolog + root + " Note=\"" << QByteArray("0123456789abcdef") << QByteArray("\"/>\n") << false;
}

// Only the root element's attributes hold preferences: a file of many
// megabytes loads as fast as a small one, and a start tag too long to be
// ours is not read to its end.
void TestAppConfig::largeFileIsReadToItsRootOnly()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, filler);
    QFETCH(QByteArray, tail);
    QFETCH(bool, read);

    const QString name = QString::fromLatin1(AppConfig::fileName);
    qint64 size = 0;
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray block;
        // A 16-byte filler gives exactly 65536 copies, so the 64 writes below make 64 MiB; the
        // longer element filler overshoots 1 MiB slightly.
        while (block.size() < 1024 * 1024)
            block += filler;
        QVERIFY(file.write(head) == head.size());
        for (int i = 0; i < 64; ++i)
            QVERIFY(file.write(block) == block.size());
        QVERIFY(file.write(tail) == tail.size());
        size = file.size();
    }
    AppConfig config;
    PrefWidget pane;
    pane.setAppProperties(config.appProperties());
    connect(&config, &AppConfig::loadPref, &pane, &PrefWidget::onLoadPref);
    QSignalSpy loaded(&config, &AppConfig::loadPref);
    LogCapture log;

    // A negative value means the system cannot tell; then only the time bound is checked.
    const qint64 readBefore = bytesReadByProcess();
    QElapsedTimer took;
    took.start();
    config.loadConfig();
    // Generous bounds: reading the whole file takes seconds and all of it.
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    if (readBefore >= 0) {
        const qint64 read = bytesReadByProcess() - readBefore;
        // Under 4 MiB of a 64 MiB file: the load stopped near the start.
        QVERIFY2(read < 4 * 1024 * 1024, qPrintable(QString::number(read)));
    }

    const AppProperties *prop = config.appProperties();
    QCOMPARE(loaded.count(), 1);
    // A readable root sets both flags and the interval 5; the over-long attribute leaves every
    // default.
    QCOMPARE(prop->suppressExitWarning, read);
    QCOMPARE(prop->recordAbsoluteTime, read);
    QCOMPARE(prop->backupInterval, read ? 5 : 0);
    QCOMPARE(pane.findChild<QCheckBox *>(QStringLiteral("exitWarningCheckBox"))->isChecked(), !read);
    QCOMPARE(log.contains(QStringLiteral("ERROR/APPCONFIG: loadConfig() vintrel_config.xml")), !read);
    // An unchanged size shows that neither outcome rewrote the file.
    QCOMPARE(QFileInfo(name).size(), size);
    QVERIFY(contents(name).startsWith(head));
}

QTEST_MAIN(TestAppConfig)
#include "tst_appconfig.moc"
