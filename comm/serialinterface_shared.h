#ifndef SERIALINTERFACE_SHARED_H
#define SERIALINTERFACE_SHARED_H

// What the definitions of SerialInterface, spread over several files, share:
// the reply buffers and counters of the whole process and a few byte helpers.
// Not for use outside the link.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace SerialLink {

// Reply buffers and counters shared by every interface: the program serves
// one meter at a time, and the detection interface hands over to the meter's
// own interface on the same port.
extern QList<quint32> decPosList;
extern bool detecting;
extern bool expectStreamAck;
extern QByteArray textReplyBuffer;
extern QByteArray directoryEntryBuffer;
extern QByteArray chunkBuffer;
extern int recordCounter;
extern int sdEntryCount;
extern int dirBytesReceived;
extern qint64 dirTransferLength;
extern int dirEntryBytes;

QList<quint32> zeroDecimalPositions();
QString hex(const QByteArray &bytes);

// The byte at `index`, which the caller has checked is inside `bytes`.
inline quint8 uncheckedByte(const QByteArray &bytes, int index)
{
    return quint8(bytes.at(index));
}

// A meter's text without the acknowledgement (0x08) and last-packet (0x07)
// bytes that may have got into it.
QByteArray withoutMarkers(QByteArray text);
// A parameterised command: the constant frame with bytes 1 to 5 overwritten.
QByteArray parameterFrame(quint8 command, quint8 b1, quint8 b2, quint8 b3, quint8 b4, quint8 b5);
// A file-name command: the six bytes, the name and one NUL byte.
QByteArray nameFrame(quint8 command, const QByteArray &name);
void logEachToFile(const QStringList &items);
// The magnitude bytes of one value group are all zero.
bool zeroMagnitude(const QByteArray &record, int group);

} // namespace SerialLink

#endif // SERIALINTERFACE_SHARED_H
