#ifndef PLOTLAYOUTKEY_H
#define PLOTLAYOUTKEY_H

#include <QRect>
#include <QSize>

#include <qwt_plot.h>

class QWidget;

// What a plot's layout was made for: the plot's size, and per axis what it
// asks room for (its width or height, its ends beyond the canvas) and the
// canvas margin beside it; the legend's size. A plot lays itself out again
// only when this changed: a new time range alone moves the labels, not the
// axes.
class PlotLayoutKey
{
public:
    // `legend` may be null.
    static PlotLayoutKey of(const QwtPlot *plot, const QWidget *legend);
    bool operator==(const PlotLayoutKey &other) const;

private:
    QRect m_contents;
    int m_axis[QwtPlot::axisCnt][5] = {};
    QSize m_legend;
};

#endif // PLOTLAYOUTKEY_H
