/*
 * Skips redrawing the bar when what it would draw matches the last full paint. paintEvent records
 * the Look at each paint that covers the whole bar. sliderChange drops changes whose Look equals
 * that record, and hold() defers changes until release(), which draws once if the look then
 * differs.
 */
#include "panels/quietscrollbar.h"

#include <QPaintEvent>
#include <QStyleOptionSlider>

QuietScrollBar::QuietScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
{
}

bool QuietScrollBar::Look::operator==(const Look &other) const
{
    return rect == other.rect && handle == other.handle && state == other.state && active == other.active
           && atMinimum == other.atMinimum && atMaximum == other.atMaximum && empty == other.empty;
}

QuietScrollBar::Look QuietScrollBar::lookNow() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look look;
    look.rect = option.rect;
    // The handle's pixel rect from the style, so a value change that moves it by less than a pixel
    // compares equal.
    look.handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    look.state = option.state;
    look.active = option.activeSubControls;
    // A style may draw an arrow that leads nowhere as disabled.
    look.atMinimum = option.sliderPosition <= option.minimum;
    look.atMaximum = option.sliderPosition >= option.maximum;
    look.empty = option.minimum == option.maximum;
    return look;
}

bool QuietScrollBar::looksAsDrawn() const
{
    return m_drawnValid && lookNow() == m_drawn;
}

void QuietScrollBar::hold()
{
    m_held = true;
}

void QuietScrollBar::release()
{
    m_held = false;
    if (m_changedWhileHeld && !looksAsDrawn())
        QScrollBar::sliderChange(SliderValueChange);
    m_changedWhileHeld = false;
}

void QuietScrollBar::sliderChange(SliderChange change)
{
    // Orientation changes always go through, held or not.
    if (change != SliderOrientationChange) {
        if (m_held) {
            m_changedWhileHeld = true;
            return;
        }
        if (looksAsDrawn())
            return;
    }
    QScrollBar::sliderChange(change);
}

void QuietScrollBar::paintEvent(QPaintEvent *event)
{
    // A drawing of a part shows the rest as it was drawn before.
    const Look now = lookNow();
    // Only a paint of the whole rect is a record; a partial paint finding another look drops the
    // record, since the other parts still show the old look.
    if ((QRegion(rect()) - event->region()).isEmpty()) {
        m_drawn = now;
        m_drawnValid = true;
    } else if (!(now == m_drawn)) {
        m_drawnValid = false;
    }
    QScrollBar::paintEvent(event);
}
