#ifndef TEXTSELECTION_H
#define TEXTSELECTION_H

#include <QString>

#include <QtGlobal>

class TextLineRing;

// The selection in a ring of lines, from where it was started (the anchor)
// to where it was taken (the cursor), and the same places as character
// offsets into the lines joined by line feeds, as assistive technology
// counts them. A place counts its line from the first line appended since
// the last clear, so that it stays on its text while older lines are
// dropped; a place whose line has been dropped moves to the oldest line kept.
class TextSelection
{
public:
    struct Place {
        qint64 line = 0;
        int column = 0;
    };

    explicit TextSelection(const TextLineRing &lines) : m_lines(lines) {}

    const Place &anchor() const { return m_anchor; }
    const Place &cursor() const { return m_cursor; }
    void set(const Place &anchor, const Place &cursor);
    void setCursor(const Place &cursor) { m_cursor = cursor; }
    // Both ends at the start: nothing selected.
    void reset() { m_anchor = m_cursor = Place(); }

    bool isEmpty() const;
    // The two ends in the text's order.
    void ordered(Place *from, Place *to) const;
    QString text() const;
    // Every line kept; the whole line (by number); the field (a number, a
    // time) at a place.
    void selectAll();
    void selectLine(qint64 line);
    void selectField(const Place &place);
    // The columns of a line (by number, `length` characters) the selection
    // takes; `lineFeed` when it goes on past the line's end. False: none.
    bool spanOn(qint64 line, int length, int *start, int *end, bool *lineFeed) const;
    // After lines were dropped.
    void clamp();

    int cursorOffset() const;
    void offsets(int *start, int *end) const;
    void setOffsets(int anchor, int cursor);
    Place placeOfOffset(int offset) const;
    int offsetOf(const Place &place) const;

private:
    const TextLineRing &m_lines;
    Place m_anchor;
    Place m_cursor;
};

#endif // TEXTSELECTION_H
