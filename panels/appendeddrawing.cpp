#include "panels/appendeddrawing.h"

#include <QPaintEvent>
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
    // The focus mark and a selection are drawn where the lines are not: a
    // box showing either is drawn whole.
    return size == other.size && x == other.x && rowHeight == other.rowHeight && margin == other.margin
           && !focused && !other.focused && !selection && !other.selection;
}

void AppendedDrawing::appended()
{
    if (!m_lastPaint.isValid() || m_lastPaint.elapsed() >= m_intervalMs) {
        show();
        return;
    }
    if (!m_pace.isActive())
        m_pace.start(int(m_intervalMs - m_lastPaint.elapsed()), this);
}

void AppendedDrawing::updateAll()
{
    m_wholeDue = true;
    m_viewport->update();
}

void AppendedDrawing::painting(const QPaintEvent *event)
{
    m_lastPaint.start();
    m_pace.stop();
    // What the window shows once this drawing is done.
    if (!m_wholeDue || event->rect().contains(m_viewport->rect())) {
        m_painted = m_frameNow();
        m_paintedValid = true;
        m_wholeDue = false;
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
        m_viewport->scroll(0, -int(moved) * now.rowHeight);
        m_viewport->update(QRect(0, 0, width, now.margin));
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
