#ifndef DATATEXTBOX_H
#define DATATEXTBOX_H

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>
#include <QVector>

class QMenu;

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
// Text is selected with the mouse (a double click takes a field) or with
// Select All, and copied with the keyboard's copy keys or the context menu.
class DataTextBox : public QAbstractScrollArea
{
    Q_OBJECT
public:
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

private:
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

    QVector<QString> m_ring;
    int m_first = 0; // ring index of the oldest line kept
    int m_count = 0;
    int m_maxLines = 100000;
    qint64 m_dropped = 0; // lines dropped from the front since the last clear
    int m_longest = 0;    // characters of the longest line since the last clear
    QString m_longestText;
    Place m_anchor;
    Place m_cursor;
    bool m_selecting = false;
};

#endif // DATATEXTBOX_H
