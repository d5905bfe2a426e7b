/*
 * Builds the log header's operating-system line from Qt's version query and the kernel version
 * string; any case without a known Windows major version, including every other platform, gets the
 * fixed fallback text.
 */
#include "platform/osversion.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>

namespace Platform {

QString osVersionText()
{
#ifdef Q_OS_WIN
    const QOperatingSystemVersion v = QOperatingSystemVersion::current();
    if (v.type() == QOperatingSystemVersion::Windows && v.majorVersion() > 0) {
        // The build number is the third part of the kernel version.
        const QStringList parts = QSysInfo::kernelVersion().split(QLatin1Char('.'));
        // For a kernel version of 10.0.19045 the split gives three parts and the build is 19045; a
        // string with fewer than three parts gives a build of 0.
        const QString build = parts.size() > 2 ? parts.at(2) : QStringLiteral("0");
        return QStringLiteral("Windows %1.%2 (Build %3)").arg(v.majorVersion()).arg(v.minorVersion()).arg(build);
    }
#endif
    return QStringLiteral("Unknown Windows version");
}

} // namespace Platform
