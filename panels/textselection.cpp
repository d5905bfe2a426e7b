/*
 * Holds two places in a TextLineRing by line number and column, and answers everything else
 * through the ring, which it reads but does not own. ordered puts the two ends in text order for
 * text and spanOn. The offset methods go through the ring's placeOf and offsetOf. clamp is meant
 * to run after lines have been dropped.
 */
#include "panels/textselection.h"

#include "panels/textlinering.h"

void TextSelection::set(const Place &anchor, const Place &cursor)
{
    m_anchor = anchor;
    m_cursor = cursor;
}

bool TextSelection::isEmpty() const
{
    // With no lines kept, nothing is selected, whatever the places say.
    return m_lines.count() == 0 || (m_anchor.line == m_cursor.line && m_anchor.column == m_cursor.column);
}

void TextSelection::ordered(Place *from, Place *to) const
{
    // Equal places count as anchor first.
    const bool anchorFirst = m_anchor.line < m_cursor.line
                             || (m_anchor.line == m_cursor.line && m_anchor.column <= m_cursor.column);
    *from = anchorFirst ? m_anchor : m_cursor;
    *to = anchorFirst ? m_cursor : m_anchor;
}

QString TextSelection::text() const
{
    if (isEmpty())
        return QString();
    Place from;
    Place to;
    ordered(&from, &to);
    return m_lines.text(from.line, from.column, to.line, to.column);
}

void TextSelection::selectAll()
{
    if (m_lines.count() == 0)
        return;
    m_anchor = Place{m_lines.dropped(), 0};
    // Ends at the end of the newest line, with that line's length as the column.
    m_cursor = Place{m_lines.dropped() + m_lines.count() - 1, m_lines.at(m_lines.count() - 1).size()};
}

void TextSelection::selectLine(qint64 line)
{
    if (m_lines.count() == 0)
        return;
    m_anchor = Place{line, 0};
    // The line is read by at() as line minus dropped(), so it is taken to be one of the kept
    // lines.
    m_cursor = Place{line, m_lines.at(int(line - m_lines.dropped())).size()};
}

void TextSelection::selectField(const Place &place)
{
    int start = 0;
    int end = 0;
    m_lines.fieldAt(int(place.line - m_lines.dropped()), place.column, &start, &end);
    m_anchor = Place{place.line, start};
    m_cursor = Place{place.line, end};
}

bool TextSelection::spanOn(qint64 line, int length, int *start, int *end, bool *lineFeed) const
{
    if (isEmpty())
        return false;
    Place from;
    Place to;
    ordered(&from, &to);
    if (line < from.line || line > to.line)
        return false;
    *start = line == from.line ? qMin(from.column, length) : 0;
    *end = line == to.line ? qMin(to.column, length) : length;
    *lineFeed = line != to.line;
    return true;
}

void TextSelection::clamp()
{
    for (Place *place : {&m_anchor, &m_cursor}) {
        // Only places on dropped lines move; a place on a kept line is left as it is.
        if (place->line < m_lines.dropped()) {
            place->line = m_lines.dropped();
            place->column = 0;
        }
    }
}

TextSelection::Place TextSelection::placeOfOffset(int offset) const
{
    Place place;
    m_lines.placeOf(offset, &place.line, &place.column);
    return place;
}

int TextSelection::offsetOf(const Place &place) const
{
    return m_lines.offsetOf(place.line, place.column);
}

int TextSelection::cursorOffset() const
{
    return m_lines.count() == 0 ? 0 : offsetOf(m_cursor);
}

void TextSelection::offsets(int *start, int *end) const
{
    *start = *end = cursorOffset();
    // When the selection is empty, both ends are the cursor's offset.
    if (isEmpty())
        return;
    const int anchor = offsetOf(m_anchor);
    *start = qMin(anchor, *end);
    *end = qMax(anchor, *end);
}

void TextSelection::setOffsets(int anchor, int cursor)
{
    // With no lines there is no place an offset could name, so the selection stays as it is.
    if (m_lines.count() == 0)
        return;
    m_anchor = placeOfOffset(anchor);
    m_cursor = placeOfOffset(cursor);
}
