#ifndef QUIETSCROLLBAR_H
#define QUIETSCROLLBAR_H

#include <QRect>
#include <QScrollBar>
#include <QStyle>

// A scroll bar that draws itself again only when what it shows changed.
// A box that lines are appended to changes its bar's range and value with
// every batch, yet past a few hundred lines the handle moves by less than a
// pixel: redrawing the bar (and the frame behind it, which it does not
// cover) for that was a good part of what the box's drawing cost.
class QuietScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit QuietScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Changes between hold() and release() are one change, drawn at
    // release() where the bar then looks different: a range and a value
    // set one after the other pass through a look that is never shown.
    void hold();
    void release();

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What the bar's drawing depends on.
    struct Look {
        QRect rect;
        QRect handle;
        QStyle::State state;
        QStyle::SubControls active;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        bool operator==(const Look &other) const;
    };
    Look lookNow() const;
    bool looksAsDrawn() const;

    bool m_drawnValid = false;
    Look m_drawn;
    bool m_held = false;
    bool m_changedWhileHeld = false;
};

#endif // QUIETSCROLLBAR_H
