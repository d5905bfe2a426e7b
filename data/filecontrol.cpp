#include "data/filecontrol.h"

#include "platform/diagnostics.h"

#include <QDebug>
#include <QtEndian>
#include <QFileInfo>
#include <QTextCodec>
#include <QThread>

#include <cstring>

namespace {

QString threadText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
}

} // namespace

FileControl::FileControl(const QString &name)
    : m_name(name)
{
    setKind(name.isEmpty() ? FileType::NONE : typeFromName(name));
    if (!name.isEmpty())
        m_file.setFileName(name);
}

FileControl::FileControl(const QString &name, FileType kind)
    : m_name(name)
{
    setKind(kind);
    if (!name.isEmpty())
        m_file.setFileName(name);
}

FileControl::~FileControl()
{
    close();
}

FileType FileControl::typeFromName(const QString &name)
{
    // Case-sensitive and anywhere in the name, in this order of precedence.
    if (name.contains(QLatin1String(".csv")))
        return FileType::CSV;
    if (name.contains(QLatin1String(".tsv")))
        return FileType::TSV;
    if (name.contains(QLatin1String(".txt")))
        return FileType::TXT;
    if (name.contains(QLatin1String(".buf")))
        return FileType::BUF;
    return FileType::NONE;
}

char FileControl::delimiterFor(FileType kind)
{
    switch (kind) {
    case FileType::CSV:
        return ',';
    case FileType::TSV:
        return '\t';
    case FileType::TXT:
        return ' ';
    case FileType::BUF:
        return 0;
    case FileType::NONE:
        break;
    }
    return ' ';
}

void FileControl::setKind(FileType kind)
{
    m_kind = kind;
    m_delimiter = delimiterFor(kind);
}

bool FileControl::open(QIODevice::OpenMode mode)
{
    if (m_name.isEmpty())
        return false;
    qCDebug(lcBuffer).noquote() << "STATUS/FILECONTROL: open() - " << QString("\"%1\"").arg(m_name)
                                 << ", thread: " << threadText();
    if (m_file.isOpen()) {
        m_textStream.flush();
        m_textStream.setDevice(nullptr);
        m_dataStream.setDevice(nullptr);
        m_file.close();
    }
    m_open = false;

    // Appending is done by positioning, the same on every system: Windows
    // has no atomic append (Qt seeks to the end once, at the open), and a
    // header rewrite at offset 0 must not grow a binary file. Read-write
    // keeps the content, which write-only alone would truncate.
    const bool append = mode & QIODevice::Append;
    QIODevice::OpenMode effective = mode;
    if (append) {
        effective &= ~QIODevice::Append;
        effective |= QIODevice::ReadWrite;
    }
    if (!m_file.open(effective))
        return false;
    qCDebug(lcBuffer).noquote() << "STATUS/FILECONTROL: Response " << m_file.errorString();
    m_open = true;
    if (isBinary()) {
        m_textStream.setDevice(nullptr);
        m_dataStream.setDevice(&m_file);
        m_dataStream.setByteOrder(QDataStream::BigEndian);
        m_dataStream.setFloatingPointPrecision(QDataStream::SinglePrecision);
        m_dataStream.resetStatus();
    } else {
        m_dataStream.setDevice(nullptr);
        m_textStream.setDevice(&m_file);
        // The program's data files have always been an 8-bit Windows code
        // page, which is also what spreadsheets assume for a CSV without BOM.
        m_textStream.setCodec(QTextCodec::codecForName("Windows-1252"));
        m_textStream.setAutoDetectUnicode(false);
        m_textStream.setGenerateByteOrderMark(false);
    }
    rewind();
    if (append)
        moveToEnd();
    return true;
}

void FileControl::moveToEnd()
{
    if (!m_file.isOpen())
        return;
    const qint64 end = m_file.size();
    if (m_textStream.device()) {
        m_textStream.seek(end);
    } else {
        m_file.seek(end);
        m_dataStream.resetStatus();
    }
}

bool FileControl::resize(qint64 size)
{
    if (m_name.isEmpty() || size < 0)
        return false;
    bool ok;
    if (m_file.isOpen()) {
        if (m_textStream.device())
            m_textStream.flush();
        ok = m_file.resize(size);
        moveToEnd();
    } else {
        ok = QFile::resize(m_name, size);
    }
    // What was cut off is no longer written.
    if (ok)
        m_written = qMin(m_written, size);
    return ok;
}

void FileControl::close()
{
    qCDebug(lcBuffer).noquote() << "STATUS/FILECONTROL: close() - " << QString("\"%1\"").arg(m_name)
                                 << ", thread: " << threadText();
    if (m_open) {
        qCDebug(lcBuffer).noquote() << "STATUS/FILECONTROL: Exist response " << m_file.errorString();
        // A text stream keeps its own buffer: flush it before the file goes.
        if (m_textStream.device())
            m_textStream.flush();
        m_textStream.setDevice(nullptr);
        m_dataStream.setDevice(nullptr);
        m_file.close();
        m_open = false;
        qCDebug(lcBuffer).noquote() << "STATUS/FILECONTROL: Close response " << m_file.errorString();
    } else {
        qCDebug(lcBuffer).noquote() << "STATUS/FILECONTROL: File is NOT open!";
    }
}

bool FileControl::reopen(const QString &name, FileType kind, QIODevice::OpenMode mode)
{
    close();
    m_name = name;
    setKind(kind);
    m_file.setFileName(name);
    return open(mode);
}

void FileControl::setFileName(const QString &name, FileType kind)
{
    if (m_open)
        close();
    m_name = name;
    setKind(kind);
    m_file.setFileName(name);
}

bool FileControl::exists() const
{
    if (m_name.isEmpty())
        return false;
    const QFileInfo info(m_name);
    return info.exists() && info.isFile();
}

qint64 FileControl::size() const
{
    if (m_file.isOpen())
        return m_file.size();
    return m_name.isEmpty() ? 0 : QFileInfo(m_name).size();
}

bool FileControl::remove()
{
    close();
    return m_file.remove();
}

void FileControl::rewind()
{
    if (!m_file.isOpen())
        return;
    if (m_textStream.device()) {
        m_textStream.seek(0);
    } else {
        m_file.seek(0);
        m_dataStream.resetStatus();
    }
}

void FileControl::seek(qint64 pos)
{
    rewind();
    if (!m_file.isOpen())
        return;
    if (isBinary())
        skip(pos);
    else if (m_textStream.device())
        m_textStream.seek(pos);
}

void FileControl::skip(qint64 bytes)
{
    if (!isBinary() || !m_file.isOpen())
        return;
    // QDataStream reads straight from the device, so moving the file moves
    // the stream. QIODevice::skip refuses write-only devices; seek does not.
    const qint64 target = qBound<qint64>(0, m_file.pos() + bytes, m_file.size());
    m_file.seek(target);
    m_dataStream.resetStatus();
}

void FileControl::seekToWritten()
{
    if (m_written <= 0 || !m_file.isOpen())
        return;
    if (isBinary())
        skip(m_written);
    else if (m_kind != FileType::NONE && m_textStream.device())
        m_textStream.seek(m_written);
}

qint64 FileControl::pos() const
{
    if (!m_file.isOpen())
        return 0;
    if (m_textStream.device())
        return m_textStream.pos();
    return m_file.pos();
}

void FileControl::writeString(const QString &s, bool count)
{
    if (!canWriteText())
        return;
    // The count is a byte position that a reopened file seeks to, so it
    // counts the bytes the text became. A character the code page lacks
    // becomes one byte or, beyond the 16-bit range (two QChars), one byte
    // or two depending on the system's converter: counted as characters,
    // the next append would seek past the end and leave zero bytes there.
    QTextCodec *codec = m_textStream.codec();
    writeBytes(codec ? codec->fromUnicode(s) : s.toLatin1(), count);
}

void FileControl::writeBytes(const QByteArray &bytes, bool count)
{
    if (!canWriteText())
        return;
    // Raw bytes must not go through the text codec.
    m_textStream.flush();
    // A short write sets no reason; the rest, offered again, either goes in
    // or fails with the system's reason ("No space left on device").
    qint64 taken = 0;
    while (taken < bytes.size()) {
        const qint64 n = m_file.write(bytes.constData() + taken, bytes.size() - taken);
        if (n <= 0)
            break;
        taken += n;
    }
    // Only what the file took counts.
    if (count && taken > 0)
        m_written += taken;
}

void FileControl::writeInt32(qint32 v, bool count)
{
    if (canWriteBinary())
        m_dataStream << v;
    if (count)
        m_written += 4;
}

void FileControl::writeInt64(qint64 v, bool count)
{
    if (canWriteBinary())
        m_dataStream << v;
    if (count)
        m_written += 8;
}

void FileControl::writeFloats(const QList<float> &values, bool count)
{
    if (canWriteBinary()) {
        for (float f : values)
            m_dataStream << f;
    }
    if (count)
        m_written += 4 * qint64(values.size());
}

void FileControl::flush()
{
    if (!m_file.isOpen())
        return;
    if (m_textStream.device())
        m_textStream.flush();
    // The same for a flush that wrote part of what the file held: the second
    // one writes the rest or sets why it cannot.
    if (!m_file.flush())
        m_file.flush();
}

template<typename T>
bool FileControl::readValue(T *v)
{
    if (!isBinary())
        return false;
    T value = 0;
    if (m_file.isOpen()) {
        m_dataStream >> value;
        // Past the end a read yields 0; the stream is made usable again.
        if (m_dataStream.status() != QDataStream::Ok) {
            value = 0;
            m_dataStream.resetStatus();
        }
    }
    *v = value;
    return true;
}

bool FileControl::readInt32(qint32 *v)
{
    return readValue(v);
}

bool FileControl::readInt64(qint64 *v)
{
    return readValue(v);
}

bool FileControl::readFloat(float *v)
{
    return readValue(v);
}

bool FileControl::readFloats(int n, QList<float> *out)
{
    if (!isBinary() || !m_file.isOpen())
        return false;
    // A record's values in one read rather than a stream call each: a
    // viewed set reads hundreds of thousands of records. The stream keeps
    // no bytes of its own, so reading its device directly leaves it in step.
    constexpr int Chunk = 16;
    uchar bytes[Chunk * 4];
    for (int done = 0; done < n;) {
        const int want = qMin(Chunk, n - done);
        const qint64 got = m_file.read(reinterpret_cast<char *>(bytes), want * 4);
        const int whole = got > 0 ? int(got / 4) : 0;
        for (int i = 0; i < whole; ++i) {
            const quint32 bits = qFromBigEndian<quint32>(bytes + 4 * i);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            out->append(value);
        }
        if (whole < want)
            return false;
        done += want;
    }
    return true;
}

bool FileControl::readLine(QString *out)
{
    if (m_kind == FileType::BUF || m_kind == FileType::NONE || !m_textStream.device())
        return false;
    QString line = m_textStream.readLine();
    // readLine strips "\n" and "\r\n"; a lone trailing '\r' can remain when a
    // line end is split oddly, so drop it as well.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    *out = line;
    return true;
}

bool FileControl::atEnd() const
{
    switch (m_kind) {
    case FileType::BUF:
        return !m_file.isOpen() || m_file.atEnd();
    case FileType::NONE:
        return false;
    default:
        return !m_textStream.device() || m_textStream.atEnd();
    }
}
