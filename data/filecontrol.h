#ifndef FILECONTROL_H
#define FILECONTROL_H

#include <QDataStream>
#include <QFile>
#include <QList>
#include <QString>
#include <QTextStream>

enum class FileType : qint32 {
    CSV = 0,
    TSV = 1,
    TXT = 2,
    BUF = 3,
    NONE = 4
};

// One data file of the program: its kind (from the name), the kind's
// delimiter, a big-endian binary stream (buffer files) or a text stream
// (delimited files), and a count of what was written through it. A file
// opened for appending is positioned at its end by the wrapper itself (no
// system append mode), the same on every system.
class FileControl
{
public:
    explicit FileControl(const QString &name = QString());
    FileControl(const QString &name, FileType kind);
    ~FileControl();

    FileControl(const FileControl &) = delete;
    FileControl &operator=(const FileControl &) = delete;

    static FileType typeFromName(const QString &name);
    static char delimiterFor(FileType kind);

    bool open(QIODevice::OpenMode mode);
    void close();
    bool reopen(const QString &name, FileType kind, QIODevice::OpenMode mode);
    void setFileName(const QString &name, FileType kind);

    bool isOpen() const { return m_open; }
    QString fileName() const { return m_name; }
    FileType type() const { return m_kind; }
    char delimiter() const { return m_delimiter; }
    qint64 written() const { return m_written; }

    bool exists() const;
    qint64 size() const;
    bool remove();

    void rewind();
    void seek(qint64 pos);
    void skip(qint64 bytes);
    void seekToWritten();
    // Cuts the file to `size` bytes (open or not) and the written count with
    // it; an open file is then positioned at its new end.
    bool resize(qint64 size);
    qint64 pos() const;

    void writeString(const QString &s, bool count);
    void writeBytes(const QByteArray &bytes, bool count);
    void writeInt32(qint32 v, bool count);
    void writeInt64(qint64 v, bool count);
    void writeFloats(const QList<float> &values, bool count);
    // Text and byte output is buffered by the text stream; flush() hands it
    // to the file (close() does so as well).
    void flush();

    bool readInt32(qint32 *v);
    bool readInt64(qint64 *v);
    bool readFloat(float *v);
    bool readFloats(int n, QList<float> *out);
    bool readLine(QString *out);
    bool atEnd() const;

    QFile *file() { return &m_file; }

private:
    bool isBinary() const { return m_kind == FileType::BUF; }
    bool canWriteText() const { return m_open && m_kind != FileType::BUF && m_kind != FileType::NONE; }
    bool canWriteBinary() const { return m_open && m_kind == FileType::BUF; }
    void setKind(FileType kind);
    void moveToEnd();
    template<typename T>
    bool readValue(T *v);

    FileType m_kind = FileType::NONE;
    char m_delimiter = ' ';
    QDataStream m_dataStream;
    QTextStream m_textStream;
    QString m_name;
    QFile m_file;
    bool m_open = false;
    qint64 m_written = 0;
};

#endif // FILECONTROL_H
