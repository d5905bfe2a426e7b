// The announcements of emulated bridges (pseudo-terminals), a Unix-only part
// of SerialPortCatalog.
#include <QtGlobal>

#ifdef Q_OS_UNIX

#include "platform/serialportcatalog.h"

#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFolderName[] = "vintrel-emulated-ports";
const char kSuffix[] = ".port";

bool isCharacterDevice(const QString &path)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    // stat follows symbolic links, so a link to a pseudo-terminal counts as a device; any stat
    // failure, such as a missing path, counts as not a device.
    return ::stat(native.constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool processGone(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only checks the process. ESRCH means it no longer exists, while a refusal such as
    // EPERM means it is alive but not ours, so it counts as present. A pid of 0 or less, as from a
    // file without a pid line, never counts as gone, because kill would then address a process
    // group.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// One announcement: "key=value" lines; unknown keys are ignored so that the
// format can grow without breaking older readers.
struct Announcement
{
    QString path;
    QString manufacturer;
    qint64 pid = 0;
};

bool readAnnouncement(const QString &file, Announcement *out)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // An announcement is a few dozen bytes; anything large is not ours.
    const QByteArray content = f.read(4096);
    for (const QByteArray &rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const int eq = line.indexOf('=');
        // Skips lines without '=' and lines with an empty key such as "=x".
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        // Only the first '=' splits, so a value may itself hold '='; "path=/dev/pts/3" gives key
        // path and value /dev/pts/3.
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "path")
            out->path = value;
        else if (key == "manufacturer")
            out->manufacturer = value;
        else if (key == "pid")
            out->pid = value.toLongLong();
    }
    // A file without a path line counts as unreadable; manufacturer and pid may be missing and
    // keep their defaults.
    return !out->path.isEmpty();
}

} // namespace

QString SerialPortCatalog::announcementFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime location there is no folder: announce fails and emulatedPorts returns an
    // empty list.
    if (runtime.isEmpty())
        return QString();
    return QDir(runtime).filePath(QLatin1String(kFolderName));
}

QString SerialPortCatalog::systemLocation(const QString &portName)
{
    // Absolute and explicitly relative names stand as given; a bare name such as ttyUSB0 becomes
    // /dev/ttyUSB0, the long form the entries carry, so lists compares like with like.
    if (portName.isEmpty() || portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./"))
        || portName.startsWith(QLatin1String("../")))
        return portName;
    return QLatin1String("/dev/") + portName;
}

bool SerialPortCatalog::isDevice(const QString &portPath)
{
    return isCharacterDevice(portPath);
}

QList<SerialPortCatalog::Entry> SerialPortCatalog::emulatedPorts()
{
    QList<Entry> result;
    const QString folder = announcementFolder();
    if (folder.isEmpty())
        return result;
    QDir dir(folder);
    if (!dir.exists())
        return result;

    // Only regular *.port files, without symbolic links, sorted by name; that sort is the stable
    // order of the result.
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*") + QLatin1String(kSuffix)},
                                            QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &fi : files) {
        Announcement a;
        const bool readable = readAnnouncement(fi.filePath(), &a);
        QString reason;
        // The checks run in this order and the first failure names the reason; only a file that
        // passes all four is listed.
        if (!readable)
            reason = QStringLiteral("unreadable");
        else if (!QDir::isAbsolutePath(a.path))
            reason = QStringLiteral("path is not absolute");
        else if (!isCharacterDevice(a.path))
            reason = QStringLiteral("not a character device");
        else if (processGone(a.pid))
            reason = QStringLiteral("its emulator has ended");
        if (!reason.isEmpty()) {
            qCDebug(lcSerial).noquote() << "STATUS/PORTS: Removing stale emulated port"
                                         << fi.fileName() << "(" + reason + ")";
            // Stale files are deleted while listing, so every ports() call on the system's catalog
            // also tidies the folder.
            QFile::remove(fi.filePath());
            continue;
        }
        result.append({a.path, a.manufacturer});
    }
    return result;
}

QString SerialPortCatalog::announce(const QString &portPath, const QString &manufacturer,
                                    QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    // Checked before the folder is touched, so a rejected call leaves nothing behind;
    // emulatedPorts would delete an announcement with a relative path anyway.
    if (!QDir::isAbsolutePath(portPath))
        return fail(QStringLiteral("port path is not absolute: ") + portPath);
    // A line break would split the value, and readAnnouncement would read the rest as a further
    // key line.
    if (manufacturer.contains(QLatin1Char('\n')))
        return fail(QStringLiteral("manufacturer holds a line break"));

    const QString folder = announcementFolder();
    if (folder.isEmpty())
        return fail(QStringLiteral("no runtime location"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create ") + folder);
    // mkpath sets no mode, so the folder is restricted to its owner here, also when it already
    // existed.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);

    // The pid keeps two emulators apart; the device's own name keeps two
    // bridges of one emulator apart.
    QString device = portPath;
    // For /dev/pts/3 announced by pid 4242 the file is 4242-dev-pts-3.port: slashes become dashes
    // and the leading dash is dropped.
    device.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (device.startsWith(QLatin1Char('-')))
        device.remove(0, 1);
    const QString file = QDir(folder).filePath(QString::number(::getpid()) + QLatin1Char('-')
                                               + device + QLatin1String(kSuffix));
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
    // half-written announcement.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write ") + file);
    out.write("path=" + portPath.toUtf8() + "\n");
    out.write("manufacturer=" + manufacturer.toUtf8() + "\n");
    out.write("pid=" + QByteArray::number(static_cast<qint64>(::getpid())) + "\n");
    // A failed commit discards the temporary file, so nothing is announced.
    if (!out.commit())
        return fail(QStringLiteral("cannot write ") + file);
    return file;
}

void SerialPortCatalog::withdraw(const QString &announcementFile)
{
    // The empty name that a failed announce returns is ignored.
    if (!announcementFile.isEmpty())
        QFile::remove(announcementFile);
}

#endif // Q_OS_UNIX
