#include "platform/localzone.h"

#include <QtGlobal>

#if defined(__GLIBC__)
#include <QFileInfo>

#include <time.h>
#endif

namespace Platform {

void pinLocalTimeZone()
{
#if defined(__GLIBC__)
    // An empty TZ means UTC to the C library: set on purpose, kept.
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    const char *systemZone = "/etc/localtime";
    if (!QFileInfo::exists(QString::fromLatin1(systemZone)))
        return;
    qputenv("TZ", QByteArray(":") + systemZone);
    tzset();
#endif
}

} // namespace Platform
