#ifndef TEXTLINERING_H
#define TEXTLINERING_H

#include <QFont>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>

// The lines a text box keeps: the newest maximum() of those appended, in a
// ring that drops the oldest. A text document keeps the characters of lines
// it has dropped in its buffer until that buffer is nearly full, so a table
// at its bound would walk megabytes up and down for as long as a stream
// runs; here a line costs its own string and is freed when it leaves.
//
// Lines are counted from the first appended since the last clear (number =
// dropped() + index), so that a place in the text stays on its line when
// older lines go. The ring also knows its widest line in the font it is
// given, and turns places into offsets into the lines joined by line feeds
// (what assistive technology reads).
class TextLineRing
{
public:
    // Keeps the newest `count` (at least one).
    void setMaximum(int count);
    int maximum() const { return m_maximum; }

    // Appends a line after the last one; the oldest goes once the bound is
    // passed, its text in `dropped` when given.
    void append(const QString &text, QString *dropped = nullptr);
    void clear();

    int count() const { return m_count; }
    // Lines dropped from the front since the last clear.
    qint64 dropped() const { return m_dropped; }
    // index from the oldest line kept
    const QString &at(int index) const { return m_ring.at((m_first + index) % m_ring.size()); }
    QStringList lines() const;

    // The font the widths are measured in; every line measured again.
    void setFont(const QFont &font);
    // The widest line kept, in pixels (0 when none).
    int widest() const;

    // The text from (line, column) to (line, column), by line number, lines
    // joined by line feeds; places outside the lines kept are taken to the
    // nearest line.
    QString text(qint64 fromLine, int fromColumn, qint64 toLine, int toColumn) const;
    // The field (a number, a time: no spaces, commas or tabs) at or just
    // left of `column` of line `index`, as [*start, *end).
    void fieldAt(int index, int column, int *start, int *end) const;

    // The column of line `index` nearest to `x` pixels from its start.
    int columnAt(int index, int x) const;

    // Characters of the lines joined by line feeds.
    int characterCount() const;
    // The line (by number) and column of an offset into those characters,
    // and back.
    void placeOf(int offset, qint64 *line, int *column) const;
    int offsetOf(qint64 line, int column) const;

private:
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

    QVector<QString> m_ring;
    int m_first = 0; // ring index of the oldest line kept
    int m_count = 0;
    int m_maximum = 100000;
    qint64 m_dropped = 0;
    qint64 m_characters = 0; // in the lines kept, line feeds not counted
    std::deque<Width> m_widths;
    // The widest line's length in characters (in `line`) and its pixels.
    mutable Width m_widestMeasured{-1, 0};
    QFont m_font;
    bool m_fixedPitch = false;
};

#endif // TEXTLINERING_H
