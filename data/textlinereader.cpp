#include "data/textlinereader.h"

#include <QIODevice>
#include <QTextCodec>

#include <cstring>

QByteArray utf8Bom()
{
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

QTextCodec *codecForText(QIODevice *device)
{
    QTextCodec *windows1252 = QTextCodec::codecForName("Windows-1252");
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    if (!utf8 || !device || !device->isOpen())
        return windows1252;
    const qint64 start = device->pos();
    // Only pieces with a byte beyond ASCII, or a sequence begun in the piece
    // before, need the decoder: ASCII is valid UTF-8 as it stands, and
    // nearly every byte of a data file is ASCII.
    constexpr qint64 Piece = 64 * 1024;
    QByteArray chunk(int(Piece), Qt::Uninitialized);
    QTextCodec::ConverterState state;
    bool valid = true;
    for (;;) {
        const qint64 n = device->read(chunk.data(), Piece);
        if (n <= 0)
            break;
        // Eight bytes at a time: the top bit of any byte beyond ASCII.
        const uchar *bytes = reinterpret_cast<const uchar *>(chunk.constData());
        quint64 high = 0;
        qint64 i = 0;
        for (; i + 8 <= n; i += 8) {
            quint64 word;
            std::memcpy(&word, bytes + i, sizeof word);
            high |= word;
        }
        for (; i < n; ++i)
            high |= bytes[i];
        if (state.remainingChars == 0 && (high & 0x8080808080808080ULL) == 0)
            continue;
        utf8->toUnicode(chunk.constData(), int(n), &state);
        if (state.invalidChars > 0) {
            valid = false;
            break;
        }
    }
    device->seek(start);
    return valid && state.remainingChars == 0 ? utf8 : windows1252;
}

void chopLineEnd(QByteArray *line)
{
    if (line->endsWith('\n'))
        line->chop(1);
    if (line->endsWith('\r'))
        line->chop(1);
}

TextLineReader::TextLineReader(QIODevice *device, QTextCodec *codec)
    : m_device(device && device->isOpen() ? device : nullptr), m_codec(codec)
{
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
        const qint64 n = m_device->readLine(piece, sizeof piece);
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

bool TextLineReader::nextBytes(QByteArray *bytes)
{
    if (!m_device || m_tooLong || m_device->atEnd())
        return false;
    const qint64 start = m_device->pos();
    if (bytes->capacity() == 0)
        bytes->reserve(256);
    if (m_maxLineBytes > 0) {
        if (!readBoundedLine(bytes))
            return false;
    } else {
        *bytes = m_device->readLine();
    }
    if (bytes->isEmpty())
        return false;
    if (start == 0 && bytes->startsWith(utf8Bom()))
        bytes->remove(0, utf8Bom().size());
    chopLineEnd(bytes);
    return true;
}

bool TextLineReader::next(QString *line)
{
    // Reused from line to line: a line costs no allocation of its own.
    QByteArray &bytes = m_bytes;
    if (!nextBytes(&bytes))
        return false;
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
    return m_device ? m_device->pos() : 0;
}

void TextLineReader::seek(qint64 pos)
{
    if (m_device)
        m_device->seek(pos);
}
