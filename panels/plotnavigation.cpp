/*
 * Creates the canvas's three tools and sets the buttons, modifiers and axes each one takes.
 * setScrollMode then only switches the time axis on or off for the time magnifier and the panner.
 */
#include "panels/plotnavigation.h"

#include "panels/plotmagnifier.h"

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>

PlotNavigation::PlotNavigation(QwtPlotCanvas *canvas)
    : m_panner(new QwtPlotPanner(canvas)), m_time(new MyQwtPlotMagnifier(canvas)), m_y(new QwtPlotMagnifier(canvas))
{
    m_panner->setMouseButton(Qt::RightButton, Qt::NoModifier);
    m_time->setWheelModifiers(Qt::ShiftModifier);
    // The time magnifier acts on xBottom alone; the y magnifier has xBottom and xTop switched off,
    // so a left drag splits by axis between the two.
    m_time->setAxisEnabled(QwtPlot::yLeft, false);
    m_time->setAxisEnabled(QwtPlot::yRight, false);
    m_time->setAxisEnabled(QwtPlot::xTop, false);
    m_y->setMouseButton(Qt::LeftButton, Qt::NoModifier);
    m_y->setMouseFactor(1.0 / 0.95);
    m_y->setWheelFactor(1.0 / 0.9);
    m_y->setAxisEnabled(QwtPlot::yLeft, true);
    m_y->setAxisEnabled(QwtPlot::xBottom, false);
    m_y->setAxisEnabled(QwtPlot::xTop, false);
}

void PlotNavigation::setScrollMode(int mode)
{
    // Mode 0 turns off both time zoom and time panning, mode 1 allows zoom only, and mode 2 allows
    // zoom and panning.
    m_time->setAxisEnabled(QwtPlot::xBottom, mode != 0);
    m_panner->setAxisEnabled(QwtPlot::xBottom, mode == 2);
    m_time->setScrollMode(mode);
}
