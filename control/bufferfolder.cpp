/*
 * Finds the buffer folder under the application data location, lists the program's own files there
 * and one folder down, and removes named files while counting the ones that stay.
 */
#include "control/bufferfolder.h"

#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// The kinds of file the program itself keeps in the buffer folder.
const QStringList OwnFileKinds = {QStringLiteral("*.buf"), QStringLiteral("*.csv"), QStringLiteral("*.tsv"),
                                  QStringLiteral("*.txt"), QStringLiteral("*.part")};

} // namespace

BufferFolder::BufferFolder()
{
    // With no application data location the folder stays empty, which usable() rejects.
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!appData.isEmpty())
        folder = QDir(appData).filePath(QStringLiteral("buffer"));
}

bool BufferFolder::usable() const
{
    return !folder.isEmpty() && !QDir::isRelativePath(folder);
}

bool BufferFolder::exists() const
{
    return usable() && QDir(folder).exists();
}

QStringList BufferFolder::ownFiles() const
{
    const QDir dir(folder);
    // Matching files at the top level come as bare names. Those one folder down come as
    // "folder/file", and nothing deeper is searched.
    QStringList files = dir.entryList(OwnFileKinds, QDir::Files | QDir::NoSymLinks);
    const QStringList meterFolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &meterFolder : meterFolders) {
        const QStringList copies =
            QDir(dir.filePath(meterFolder)).entryList(OwnFileKinds, QDir::Files | QDir::NoSymLinks);
        for (const QString &copy : copies)
            files << meterFolder + QLatin1Char('/') + copy;
    }
    return files;
}

int BufferFolder::remove(const QStringList &names) const
{
    const QDir dir(folder);
    int errors = 0;
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        // Opened without truncating: the test is whether the file can be
        // written, not a change to it.
        if (!file.open(QIODevice::ReadWrite)) {
            // A file that cannot be opened is counted as staying and is not removed.
            qCWarning(lcManager) << "ERROR/BUFFER: Unable to Open Buffer File";
            ++errors;
            continue;
        }
        file.close();
        if (file.remove()) {
            qCDebug(lcManager).nospace() << "STATUS/BUFFER: File removed =\"" << name << "\"";
        } else {
            qCWarning(lcManager).nospace() << "ERROR/BUFFER: Unable to Delete Buffer File\"" << name << "\"";
            ++errors;
        }
    }
    // Zero means every named file was removed.
    return errors;
}
