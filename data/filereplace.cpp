#include "data/filereplace.h"

#include "platform/diagnostics.h"

#include <QFile>
#include <QFileInfo>

bool replaceFileWith(const QString &part, const QString &target, QString *error, QString *keptAside)
{
    if (keptAside)
        keptAside->clear();
    QString aside;
    const QFileInfo info(target);
    if (info.isDir()) {
        *error = QStringLiteral("a folder has that name");
        return false;
    }
    if (info.exists()) {
        const QString base = info.absolutePath() + QStringLiteral("/.") + info.fileName();
        aside = base + QStringLiteral(".old");
        for (int n = 1; QFileInfo::exists(aside); ++n)
            aside = base + QLatin1Char('.') + QString::number(n) + QStringLiteral(".old");
        QFile old(target);
        if (!old.rename(aside)) {
            *error = old.errorString();
            return false;
        }
    }
    QFile fresh(part);
    if (!fresh.rename(target)) {
        *error = fresh.errorString();
        if (!aside.isEmpty()) {
            QFile old(aside);
            if (!old.rename(target)) {
                qCWarning(lcBuffer).noquote() << "ERROR/FILE: The earlier" << target << "is kept as" << aside;
                if (keptAside)
                    *keptAside = aside;
            }
        }
        return false;
    }
    if (!aside.isEmpty() && !QFile::remove(aside))
        qCWarning(lcBuffer).noquote() << "ERROR/FILE: The replaced file" << aside << "could not be removed";
    return true;
}
