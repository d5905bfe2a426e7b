/*
 * Checks the catalog of serial ports against running meter emulators and against announcement
 * files written by hand. A started emulator leaves an announcement file in the catalog's folder,
 * from which the catalog lists its port with its manufacturer; stopping it removes both the file
 * and the listing. Reading the folder drops bad announcements and deletes their files, while a
 * good one beside them stays. A catalog built from a fixed list reports that list and nothing
 * else, and lists() matches a device by its full path or by its short name.
 */
#include "platform/serialportcatalog.h"

#include "meteremulator.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

// Registers Entry with Qt's meta-type system so that it can be held in a QVariant.
Q_DECLARE_METATYPE(SerialPortCatalog::Entry)

namespace {

// Membership goes by Entry's operator==, which QList::contains uses.
bool listed(const QList<SerialPortCatalog::Entry> &entries, const SerialPortCatalog::Entry &entry)
{
    return entries.contains(entry);
}

// The pid of a process that has certainly ended.
qint64 endedPid()
{
    // The child leaves at once through _exit, skipping the parent's exit handlers and buffers;
    // waitpid reaps it, so its pid no longer names a live process, not even a zombie.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

QString writeAnnouncement(const QString &name, const QByteArray &content)
{
    // Writes the raw content straight into the catalog's folder, bypassing announce(), so that
    // malformed files can be planted; an empty path means the file could not be opened, and
    // callers check for it.
    const QString folder = SerialPortCatalog::announcementFolder();
    // The folder may not exist yet when nothing has been announced.
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(content);
    return path;
}

} // namespace

class TestSerialPortCatalog : public QObject
{
    Q_OBJECT

private slots:
    void listsRunningEmulatorWithItsManufacturer_data();
    void listsRunningEmulatorWithItsManufacturer();
    void refusesAndRemovesBadAnnouncements_data();
    void refusesAndRemovesBadAnnouncements();
    void fixedEntriesAreAllThereIs();
    void listsAPortByTheNameItsPortGives();
};

void TestSerialPortCatalog::listsRunningEmulatorWithItsManufacturer_data()
{
    QTest::addColumn<QString>("manufacturer");
    // One plain manufacturer and one holding a space and a full stop.
    QTest::newRow("FTDI") << "FTDI";
    QTest::newRow("Corvane") << "Corvane Inc.";
}

void TestSerialPortCatalog::listsRunningEmulatorWithItsManufacturer()
{
    QFETCH(QString, manufacturer);
    EmulatorConfig config;
    config.manufacturer = manufacturer;
    MeterEmulator emulator(config);
    QString error;
    QVERIFY2(emulator.start(&error), qPrintable(error));
    const SerialPortCatalog::Entry entry{emulator.portPath(), manufacturer};
    QVERIFY(QFile::exists(emulator.announcementFile()));

    // A default catalog lists the emulated port among any real ports, while emulatedPorts() is
    // expected to hold this one entry alone.
    QVERIFY(listed(SerialPortCatalog().ports(), entry));
    QCOMPARE(SerialPortCatalog::emulatedPorts(), QList<SerialPortCatalog::Entry>{entry});

    // The path is kept before stop() so that the file can be checked once the emulator is gone.
    const QString announcement = emulator.announcementFile();
    emulator.stop();
    QVERIFY(!QFile::exists(announcement));
    QVERIFY(!listed(SerialPortCatalog().ports(), entry));
}

void TestSerialPortCatalog::refusesAndRemovesBadAnnouncements_data()
{
    QTest::addColumn<QByteArray>("content");

    // Static, so the folder and its plain file outlive this data function and still exist when the
    // rows run; a local QTemporaryDir would delete them on return.
    static QTemporaryDir dir;
    const QString plainFile = dir.filePath(QStringLiteral("not-a-device"));
    QFile f(plainFile);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    f.close();

    // Each row is one way an announcement fails: a device path that does not exist, a regular
    // file, a relative path, no path key at all, and the pid of an ended process.
    QTest::newRow("device gone") << QByteArray("path=/dev/pts/987654\nmanufacturer=FTDI\n");
    QTest::newRow("not a character device")
        << QByteArray("path=" + QFile::encodeName(plainFile) + "\nmanufacturer=FTDI\n");
    QTest::newRow("relative path") << QByteArray("path=dev/null\nmanufacturer=FTDI\n");
    QTest::newRow("no path") << QByteArray("manufacturer=FTDI\n");
    QTest::newRow("its emulator has ended")
        << QByteArray("path=/dev/null\nmanufacturer=FTDI\npid=" + QByteArray::number(endedPid())
                      + "\n");
}

void TestSerialPortCatalog::refusesAndRemovesBadAnnouncements()
{
    QFETCH(QByteArray, content);
    const QString bad = writeAnnouncement(QStringLiteral("1-bad.port"), content);
    QVERIFY(!bad.isEmpty());
    // A good one beside it stays listed.
    const QString good = SerialPortCatalog::announce(QStringLiteral("/dev/null"),
                                                     QStringLiteral("Corvane Inc."));
    QVERIFY(!good.isEmpty());

    // Reading the folder drops the bad announcement and deletes its file. /dev/null passes as an
    // absolute path to a character device, and it names no pid.
    const QList<SerialPortCatalog::Entry> ports = SerialPortCatalog::emulatedPorts();
    QCOMPARE(ports, (QList<SerialPortCatalog::Entry>{{"/dev/null", "Corvane Inc."}}));
    QVERIFY(!QFile::exists(bad));
    QVERIFY(QFile::exists(good));
    // Once the good file is withdrawn, nothing is left to list.
    SerialPortCatalog::withdraw(good);
    QVERIFY(SerialPortCatalog::emulatedPorts().isEmpty());
}

void TestSerialPortCatalog::fixedEntriesAreAllThereIs()
{
    // An announcement exists while the fixed catalogs are queried, yet only the fixed entries come
    // back, and an empty fixed list gives an empty result rather than a search.
    const QString good = SerialPortCatalog::announce(QStringLiteral("/dev/null"),
                                                     QStringLiteral("FTDI"));
    const QList<SerialPortCatalog::Entry> fixed{{"/dev/ttyUSB7", "FTDI"},
                                                {"/dev/ttyUSB8", "Other Corp"}};
    QCOMPARE(SerialPortCatalog(fixed).ports(), fixed);
    QCOMPARE(SerialPortCatalog(QList<SerialPortCatalog::Entry>()).ports(),
             QList<SerialPortCatalog::Entry>());
    SerialPortCatalog::withdraw(good);
}

// An open port names its device in short (no "/dev/"), and that is the name
// a detected meter is connected by: the same device, there while it is.
void TestSerialPortCatalog::listsAPortByTheNameItsPortGives()
{
    MeterEmulator emulator{EmulatorConfig()};
    QString error;
    QVERIFY2(emulator.start(&error), qPrintable(error));
    QSerialPort port;
    port.setPortName(emulator.portPath());
    // QSerialPort keeps the short form of a full device path, so name and portPath() are expected
    // to differ.
    const QString name = port.portName();
    QVERIFY2(name != emulator.portPath(), qPrintable(name));

    QVERIFY(SerialPortCatalog().lists(name));
    using Entries = QList<SerialPortCatalog::Entry>;
    // Matching works both ways: a full path in the catalog matches a short name asked for, and a
    // short name in the catalog matches a full path.
    QVERIFY(SerialPortCatalog(Entries{{emulator.portPath(), "FTDI"}}).lists(name));
    QVERIFY(SerialPortCatalog(Entries{{name, "FTDI"}}).lists(emulator.portPath()));
    QVERIFY(!SerialPortCatalog(Entries{{"/dev/ttyUSB7", "FTDI"}}).lists(name));

    emulator.stop();
    // Once the emulator stops, its device is no longer listed under either name.
    QVERIFY(!SerialPortCatalog().lists(name));
}

QTEST_GUILESS_MAIN(TestSerialPortCatalog)
#include "tst_serialportcatalog.moc"
