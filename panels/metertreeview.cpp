#include "panels/metertreeview.h"

#include "platform/diagnostics.h"
#include "panels/controlwidget.h"
#include "panels/numdisplay.h"

#include <QEvent>
#include <QLayout>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

namespace {

const QString kDockStyle = QStringLiteral(
    "QDockWidget{border: 1px solid; titlebar-close-icon: url(:/GUI/icons/close.png); "
    "titlebar-normal-icon: url(:/GUI/icons/float.png);} "
    "QDockWidget::close-button, QDockWidget::float-button{icon-size: 20px;} "
    "QDockWidget::title { background: #005B99; padding: 4px; }");

// The displays and the control panel at their own size where the screen has
// room for them, scrolled where it has not: six channels' displays and the
// panel are taller than a laptop screen leaves a dock. The dock keeps its
// width either way (wider, a window with six channels would not fit a
// laptop screen); with a scroll bar the rows narrow by its width, so that it
// covers none of their texts and colour bars.
class DisplayScroller : public QScrollArea
{
public:
    explicit DisplayScroller(QWidget *parent) : QScrollArea(parent) {}

    QSize sizeHint() const override { return hint(widget() ? widget()->height() : 0); }
    QSize minimumSizeHint() const override { return hint(widget() ? qMin(widget()->height(), MinimumHeight) : 0); }

private:
    static constexpr int MinimumHeight = 200;

    QSize hint(int height) const
    {
        const int frame = 2 * frameWidth();
        return QSize((widget() ? widget()->width() : 0) + frame, height + frame);
    }
};

QString quotedList(const QList<QString> &texts)
{
    QStringList quoted;
    quoted.reserve(texts.size());
    for (const QString &t : texts)
        quoted.append(QLatin1Char('"') + t + QLatin1Char('"'));
    return QLatin1Char('(') + quoted.join(QLatin1String(", ")) + QLatin1Char(')');
}

// What a channel's value is a reading of: the range and its channels. The
// time column is left out (switching to absolute time changes no reading),
// and so are the limits, decimals and field types, which follow what the
// samples themselves report within a range (the field types are set from
// the first sample of a stream): a stopped stream keeps its last readings.
QString rangeKey(const AdcSettingRecord &setting)
{
    QStringList parts;
    parts << setting.label << QString::number(setting.numChan);
    parts << setting.channelNames.mid(1).join(QChar(0x1f)) << setting.units.join(QChar(0x1f));
    return parts.join(QChar(0x1e));
}

} // namespace

MeterTreeView::MeterTreeView(QWidget *parent)
    : QDockWidget(parent)
{
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: Creating, thread =" << QThread::currentThread();
    m_control = new ControlWidget(this);
    m_control->hide();
    m_controlItem = new QListWidgetItem;

    setObjectName(QStringLiteral("MeterTreeView"));
    resize(400, 830);
    setWindowTitle(QStringLiteral("DockWidget"));
    QFont dockFont(QStringLiteral("Arial"), 10);
    dockFont.setBold(true);
    setFont(dockFont);
    QPalette pal = palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase})
        pal.setColor(role, QColor(0x00, 0x5B, 0x99));
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
    setStyleSheet(kDockStyle);

    m_contents = new QWidget(this);
    m_contents->setObjectName(QStringLiteral("dockWidgetContents"));
    m_contents->setAutoFillBackground(true);
    m_list = new QListWidget(m_contents);
    m_list->setObjectName(QStringLiteral("listWidget"));
    m_list->setGeometry(0, -1, 291, 801);
    m_list->setMinimumHeight(100);
    QPalette listPal = m_list->palette();
    listPal.setColor(QPalette::Base, QColor(0x00, 0x5B, 0x99));
    listPal.setColor(QPalette::Window, QColor(0x00, 0x5B, 0x99));
    m_list->setPalette(listPal);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setLineWidth(0);
    // The list only stacks the panels; the keyboard goes to their controls,
    // not to a row it could not show as current.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_list->setAlternatingRowColors(true);
    auto *scroller = new DisplayScroller(this);
    scroller->setObjectName(QStringLiteral("displayScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls inside, and the area scrolls to show the one
    // focused; the area itself does nothing with a key.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setPalette(pal);
    scroller->setWidget(m_contents);
    setWidget(scroller);
    m_scroller = scroller;
    // The scroll bar comes and goes with the dock's height.
    scroller->viewport()->installEventFilter(this);

    hide();
}

MeterTreeView::~MeterTreeView()
{
    // The control panel's row may never have entered the list.
    if (m_list->row(m_controlItem) < 0)
        delete m_controlItem;
    m_list->clear();
}

void MeterTreeView::init(Properties properties, Settings settings)
{
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: init() - Initializing, thread =" << QThread::currentThread();
    m_control->init(properties, settings);

    if (!properties.meterName.isEmpty())
        m_control->setMeterName(settings.meterName);
    if (properties.meterName == QLatin1String("QUILMA"))
        m_control->setAvblFreqs({QStringLiteral("Single")});

    const AdcSettingRecord &setting = settings.adcSetting;
    if (m_list->count() == int(setting.numChan) + 1) {
        qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: init() unnecessary";
        return;
    }

    // A range that names fewer columns than channels (a meter beyond the
    // channel limit reports one error column) builds no displays; the panel
    // still comes up so the meter can be worked with.
    if (int(setting.numChan) > setting.channelNames.size())
        qCWarning(lcGui) << "ERROR/METER_TREE_VIEW: Not enough settings or properties";
    else
        refreshNumDispList(setting);

    if (m_list->row(m_controlItem) < 0)
        m_list->addItem(m_controlItem);
    if (m_list->itemWidget(m_controlItem) != m_control)
        m_list->setItemWidget(m_controlItem, m_control);
    m_controlItem->setSizeHint(m_control->size());

    m_list->setDragEnabled(false);
    m_list->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_list->setMovement(QListView::Static);
    setAcceptDrops(false);

    setWindowTitle(settings.meterName);

    m_list->setMinimumWidth(m_rowWidth);
    m_list->setMaximumWidth(m_rowWidth);
    setMinimumWidth(RowWidth);
    refreshSize();
    show();
    m_control->show();
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: Initialize complete";
}

void MeterTreeView::refreshNumDispList(AdcSettingRecord setting)
{
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: refreshNumDispList()";
    // A reading taken in another range is not a reading of this one: under
    // the new units, limits or decimals it would pass for the meter's. The
    // displays that stay show no value, as new ones do, until the next sample.
    const QString key = rangeKey(setting);
    const bool rangeChanged = key != m_shownRange;
    m_shownRange = key;
    // Column 0 of the names is the time column. Every read is bounded: a
    // record can name fewer columns than channels.
    // A held peak stays as long as the controller holds it: a settings read
    // (every play reads them, so does an interval change) is no reset. The
    // controller starts its peaks afresh with the views (clear_data) and
    // with another range.
    for (int i = 0; i < int(setting.numChan); ++i) {
        const bool added = i >= m_displays.size();
        if (added)
            addNumDisplay(new NumDisplay(uint(i)));
        else if (rangeChanged)
            m_displays.at(i)->setValue(QString());
        NumDisplay *display = m_displays.at(i);
        display->setUnits(setting.units.value(i));
        display->setAxisLabel(setting.channelNames.value(i + 1));
        if (added || rangeChanged)
            display->onPeakReceived(QStringLiteral("0"));
        if (i < setting.fieldTypes.size())
            display->setFieldType(setting.fieldTypes.at(i));
    }
    while (m_displays.size() > int(setting.numChan))
        delNumDisplay(m_displays.size() - 1);
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: refreshNumDispList() concluded!";
}

void MeterTreeView::addNumDisplay(NumDisplay *display)
{
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: addNumDisplay()";
    m_displays.append(display);
    const int row = m_displays.size() - 1;
    auto *item = new QListWidgetItem;
    m_list->insertItem(row, item);
    m_list->setItemWidget(item, display);
    item->setSizeHint(display->size());
}

void MeterTreeView::delNumDisplay(NumDisplay *display)
{
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: delNumDisplay()";
    delNumDisplay(m_displays.indexOf(display));
}

void MeterTreeView::delNumDisplay(int index)
{
    if (index < 0 || index >= m_displays.size())
        return;
    qCDebug(lcGui) << "STATUS/METER_TREE_VIEW: delNumDisplay()";
    NumDisplay *display = m_displays.takeAt(index);
    // The row's widget goes with the row.
    m_list->removeItemWidget(m_list->item(index));
    delete m_list->takeItem(index);
    delete display;
}

void MeterTreeView::refreshSize()
{
    const int n = m_list->count();
    qCDebug(lcGui).nospace() << "STATUS/METER_TREE_VIEW: Refreshing size, thread = " << QThread::currentThread()
                                 << ", numPanels = " << n;
    int total = 0;
    QWidget *previous = nullptr;
    for (int row = 0; row < n; ++row) {
        QWidget *w = m_list->itemWidget(m_list->item(row));
        if (!w)
            continue;
        if (previous)
            w->move(previous->x(), previous->y() + previous->height());
        if (w->layout())
            w->layout()->activate();
        total += w->height();
        previous = w;
    }
    fitRowWidths(total);
    resize(m_contents->size());
    widget()->updateGeometry();
    updateGeometry();
}

void MeterTreeView::fitRowWidths(int totalHeight)
{
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        QWidget *w = m_list->itemWidget(item);
        if (auto *display = qobject_cast<NumDisplay *>(w)) {
            display->resizeNumDisplay(m_rowWidth, display->height());
        } else if (w) {
            w->setMinimumWidth(qMin(w->minimumWidth(), m_rowWidth));
            w->resize(m_rowWidth, w->height());
        }
        if (w && item->sizeHint().width() != m_rowWidth)
            item->setSizeHint(QSize(m_rowWidth, w->height()));
    }
    const QSize size(m_list->width(), totalHeight);
    m_contents->resize(size);
    m_contents->setMinimumSize(size);
    m_contents->setMaximumSize(size);
}

bool MeterTreeView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_scroller && watched == m_scroller->viewport() && event->type() == QEvent::Resize)
        fitRowsToViewport();
    return QDockWidget::eventFilter(watched, event);
}

void MeterTreeView::fitRowsToViewport()
{
    const QScrollBar *bar = m_scroller->verticalScrollBar();
    const int width = bar->isVisibleTo(m_scroller) ? RowWidth - bar->sizeHint().width() : RowWidth;
    if (width == m_rowWidth)
        return;
    m_rowWidth = width;
    m_list->setMinimumWidth(width);
    m_list->setMaximumWidth(width);
    // The rows only: the dock's own size is its dock area's by now.
    fitRowWidths(m_contents->height());
}

void MeterTreeView::update_data(QList<QString> new_data, QList<QString> new_peaks)
{
    qCDebug(lcGui).noquote() << "STATUS/METERTREEVIEW: Updating NumDisplays: " + quotedList(new_data);
    if (!new_data.isEmpty() && new_data.size() <= m_displays.size()) {
        for (int i = 0; i < new_data.size(); ++i)
            m_displays.at(i)->setValue(new_data.at(i));
    }
    if (!new_peaks.isEmpty() && new_peaks.size() <= m_displays.size()) {
        for (int i = 0; i < new_peaks.size(); ++i)
            m_displays.at(i)->onPeakReceived(new_peaks.at(i));
    }
    qCDebug(lcGui) << "STATUS/METERTREEVIEW: NumDisplays Updated";
}

void MeterTreeView::clear_data()
{
    qCDebug(lcGui) << "STATUS/METERTREEVIEW: Clearing data, list size =" << m_displays.size();
    for (NumDisplay *display : qAsConst(m_displays))
        display->clear_data();
    qCDebug(lcGui) << "STATUS/METERTREEVIEW: Data cleared";
}
