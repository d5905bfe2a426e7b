/*
 * Carries out the time-axis drag zoom and the conversions between axis values and date-times. A
 * left press starts a drag and saves the canvas's mouse tracking, and the release restores it.
 * Each move that changes the rounded x picks a factor from the move's direction and hands it on by
 * m_scrollMode: 1 goes to scrollingStep, 2 to freeStep, and any other value to rescale. Both step
 * methods turn the new bounds into date-times with toDateTime and emit zoomChanged only when both
 * are valid.
 */
#include "panels/plotmagnifier.h"

#include <QMouseEvent>
#include <QWidget>

#include <qwt_plot.h>
#include <qwt_scale_div.h>

#include <cmath>

namespace {

int roundedX(const QMouseEvent *event)
{
    // Rounds half up to whole pixels: 10.5 gives 11 and -0.5 gives 0, so moves that round to the
    // last x are ignored.
    return int(std::floor(event->localPos().x() + 0.5));
}

} // namespace

MyQwtPlotMagnifier::MyQwtPlotMagnifier(QWidget *canvas)
    : QwtPlotMagnifier(canvas), m_t0(QDateTime::currentDateTime())
{
}

MyQwtPlotMagnifier::~MyQwtPlotMagnifier() = default;

qint64 MyQwtPlotMagnifier::xOffsetMs() const
{
    if (m_absoluteTime)
        return 0;
    // Relative axis: x is ms since the epoch minus t0's, so t0 lands on 0.
    return -m_t0.toMSecsSinceEpoch();
}

double MyQwtPlotMagnifier::toX(const QDateTime &time) const
{
    return double(time.toMSecsSinceEpoch() + xOffsetMs());
}

QDateTime MyQwtPlotMagnifier::toDateTime(double x) const
{
    // Beyond some 280,000 years either way no date-time exists.
    constexpr double limit = 8.64e18;
    // Truncated toward zero: x 1500.7 with offset 0 gives 1500 ms.
    const double ms = std::trunc(x - double(xOffsetMs()));
    if (!std::isfinite(ms) || std::fabs(ms) > limit)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

void MyQwtPlotMagnifier::widgetMousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !canvas())
        return;
    m_savedTracking = canvas()->hasMouseTracking();
    canvas()->setMouseTracking(true);
    m_lastX = roundedX(event);
    m_dragging = true;
}

void MyQwtPlotMagnifier::widgetMouseReleaseEvent(QMouseEvent *)
{
    if (!m_dragging || !canvas())
        return;
    m_dragging = false;
    canvas()->setMouseTracking(m_savedTracking);
}

void MyQwtPlotMagnifier::widgetMouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const int x = roundedX(event);
    if (x == m_lastX)
        return;
    // A move right gives m_dragFactor (0.95), a move left 1/0.95, about 1.053.
    const double f = x > m_lastX ? double(m_dragFactor) : 1.0 / double(m_dragFactor);
    switch (m_scrollMode) {
    case 1:
        // The step is measured from the press point, not the last move, so
        // every move on one side of it takes one more step that way.
        scrollingStep(f);
        break;
    case 2:
        // m_lastX advances only when the step held, so a refused step is tried again from the same
        // point.
        if (freeStep(1.0 / f))
            m_lastX = x;
        break;
    default:
        rescale(f);
        m_lastX = x;
        break;
    }
}

void MyQwtPlotMagnifier::scrollingStep(double factor)
{
    QwtPlot *plt = plot();
    if (!plt)
        return;
    // With auto replot off, setAxisScale draws nothing; each change is shown by the explicit
    // replot that follows it.
    plt->setAutoReplot(false);
    if (!isAxisEnabled(QwtPlot::xBottom))
        return;
    const QwtScaleDiv div = plt->axisScaleDiv(QwtPlot::xBottom);
    const double lower = div.lowerBound();
    const double upper = div.upperBound();
    const double range = upper - lower;
    // Ranges of 100 ms or less, or NaN, take no step; the step is 1 % of the range, so 60000 ms
    // moves the left end by 600.
    if (!(range > 100.0))
        return;
    const double step = range / 100.0;
    double newLower = std::fabs(factor) > 1.0 ? lower + step : lower - step;
    // A step that would leave 10 ms or less is refused; the axis is set to its own bounds and
    // drawn again.
    if (upper - newLower <= 10.0) {
        plt->setAxisScale(QwtPlot::xBottom, lower, upper);
        plt->replot();
        return;
    }
    QDateTime min = toDateTime(newLower);
    const QDateTime max = toDateTime(upper);
    // The left end never passes the time origin.
    if (m_absoluteTime) {
        if (min.isValid() && min < m_t0) {
            min = m_t0;
            newLower = double(m_t0.toMSecsSinceEpoch());
        }
    } else if (newLower < 0.0) {
        newLower = 0.0;
        min = m_t0;
    }
    plt->setAxisScale(QwtPlot::xBottom, newLower, upper);
    plt->replot();
    if (min.isValid() && max.isValid())
        emit zoomChanged(min, max);
}

bool MyQwtPlotMagnifier::freeStep(double factor)
{
    QwtPlot *plt = plot();
    if (!plt)
        return true;
    plt->setAutoReplot(false);
    if (!isAxisEnabled(QwtPlot::xBottom))
        return true;
    const QwtScaleDiv before = plt->axisScaleDiv(QwtPlot::xBottom);
    rescale(std::fabs(factor));
    const QwtScaleDiv after = plt->axisScaleDiv(QwtPlot::xBottom);
    // A rescale that left 10 ms or less is undone by restoring the bounds read before it.
    if (after.upperBound() - after.lowerBound() <= 10.0) {
        plt->setAxisScale(QwtPlot::xBottom, before.lowerBound(), before.upperBound());
        plt->replot();
        return false;
    }
    const QDateTime min = toDateTime(after.lowerBound());
    const QDateTime max = toDateTime(after.upperBound());
    if (min.isValid() && max.isValid())
        emit zoomChanged(min, max);
    return true;
}
