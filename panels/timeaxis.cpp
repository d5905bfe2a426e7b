#include "panels/timeaxis.h"

#include "panels/plotdecimator.h"
#include "panels/timescaledraw.h"

#include <QDateTime>

#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>

#include <algorithm>
#include <cmath>

TimeAxis::TimeAxis() : m_draw(new TimeScaleDraw(Qt::LocalTime))
{
}

TimeAxis::~TimeAxis()
{
    if (!m_plot)
        delete m_draw;
}

void TimeAxis::install(QwtPlot *plot)
{
    plot->setAxisScaleDraw(QwtPlot::xBottom, m_draw);
    m_plot = plot;
    m_engine = new QwtDateScaleEngine(Qt::LocalTime);
    plot->setAxisScaleEngine(QwtPlot::xBottom, m_engine);
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    plot->setAxisScale(QwtPlot::xBottom, now, now + 5000);
    m_draw->setFormats(false);
}

void TimeAxis::setAbsolute(bool absolute)
{
    // Relative values are milliseconds since t0: read as UTC they are the
    // elapsed time itself, with no local offset, and ticks fall on whole
    // seconds and minutes since t0.
    const Qt::TimeSpec zone = absolute ? Qt::LocalTime : Qt::UTC;
    m_draw->setTimeSpec(zone);
    if (m_engine)
        m_engine->setTimeSpec(zone);
    m_draw->setFormats(absolute);
}

void TimeAxis::fitSteps(bool dated, int most)
{
    if (!m_plot)
        return;
    const int steps = m_draw->stepsFor(m_plot->canvasMap(QwtPlot::xBottom).pDist(),
                                       m_plot->axisWidget(QwtPlot::xBottom)->font(), dated, most);
    if (m_plot->axisMaxMajor(QwtPlot::xBottom) != steps)
        m_plot->setAxisMaxMajor(QwtPlot::xBottom, steps);
}

int TimeAxis::widthBeyondTwoLabels() const
{
    if (!m_plot || !m_plot->axisEnabled(QwtPlot::xBottom))
        return 0;
    const QwtScaleWidget *axis = m_plot->axisWidget(QwtPlot::xBottom);
    const int labels = m_plot->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick).count();
    return std::max(0, (labels - 2) * axis->scaleDraw()->minLabelDist(axis->font()));
}

bool TimeAxis::follow(int mode, const PlotDecimator &samples, const QwtScaleDiv &div, double *lower, double *upper)
{
    const int n = samples.size();
    const double first = samples.x(0);
    const double last = samples.x(n - 1);
    if (mode == 0) {
        *lower = first;
        *upper = last;
        return true;
    }
    // Scrolling: once the newest sample reaches the right end, the window
    // slides to end at it and keeps its width, taken from the axis, not from
    // the last sample drawn (there is none after a clear, and a sample can
    // come later than a whole window). At least the newest eight samples
    // (all, when fewer) stay in view.
    if (mode != 1 || last < div.upperBound())
        return false;
    const double width = std::max(0.0, div.upperBound() - div.lowerBound());
    *lower = std::min(std::isfinite(width) ? last - width : first, samples.x(std::max(0, n - 8)));
    *upper = last;
    return true;
}
