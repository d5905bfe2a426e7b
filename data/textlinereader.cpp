#include "data/textlinereader.h"

#include "data/filecontrol.h"

#include <QFile>
#include <QTextCodec>

QByteArray utf8Bom()
{
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

QTextCodec *codecForTextFile(const QString &path)
{
    QTextCodec *windows1252 = QTextCodec::codecForName("Windows-1252");
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QFile file(path);
    if (!utf8 || !file.open(QIODevice::ReadOnly))
        return windows1252;
    QTextCodec::ConverterState state;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        utf8->toUnicode(chunk.constData(), chunk.size(), &state);
        if (state.invalidChars > 0)
            return windows1252;
    }
    return state.remainingChars > 0 ? windows1252 : utf8;
}

void chopLineEnd(QByteArray *line)
{
    if (line->endsWith('\n'))
        line->chop(1);
    if (line->endsWith('\r'))
        line->chop(1);
}

TextLineReader::TextLineReader(FileControl *file)
    : m_file(file && file->isOpen() ? file->file() : nullptr)
{
    if (m_file)
        m_codec = codecForTextFile(m_file->fileName());
}

// Reads in pieces, so nothing beyond the bound (and one piece) is held.
bool TextLineReader::readBoundedLine(QByteArray *bytes)
{
    constexpr qint64 Piece = 64 * 1024;
    char piece[Piece + 1];
    bytes->resize(0);
    const auto tooLong = [&](bool ended) {
        qint64 content = bytes->size();
        if (ended && bytes->endsWith('\n'))
            --content;
        if (ended && content > 0 && bytes->at(int(content - 1)) == '\r')
            --content;
        // Unfinished, a trailing '\r' may still be the start of its line end.
        return content > m_maxLineBytes + (ended ? 0 : 1);
    };
    for (;;) {
        const qint64 n = m_file->readLine(piece, sizeof piece);
        const bool ended = n <= 0 || piece[n - 1] == '\n';
        if (n > 0)
            bytes->append(piece, int(n));
        if (tooLong(ended)) {
            m_tooLong = true;
            bytes->resize(0);
            return false;
        }
        if (ended)
            return !bytes->isEmpty();
    }
}

bool TextLineReader::next(QString *line)
{
    if (!m_file || m_tooLong || m_file->atEnd())
        return false;
    const qint64 start = m_file->pos();
    // Reused from line to line: a line costs no allocation of its own.
    QByteArray &bytes = m_bytes;
    if (bytes.capacity() == 0)
        bytes.reserve(256);
    if (m_maxLineBytes > 0) {
        if (!readBoundedLine(&bytes))
            return false;
    } else {
        bytes = m_file->readLine();
    }
    if (bytes.isEmpty())
        return false;
    if (start == 0 && bytes.startsWith(utf8Bom()))
        bytes.remove(0, utf8Bom().size());
    chopLineEnd(&bytes);
    // ASCII reads the same in every codec the files come in; it is widened
    // into the caller's string, which keeps its storage.
    const int size = bytes.size();
    const uchar *from = reinterpret_cast<const uchar *>(bytes.constData());
    int i = 0;
    while (i < size && from[i] < 0x80)
        ++i;
    if (i < size) {
        *line = m_codec ? m_codec->toUnicode(bytes) : QString::fromLatin1(bytes);
        return true;
    }
    line->resize(size);
    QChar *to = line->data();
    for (i = 0; i < size; ++i)
        to[i] = QLatin1Char(char(from[i]));
    return true;
}

qint64 TextLineReader::pos() const
{
    return m_file ? m_file->pos() : 0;
}

void TextLineReader::seek(qint64 pos)
{
    if (m_file)
        m_file->seek(pos);
}
