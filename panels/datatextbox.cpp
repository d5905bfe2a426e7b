#include "panels/datatextbox.h"

#include "panels/datatextboxaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QScrollBar>
#include <QTimerEvent>

#include <utility>

namespace {

bool isFieldCharacter(QChar c)
{
    return !c.isSpace() && c != QLatin1Char(',') && c != QLatin1Char('\t');
}

} // namespace

DataTextBox::DataTextBox(QWidget *parent) : QAbstractScrollArea(parent)
{
    DataTextBoxAccessible::installFactory();
    m_fixedPitch = QFontInfo(font()).fixedPitch();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    updateScrollBars();
}

void DataTextBox::setMaximumLineCount(int count)
{
    count = qMax(1, count);
    if (count == m_maxLines)
        return;
    const QStringList kept = lines().mid(qMax(0, m_count - count));
    const qint64 dropped = m_dropped + (m_count - kept.size());
    m_maxLines = count;
    m_ring.clear();
    m_first = 0;
    m_count = 0;
    m_characters = 0;
    for (const QString &text : kept) {
        m_ring.append(text);
        m_characters += text.size();
    }
    m_count = kept.size();
    m_dropped = dropped;
    measureAll();
    clampSelection();
    updateScrollBars();
    updateAll();
}

const QString &DataTextBox::lineAt(int index) const
{
    return m_ring.at((m_first + index) % m_ring.size());
}

QString DataTextBox::line(int index) const
{
    return index >= 0 && index < m_count ? lineAt(index) : QString();
}

QStringList DataTextBox::lines() const
{
    QStringList out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i)
        out.append(lineAt(i));
    return out;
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
    const bool follow = bar->value() >= bar->maximum();
    const qint64 top = m_dropped + bar->value();
    // What a screen reader is told costs nothing while none listens.
    const bool told = QAccessible::isActive();
    const int insertedAt = told ? characterCount() : 0;
    const bool hadLines = m_count > 0;
    QString removed;
    for (const QString &text : newLines) {
        const qint64 number = m_dropped + m_count;
        if (m_count < m_maxLines) {
            // The ring grows until the bound and only then wraps, so until
            // then its lines lie in order from index 0.
            if (m_ring.size() < m_maxLines && m_count == m_ring.size())
                m_ring.append(text);
            else
                m_ring[(m_first + m_count) % m_ring.size()] = text;
            ++m_count;
        } else {
            QString &slot = m_ring[m_first];
            if (told)
                removed += slot + QLatin1Char('\n');
            m_characters -= slot.size();
            if (!m_widths.empty() && m_widths.front().line == m_dropped)
                m_widths.pop_front();
            slot = text;
            m_first = (m_first + 1) % m_ring.size();
            ++m_dropped;
        }
        m_characters += text.size();
        noteWidth(number, text);
    }
    clampSelection();
    m_appending = true;
    updateScrollBars();
    if (follow)
        bar->setValue(bar->maximum());
    else
        bar->setValue(int(qMax<qint64>(0, top - m_dropped)));
    m_appending = false;
    paintAppended();
    if (told) {
        // Told as the text was before the oldest lines went: the new lines
        // at its end, then the old ones from its start.
        QString inserted = newLines.join(QLatin1Char('\n'));
        if (hadLines)
            inserted.prepend(QLatin1Char('\n'));
        QAccessibleTextInsertEvent insert(this, insertedAt, inserted);
        QAccessible::updateAccessibility(&insert);
        if (!removed.isEmpty()) {
            QAccessibleTextRemoveEvent remove(this, 0, removed);
            QAccessible::updateAccessibility(&remove);
        }
    }
    emit textChanged();
}

void DataTextBox::paintAppended()
{
    if (!m_lastPaint.isValid() || m_lastPaint.elapsed() >= PaintIntervalMs) {
        showAppended();
        return;
    }
    if (!m_paintPace.isActive())
        m_paintPace.start(int(PaintIntervalMs - m_lastPaint.elapsed()), this);
}

// The lines already drawn stay where the window keeps them: a view that
// moved down by less than a page moves their pixels up and draws only the
// rows it uncovers, not every line again. Anything else the box shows
// differently from its last drawing (a size, a scroll sideways, the focus
// mark, a selection, a drawing still due) draws it all.
void DataTextBox::showAppended()
{
    const Painted now = paintedNow();
    if (m_partDue && now.top == m_painted.top && now.end == m_painted.end && now.sameFrame(m_painted))
        return; // asked for already
    const qint64 moved = now.top - m_painted.top;
    const int height = lineHeight();
    if (!m_painted.valid || m_wholeDue || m_partDue || !now.sameFrame(m_painted) || moved < 0
        || moved >= visibleLines()) {
        updateAll();
        return;
    }
    const int width = viewport()->width();
    if (moved > 0) {
        viewport()->scroll(0, -int(moved) * height);
        // The margin above the first line stays blank.
        viewport()->update(QRect(0, 0, width, Margin));
    }
    // Lines after the last one drawn, where they come into view.
    const qint64 firstNew = std::max(now.top, m_painted.end);
    const int y = Margin + int(firstNew - now.top) * height;
    if (firstNew < now.end && y < viewport()->height())
        viewport()->update(QRect(0, y, width, viewport()->height() - y));
    // What the window shows once the parts asked for are drawn.
    m_painted = now;
    m_partDue = true;
}

DataTextBox::Painted DataTextBox::paintedNow() const
{
    Painted painted;
    painted.valid = true;
    const int first = firstVisibleLine();
    painted.top = m_dropped + first;
    painted.end = m_dropped + qMin(m_count, first + visibleLines() + 1);
    painted.size = viewport()->size();
    painted.x = horizontalScrollBar()->value();
    painted.focused = hasFocus();
    painted.selection = hasSelection();
    return painted;
}

bool DataTextBox::Painted::sameFrame(const Painted &other) const
{
    // The focus mark and a selection are drawn where the lines are not: a
    // box showing either is drawn whole.
    return size == other.size && x == other.x && !focused && !other.focused && !selection && !other.selection;
}

void DataTextBox::updateAll()
{
    m_wholeDue = true;
    viewport()->update();
}

void DataTextBox::noteWidth(qint64 line, const QString &text)
{
    const int size = m_fixedPitch || text.isEmpty() ? text.size() : fontMetrics().horizontalAdvance(text);
    while (!m_widths.empty() && m_widths.back().size <= size)
        m_widths.pop_back();
    m_widths.push_back(Width{line, size});
}

int DataTextBox::widestLine() const
{
    if (m_widths.empty())
        return 0;
    const Width &widest = m_widths.front();
    if (!m_fixedPitch)
        return widest.size;
    const int index = int(widest.line - m_dropped);
    if (index < 0 || index >= m_count)
        return 0;
    // In a fixed-pitch font the width goes with the length: measured once
    // per length, not at every append.
    if (m_widestMeasured.line != widest.size) {
        const QString &text = lineAt(index);
        m_widestMeasured = Width{widest.size, text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text)};
    }
    return m_widestMeasured.size;
}

void DataTextBox::measureAll()
{
    m_widestMeasured = Width{-1, 0};
    m_fixedPitch = QFontInfo(font()).fixedPitch();
    m_widths.clear();
    for (int i = 0; i < m_count; ++i)
        noteWidth(m_dropped + i, lineAt(i));
}

void DataTextBox::clear()
{
    const QString removed = QAccessible::isActive() ? toPlainText() : QString();
    m_ring.clear();
    m_ring.squeeze();
    m_first = 0;
    m_count = 0;
    m_dropped = 0;
    m_characters = 0;
    m_widths.clear();
    m_widestMeasured = Width{-1, 0};
    m_shaped.clear();
    m_anchor = m_cursor = Place();
    m_selecting = false;
    updateScrollBars();
    updateAll();
    if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent remove(this, 0, removed);
        QAccessible::updateAccessibility(&remove);
    }
    emit textChanged();
}

int DataTextBox::lineHeight() const
{
    return qMax(1, fontMetrics().lineSpacing());
}

int DataTextBox::visibleLines() const
{
    return qMax(1, (viewport()->height() - Margin) / lineHeight());
}

int DataTextBox::textLeft() const
{
    return viewport()->x() + Margin;
}

int DataTextBox::firstVisibleLine() const
{
    return qMin(verticalScrollBar()->value(), qMax(0, m_count - 1));
}

bool DataTextBox::followsEnd() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void DataTextBox::updateScrollBars()
{
    QScrollBar *vertical = verticalScrollBar();
    const int page = visibleLines();
    vertical->setPageStep(page);
    vertical->setSingleStep(1);
    vertical->setRange(0, qMax(0, m_count - page));

    QScrollBar *horizontal = horizontalScrollBar();
    const int width = widestLine() > 0 ? widestLine() + 2 * Margin : 0;
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(qMax(1, fontMetrics().averageCharWidth()));
    horizontal->setRange(0, qMax(0, width - viewport()->width()));
}

void DataTextBox::resizeEvent(QResizeEvent *event)
{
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
        m_shaped.clear();
        measureAll();
        updateScrollBars();
        updateAll();
    }
}

void DataTextBox::scrollContentsBy(int, int)
{
    // The view that follows appended lines moves with their drawing.
    if (m_appending)
        paintAppended();
    else
        updateAll();
}

const QTextLayout &DataTextBox::shapedLine(int index)
{
    const qint64 number = m_dropped + index;
    const qint64 cached = number - m_shapedFirst;
    if (m_shapedNext.isEmpty())
        m_shapedNextFirst = number;
    if (cached >= 0 && cached < m_shaped.size()) {
        m_shapedNext.append(m_shaped.at(int(cached)));
    } else {
        // Drawn by the same path as a plain text drawing, so it looks the
        // same, only laid out once.
        auto layout = QSharedPointer<QTextLayout>::create(lineAt(index), font());
        // Kept whole, glyphs included: else the drawing shapes it again.
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid())
            line.setNumColumns(lineAt(index).size());
        layout->endLayout();
        m_shapedNext.append(layout);
    }
    return *m_shapedNext.last();
}

void DataTextBox::paintEvent(QPaintEvent *event)
{
    m_lastPaint.start();
    m_paintPace.stop();
    // What the window now shows, once it is all drawn.
    if (!m_wholeDue || event->rect().contains(viewport()->rect())) {
        m_painted = paintedNow();
        m_wholeDue = false;
        m_partDue = false;
    }
    QPainter painter(viewport());
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int height = lineHeight();
    const int x0 = Margin - horizontalScrollBar()->value();
    const int first = firstVisibleLine();
    const int last = qMin(m_count, first + visibleLines() + 1);
    const QPalette &pal = palette();
    Place from = m_anchor;
    Place to = m_cursor;
    if (before(to, from))
        std::swap(from, to);
    const bool selection = hasSelection();
    painter.setPen(pal.color(QPalette::Text));
    m_shapedNext.clear();
    for (int i = first; i < last; ++i) {
        const QString &text = lineAt(i);
        const int top = Margin + (i - first) * height;
        const int baseline = top + metrics.ascent();
        const qint64 number = m_dropped + i;
        const QTextLayout &shaped = shapedLine(i);
        // Kept laid out while in view, drawn only where the drawing reaches.
        if (!event->region().intersects(QRect(0, top, viewport()->width(), height)))
            continue;
        if (!selection || number < from.line || number > to.line) {
            shaped.draw(&painter, QPointF(x0, top));
            continue;
        }
        const int start = number == from.line ? qMin(from.column, text.size()) : 0;
        // A selection that goes on past the line takes its end too, as the
        // line feed it copies with it.
        const int end = number == to.line ? qMin(to.column, text.size()) : text.size();
        const int left = x0 + metrics.horizontalAdvance(text.left(start));
        const int right = x0 + metrics.horizontalAdvance(text.left(end)) + (number == to.line ? 0 : metrics.averageCharWidth());
        shaped.draw(&painter, QPointF(x0, top));
        if (right > left) {
            painter.fillRect(QRect(left, top, right - left, height), pal.brush(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
            painter.drawText(left, baseline, text.mid(start, end - start));
            painter.setPen(pal.color(QPalette::Text));
        }
    }
    m_shaped.swap(m_shapedNext);
    m_shapedFirst = m_shapedNextFirst;
    m_shapedNext.clear();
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
    const int inset = FocusMarkWidth / 2;
    painter->setPen(QPen(QColor(0xFF, 0xC2, 0x0E), FocusMarkWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter->drawRect(box.adjusted(inset, inset, -inset - 1, -inset - 1));
    painter->setPen(QPen(QColor(0x00, 0x18, 0x2A), 1));
    painter->drawRect(box.adjusted(FocusMarkWidth, FocusMarkWidth, -FocusMarkWidth - 1, -FocusMarkWidth - 1));
}

void DataTextBox::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    updateAll();
}

void DataTextBox::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    updateAll();
}

int DataTextBox::columnAt(const QString &text, int x) const
{
    // Measured as the line is drawn, whole prefixes at a time: a sum of
    // single characters drifts from it in a font with fractional advances.
    const QFontMetrics metrics = fontMetrics();
    int left = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int right = metrics.horizontalAdvance(text, i + 1);
        if (x < (left + right) / 2)
            return i;
        left = right;
    }
    return text.size();
}

DataTextBox::Place DataTextBox::placeAt(const QPoint &point) const
{
    Place place;
    if (m_count == 0)
        return place;
    const int row = (point.y() - Margin) < 0 ? -1 : (point.y() - Margin) / lineHeight();
    const int index = qBound(0, firstVisibleLine() + row, m_count - 1);
    place.line = m_dropped + index;
    place.column = columnAt(lineAt(index), point.x() - Margin + horizontalScrollBar()->value());
    return place;
}

bool DataTextBox::hasSelection() const
{
    return m_count > 0 && (m_anchor.line != m_cursor.line || m_anchor.column != m_cursor.column);
}

void DataTextBox::clampSelection()
{
    // A selection whose text has been dropped begins at the oldest line kept.
    for (Place *place : {&m_anchor, &m_cursor}) {
        if (place->line < m_dropped) {
            place->line = m_dropped;
            place->column = 0;
        }
    }
}

QString DataTextBox::selectedText() const
{
    if (!hasSelection())
        return QString();
    Place from = m_anchor;
    Place to = m_cursor;
    if (before(to, from))
        std::swap(from, to);
    const int first = int(qBound<qint64>(0, from.line - m_dropped, m_count - 1));
    const int last = int(qBound<qint64>(0, to.line - m_dropped, m_count - 1));
    QStringList parts;
    for (int i = first; i <= last; ++i) {
        const QString &text = lineAt(i);
        const int start = i == first ? qMin(from.column, text.size()) : 0;
        const int end = i == last ? qMin(to.column, text.size()) : text.size();
        parts.append(text.mid(start, end - start));
    }
    return parts.join(QLatin1Char('\n'));
}

void DataTextBox::selectAll()
{
    if (m_count == 0)
        return;
    m_anchor = Place{m_dropped, 0};
    m_cursor = Place{m_dropped + m_count - 1, lineAt(m_count - 1).size()};
    selectionChanged();
}

void DataTextBox::copy() const
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void DataTextBox::keyPressEvent(QKeyEvent *event)
{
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
    if (m_tripleClick.isActive()
        && (event->pos() - m_tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // The third click of three takes the whole line.
        m_tripleClick.stop();
        if (m_count > 0) {
            m_anchor = Place{place.line, 0};
            m_cursor = Place{place.line, lineAt(int(place.line - m_dropped)).size()};
        }
        m_selecting = false;
        selectionChanged();
        return;
    }
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = place;
    m_cursor = place;
    m_selecting = true;
    selectionChanged();
}

void DataTextBox::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else if (event->timerId() == m_paintPace.timerId()) {
        m_paintPace.stop();
        showAppended();
    } else
        QAbstractScrollArea::timerEvent(event);
}

void DataTextBox::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragging past an edge scrolls on towards it.
    if (event->pos().y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->pos().y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    m_cursor = placeAt(event->pos());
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
    if (event->button() != Qt::LeftButton || m_count == 0) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // A double click takes the field under it: a number or a time.
    const Place place = placeAt(event->pos());
    const QString &text = lineAt(int(place.line - m_dropped));
    int start = qMin(place.column, text.size());
    int end = start;
    if (end < text.size() && !isFieldCharacter(text.at(end)) && start > 0 && isFieldCharacter(text.at(start - 1)))
        --start, --end; // just right of a field's last character
    while (start > 0 && isFieldCharacter(text.at(start - 1)))
        --start;
    while (end < text.size() && isFieldCharacter(text.at(end)))
        ++end;
    m_anchor = Place{place.line, start};
    m_cursor = Place{place.line, end};
    m_selecting = false;
    m_tripleClick.start(QApplication::doubleClickInterval(), this);
    m_tripleClickPoint = event->pos();
    selectionChanged();
}

void DataTextBox::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &DataTextBox::copy, QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addSeparator();
    QAction *all = menu.addAction(tr("Select All"), this, &DataTextBox::selectAll, QKeySequence::SelectAll);
    all->setEnabled(m_count > 0);
    menu.exec(event->globalPos());
}
