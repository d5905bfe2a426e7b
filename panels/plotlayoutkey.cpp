/*
 * Takes a snapshot of what a plot's layout depends on and compares two snapshots member by member.
 * of() reads the plot's contents rect and each axis's enabled flag and canvas margin. For enabled
 * axes it also reads the scale widget's thickness and end hints, and it takes the legend's size
 * hint when the legend is visible.
 */
#include "panels/plotlayoutkey.h"

#include <QWidget>

#include <qwt_plot_layout.h>
#include <qwt_scale_widget.h>

#include <algorithm>

bool PlotLayoutKey::operator==(const PlotLayoutKey &other) const
{
    // The axis table is compared as one flat run of axisCnt × 5 ints; a disabled axis keeps 0 in
    // slots 1 to 3 from the zero initialiser, so two keys agree there.
    return m_contents == other.m_contents && m_legend == other.m_legend
           && std::equal(&m_axis[0][0], &m_axis[0][0] + sizeof(m_axis) / sizeof(int), &other.m_axis[0][0]);
}

PlotLayoutKey PlotLayoutKey::of(const QwtPlot *plot, const QWidget *legend)
{
    PlotLayoutKey key;
    key.m_contents = plot->contentsRect();
    const QwtPlotLayout *layout = plot->plotLayout();
    for (int a = 0; a < QwtPlot::axisCnt; ++a) {
        // Slots per axis: 0 enabled, 1 room across the axis, 2 and 3 its ends beyond the canvas, 4
        // canvas margin.
        int *k = key.m_axis[a];
        k[0] = plot->axisEnabled(a) ? 1 : 0;
        k[4] = layout->canvasMargin(a);
        if (!k[0])
            continue;
        // The labels these measure are kept by the scale draw: the drawing
        // that follows takes them from there.
        const QwtScaleWidget *w = plot->axisWidget(a);
        k[1] = w->dimForLength(QWIDGETSIZE_MAX, w->font());
        w->getBorderDistHint(k[2], k[3]);
    }
    // A null or hidden legend leaves m_legend as a default QSize, so showing or hiding it changes
    // the key.
    if (legend && legend->isVisibleTo(plot))
        key.m_legend = legend->sizeHint();
    return key;
}
