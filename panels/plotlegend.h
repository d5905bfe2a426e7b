#ifndef PLOTLEGEND_H
#define PLOTLEGEND_H

#include <qwt_legend.h>

// The plot's legend: the boxes that hide and show the channels, each
// reachable with Tab and toggled with Space, as Qwt's are. A box with the
// keyboard's focus is ringed in the panels' focus colour; Qwt's own mark
// leaves it to the style, which draws none here.
class PlotLegend : public QwtLegend
{
    Q_OBJECT
public:
    explicit PlotLegend(QWidget *parent = nullptr);

protected:
    static constexpr int ItemMargin = 3;
    QWidget *createWidget(const QwtLegendData &data) const override;
};

#endif // PLOTLEGEND_H
