#ifndef DATATEXTBOX_H
#define DATATEXTBOX_H

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>

class QMenu;
class QTextLayout;
class QPainter;

// The read-only text box of a data table: one line per sample, the newest
// maximumLineCount() of them, drawn unwrapped in the box's font.
//
// The lines are kept as they are handed in, in a ring that drops the oldest:
// a text document keeps the characters of lines it has dropped in its buffer
// until that buffer is nearly full, so a table at its bound would walk
// megabytes up and down for as long as a stream runs, and every line added
// to it costs a layout. Here a line costs its own string, is drawn only while
// it is in view and is freed when it leaves the ring.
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
    int maximumLineCount() const { return m_maxLines; }

    // Appends the lines after the last one, in order, as one edit; the oldest
    // lines go once the bound is passed. A box whose view was at the end
    // follows it, as a reader watching a stream expects; one scrolled back
    // keeps its lines in view until they are dropped.
    void appendLines(const QStringList &lines);
    void appendLine(const QString &line);
    void clear();

    int lineCount() const { return m_count; }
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

    // A place in the text: a line counted from the first line ever appended
    // since the last clear (so that it stays on its text when older lines
    // are dropped), and a character within it.
    struct Place {
        qint64 line = 0;
        int column = 0;
    };
    static bool before(const Place &a, const Place &b)
    {
        return a.line < b.line || (a.line == b.line && a.column < b.column);
    }

    const QString &lineAt(int index) const; // index from the oldest line kept
    int lineHeight() const;
    int visibleLines() const;
    void updateScrollBars();
    Place placeAt(const QPoint &viewportPoint) const;
    int columnAt(const QString &text, int x) const;
    void clampSelection();
    Place placeOfOffset(int offset) const;
    int offsetOf(const Place &place) const;
    void selectionChanged();

    // The widest line kept, in O(1) amortised per line: the lines that are
    // wider than every line after them, oldest first, so the front is the
    // widest and a dropped line leaves it only when it was that one. In a
    // fixed-pitch font (the table's) a line's width goes with its length, so
    // only the widest is measured: measuring each line would cost several
    // times what the rest of an append does.
    struct Width {
        qint64 line;
        int size; // characters in a fixed-pitch font, else pixels
    };
    void noteWidth(qint64 line, const QString &text);
    void measureAll();
    int widestLine() const;

    // A drawing of the lines appended, now or once PaintIntervalMs have
    // passed since the last.
    void paintAppended();
    void showAppended();
    // Everything drawn again at the next drawing.
    void updateAll();
    // What a drawing showed: the lines [top, end) by number (as in Place),
    // and what else decides where their pixels lie.
    struct Painted {
        bool valid = false;
        qint64 top = 0;
        qint64 end = 0;
        QSize size;
        int x = 0;
        bool focused = false;
        bool selection = false;
        bool sameFrame(const Painted &other) const;
    };
    Painted paintedNow() const;
    // The line's text laid out once for as long as it stays in view: laying
    // it out again at every drawing is most of what a drawing costs.
    const QTextLayout &shapedLine(int index);

    QVector<QString> m_ring;
    int m_first = 0; // ring index of the oldest line kept
    int m_count = 0;
    int m_maxLines = 100000;
    qint64 m_dropped = 0; // lines dropped from the front since the last clear
    qint64 m_characters = 0; // in the lines kept, line feeds not counted
    std::deque<Width> m_widths;
    // The widest line's length in characters (in `line`) and its pixels.
    mutable Width m_widestMeasured{-1, 0};
    bool m_fixedPitch = false;
    Place m_anchor;
    Place m_cursor;
    bool m_selecting = false;
    QBasicTimer m_tripleClick;
    QPoint m_tripleClickPoint;
    QElapsedTimer m_lastPaint;
    QBasicTimer m_paintPace;
    bool m_appending = false;
    Painted m_painted;
    bool m_wholeDue = true;
    bool m_partDue = false; // a part moved or asked for, not drawn yet
    // The lines of the last drawing, laid out, from m_shapedFirst on (line
    // numbers as in Place).
    QVector<QSharedPointer<QTextLayout>> m_shaped;
    qint64 m_shapedFirst = 0;
    QVector<QSharedPointer<QTextLayout>> m_shapedNext;
    qint64 m_shapedNextFirst = 0;
};

#endif // DATATEXTBOX_H
