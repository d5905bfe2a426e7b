#include "data/applog.h"

#include "platform/diagnostics.h"
#include "platform/osversion.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>

namespace {

constexpr qint64 kRotateAbove = 10240;

QFile logFile;
QMutex logMutex;
QString logFilePath;
QString backupFilePath;
bool logInitialized = false;

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// A message may carry a meter's own text: a line end or another control
// character in it must not start a line of its own (one that would read
// like the program's) nor put raw control bytes into the file. They are
// written as escapes, so each call stays one line.
QString oneLine(const QString &message)
{
    const auto isControl = [](QChar c) { return c.category() == QChar::Other_Control && c != QLatin1Char('\t'); };
    if (std::none_of(message.cbegin(), message.cend(), isControl))
        return message;
    QString out;
    out.reserve(message.size() + 8);
    for (const QChar c : message) {
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (isControl(c))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void writeRaw(const QString &text)
{
    logFile.write(text.toUtf8());
    logFile.flush();
}

} // namespace

void initLogFile()
{
    logInitialized = true;
    // A log that cannot be opened is not retried: lines are dropped for the
    // rest of the run.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        // A path built on "" would land in the working directory.
        qCWarning(lcApp) << "ERROR/LOG: No documents folder, the application log is off";
        return;
    }
    const QString folder = documents + QStringLiteral("/Vintrel/logs");
    if (!QDir().mkpath(folder)) {
        qCWarning(lcApp) << "ERROR/LOG: Cannot create" << folder;
        return;
    }
    const QDir dir(folder);
    logFilePath = dir.filePath(QStringLiteral("app_log.txt"));
    backupFilePath = dir.filePath(QStringLiteral("app_log_backup.txt"));
    logFile.setFileName(logFilePath);
    if (!logFile.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcApp) << "ERROR/LOG: Cannot open" << logFilePath << logFile.errorString();
        return;
    }
    writeRaw(QStringLiteral("\n\r======== Log Session Started: ") + nowText() + QStringLiteral(" ========\n\r")
             + Platform::osVersionText() + QStringLiteral("\n\r"));
}

void rotateLogFile()
{
    if (!logFile.isOpen() || logFile.size() <= kRotateAbove)
        return;
    logFile.close();
    if (QFile::exists(backupFilePath))
        QFile::remove(backupFilePath);
    if (QFile::rename(logFilePath, backupFilePath)) {
        logFile.setFileName(logFilePath);
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            qCWarning(lcApp) << "ERROR/LOG: Cannot reopen" << logFilePath << logFile.errorString();
        return;
    }
    // Without a backup, truncating would throw the whole log away: keep
    // appending to it instead.
    qCWarning(lcApp) << "ERROR/LOG: Cannot move the log to" << backupFilePath << "- appending instead";
    logFile.setFileName(logFilePath);
    if (!logFile.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
        qCWarning(lcApp) << "ERROR/LOG: Cannot reopen" << logFilePath << logFile.errorString();
}

void logToFile(const QString &message)
{
    QMutexLocker lock(&logMutex);
    if (!logInitialized)
        initLogFile();
    rotateLogFile();
    if (logFile.isOpen())
        writeRaw(QStringLiteral("[") + nowText() + QStringLiteral("] ") + oneLine(message) + QStringLiteral("\n"));
}

QString logFilePathForRun()
{
    QMutexLocker lock(&logMutex);
    return logFilePath;
}

QString backupLogFilePathForRun()
{
    QMutexLocker lock(&logMutex);
    return backupFilePath;
}
