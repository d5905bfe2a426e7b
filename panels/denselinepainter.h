#ifndef DENSELINEPAINTER_H
#define DENSELINEPAINTER_H

#include <QPolygonF>
#include <QRect>
#include <QVector>

class QPainter;
class QPen;

// Paints a line through points on whole pixels with a 1-pixel aliased pen,
// painting where the line is dense one vertical run of rows per pixel column
// instead of stroking every segment over it again.
//
// The stroker paints a segment inside one column as the rows between its
// ends, and a steep segment from column c to c + 1 in column c except for its
// last row, which lands in c + 1. Where such a connector meets segments inside
// a column at both ends, those rows are all it paints, so the column's union
// is filled at once. Where diagonal segments meet each other the stroker adds
// or drops a row at the join, which only it knows: runs of such segments, and
// segments that span more than one column, are stroked as lines. The result
// is the stroker's own pixels within a row at the ends of each column's run.
//
// A drawing is laid out first (begin, then addLine for each connected part)
// and painted after: what it paints in one column is known before, so two
// layouts tell which columns they paint differently, and a painting may be
// left to the columns that changed. The pen is one opaque colour, so the
// parts may be painted in any order.
//
// Rows and columns are bounded by the clip rectangle given, as the curve clips
// its lines; the painter's own clip applies on top. Keeps its buffers between
// drawings. GUI thread only.
class DenseLinePainter
{
public:
    // Whether `painter` with `pen` paints the pixels this reproduces: aliased,
    // on the raster engine, moved at most by whole pixels, opaque solid pen of
    // at most one pixel, plain composition.
    static bool suits(const QPainter *painter, const QPen &pen);
    // The pen's part of that.
    static bool suitsPen(const QPen &pen);

    // Drops what was laid out: a drawing bounded by `clipRect`.
    void begin(const QRectF &clipRect);
    // One connected line (no gaps) of points already on whole pixels, with no
    // point equal to the one before it.
    void addLine(const QPolygonF &points);
    // Paints what was laid out in the painter's pen, in the columns of
    // `columns` (pairs of first and last column, ascending), or in all.
    // `above` are layouts of the same clip painted after this one, opaque:
    // rows they fill are left to them.
    void paint(QPainter *painter, const QVector<QPair<int, int>> *columns = nullptr,
               const QVector<const DenseLinePainter *> &above = {});
    // Whether `other` lays out the same columns and rows.
    bool sameGrid(const DenseLinePainter &other) const;

    // The first column and the number of columns of the layout.
    int firstColumn() const { return m_firstColumn; }
    int columnCount() const { return m_columns; }
    // One number per column that changes when what it paints there changes.
    void columnKeys(QVector<quint64> *keys) const;

private:
    void addRows(double column, int from, int to);
    void endChain();
    // Rows [top, bottom] per column (relative to the first row; top > bottom
    // for none) as rectangles of spans, appended to m_rects.
    void addSpans(const int *top, const int *bottom, int first, int last);

    int m_firstColumn = 0;
    int m_columns = 0;
    int m_rowLo = 0;
    int m_rowHi = -1;
    QRectF m_clipRect;
    QVector<int> m_top; // per column, the rows filled; top > bottom: none
    QVector<int> m_bottom;
    QVector<int> m_openSince; // per row, the column its current span began in
    QVector<int> m_pieces[4];  // per column, the rows of the upper and lower part left to paint
    QVector<QRect> m_rects;
    // The lines stroked: their points, and where each begins.
    QPolygonF m_chains;
    QVector<int> m_chainStarts;
    int m_chainFrom = 0; // the chain being laid out begins here
};

#endif // DENSELINEPAINTER_H
