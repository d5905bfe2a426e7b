#ifndef SHAPEDLINES_H
#define SHAPEDLINES_H

#include <QSharedPointer>
#include <QVector>

class QFont;
class QString;
class QTextLayout;

// The lines of a text box's last drawing, laid out once for as long as they
// stay in view: laying a line out again at every drawing is most of what a
// drawing costs. Lines are known by their number; a drawing asks for the
// lines it shows in order, between begin() and end(), and keeps only those.
class ShapedLines
{
public:
    void clear();
    void begin();
    // Line `number`, with that text in that font.
    const QTextLayout &line(qint64 number, const QString &text, const QFont &font);
    void end();

private:
    QVector<QSharedPointer<QTextLayout>> m_shaped;
    qint64 m_first = 0;
    QVector<QSharedPointer<QTextLayout>> m_next;
    qint64 m_nextFirst = 0;
};

#endif // SHAPEDLINES_H
