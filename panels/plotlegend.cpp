/*
 * Builds the plot's legend. The constructor sets checkable items, a dark palette, a box frame and
 * item margins. createWidget makes each item a FocusRingLabel wired to QwtLegend's own slots.
 * channelTitle styles a channel's text, and checkHidden and uncheckAll set the boxes from the
 * plot's items with the legend's signals blocked.
 */
#include "panels/plotlegend.h"

#include <QLayout>
#include <QPainter>
#include <QPaintEvent>

#include <qwt_legend_label.h>
#include <qwt_plot.h>
#include <qwt_plot_item.h>

namespace {

const QColor FocusColour(0xFF, 0xC2, 0x0E);

class FocusRingLabel : public QwtLegendLabel
{
public:
    using QwtLegendLabel::QwtLegendLabel;

protected:
    // Qwt's drawing comes first, so the ring lies on top of it; nothing extra is drawn while the
    // label lacks focus.
    void paintEvent(QPaintEvent *event) override
    {
        QwtLegendLabel::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(FocusColour, 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1 so the 2-pixel pen, centred on the path, stays inside the widget: a 100×20
        // label is ringed from (1,1) to (99,19).
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
};

} // namespace

PlotLegend::PlotLegend(QWidget *parent) : QwtLegend(parent)
{
    setDefaultItemMode(QwtLegendData::Checkable);
    setAutoFillBackground(true);
    QPalette colours = palette();
    // All three groups, so the colours hold whether the window is active or inactive, or the
    // legend is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
            colours.setColor(group, role, QColor(QStringLiteral("#00182A")));
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
            colours.setColor(group, role, Qt::white);
    }
    setPalette(colours);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setToolTip(QStringLiteral("Hide/Show Data Channel"));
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
    // The same slots QwtLegend connects its own labels to, so clicks and checks reach the legend's
    // signals as they would without the ring.
    connect(label, SIGNAL(clicked()), this, SLOT(itemClicked()));
    connect(label, SIGNAL(checked(bool)), this, SLOT(itemChecked(bool)));
    return label;
}

QwtText PlotLegend::channelTitle(const QString &header)
{
    // The leading space keeps the text off the rounded left end of its background.
    QwtText title(QStringLiteral(" ") + header, QwtText::PlainText);
    title.setFont(QFont(QStringLiteral("Arial"), 10));
    title.setColor(Qt::white);
    // The darker of the panels' two light blues: white reads on it.
    title.setBackgroundBrush(QBrush(QColor(QStringLiteral("#0378C6"))));
    title.setBorderRadius(5);
    return title;
}

void PlotLegend::checkHidden(const QwtPlot *plot)
{
    setChecks(plot, true);
}

void PlotLegend::uncheckAll(const QwtPlot *plot)
{
    setChecks(plot, false);
}

void PlotLegend::setChecks(const QwtPlot *plot, bool hiddenOnes)
{
    // Blocking keeps the boxes' changes from going out as checked signals that would toggle the
    // items again; the earlier blocking state is put back after, so a caller that blocked keeps
    // it.
    const bool blocked = blockSignals(true);
    for (QwtPlotItem *item : plot->itemList()) {
        // Items without the Legend attribute have no box to set.
        if (!item->testItemAttribute(QwtPlotItem::Legend))
            continue;
        // qobject_cast yields null for a missing or other kind of widget, so such items are
        // skipped; with hiddenOnes false every box ends unchecked.
        if (auto *label = qobject_cast<QwtLegendLabel *>(legendWidget(plot->itemToInfo(item))))
            label->setChecked(hiddenOnes && !item->isVisible());
    }
    blockSignals(blocked);
}
