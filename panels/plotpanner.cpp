/*
 * Passes the release to QwtPlotPanner first, so the pan is already applied, then emits the xBottom
 * bounds it left. Nothing is emitted for a right-button release or when there is no plot.
 */
#include "panels/plotpanner.h"

#include <QMouseEvent>

#include <qwt_plot.h>
#include <qwt_scale_div.h>

MyQwtPlotPanner::MyQwtPlotPanner(QWidget *canvas)
    : QwtPlotPanner(canvas)
{
}

MyQwtPlotPanner::~MyQwtPlotPanner() = default;

void MyQwtPlotPanner::widgetMouseReleaseEvent(QMouseEvent *event)
{
    QwtPlotPanner::widgetMouseReleaseEvent(event);
    if (event->button() == Qt::RightButton || !plot())
        return;
    const QwtScaleDiv div = plot()->axisScaleDiv(QwtPlot::xBottom);
    emit panning(div.lowerBound(), div.upperBound());
}
