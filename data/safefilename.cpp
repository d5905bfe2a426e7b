#include "data/safefilename.h"

#include <QStringList>

namespace {

bool isForbidden(QChar c)
{
    switch (c.unicode()) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return c.category() == QChar::Other_Control;
    }
}

// Windows opens these as devices whatever the extension ("CON.buf" is the
// console), so they must never be the start of a file name.
bool isDeviceName(const QString &name)
{
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CONIN$"),
                                        QStringLiteral("CONOUT$")};
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    if (devices.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        // Windows also takes the superscript digits one to three as ports.
        const QChar digit = base.at(3);
        return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
               || digit == QChar(0x00B2) || digit == QChar(0x00B3);
    }
    return false;
}

} // namespace

QString safeFileNameComponent(const QString &name)
{
    QString out = name;
    for (QChar &c : out) {
        if (isForbidden(c))
            c = QLatin1Char('_');
    }
    // "." and ".." would name a folder, and a leading dot hides the file.
    for (QChar &c : out) {
        if (c != QLatin1Char('.'))
            break;
        c = QLatin1Char('_');
    }
    if (out.isEmpty())
        return QStringLiteral("unnamed");
    if (isDeviceName(out))
        out.prepend(QLatin1Char('_'));
    return out;
}
