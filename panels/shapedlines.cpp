#include "panels/shapedlines.h"

#include <QTextLayout>

void ShapedLines::clear()
{
    m_shaped.clear();
    m_next.clear();
}

void ShapedLines::begin()
{
    m_next.clear();
}

const QTextLayout &ShapedLines::line(qint64 number, const QString &text, const QFont &font)
{
    const qint64 cached = number - m_first;
    if (m_next.isEmpty())
        m_nextFirst = number;
    if (cached >= 0 && cached < m_shaped.size()) {
        m_next.append(m_shaped.at(int(cached)));
    } else {
        // Drawn by the same path as a plain text drawing, so it looks the
        // same, only laid out once.
        auto layout = QSharedPointer<QTextLayout>::create(text, font);
        // Kept whole, glyphs included: else the drawing shapes it again.
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid())
            line.setNumColumns(text.size());
        layout->endLayout();
        m_next.append(layout);
    }
    return *m_next.last();
}

void ShapedLines::end()
{
    m_shaped.swap(m_next);
    m_first = m_nextFirst;
    m_next.clear();
}
