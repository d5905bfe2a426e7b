#include "panels/datatextbox.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QScrollBar>

#include <climits>

// Offsets into toPlainText() and the selection told to assistive technology.
// Offsets are found by walking the lines: only assistive technology asks,
// and far less often than lines arrive.

void DataTextBox::selectionChanged()
{
    updateAll();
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
    return m_count == 0 ? 0 : int(qMin<qint64>(INT_MAX, m_characters + m_count - 1));
}

DataTextBox::Place DataTextBox::placeOfOffset(int offset) const
{
    offset = qBound(0, offset, characterCount());
    for (int i = 0; i < m_count; ++i) {
        const int size = lineAt(i).size();
        if (offset <= size)
            return Place{m_dropped + i, offset};
        offset -= size + 1;
    }
    return Place{m_dropped, 0};
}

int DataTextBox::offsetOf(const Place &place) const
{
    const int index = int(qBound<qint64>(0, place.line - m_dropped, qMax(0, m_count - 1)));
    qint64 offset = 0;
    for (int i = 0; i < index; ++i)
        offset += lineAt(i).size() + 1;
    if (m_count > 0)
        offset += qMin(place.column, lineAt(index).size());
    return int(qMin<qint64>(INT_MAX, offset));
}

int DataTextBox::cursorOffset() const
{
    return m_count == 0 ? 0 : offsetOf(m_cursor);
}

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
    if (m_count == 0)
        return;
    m_anchor = placeOfOffset(anchor);
    m_cursor = placeOfOffset(cursor);
    m_selecting = false;
    selectionChanged();
}

QRect DataTextBox::characterRect(int offset) const
{
    if (m_count == 0)
        return QRect();
    const Place place = placeOfOffset(offset);
    const QString &text = lineAt(int(place.line - m_dropped));
    const QFontMetrics metrics = fontMetrics();
    const int x = Margin - horizontalScrollBar()->value() + metrics.horizontalAdvance(text.left(place.column));
    const int width = place.column < text.size() ? metrics.horizontalAdvance(text.at(place.column))
                                                 : metrics.averageCharWidth();
    const int row = int(place.line - m_dropped) - firstVisibleLine();
    return QRect(x, Margin + row * lineHeight(), width, lineHeight());
}

int DataTextBox::offsetAt(const QPoint &viewportPoint) const
{
    return m_count == 0 ? 0 : offsetOf(placeAt(viewportPoint));
}

void DataTextBox::scrollToOffset(int offset)
{
    if (m_count == 0)
        return;
    const int index = int(placeOfOffset(offset).line - m_dropped);
    QScrollBar *bar = verticalScrollBar();
    if (index < bar->value())
        bar->setValue(index);
    else if (index >= bar->value() + visibleLines())
        bar->setValue(index - visibleLines() + 1);
}
