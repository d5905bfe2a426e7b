#ifndef PLOTLEGEND_H
#define PLOTLEGEND_H

#include <qwt_legend.h>
#include <qwt_text.h>

class QwtPlot;

// The plot's legend: the boxes that hide and show the channels (a box is
// checked while its channel is hidden), white on the panels' dark blue, each
// reachable with Tab and toggled with Space, as Qwt's are. A box with the
// keyboard's focus is ringed in the panels' focus colour; Qwt's own mark
// leaves it to the style, which draws none here.
class PlotLegend : public QwtLegend
{
    Q_OBJECT
public:
    explicit PlotLegend(QWidget *parent = nullptr);

    // The text of the box of a channel with that header, shown as it is.
    static QwtText channelTitle(const QString &header);
    // The boxes of `plot`'s items checked where the item is hidden, or
    // (uncheckAll) none, without a signal: the items are as they should be.
    void checkHidden(const QwtPlot *plot);
    void uncheckAll(const QwtPlot *plot);

protected:
    static constexpr int ItemMargin = 3;
    QWidget *createWidget(const QwtLegendData &data) const override;

private:
    void setChecks(const QwtPlot *plot, bool hiddenOnes);
};

#endif // PLOTLEGEND_H
