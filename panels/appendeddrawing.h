#ifndef APPENDEDDRAWING_H
#define APPENDEDDRAWING_H

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QSize>

#include <functional>

class QPaintEvent;
class QWidget;

// How a box of lines (DataTextBox) shows lines appended: at most once per
// interval however fast they come, and, where the view moved down by less
// than a page, by moving the lines already drawn up and drawing only the
// rows it uncovers: the window keeps what was drawn. A selection moves with
// its lines; a mark along the box's edges (the focus mark) is drawn again
// where it was and where the move took it. Anything else the box shows
// differently from its last drawing (a size, a scroll sideways, another
// selection, the mark come or gone, a drawing still due) is drawn whole.
class AppendedDrawing : public QObject
{
    Q_OBJECT
public:
    // What a drawing shows: the lines [top, end) by number, and what else
    // decides where their pixels lie.
    struct Frame {
        qint64 top = 0;
        qint64 end = 0;
        int rows = 1; // whole lines in view
        int rowHeight = 1;
        int margin = 0; // above the first line, left blank
        QSize size;
        int x = 0;
        int edge = 0; // the mark along the edges, drawn over the lines
        // The selection by line number and column, in the text's order;
        // equal ends select nothing.
        qint64 selectionFrom = 0;
        int selectionFromColumn = 0;
        qint64 selectionTo = 0;
        int selectionToColumn = 0;
        bool sameFrame(const Frame &other) const;
    };

    AppendedDrawing(QWidget *viewport, int intervalMs, std::function<Frame()> frameNow);

    // Lines were appended or the view followed them.
    void appended();
    // Everything drawn again at the next drawing.
    void updateAll();
    // A drawing of the viewport into the window begins.
    void painting(const QPaintEvent *event);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void show();
    bool covers(const QPaintEvent *event) const;

    QWidget *m_viewport;
    int m_intervalMs;
    std::function<Frame()> m_frameNow;
    QElapsedTimer m_lastPaint;
    QBasicTimer m_pace;
    bool m_paintedValid = false;
    Frame m_painted;
    bool m_wholeDue = true;
    bool m_partDue = false; // a part moved or asked for, not drawn yet
    bool m_moveDue = false; // lines appended, not yet shown
};

#endif // APPENDEDDRAWING_H
