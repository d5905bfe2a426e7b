#include "panels/plotlegend.h"

#include <QLayout>
#include <QPainter>
#include <QPaintEvent>

#include <qwt_legend_label.h>

namespace {

const QColor FocusColour(0xFF, 0xC2, 0x0E);

class FocusRingLabel : public QwtLegendLabel
{
public:
    using QwtLegendLabel::QwtLegendLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QwtLegendLabel::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(FocusColour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
};

} // namespace

PlotLegend::PlotLegend(QWidget *parent) : QwtLegend(parent)
{
    // Room between the items and the legend's frame: an item against the
    // frame would have the ring of its focus mark drawn over by it.
    if (QLayout *items = contentsWidget()->layout())
        items->setContentsMargins(ItemMargin, ItemMargin, ItemMargin, ItemMargin);
}

QWidget *PlotLegend::createWidget(const QwtLegendData &) const
{
    // As QwtLegend makes its own, with the ring.
    auto *label = new FocusRingLabel;
    label->setItemMode(defaultItemMode());
    connect(label, SIGNAL(clicked()), this, SLOT(itemClicked()));
    connect(label, SIGNAL(checked(bool)), this, SLOT(itemChecked(bool)));
    return label;
}
