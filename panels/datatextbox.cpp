/*
 * Keeps a bounded ring of text lines and shows them in a scroll area, one unwrapped line per row,
 * with the vertical scroll bar counting lines and the horizontal one counting pixels. Appends,
 * clears, focus and selection changes go through m_drawing, which paces repaints and asks
 * frameNow() what is in view; paintEvent then draws only the rows in view, laying them out through
 * m_shaped. Selection places carry absolute line numbers (lines dropped plus index), so a
 * selection stays on its text as old lines leave the ring, and clamp() runs after every drop.
 * Mouse, keys and the context menu drive selection and scrolling, and each change is told to
 * assistive technology in offsets into toPlainText() while accessibility is active.
 */
#include "panels/datatextbox.h"

#include "panels/datatextboxaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>
#include <QScrollBar>
#include <QTimerEvent>


DataTextBox::DataTextBox(QWidget *parent) : QAbstractScrollArea(parent)
{
    // Safe to call from every box: the factory is installed only by the first call, before any box
    // is asked for its interface.
    DataTextBoxAccessible::installFactory();
    // The lambda is called when a drawing is due, so the frame reflects the view at that moment,
    // not when the change was made.
    m_drawing = new AppendedDrawing(viewport(), PaintIntervalMs, [this] { return frameNow(); });
    // The ring measures lines in the box's font; its widest() sets the horizontal scroll range, so
    // the font must be given before any line arrives.
    m_lines.setFont(font());
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With no lines both ranges come out 0..0.
    updateScrollBars();
}

void DataTextBox::setMaximumLineCount(int count)
{
    // A count below 1 is compared as 1, so asking for 0 while the bound is already 1 changes
    // nothing and redraws nothing.
    if (qMax(1, count) == m_lines.maximum())
        return;
    m_lines.setMaximum(count);
    // A selection whose text has been dropped begins at the oldest line kept.
    m_selection.clamp();
    updateScrollBars();
    m_drawing->updateAll();
}

QString DataTextBox::line(int index) const
{
    return index >= 0 && index < m_lines.count() ? m_lines.at(index) : QString();
}

QStringList DataTextBox::lines() const
{
    return m_lines.lines();
}

QString DataTextBox::toPlainText() const
{
    return lines().join(QLatin1Char('\n'));
}

void DataTextBox::appendLine(const QString &line)
{
    appendLines(QStringList{line});
}

void DataTextBox::appendLines(const QStringList &newLines)
{
    if (newLines.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    // Read before appending, since the maximum grows with the new lines.
    const bool follow = bar->value() >= bar->maximum();
    // The absolute number of the first line in view, so a view scrolled back stays on the same
    // text: with 100 dropped and value 5, top is 105; if 3 more lines go, the value becomes 105 -
    // 103 = 2, or 0 once that line is itself dropped.
    const qint64 top = m_lines.dropped() + bar->value();
    // What a screen reader is told costs nothing while none listens.
    const bool told = QAccessible::isActive();
    // The old length is where the new text begins in toPlainText().
    const int insertedAt = told ? characterCount() : 0;
    // New text after existing lines starts with a line feed; into an empty box it does not.
    const bool hadLines = m_lines.count() > 0;
    QString removed;
    QString dropped;
    for (const QString &text : newLines) {
        const qint64 before = m_lines.dropped();
        m_lines.append(text, told ? &dropped : nullptr);
        // A change in the dropped count is the only sign that this append pushed a line out; each
        // such line is told with its line feed.
        if (told && m_lines.dropped() != before)
            removed += dropped + QLatin1Char('\n');
    }
    m_selection.clamp();
    // Held true across the scroll-bar changes so that scrollContentsBy treats the scroll they
    // cause as part of this append's drawing.
    m_appending = true;
    updateScrollBars();
    if (follow)
        bar->setValue(bar->maximum());
    else
        bar->setValue(int(qMax<qint64>(0, top - m_lines.dropped())));
    m_appending = false;
    // Told after the scroll bar has its final value, so the frame it asks for shows the new
    // position.
    m_drawing->appended();
    // Told as the text was before the oldest lines went: the new lines at
    // its end, then the old ones from its start.
    if (told)
        DataTextBoxAccessible::tellAppended(this, insertedAt, newLines, hadLines, removed);
    // Emitted once for the whole list, however many lines it held.
    emit textChanged();
}

// Line numbers in the frame are absolute; end is exclusive and takes one row past the page for a
// line only partly shown. The selection fields are set only when something is selected.
AppendedDrawing::Frame DataTextBox::frameNow() const
{
    AppendedDrawing::Frame frame;
    const int first = firstVisibleLine();
    frame.top = m_lines.dropped() + first;
    frame.end = m_lines.dropped() + qMin(m_lines.count(), first + visibleLines() + 1);
    frame.rows = visibleLines();
    frame.rowHeight = lineHeight();
    frame.margin = Margin;
    frame.size = viewport()->size();
    frame.x = horizontalScrollBar()->value();
    // The focus mark's width plus one pixel, only while the box has focus.
    frame.edge = hasFocus() ? FocusMarkWidth + 1 : 0;
    if (hasSelection()) {
        Place from;
        Place to;
        m_selection.ordered(&from, &to);
        frame.selectionFrom = from.line;
        frame.selectionFromColumn = from.column;
        frame.selectionTo = to.line;
        frame.selectionToColumn = to.column;
    }
    return frame;
}

void DataTextBox::clear()
{
    // Taken before clearing, and only while someone listens; an empty string makes tellRemoved
    // send nothing.
    const QString removed = QAccessible::isActive() ? toPlainText() : QString();
    m_lines.clear();
    // Cached layouts belong to lines that are gone.
    m_shaped.clear();
    m_selection.reset();
    m_selecting = false;
    updateScrollBars();
    m_drawing->updateAll();
    DataTextBoxAccessible::tellRemoved(this, removed);
    emit textChanged();
}

int DataTextBox::lineHeight() const
{
    // At least 1 so visibleLines and placeAt never divide by zero.
    return qMax(1, fontMetrics().lineSpacing());
}

int DataTextBox::visibleLines() const
{
    // E.g. a viewport 204 high with lineHeight 20 gives (204 - 4) / 20 = 10 rows; never fewer than
    // 1.
    return qMax(1, (viewport()->height() - Margin) / lineHeight());
}

int DataTextBox::textLeft() const
{
    // The viewport's x is its offset inside the box, so this is in the box's coordinates rather
    // than the viewport's.
    return viewport()->x() + Margin;
}

int DataTextBox::firstVisibleLine() const
{
    // Clamped to the last line's index; with no lines qMax gives 0 and so does the result.
    return qMin(verticalScrollBar()->value(), qMax(0, m_lines.count() - 1));
}

bool DataTextBox::followsEnd() const
{
    // Also true when every line fits and the maximum is 0.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void DataTextBox::updateScrollBars()
{
    QScrollBar *vertical = verticalScrollBar();
    const int page = visibleLines();
    vertical->setPageStep(page);
    vertical->setSingleStep(1);
    // Range in lines: with 25 lines and 10 rows it is 0..15, so the last page is full rather than
    // ending in blank rows.
    vertical->setRange(0, qMax(0, m_lines.count() - page));

    QScrollBar *horizontal = horizontalScrollBar();
    // Pixel width of the widest line with a margin on each side; 0 for an empty ring, leaving the
    // range at 0.
    const int width = m_lines.widest() > 0 ? m_lines.widest() + 2 * Margin : 0;
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(qMax(1, fontMetrics().averageCharWidth()));
    horizontal->setRange(0, qMax(0, width - viewport()->width()));
}

void DataTextBox::resizeEvent(QResizeEvent *event)
{
    // Read before the resize, since the new page size changes the maximum.
    const bool follow = followsEnd();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void DataTextBox::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Layouts made with the old font would be drawn at the wrong widths.
        m_shaped.clear();
        m_lines.setFont(font());
        updateScrollBars();
        m_drawing->updateAll();
    }
}

// dx and dy are ignored: every drawing reads the scroll bars' values afresh.
void DataTextBox::scrollContentsBy(int, int)
{
    // The view that follows appended lines moves with their drawing.
    if (m_appending)
        m_drawing->appended();
    else
        m_drawing->updateAll();
}

void DataTextBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    // A drawing for a grab leaves the window showing what it showed.
    QBackingStore *store = window()->backingStore();
    // Only a paint into the window's backing store is told to the drawing; a grab paints into
    // another device.
    if (store && painter.paintEngine() && painter.paintEngine()->paintDevice() == store->paintDevice())
        m_drawing->painting(event);
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int height = lineHeight();
    const int x0 = Margin - horizontalScrollBar()->value();
    const int first = firstVisibleLine();
    // One row past the page, for the line cut off at the bottom.
    const int last = qMin(m_lines.count(), first + visibleLines() + 1);
    const QPalette &pal = palette();
    painter.setPen(pal.color(QPalette::Text));
    m_shaped.begin();
    for (int i = first; i < last; ++i) {
        const QString &text = m_lines.at(i);
        const int top = Margin + (i - first) * height;
        const int baseline = top + metrics.ascent();
        // The absolute number keys the layout cache, so a line keeps its layout while older lines
        // drop and its index shifts.
        const qint64 number = m_lines.dropped() + i;
        const QTextLayout &shaped = m_shaped.line(number, text, font());
        // Kept laid out while in view, drawn only where the drawing reaches.
        if (!event->region().intersects(QRect(0, top, viewport()->width(), height)))
            continue;
        int start = 0;
        int end = 0;
        bool lineFeed = false;
        shaped.draw(&painter, QPointF(x0, top));
        // spanOn gives the selected columns on this line and whether the selection runs past its
        // end; unselected lines skip the rest.
        if (!m_selection.spanOn(number, text.size(), &start, &end, &lineFeed))
            continue;
        // A selection that goes on past the line takes its end too, as the
        // line feed it copies with it.
        const int left = x0 + metrics.horizontalAdvance(text.left(start));
        // E.g. "12.5" selected from 0 to 4 with the selection going on: right is the advance of
        // all four characters plus one average character width.
        const int right = x0 + metrics.horizontalAdvance(text.left(end)) + (lineFeed ? metrics.averageCharWidth() : 0);
        if (right > left) {
            painter.fillRect(QRect(left, top, right - left, height), pal.brush(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
            // The selected part is written again over the fill in the highlighted colour; the pen
            // returns to the text colour for the next line.
            painter.drawText(left, baseline, text.mid(start, end - start));
            painter.setPen(pal.color(QPalette::Text));
        }
    }
    m_shaped.end();
    // Drawn last, so it sits over any text near the edges.
    if (hasFocus())
        drawFocusMark(&painter);
}

// The keyboard's place, in the amber every other control of the panels
// marks it with: a box that is read, not typed in, has no cursor to show it.
// A dark line inside the amber carries the mark on a light box, where amber
// alone hardly shows.
void DataTextBox::drawFocusMark(QPainter *painter) const
{
    painter->setBrush(Qt::NoBrush);
    const QRect box = viewport()->rect();
    // A pen FocusMarkWidth wide is centred on the rectangle's edge; insetting by half keeps all of
    // it inside, and the extra -1 allows for QRect's inclusive right and bottom.
    const int inset = FocusMarkWidth / 2;
    painter->setPen(QPen(QColor(0xFF, 0xC2, 0x0E), FocusMarkWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter->drawRect(box.adjusted(inset, inset, -inset - 1, -inset - 1));
    painter->setPen(QPen(QColor(0x00, 0x18, 0x2A), 1));
    // Just inside the amber band, one pixel wide.
    painter->drawRect(box.adjusted(FocusMarkWidth, FocusMarkWidth, -FocusMarkWidth - 1, -FocusMarkWidth - 1));
}

void DataTextBox::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Repaints so the focus mark appears or goes.
    m_drawing->updateAll();
}

void DataTextBox::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_drawing->updateAll();
}

DataTextBox::Place DataTextBox::placeAt(const QPoint &point) const
{
    Place place;
    if (m_lines.count() == 0)
        return place;
    const int row = (point.y() - Margin) < 0 ? -1 : (point.y() - Margin) / lineHeight();
    // Points below the last line land on the last line.
    const int index = qBound(0, firstVisibleLine() + row, m_lines.count() - 1);
    place.line = m_lines.dropped() + index;
    // The column is found from x in content coordinates, the horizontal scroll added back.
    place.column = m_lines.columnAt(index, point.x() - Margin + horizontalScrollBar()->value());
    return place;
}

bool DataTextBox::hasSelection() const
{
    return !m_selection.isEmpty();
}

QString DataTextBox::selectedText() const
{
    return m_selection.text();
}

void DataTextBox::selectAll()
{
    if (m_lines.count() == 0)
        return;
    m_selection.selectAll();
    selectionChanged();
}

void DataTextBox::copy() const
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void DataTextBox::keyPressEvent(QKeyEvent *event)
{
    // Copy and Select All are checked before the plain Home and End keys, so platform bindings
    // win.
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    // As in a read-only text box: Home and End (with Ctrl or without) go to
    // the first and the last line, Space pages down and Shift+Space up.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plainOrCtrl = modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier;
    if ((event->key() == Qt::Key_Home && plainOrCtrl) || event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        return;
    }
    if ((event->key() == Qt::Key_End && plainOrCtrl) || event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        return;
    }
    if (event->key() == Qt::Key_Space && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        verticalScrollBar()->triggerAction(modifiers == Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                                          : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    // Arrows and page keys scroll; nothing here edits.
    QAbstractScrollArea::keyPressEvent(event);
}

void DataTextBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Place place = placeAt(event->pos());
    // A press counts as the third click only while the timer started by a double click runs and it
    // lands within the drag distance of that double click.
    if (m_tripleClick.isActive()
        && (event->pos() - m_tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // The third click of three takes the whole line.
        m_tripleClick.stop();
        m_selection.selectLine(place.line);
        m_selecting = false;
        selectionChanged();
        return;
    }
    // With Shift the anchor stays and the selection reaches to the click; otherwise it collapses
    // there. m_selecting lets a drag go on extending it.
    m_selection.set(event->modifiers() & Qt::ShiftModifier ? m_selection.anchor() : place, place);
    m_selecting = true;
    selectionChanged();
}

void DataTextBox::timerEvent(QTimerEvent *event)
{
    // Only the triple-click timer is handled here; it just expires the chance of a third click.
    if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else
        QAbstractScrollArea::timerEvent(event);
}

void DataTextBox::mouseMoveEvent(QMouseEvent *event)
{
    // Moves without a press begun here, or without the left button held, are not selections.
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragging past an edge scrolls on towards it.
    if (event->pos().y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->pos().y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // placeAt clamps to the lines there are, so a drag past an edge ends on the first or last line
    // now in view after the scroll.
    m_selection.setCursor(placeAt(event->pos()));
    selectionChanged();
}

void DataTextBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
}

void DataTextBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // An empty box has no field to take.
    if (event->button() != Qt::LeftButton || m_lines.count() == 0) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // A double click takes the field under it: a number or a time.
    m_selection.selectField(placeAt(event->pos()));
    m_selecting = false;
    // Runs for one double-click interval; a press within it is the third click.
    m_tripleClick.start(QApplication::doubleClickInterval(), this);
    m_tripleClickPoint = event->pos();
    selectionChanged();
}

void DataTextBox::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // Enabled only with a selection, as the copy keys do nothing without one.
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &DataTextBox::copy, QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addSeparator();
    QAction *all = menu.addAction(tr("Select All"), this, &DataTextBox::selectAll, QKeySequence::SelectAll);
    all->setEnabled(m_lines.count() > 0);
    menu.exec(event->globalPos());
}

// Offsets into toPlainText() and the selection told to assistive technology.

void DataTextBox::selectionChanged()
{
    m_drawing->updateAll();
    if (QAccessible::isActive())
        DataTextBoxAccessible::tellSelection(this);
}

int DataTextBox::characterCount() const
{
    return m_lines.characterCount();
}

int DataTextBox::cursorOffset() const
{
    return m_selection.cursorOffset();
}

void DataTextBox::selectionOffsets(int *start, int *end) const
{
    m_selection.offsets(start, end);
}

void DataTextBox::setSelectionOffsets(int anchor, int cursor)
{
    if (m_lines.count() == 0)
        return;
    m_selection.setOffsets(anchor, cursor);
    m_selecting = false;
    selectionChanged();
}

QRect DataTextBox::characterRect(int offset) const
{
    if (m_lines.count() == 0)
        return QRect();
    const Place place = m_selection.placeOfOffset(offset);
    // Places hold absolute line numbers; taking the dropped count away gives the ring index.
    const QString &text = m_lines.at(int(place.line - m_lines.dropped()));
    const QFontMetrics metrics = fontMetrics();
    const int x = Margin - horizontalScrollBar()->value() + metrics.horizontalAdvance(text.left(place.column));
    // Past a line's last character the width is one average character, the same the selection
    // gives a line feed.
    const int width = place.column < text.size() ? metrics.horizontalAdvance(text.at(place.column))
                                                 : metrics.averageCharWidth();
    // Negative or past the page when the offset is out of view, putting the rectangle outside the
    // viewport.
    const int row = int(place.line - m_lines.dropped()) - firstVisibleLine();
    return QRect(x, Margin + row * lineHeight(), width, lineHeight());
}

int DataTextBox::offsetAt(const QPoint &viewportPoint) const
{
    // An empty box answers offset 0 for any point.
    return m_lines.count() == 0 ? 0 : m_selection.offsetOf(placeAt(viewportPoint));
}

void DataTextBox::scrollToOffset(int offset)
{
    if (m_lines.count() == 0)
        return;
    const int index = int(m_selection.placeOfOffset(offset).line - m_lines.dropped());
    QScrollBar *bar = verticalScrollBar();
    // Scrolls the least that brings the line in: with value 10, 10 rows and index 25, the value
    // becomes 16 and the line is the last row.
    if (index < bar->value())
        bar->setValue(index);
    else if (index >= bar->value() + visibleLines())
        bar->setValue(index - visibleLines() + 1);
}
