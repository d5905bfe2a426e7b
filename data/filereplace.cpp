#include "data/filereplace.h"

#include "platform/diagnostics.h"
#include "platform/filerename.h"

#include <QFileInfo>

// For example, "/data/run.buf" gives "/data/.run.buf.part".
QString partFileFor(const QString &target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

bool replaceFileWith(const QString &part, const QString &target, QString *error)
{
    QString why;
    const QFileInfo info(target);
    // Only a successful rename returns early; a folder at the target, a missing part file or a
    // failed rename each leave a reason, which is logged and handed back.
    if (info.isDir())
        why = QStringLiteral("a folder has that name");
    else if (!QFileInfo(part).isFile())
        why = QStringLiteral("the written file is gone");
    else if (Platform::renameReplacing(part, target, &why))
        return true;
    qCWarning(lcBuffer).noquote() << "ERROR/FILE: Unable to put" << part << "in the place of" << target << ":" << why;
    if (error)
        *error = why;
    return false;
}
