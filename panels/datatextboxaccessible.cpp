/*
 * Presents each DataTextBox to assistive technology as read-only, multi-line, selectable text,
 * answering every text query by asking the box for offsets into toPlainText(). A factory installed
 * once makes Qt build this interface for objects whose class name is DataTextBox, and
 * interface_cast hands out the text interface. The static tell methods are called by the box after
 * appends, clears and selection moves to send insert, remove and selection events.
 */
#include "panels/datatextboxaccessible.h"

#include "panels/datatextbox.h"

namespace {

QAccessibleInterface *dataTextBoxFactory(const QString &className, QObject *object)
{
    // The cast rests on the class name matching and the object being a widget.
    if (className == QLatin1String("DataTextBox") && object && object->isWidgetType())
        return new DataTextBoxAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

// Given the editable-text role; state() marks it read-only.
DataTextBoxAccessible::DataTextBoxAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::EditableText)
{
}

void DataTextBoxAccessible::installFactory()
{
    // A static flag, so any number of boxes install the factory once.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(dataTextBoxFactory);
}

DataTextBox *DataTextBoxAccessible::box() const
{
    return static_cast<DataTextBox *>(widget());
}

void *DataTextBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State DataTextBoxAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString DataTextBoxAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return box()->toPlainText();
    return QAccessibleWidget::text(type);
}

void DataTextBoxAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && box()->hasSelection())
        box()->selectionOffsets(startOffset, endOffset);
}

int DataTextBoxAccessible::selectionCount() const
{
    return box()->hasSelection() ? 1 : 0;
}

void DataTextBoxAccessible::addSelection(int startOffset, int endOffset)
{
    // One selection at most, as in any text box.
    setSelection(0, startOffset, endOffset);
}

void DataTextBoxAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0) {
        // Removing the selection collapses it onto the cursor, which keeps its place.
        const int cursor = box()->cursorOffset();
        box()->setSelectionOffsets(cursor, cursor);
    }
}

void DataTextBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        box()->setSelectionOffsets(startOffset, endOffset);
}

int DataTextBoxAccessible::cursorPosition() const
{
    return box()->cursorOffset();
}

void DataTextBoxAccessible::setCursorPosition(int position)
{
    box()->setSelectionOffsets(position, position);
}

QString DataTextBoxAccessible::text(int startOffset, int endOffset) const
{
    const QString all = box()->toPlainText();
    // -1 or anything past the end reads to the end; start is then held in 0..end, so text(5, 2)
    // gives an empty string.
    if (endOffset < 0 || endOffset > all.size())
        endOffset = all.size();
    startOffset = qBound(0, startOffset, endOffset);
    return all.mid(startOffset, endOffset - startOffset);
}

int DataTextBoxAccessible::characterCount() const
{
    return box()->characterCount();
}

QRect DataTextBoxAccessible::characterRect(int offset) const
{
    const QRect rect = box()->characterRect(offset);
    // An empty box gives a null rectangle, passed on without mapping.
    if (rect.isNull())
        return rect;
    return QRect(box()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int DataTextBoxAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint inView = box()->viewport()->mapFromGlobal(point);
    // Points outside the viewport have no offset: -1.
    if (!box()->viewport()->rect().contains(inView))
        return -1;
    return box()->offsetAt(inView);
}

void DataTextBoxAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Only the start is brought into view.
    Q_UNUSED(endIndex);
    box()->scrollToOffset(startIndex);
}

QString DataTextBoxAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One font and colour throughout: one run without attributes.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

void DataTextBoxAccessible::tellAppended(DataTextBox *box, int at, const QStringList &lines, bool afterLines,
                                         const QString &removed)
{
    QString inserted = lines.join(QLatin1Char('\n'));
    // E.g. a box holding "a" that gets ["b", "c"] tells "\nb\nc" inserted at offset 1.
    if (afterLines)
        inserted.prepend(QLatin1Char('\n'));
    QAccessibleTextInsertEvent insert(box, at, inserted);
    QAccessible::updateAccessibility(&insert);
    tellRemoved(box, removed);
}

void DataTextBoxAccessible::tellRemoved(DataTextBox *box, const QString &removed)
{
    if (removed.isEmpty())
        return;
    // Dropped lines always leave from the start of the text, so removal is told at offset 0.
    QAccessibleTextRemoveEvent remove(box, 0, removed);
    QAccessible::updateAccessibility(&remove);
}

void DataTextBoxAccessible::tellSelection(DataTextBox *box)
{
    int start = 0;
    int end = 0;
    box->selectionOffsets(&start, &end);
    QAccessibleTextSelectionEvent event(box, start, end);
    event.setCursorPosition(box->cursorOffset());
    QAccessible::updateAccessibility(&event);
}
