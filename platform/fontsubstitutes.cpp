/*
 * Outside Windows, adds DejaVu Sans Mono as a substitute for Lucida Console unless it is already
 * listed.
 */
#include "platform/fontsubstitutes.h"

#include <QFont>
#include <QStringList>

namespace Platform {

void installFontSubstitutes()
{
#ifndef Q_OS_WIN
    const QString lucida = QStringLiteral("Lucida Console");
    if (!QFont::substitutes(lucida).contains(QLatin1String("DejaVu Sans Mono")))
        QFont::insertSubstitution(lucida, QStringLiteral("DejaVu Sans Mono"));
#endif
}

} // namespace Platform
