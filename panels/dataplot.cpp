#include "panels/dataplot.h"

#include "model/properties.h"
#include "model/settings.h"
#include "platform/diagnostics.h"
#include "data/samplestore.h"
#include "panels/curve.h"
#include "panels/plotlegend.h"
#include "panels/plotmagnifier.h"
#include "panels/plotnavigation.h"
#include "panels/timeaxis.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmap>
#include <QThread>

#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_panner.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <algorithm>
#include <cmath>

#define PLOTLOG qCDebug(lcPlot).noquote().nospace()
#define PLOTERR qCWarning(lcPlot).noquote().nospace()

DataPlot::DataPlot(QSharedPointer<SampleStore> store, QWidget *parent)
    : QwtPlot(parent), m_store(std::move(store)), m_dataMutex(m_store ? m_store->mutex() : nullptr)
{
    PLOTLOG << "STATUS/DATAPLOT: DataPlot() constructor";
    hide();
    setAutoReplot(false);
    m_scrollMode = 0;
    move(10, 30);
    enableAxis(QwtPlot::yLeft, true);
    enableAxis(QwtPlot::xBottom, true);
    plotLayout()->setCanvasMargin(45, QwtPlot::yRight);
    setStyleSheet(QStringLiteral(
        "background-color: #DDDBD1;QLabel{ font-family: Arial; font-size: 10px;font-weight: bold;}"));
    setAutoFillBackground(true);
    replot();
    PLOTLOG << "STATUS/DATAPLOT: DataPlot() constructor concluded!";
}

DataPlot::~DataPlot() = default;

void DataPlot::setDataMutex(QMutex *mutex)
{
    if (m_store && mutex != m_store->mutex()) {
        PLOTERR << "ERROR/DATAPLOT: the store is read under its own mutex only";
        return;
    }
    m_dataMutex = mutex;
}

Curve1 *DataPlot::curve(int index) const
{
    return m_curves.at(index);
}

// ---------------------------------------------------------------------------
// Settings

void DataPlot::init(const Properties &properties, const Settings &settings)
{
    Q_UNUSED(properties);
    PLOTLOG << "STATUS/DATAPLOT: Initializing,  thread = " << QThread::currentThread();
    m_curves.detachAll();
    if (!m_legend || !m_dragMagnifier)
        firstInit();
    set_abs_time(settings.absoluteTime);
    applySettings(settings);
    setAutoFillBackground(true);
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Window, QColor(QStringLiteral("#D0D3D4")));
    setPalette(colours);
}

void DataPlot::firstInit()
{
    replot();
    setAxisScale(QwtPlot::yLeft, -1000, 1000);
    // The scale leaves room for half a label at each end, measured without
    // the part of a line below the digits; the lowest label's comma hangs
    // there ("-1,000" would read "-1.000"). Both ends get a whole line.
    QwtScaleWidget *yScale = axisWidget(QwtPlot::yLeft);
    const int line = QFontMetrics(yScale->font()).height();
    yScale->setMinBorderDist(line, line);

    m_timeAxis.install(this);

    m_canvas = new QwtPlotCanvas;
    setStyleSheet(QStringLiteral("QDockWidget { border: 1px; background: black; }"));
    m_canvas->setPaintAttribute(QwtPlotCanvas::BackingStore, false);
    setCanvas(m_canvas);
    setCanvasBackground(QBrush(Qt::black));

    m_navigation.reset(new PlotNavigation(m_canvas));
    m_dragMagnifier = m_navigation->timeMagnifier();
    connect(m_navigation->panner(), &QwtPanner::panned, this, &DataPlot::onPan, Qt::UniqueConnection);

    // A style chosen before the first settings is kept (0 unless one was).
    setScrollMode(uchar(m_scrollMode));
    connect(m_dragMagnifier, &MyQwtPlotMagnifier::zoomChanged, this, &DataPlot::zoomChanged);

    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(Qt::gray, 0.5, Qt::SolidLine);
    grid->setMinorPen(Qt::darkGray, 0.2, Qt::SolidLine);
    grid->enableXMin(true);
    grid->enableYMin(true);
    grid->attach(this);

    setToolTip(QStringLiteral("Left-click and drag to magnify, Right-click and drag to pan"));

    m_legend = new PlotLegend;
    insertLegend(m_legend, QwtPlot::RightLegend);
    connect(m_legend, &QwtLegend::checked, this, &DataPlot::setActiveAxis);
}

void DataPlot::reconfigure(const Settings &settings)
{
    applySettings(settings);
}

void DataPlot::applySettings(const Settings &settings)
{
    m_channelCount = settings.adcSetting.numChan;
    configureCurves(m_channelCount);
    QStringList headers = settings.adcSetting.channelNames;
    if (headers.size() < 2)
        headers = QStringList{QStringLiteral("Time (s)"), QStringLiteral("channel_name_error")};
    setAxisTitles(headers.at(0), headers.at(1));
    setLegendTitles(headers);
    // Other channels may be drawn now: the own copy is made again.
    m_copy.invalidate();
}

void DataPlot::configureCurves(int channels)
{
    PLOTLOG << "STATUS/DATAPLOT: configureCurves()";
    m_curves.attach(this, channels, &m_copy.samples());
    PLOTLOG << "STATUS/DATAPLOT: end of configureCurves()";
}

void DataPlot::setAxisTitles(const QString &xTitle, QString yTitle)
{
    PLOTLOG << "STATUS/DATAPLOT: setAxisTitles()";
    if (yTitle.contains(QLatin1String("gauss")) || yTitle.contains(QLatin1String("Gauss")))
        yTitle = QStringLiteral("Field (gauss)");
    if (yTitle.contains(QLatin1String("Ions")))
        yTitle = yTitle.mid(yTitle.indexOf(QLatin1Char('I')));
    // Meter texts are shown as they are, never as markup.
    setAxisTitle(QwtPlot::yLeft, QwtText(yTitle, QwtText::PlainText));
    setAxisTitle(QwtPlot::xBottom, QwtText(xTitle, QwtText::PlainText));
}

void DataPlot::setLegendTitles(const QStringList &headers)
{
    PLOTLOG << "STATUS/DATAPLOT: Setting legend titles, thread = " << QThread::currentThread();
    m_curves.setTitles(headers);
    replot();
    updateLegend();
    // A box is checked exactly when its channel is hidden, also after the
    // curve was detached and attached again (which gives it a new box).
    if (m_legend)
        m_legend->checkHidden(this);
    PLOTLOG << "STATUS/DATAPLOT: end of setLegendTitles()";
}

void DataPlot::set_abs_time(bool absolute)
{
    PLOTLOG << "STATUS/DATAPLOT: set_abs_time()";
    if (!m_dragMagnifier) {
        PLOTERR << "ERROR/DATAPLOT: Plot Magnifier not initialized";
        return;
    }
    m_dragMagnifier->setAbsoluteTime(absolute);
    m_timeAxis.setAbsolute(absolute);
}

void DataPlot::setT0(QDateTime newT0)
{
    PLOTLOG << "setT0()";
    if (!m_dragMagnifier)
        return;
    m_dragMagnifier->setT0(newT0);
    PLOTLOG << newT0.offsetFromUtc() * 1000 << " " << newT0.toString(Qt::ISODateWithMs) << " t0 set";
}

void DataPlot::setScrollMode(uchar index)
{
    m_scrollMode = index == 0 ? 0 : index == 1 ? 1 : 2;
    if (m_navigation)
        m_navigation->setScrollMode(m_scrollMode);
}

// ---------------------------------------------------------------------------
// Drawing

bool DataPlot::syncSamples(bool *changed)
{
    *changed = false;
    if (!m_store || !m_dataMutex || !m_dragMagnifier)
        return false;
    return m_copy.sync(*m_store, qMin<int>(m_channelCount, CurveCount), m_dragMagnifier->xOffsetMs(),
                       changed);
}

void DataPlot::onReadyPlot()
{
    PLOTLOG << "STATUS/DATAPLOT: onReadyPlot()";
    bool changed = false;
    if (!syncSamples(&changed))
        return;
    const PlotDecimator &samples = m_copy.samples();
    m_lastX = samples.x(samples.size() - 1);
    double lower = 0.0;
    double upper = 0.0;
    if (TimeAxis::follow(m_scrollMode, samples, axisScaleDiv(QwtPlot::xBottom), &lower, &upper))
        changed |= setTimeAxis(lower, upper);
    // A tick that brought nothing new draws nothing: the replot (axes, their
    // labels, every curve) is most of what a tick costs.
    if (!(changed || m_redrawPending))
        return;
    if (!isVisible() || !m_inSight) {
        m_dueWhenShown = true;
        return;
    }
    if (!repaintChangedColumns())
        replot();
}

void DataPlot::replot()
{
    m_redrawPending = false;
    m_dueWhenShown = false;
    fitTimeLabels();
    QwtPlot::replot();
    m_drawn.drawn(this, m_canvas, m_curves.all(), CurveCount);
}

// Where only the samples and the time axis's range changed, only the canvas
// columns the curves paint differently are painted (see DrawnCanvas).
bool DataPlot::repaintChangedColumns()
{
    if (!m_drawn.isValid())
        return false;
    fitTimeLabels();
    updateAxes();
    // As a replot: a layout the axes asked for comes before the maps are read.
    QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
    QRect dirty;
    if (!m_drawn.changedColumns(this, m_canvas, m_curves.all(), CurveCount, &dirty))
        return false;
    m_redrawPending = false;
    if (!dirty.isEmpty())
        m_canvas->update(dirty);
    return true;
}

void DataPlot::fitTimeLabels()
{
    m_timeAxis.fitSteps(m_dragMagnifier && m_dragMagnifier->absoluteTime(), DefaultTimeSteps);
}

// The time axis asks for room for each label it shows, and it shows as many
// as its present length holds (fitTimeLabels): counted in full, a plot once
// drawn wide could never be made narrower again, and the window around it
// would stay wider than a laptop screen. Any length holds one step, two
// labels, so only those two are counted.
QSize DataPlot::minimumSizeHint() const
{
    QSize hint = QwtPlot::minimumSizeHint();
    hint.setWidth(hint.width() - m_timeAxis.widthBeyondTwoLabels());
    return hint;
}

bool DataPlot::setTimeAxis(double lower, double upper)
{
    // The date scale makes nothing of a range of no width (the axis would
    // fall back to 1970): a single instant gets the second after it.
    if (!(upper > lower))
        upper = lower + 1000.0;
    const QwtScaleDiv div = axisScaleDiv(QwtPlot::xBottom);
    if (!m_redrawPending && div.lowerBound() == lower && div.upperBound() == upper)
        return false;
    setAxisScale(QwtPlot::xBottom, lower, upper);
    m_redrawPending = true;
    return true;
}

void DataPlot::plotAll()
{
    PLOTLOG << "STATUS/DATAPLOT: Plotting All, thread = " << QThread::currentThread();
    if (!m_store || !m_dataMutex)
        return;
    {
        const SampleStore::Locked view = m_store->lock();
        if (view.times().size() < 1)
            return;
        if (view.values(0).isEmpty()) {
            PLOTLOG << "Empty";
            return;
        }
        const int channels = qMin(int(m_channelCount), CurveCount);
        for (int k = 1; k < channels; ++k) {
            if (view.values(k).isEmpty()) {
                PLOTLOG << k + 1 << "Empty";
                return;
            }
        }
    }
    bool changed = false;
    if (!syncSamples(&changed))
        return;
    const PlotDecimator &samples = m_copy.samples();
    double minY = 0.0;
    double maxY = 0.0;
    m_copy.symmetricRange(qMin(int(m_channelCount), CurveCount), &minY, &maxY);
    const int n = samples.size();
    const double xFrom = m_dragMagnifier->absoluteTime() ? samples.x(0) : 0.0; // relative: from t0
    setTimeAxis(xFrom, samples.x(n - 1));
    setAxisScale(QwtPlot::yLeft, minY, maxY);
    m_redrawPending = true;
    onReadyPlot();
    PLOTLOG << "STATUS/PLOT ALL: Complete, min_y = " << minY << ", max_y = " << maxY;
}

void DataPlot::clear()
{
    PLOTLOG << "STATUS/DATAPLOT: clear()";
    if (!m_dragMagnifier)
        return;
    // Every curve that exists shows the single point (0, 0) until the next
    // redraw copies the store again.
    m_copy.showOrigin(m_curves.made());
    m_lastX = -1.0;
    const double x0 = m_dragMagnifier->absoluteTime() ? double(QDateTime::currentMSecsSinceEpoch()) : 0.0;
    setAxisScale(QwtPlot::xBottom, x0, x0 + 12500);
    replot();
    PLOTLOG << "STATUS/DATAPLOT: Cleared";
}

void DataPlot::updateLayout()
{
    const PlotLayoutKey key = PlotLayoutKey::of(this, m_legend);
    if (m_laidOut && key == m_laidOutFor)
        return;
    QwtPlot::updateLayout();
    m_laidOutFor = key;
    m_laidOut = true;
}

void DataPlot::resizeEvent(QResizeEvent *event)
{
    QwtPlot::resizeEvent(event);
    // The curves are reduced for the canvas's width.
    if (m_dragMagnifier)
        replot();
}

void DataPlot::showEvent(QShowEvent *event)
{
    QwtPlot::showEvent(event);
    // Before the first drawing on the screen: it shows every sample taken.
    if (m_dueWhenShown && m_inSight)
        replot();
}

void DataPlot::setInSight(bool inSight)
{
    m_inSight = inSight;
    if (inSight && m_dueWhenShown && isVisible())
        replot();
}

// ---------------------------------------------------------------------------
// Legend, zoom, pan, images

void DataPlot::showAllDataLines()
{
    PLOTLOG << "showAllDataLines()";
    if (m_legend)
        m_legend->uncheckAll(this);
    m_curves.showFirst(m_channelCount);
    replot();
}

void DataPlot::setActiveAxis(const QVariant &itemInfo, bool on, int index)
{
    Q_UNUSED(index);
    PLOTLOG << "STATUS/DATAPLOT: setActiveAxis()";
    if (QwtPlotItem *item = infoToItem(itemInfo))
        item->setVisible(!on);
    replot();
    updateLegend();
}

void DataPlot::zoomChanged(QDateTime minIndex, QDateTime maxIndex)
{
    PLOTLOG << "STATUS/DATAPLOT: zoomChanged()";
    replot();
    emit onZoomChanged(minIndex, maxIndex, true);
}

void DataPlot::onPan()
{
    PLOTLOG << "STATUS/DATAPLOT: onPan()";
    if (!m_dragMagnifier)
        return;
    const QwtScaleDiv div = axisScaleDiv(QwtPlot::xBottom);
    const QDateTime min = m_dragMagnifier->toDateTime(div.lowerBound());
    const QDateTime max = m_dragMagnifier->toDateTime(div.upperBound());
    replot();
    if (min.isValid() && max.isValid())
        emit onZoomChanged(min, max, false);
}

QDateTime DataPlot::timeAxisEnd() const
{
    if (!m_dragMagnifier)
        return QDateTime();
    return m_dragMagnifier->toDateTime(axisScaleDiv(QwtPlot::xBottom).upperBound());
}

void DataPlot::choosePlotStyle(int index)
{
    emit plotStyleChosen(index, timeAxisEnd());
}

void DataPlot::saveImg(bool checked)
{
    Q_UNUSED(checked);
    PLOTLOG << "STATUS/DATAPLOT: saveImg()";
    emit readySaveImg(grab().toImage(), false);
}

void DataPlot::saveImgAs(bool checked)
{
    Q_UNUSED(checked);
    PLOTLOG << "STATUS/DATAPLOT: saveImgAs()";
    emit readySaveImg(grab().toImage(), true);
}

void DataPlot::onReadyPlay(bool checked)
{
    Q_UNUSED(checked);
    PLOTLOG << "onReadyPlay() thread=" << QThread::currentThread();
}
