#ifndef DATATEXTBOX_H
#define DATATEXTBOX_H

#include "panels/appendeddrawing.h"
#include "panels/shapedlines.h"
#include "panels/textlinering.h"
#include "panels/textselection.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <QStringList>

class QPainter;

// The read-only text box of a data table: one line per sample, the newest
// maximumLineCount() of them, drawn unwrapped in the box's font.
//
// The lines are kept as they are handed in, in a ring that drops the oldest
// (TextLineRing): a line costs its own string, is laid out and drawn only
// while it is in view and is freed when it leaves the ring.
//
// Text is selected with the mouse (a double click takes a field, a triple
// click the line) or with Select All, and copied with the keyboard's copy keys
// or the context menu. The keys are a read-only text box's: Home and End go to
// the first and last line, arrows scroll, Page Up, Page Down and Space page.
// Assistive technology reads the lines and the selection through the box's
// accessible text interface (DataTextBoxAccessible), in character offsets into
// toPlainText().
class DataTextBox : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // Lines appended are drawn at most this often, however fast they come:
    // a reader cannot follow more, and each drawing costs the GUI thread.
    static constexpr int PaintIntervalMs = 50;

    explicit DataTextBox(QWidget *parent = nullptr);

    void setMaximumLineCount(int count);
    int maximumLineCount() const { return m_lines.maximum(); }

    // Appends the lines after the last one, in order, as one edit; the oldest
    // lines go once the bound is passed. A box whose view was at the end
    // follows it, as a reader watching a stream expects; one scrolled back
    // keeps its lines in view until they are dropped.
    void appendLines(const QStringList &lines);
    void appendLine(const QString &line);
    void clear();

    int lineCount() const { return m_lines.count(); }
    QString line(int index) const;
    QStringList lines() const;
    // Every line, joined by line feeds.
    QString toPlainText() const;

    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    void copy() const;

    // The first line in view (0 when the box is empty).
    int firstVisibleLine() const;
    bool followsEnd() const;
    // Where a line's first character is drawn, in the box's coordinates,
    // with the box scrolled fully left.
    int textLeft() const;

    // Offsets into toPlainText(), for assistive technology.
    int characterCount() const;
    int cursorOffset() const;
    void selectionOffsets(int *start, int *end) const;
    void setSelectionOffsets(int anchor, int cursor);
    // In the box's viewport.
    QRect characterRect(int offset) const;
    int offsetAt(const QPoint &viewportPoint) const;
    void scrollToOffset(int offset);

signals:
    // Once per edit (lines appended, the box cleared), not once per line.
    void textChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // As far from the box's edges as a plain text edit's document keeps its text.
    static constexpr int Margin = 4;
    static constexpr int FocusMarkWidth = 2;
    void drawFocusMark(QPainter *painter) const;

    using Place = TextSelection::Place;

    int lineHeight() const;
    int visibleLines() const;
    void updateScrollBars();
    Place placeAt(const QPoint &viewportPoint) const;
    void selectionChanged();

    AppendedDrawing::Frame frameNow() const;

    TextLineRing m_lines;
    TextSelection m_selection{m_lines};
    bool m_selecting = false;
    QBasicTimer m_tripleClick;
    QPoint m_tripleClickPoint;
    bool m_appending = false;
    AppendedDrawing *m_drawing; // drawn at PaintIntervalMs at most
    ShapedLines m_shaped;
};

#endif // DATATEXTBOX_H
