#ifndef DATAPLOT_H
#define DATAPLOT_H

#include "model/channellimit.h"
#include "panels/channelcurves.h"
#include "panels/drawncanvas.h"
#include "panels/plotlayoutkey.h"
#include "panels/plotlegend.h"
#include "panels/plotsamplecopy.h"
#include "panels/timeaxis.h"

#include <qwt_plot.h>

#include <QDateTime>
#include <QImage>
#include <QSharedPointer>
#include <QStringList>
#include <QVariant>

#include <memory>

class Curve1;
class MyQwtPlotMagnifier;
class Properties;
class QMutex;
class QwtLegend;
class QwtPlotCanvas;
class PlotNavigation;
class SampleStore;
class Settings;

// The meter's plot: one curve per channel against time, from the meter's
// sample store. An absolute time axis reads local time; a relative one reads
// the time since t0, with no zone in between. Three scroll styles (the ScrollMode values): the time
// axis spans all samples ("Compressing"), slides with the newest sample
// ("Scrolling") or is left to the user ("Free"). Time-axis drag zoom, y zoom
// by drag and wheel, right-button panning, a legend whose boxes hide
// channels, a relative or absolute time axis.
//
// The plot keeps its own copy of the view (PlotSampleCopy): each redraw locks
// the store only briefly to bring it up to date. The curves draw at most
// four points per pixel column, reduced again at every replot, and paint a
// dense line one run of rows per column (Curve1).
//
// GUI thread only; the store is shared with the worker thread.
class DataPlot : public QwtPlot
{
    Q_OBJECT
public:
    static constexpr int CurveCount = MaxChannels; // one curve per channel
    // Qwt's own number of major steps, the most the time axis takes.
    static constexpr int DefaultTimeSteps = 8;

    explicit DataPlot(QSharedPointer<SampleStore> store, QWidget *parent = nullptr);
    ~DataPlot() override;

    // The mutex the store's vectors are read under: the store's own, which is
    // also the default.
    void setDataMutex(QMutex *mutex);

    void init(const Properties &properties, const Settings &settings);
    void reconfigure(const Settings &settings);
    void configureCurves(int channels);
    void setAxisTitles(const QString &xTitle, QString yTitle);
    void setLegendTitles(const QStringList &headers);
    void set_abs_time(bool absolute);

    int channelCount() const { return m_channelCount; }
    int scrollMode() const { return m_scrollMode; }
    double lastX() const { return m_lastX; }
    Curve1 *curve(int index) const;
    QwtLegend *plotLegend() const { return m_legend; }
    MyQwtPlotMagnifier *dragMagnifier() const { return m_dragMagnifier; }
    const PlotDecimator &samples() const { return m_copy.samples(); }
    // The time axis's upper end as a date-time, the value a change of scroll
    // style hands to the store as the end of what "Free" takes in.
    QDateTime timeAxisEnd() const;

signals:
    void readySaveImg(QImage image, bool saveAs);
    void onZoomChanged(QDateTime minIndex, QDateTime maxIndex, bool zooming);
    // A scroll style the user chose, with the time axis's end at that moment.
    void plotStyleChosen(int index, QDateTime axisEnd);

public slots:
    // Draws only when something changed: new samples, a view the store
    // rebuilt, an axis that moves, or a range set since the last drawing.
    // A plot out of sight (its dock behind another's tab, or closed) takes
    // the samples and draws them when it is shown.
    void onReadyPlot();
    // Whether the plot's dock is in sight (not behind another's tab).
    void setInSight(bool inSight);
    void replot() override;
    // Without the time labels beyond the fewest the axis shows (see the
    // definition).
    QSize minimumSizeHint() const override;
    void plotAll();
    void clear();
    void setT0(QDateTime newT0);
    void setScrollMode(uchar index);
    void showAllDataLines();
    void setActiveAxis(const QVariant &itemInfo, bool on, int index);
    void zoomChanged(QDateTime minIndex, QDateTime maxIndex);
    void onPan();
    void saveImg(bool checked);
    void saveImgAs(bool checked);
    void onReadyPlay(bool checked);
    // Relays a style the plot controls offer, with the axis end (see above).
    void choosePlotStyle(int index);

    // Lays the plot out again only when something it depends on changed:
    // a new time range alone moves the labels, not the axes.
    void updateLayout() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void firstInit();
    void applySettings(const Settings &settings);
    // Brings the own copy up to date with the store; false when there is
    // nothing to draw.
    bool syncSamples(bool *changed);
    // False when the axis already spans that range.
    bool setTimeAxis(double lower, double upper);
    // After new samples or a moved time axis: repaints only the canvas
    // columns the curves paint differently. False when more than that
    // changed (see the definition), which takes a replot.
    bool repaintChangedColumns();
    // As many time-axis steps as labels fit side by side.
    void fitTimeLabels();

    QSharedPointer<SampleStore> m_store;
    QMutex *m_dataMutex;
    QwtPlotCanvas *m_canvas = nullptr;
    quint8 m_channelCount = 0;
    int m_scrollMode = 0;
    MyQwtPlotMagnifier *m_dragMagnifier = nullptr;
    double m_lastX = -1.0;
    PlotLegend *m_legend = nullptr;
    TimeAxis m_timeAxis;
    std::unique_ptr<PlotNavigation> m_navigation;
    ChannelCurves m_curves;

    PlotSampleCopy m_copy;
    // An axis range was set and not drawn yet.
    bool m_redrawPending = false;
    bool m_dueWhenShown = false; // samples came while out of sight
    bool m_inSight = true;
    PlotLayoutKey m_laidOutFor;
    bool m_laidOut = false;
    DrawnCanvas m_drawn;
};

#endif // DATAPLOT_H
