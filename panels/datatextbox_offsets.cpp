/*
 * Converts between character offsets into toPlainText() and selection places (absolute line,
 * column), holding the selection as an anchor and a cursor place. placeOfOffset and offsetOf leave
 * the arithmetic to the line ring; the other methods build on them to report, set, locate and
 * scroll to offsets. selectionChanged repaints and, while accessibility is active, sends a
 * selection event with the ordered offsets and the cursor.
 */
#include "panels/datatextbox.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QScrollBar>

#include <climits>

// Offsets into toPlainText() and the selection told to assistive technology.

void DataTextBox::selectionChanged()
{
    m_drawing->updateAll();
    if (!QAccessible::isActive())
        return;
    int start = 0;
    int end = 0;
    selectionOffsets(&start, &end);
    QAccessibleTextSelectionEvent event(this, start, end);
    event.setCursorPosition(cursorOffset());
    QAccessible::updateAccessibility(&event);
}

int DataTextBox::characterCount() const
{
    return m_lines.characterCount();
}

DataTextBox::Place DataTextBox::placeOfOffset(int offset) const
{
    Place place;
    m_lines.placeOf(offset, &place.line, &place.column);
    return place;
}

int DataTextBox::offsetOf(const Place &place) const
{
    return m_lines.offsetOf(place.line, place.column);
}

int DataTextBox::cursorOffset() const
{
    // With no lines the cursor is at offset 0.
    return m_lines.count() == 0 ? 0 : offsetOf(m_cursor);
}

// Anchor and cursor may be in either order; the result is ordered so start never exceeds end, and
// both equal the cursor when nothing is selected.
void DataTextBox::selectionOffsets(int *start, int *end) const
{
    *start = *end = cursorOffset();
    if (!hasSelection())
        return;
    const int anchor = offsetOf(m_anchor);
    *start = qMin(anchor, *end);
    *end = qMax(anchor, *end);
}

void DataTextBox::setSelectionOffsets(int anchor, int cursor)
{
    if (m_lines.count() == 0)
        return;
    // Both offsets go through the ring, so they map to places on lines still kept.
    m_anchor = placeOfOffset(anchor);
    m_cursor = placeOfOffset(cursor);
    // Ends any drag so a mouse move cannot undo the new selection.
    m_selecting = false;
    selectionChanged();
}

QRect DataTextBox::characterRect(int offset) const
{
    if (m_lines.count() == 0)
        return QRect();
    const Place place = placeOfOffset(offset);
    const QString &text = m_lines.at(int(place.line - m_lines.dropped()));
    const QFontMetrics metrics = fontMetrics();
    const int x = Margin - horizontalScrollBar()->value() + metrics.horizontalAdvance(text.left(place.column));
    const int width = place.column < text.size() ? metrics.horizontalAdvance(text.at(place.column))
                                                 : metrics.averageCharWidth();
    const int row = int(place.line - m_lines.dropped()) - firstVisibleLine();
    return QRect(x, Margin + row * lineHeight(), width, lineHeight());
}

int DataTextBox::offsetAt(const QPoint &viewportPoint) const
{
    return m_lines.count() == 0 ? 0 : offsetOf(placeAt(viewportPoint));
}

void DataTextBox::scrollToOffset(int offset)
{
    if (m_lines.count() == 0)
        return;
    // Only the line matters; the column is not scrolled to.
    const int index = int(placeOfOffset(offset).line - m_lines.dropped());
    QScrollBar *bar = verticalScrollBar();
    if (index < bar->value())
        bar->setValue(index);
    else if (index >= bar->value() + visibleLines())
        bar->setValue(index - visibleLines() + 1);
}
