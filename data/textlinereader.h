#ifndef TEXTLINEREADER_H
#define TEXTLINEREADER_H

#include <QByteArray>
#include <QString>

class QIODevice;
class QTextCodec;

// The program writes its data files in Windows-1252; files from elsewhere
// (or edited by hand) are often UTF-8. A file whose bytes are all valid
// UTF-8 is read as UTF-8, any other as Windows-1252. Decided from the bytes
// of `device` from its current position to its end, where it is left again;
// a load decides once and gives the codec to each of its readers.
QTextCodec *codecForText(QIODevice *device);

// Drops a trailing "\n" and then a trailing "\r".
void chopLineEnd(QByteArray *line);

// The UTF-8 byte-order mark some editors put at the start of a file.
QByteArray utf8Bom();

// Lines of an open device, decoded with the codec given (Latin-1 without
// one), without their line ends; reads go through the device itself from
// its current position, so a caller can read a line and step back to it.
class TextLineReader
{
public:
    TextLineReader(QIODevice *device, QTextCodec *codec);

    bool next(QString *line);
    // The same line undecoded.
    bool nextBytes(QByteArray *line);
    qint64 pos() const;
    void seek(qint64 pos);

    // With a bound (bytes, line end not counted), a longer line is not read
    // whole: next() returns false and lineTooLong() tells why. A file of one
    // endless line must not take its size in memory several times over.
    void setMaxLineBytes(qint64 bytes) { m_maxLineBytes = bytes; }
    bool lineTooLong() const { return m_tooLong; }

private:
    bool readBoundedLine(QByteArray *bytes);

    QIODevice *m_device = nullptr;
    QTextCodec *m_codec = nullptr;
    qint64 m_maxLineBytes = 0;
    bool m_tooLong = false;
    QByteArray m_bytes;
};

#endif // TEXTLINEREADER_H
