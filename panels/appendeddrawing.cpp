#include "panels/appendeddrawing.h"

#include <QPaintEvent>
#include <QRegion>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

AppendedDrawing::AppendedDrawing(QWidget *viewport, int intervalMs, std::function<Frame()> frameNow)
    : QObject(viewport), m_viewport(viewport), m_intervalMs(intervalMs), m_frameNow(std::move(frameNow))
{
}

bool AppendedDrawing::Frame::sameFrame(const Frame &other) const
{
    return size == other.size && x == other.x && rowHeight == other.rowHeight && margin == other.margin
           && edge == other.edge && selectionFrom == other.selectionFrom
           && selectionFromColumn == other.selectionFromColumn && selectionTo == other.selectionTo
           && selectionToColumn == other.selectionToColumn;
}

void AppendedDrawing::appended()
{
    if (!m_lastPaint.isValid() || m_lastPaint.elapsed() >= m_intervalMs) {
        show();
        return;
    }
    m_moveDue = true;
    if (!m_pace.isActive())
        m_pace.start(int(m_intervalMs - m_lastPaint.elapsed()), this);
}

void AppendedDrawing::updateAll()
{
    m_wholeDue = true;
    m_viewport->update();
}

bool AppendedDrawing::covers(const QPaintEvent *event) const
{
    return (QRegion(m_viewport->rect()) - event->region()).isEmpty();
}

void AppendedDrawing::painting(const QPaintEvent *event)
{
    m_lastPaint.start();
    // What the window shows once this drawing is done.
    if (covers(event)) {
        m_painted = m_frameNow();
        m_paintedValid = true;
        m_wholeDue = false;
        m_partDue = false;
        m_moveDue = false;
        m_pace.stop();
    } else if (m_moveDue) {
        // This part shows lines moved that the rest does not show yet:
        // moving the rest would move this part too.
        m_wholeDue = true;
    } else if (!m_wholeDue) {
        // The parts asked for, or a part the window uncovered: the rest
        // shows the frame already drawn.
        m_partDue = false;
    }
}

void AppendedDrawing::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_pace.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_pace.stop();
    show();
}

void AppendedDrawing::show()
{
    m_moveDue = false;
    const Frame now = m_frameNow();
    if (m_partDue && now.top == m_painted.top && now.end == m_painted.end && now.sameFrame(m_painted))
        return; // asked for already
    const qint64 moved = now.top - m_painted.top;
    if (!m_paintedValid || m_wholeDue || m_partDue || !now.sameFrame(m_painted) || moved < 0 || moved >= now.rows) {
        updateAll();
        return;
    }
    const int width = m_viewport->width();
    const int height = m_viewport->height();
    if (moved > 0) {
        const int dy = int(moved) * now.rowHeight;
        m_viewport->scroll(0, -dy);
        m_viewport->update(QRect(0, 0, width, qMax(now.margin, now.edge)));
        // The mark's sides look the same moved up; its foot moved with the
        // lines (the rows uncovered below take its place).
        if (now.edge > 0)
            m_viewport->update(QRect(0, height - now.edge - dy, width, now.edge));
    }
    // Lines after the last one drawn, where they come into view.
    const qint64 firstNew = std::max(now.top, m_painted.end);
    const int y = now.margin + int(firstNew - now.top) * now.rowHeight;
    if (firstNew < now.end && y < height)
        m_viewport->update(QRect(0, y, width, height - y));
    // What the window shows once the parts asked for are drawn.
    m_painted = now;
    m_partDue = true;
}
