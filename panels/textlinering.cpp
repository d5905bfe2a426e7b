/*
 * Keeps the newest lines of a text box in a ring that starts at m_first and numbers each line as
 * m_dropped plus its index, so a number still names the same text after older lines are dropped.
 * append writes into the oldest slot once the ring is full. It also keeps the character total and
 * a deque of width candidates up to date. setMaximum and setFont rebuild these from the lines
 * kept. characterCount, placeOf and offsetOf map places to offsets into the lines joined by line
 * feeds by walking the ring.
 */
#include "panels/textlinering.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <climits>

void TextLineRing::setMaximum(int count)
{
    count = qMax(1, count);
    if (count == m_maximum)
        return;
    // Takes the newest `count` lines: with 10 kept and count 4, mid(6) keeps the last 4 and adds 6
    // to the dropped count, so the numbers of the kept lines do not change.
    const QStringList kept = lines().mid(qMax(0, m_count - count));
    const qint64 dropped = m_dropped + (m_count - kept.size());
    m_maximum = count;
    // The ring is rebuilt in order from index 0, so append can grow it up to the new bound before
    // it wraps.
    m_ring.clear();
    m_first = 0;
    m_characters = 0;
    for (const QString &text : kept) {
        m_ring.append(text);
        m_characters += text.size();
    }
    m_count = kept.size();
    m_dropped = dropped;
    // Measures every kept line again, because the width deque may still name lines that are gone.
    setFont(m_font);
}

void TextLineRing::append(const QString &text, QString *dropped)
{
    // The new line's number, taken before either branch changes the counts.
    const qint64 number = m_dropped + m_count;
    if (m_count < m_maximum) {
        // The ring grows until the bound and only then wraps, so until then
        // its lines lie in order from index 0.
        if (m_ring.size() < m_maximum && m_count == m_ring.size())
            m_ring.append(text);
        else
            m_ring[(m_first + m_count) % m_ring.size()] = text;
        ++m_count;
    } else {
        QString &slot = m_ring[m_first];
        if (dropped)
            *dropped = slot;
        m_characters -= slot.size();
        // Entries run oldest first, so only the front can be the line being overwritten, and it
        // leaves only when it is that line.
        if (!m_widths.empty() && m_widths.front().line == m_dropped)
            m_widths.pop_front();
        slot = text;
        m_first = (m_first + 1) % m_ring.size();
        ++m_dropped;
    }
    m_characters += text.size();
    noteWidth(number, text);
}

void TextLineRing::clear()
{
    m_ring.clear();
    // squeeze gives back the ring's memory as well as its lines.
    m_ring.squeeze();
    m_first = 0;
    m_count = 0;
    m_dropped = 0;
    m_characters = 0;
    m_widths.clear();
    m_widestMeasured = Width{-1, 0};
}

QStringList TextLineRing::lines() const
{
    QStringList out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i)
        out.append(at(i));
    return out;
}

void TextLineRing::setFont(const QFont &font)
{
    m_font = font;
    m_widestMeasured = Width{-1, 0};
    // Decides whether widths are kept as character counts or as pixels.
    m_fixedPitch = QFontInfo(font).fixedPitch();
    m_widths.clear();
    for (int i = 0; i < m_count; ++i)
        noteWidth(m_dropped + i, at(i));
}

void TextLineRing::noteWidth(qint64 line, const QString &text)
{
    const int size = m_fixedPitch || text.isEmpty() ? text.size() : QFontMetrics(m_font).horizontalAdvance(text);
    // A line no wider than the new one can never be the widest again while the new one is kept, so
    // it leaves: with sizes [10, 7, 5], a line of 8 leaves [10, 8].
    while (!m_widths.empty() && m_widths.back().size <= size)
        m_widths.pop_back();
    m_widths.push_back(Width{line, size});
}

int TextLineRing::widest() const
{
    if (m_widths.empty())
        return 0;
    const Width &widest = m_widths.front();
    if (!m_fixedPitch)
        return widest.size;
    // A front whose line is not among the kept ones gives 0.
    const int index = int(widest.line - m_dropped);
    if (index < 0 || index >= m_count)
        return 0;
    // In a fixed-pitch font the width goes with the length: measured once
    // per length, not at every append.
    if (m_widestMeasured.line != widest.size) {
        const QString &text = at(index);
        m_widestMeasured = Width{widest.size, text.isEmpty() ? 0 : QFontMetrics(m_font).horizontalAdvance(text)};
    }
    return m_widestMeasured.size;
}

QString TextLineRing::text(qint64 fromLine, int fromColumn, qint64 toLine, int toColumn) const
{
    if (m_count == 0)
        return QString();
    // Both line numbers are clamped to the kept lines and each column to its line's length: from
    // (d, 1) to (d + 1, 2) over "abc" and "defg" gives "bc\nde".
    const int first = int(qBound<qint64>(0, fromLine - m_dropped, m_count - 1));
    const int last = int(qBound<qint64>(0, toLine - m_dropped, m_count - 1));
    QStringList parts;
    for (int i = first; i <= last; ++i) {
        const QString &line = at(i);
        const int start = i == first ? qMin(fromColumn, line.size()) : 0;
        const int end = i == last ? qMin(toColumn, line.size()) : line.size();
        parts.append(line.mid(start, end - start));
    }
    return parts.join(QLatin1Char('\n'));
}

int TextLineRing::columnAt(int index, int x) const
{
    // Measured as the line is drawn, whole prefixes at a time: a sum of
    // single characters drifts from it in a font with fractional advances.
    const QString &line = at(index);
    const QFontMetrics metrics(m_font);
    int left = 0;
    for (int i = 0; i < line.size(); ++i) {
        const int right = metrics.horizontalAdvance(line, i + 1);
        // The column is the nearer edge of character i: with edges at 0, 8 and 16 pixels, x = 3
        // gives 0 and x = 5 gives 1.
        if (x < (left + right) / 2)
            return i;
        left = right;
    }
    return line.size();
}

namespace {

bool isFieldCharacter(QChar c)
{
    return !c.isSpace() && c != QLatin1Char(',') && c != QLatin1Char('\t');
}

} // namespace

void TextLineRing::fieldAt(int index, int column, int *start, int *end) const
{
    const QString &line = at(index);
    int from = qMin(column, line.size());
    int to = from;
    if (to < line.size() && !isFieldCharacter(line.at(to)) && from > 0 && isFieldCharacter(line.at(from - 1)))
        --from, --to; // just right of a field's last character
    // In "12.5, 3" at column 4 (the comma), the step back gives [0, 4), "12.5"; at a separator
    // with no field just before it, the field is empty.
    while (from > 0 && isFieldCharacter(line.at(from - 1)))
        --from;
    while (to < line.size() && isFieldCharacter(line.at(to)))
        ++to;
    *start = from;
    *end = to;
}

// Offsets are found by walking the lines: only assistive technology asks,
// and far less often than lines arrive.
int TextLineRing::characterCount() const
{
    // Every line's characters plus the line feeds between them, with none after the last, capped
    // at INT_MAX.
    return m_count == 0 ? 0 : int(qMin<qint64>(INT_MAX, m_characters + m_count - 1));
}

void TextLineRing::placeOf(int offset, qint64 *line, int *column) const
{
    offset = qBound(0, offset, characterCount());
    // With no lines kept the loop does not run, and the place is (dropped(), 0).
    for (int i = 0; i < m_count; ++i) {
        const int size = at(i).size();
        // An offset equal to the line's size is its end, before the line feed: over "ab" and
        // "cde", offset 2 is (first, 2) and offset 3 is (second, 0).
        if (offset <= size) {
            *line = m_dropped + i;
            *column = offset;
            return;
        }
        offset -= size + 1;
    }
    *line = m_dropped;
    *column = 0;
}

int TextLineRing::offsetOf(qint64 line, int column) const
{
    // The line is clamped to the kept ones and the column to its line's length; with no lines kept
    // the offset is 0.
    const int index = int(qBound<qint64>(0, line - m_dropped, qMax(0, m_count - 1)));
    qint64 offset = 0;
    for (int i = 0; i < index; ++i)
        offset += at(i).size() + 1;
    if (m_count > 0)
        offset += qMin(column, at(index).size());
    return int(qMin<qint64>(INT_MAX, offset));
}
