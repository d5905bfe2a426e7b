#ifndef LINKBYTES_H
#define LINKBYTES_H

#include <QByteArray>
#include <QString>

// Byte helpers the parts of the serial link share.
class LinkBytes
{
public:
    LinkBytes() = delete;

    static QString hex(const QByteArray &bytes);

    // The byte at `index`, which the caller has checked is inside `bytes`.
    static quint8 at(const QByteArray &bytes, int index)
    {
        return quint8(bytes.at(index));
    }

    // A meter's text without the acknowledgement (0x08) and last-packet
    // (0x07) bytes that may have got into it.
    static QByteArray withoutMarkers(QByteArray text);
};

#endif // LINKBYTES_H
