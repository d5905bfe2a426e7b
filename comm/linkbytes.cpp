/*
 * Gives the hex text of link bytes, and meter text without its two marker bytes.
 */
#include "comm/linkbytes.h"

QString LinkBytes::hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray LinkBytes::withoutMarkers(QByteArray text)
{
    text.replace(char(0x08), QByteArray());
    text.replace(char(0x07), QByteArray());
    return text;
}
