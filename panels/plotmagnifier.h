#ifndef PLOTMAGNIFIER_H
#define PLOTMAGNIFIER_H

#include <qwt_plot_magnifier.h>

#include <QDateTime>

class QMouseEvent;
class QWidget;

// The time-axis drag zoom of the plot. A horizontal left-button drag takes
// zoom steps by the plot's scroll style: in "Scrolling" the left end moves by
// 1 % of the range per pointer move (the right end stays with the newest
// sample), in "Free" the range grows or shrinks around its centre, in
// "Compressing" nothing happens. Each new range goes out as date-times.
//
// It also keeps the plot's time origin t0 and whether the axis shows absolute
// times, and converts between axis values and date-times: an absolute value is
// milliseconds since the epoch; a relative value v stands for t0 + v
// milliseconds. A relative axis is labelled as UTC times of its values, so it
// reads 0:00:00.000 at t0 whatever the local zone did in 1970.
class MyQwtPlotMagnifier : public QwtPlotMagnifier
{
    Q_OBJECT
public:
    explicit MyQwtPlotMagnifier(QWidget *canvas);
    ~MyQwtPlotMagnifier() override;

    void setAbsoluteTime(bool absolute) { m_absoluteTime = absolute; }
    bool absoluteTime() const { return m_absoluteTime; }
    void setScrollMode(int mode) { m_scrollMode = mode; }
    int scrollMode() const { return m_scrollMode; }
    void setT0(const QDateTime &t0) { m_t0 = t0; }
    QDateTime t0() const { return m_t0; }
    bool isDragging() const { return m_dragging; }

    // What to add to a sample's milliseconds since the epoch to get its x.
    qint64 xOffsetMs() const;
    double toX(const QDateTime &time) const;
    // Truncated to whole milliseconds; invalid for a value no date-time holds.
    QDateTime toDateTime(double x) const;

signals:
    void zoomChanged(QDateTime minIndex, QDateTime maxIndex);

protected:
    void widgetMousePressEvent(QMouseEvent *event) override;
    void widgetMouseReleaseEvent(QMouseEvent *event) override;
    void widgetMouseMoveEvent(QMouseEvent *event) override;

private:
    void scrollingStep(double factor);
    // False when the step was undone.
    bool freeStep(double factor);

    bool m_absoluteTime = false;
    int m_scrollMode = 0;
    bool m_dragging = false;
    int m_lastX = 0;
    float m_dragFactor = 0.95f;
    bool m_savedTracking = false;
    QDateTime m_t0;
};

#endif // PLOTMAGNIFIER_H
