#include "panels/metergui.h"

#include "platform/diagnostics.h"
#include "data/samplestore.h"
#include "panels/controlwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metertreeview.h"
#include "panels/numdisplay.h"
#include "panels/plotcontrols.h"

#include <QEvent>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QTimer>

MeterGui::MeterGui() = default;

MeterGui::~MeterGui()
{
    qCDebug(lcGui) << "STATUS/GUI: Deleting objects, thread = " << QThread::currentThread();
    if (refreshTimer)
        refreshTimer->stop();
    if (sampleStore) {
        // No tick serves a wake-up any more: the meter signals every sample.
        SampleStore::Locked store = sampleStore->lock();
        store.setPanelsTakeByTick(false);
        store.setWakePending(false);
        store.setPanelsIdle(false);
        store.setWakePanels(nullptr);
    }
    delete refreshTimer;
    refreshTimer = nullptr;
    delete manager;
    manager = nullptr;
    delete plot;
    plot = nullptr;
    delete plotWidget; // and with it the plot controls
    plotWidget = nullptr;
    controls = nullptr;
    delete table;
    table = nullptr;
    delete treeView;
    treeView = nullptr;
    delete peakHoldTable;
    peakHoldTable = nullptr;
    qCDebug(lcGui) << "STATUS/GUI: Objects deleted successfully";
    // sampleStore goes with the members: the store lives on for as long as
    // the meter's buffer still holds it.
}

void MeterGui::init(QSharedPointer<SampleStore> store)
{
    qCDebug(lcGui) << "STATUS/METER_GUI: Creating meter gui, thread=" << QThread::currentThread();
    if (!store || plot) {
        qCWarning(lcGui) << "ERROR/METER_GUI: init() without a sample store or a second time";
        return;
    }
    sampleStore = store;
    {
        SampleStore::Locked locked = sampleStore->lock();
        locked.setPanelsTakeByTick(true);
        // Called by the worker under the store's mutex, which the destructor
        // takes to clear it: the call only posts to this thread.
        locked.setWakePanels([this] {
            QMetaObject::invokeMethod(this, &MeterGui::wakeRefresh, Qt::QueuedConnection);
        });
    }

    manager = new DataManagerWidget;
    manager->hide();

    plotWidget = new DataPlotWidget;
    plotWidget->setWindowTitle(QStringLiteral("Data Plot"));

    plot = new DataPlot(sampleStore, plotWidget);
    plot->setDataMutex(sampleStore->mutex());
    plot->setWindowTitle(QStringLiteral("Plot"));

    controls = new PlotControls(plotWidget);
    plotWidget->add_widgets(plot, controls);
    // A dock behind another's tab is moved out of the window, not hidden:
    // the dock alone tells when it is in sight.
    connect(plotWidget, &QDockWidget::visibilityChanged, plot, &DataPlot::setInSight);

    plotWidget->hide();
    plotWidget->setMinimumWidth(600);
    plotWidget->setMinimumHeight(500);

    table = new DataTable;
    table->setWindowTitle(QStringLiteral("Data Table"));
    table->hide();
    peakHoldTable = new DataTable;
    peakHoldTable->setWindowTitle(QStringLiteral("Peak Hold Table"));
    peakHoldTable->hide();

    treeView = new MeterTreeView;
    treeView->hide();
    qCDebug(lcGui) << "GUI Thread = " << QThread::currentThread();

    emit gui_init_complete();

    // One shot, started again at the end of every tick: a slow redraw
    // stretches the interval instead of queueing ticks.
    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(RefreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &MeterGui::refreshdisp);
    // What the user does to the view is drawn by the ticks that follow.
    connect(plot, &DataPlot::onZoomChanged, this, &MeterGui::wakeRefresh);
    connect(controls, &PlotControls::resetZoom, this, &MeterGui::wakeRefresh);
    plot->installEventFilter(this);
    refreshTimer->start(0);
    textStopwatch.invalidate();
    plot->raise();
    qCDebug(lcGui) << "STATUS/GUI: init() complete";
}

void MeterGui::refreshdisp()
{
    if (!sampleStore)
        return;

    bool drawPlot = false;
    bool showText = false;
    int textDueInMs = -1; // texts wait for the text interval; -1: none wait
    QList<QString> samples;
    QList<QString> peaks;
    {
        // Only the hand-over of the pending texts happens under the lock; the
        // plot takes its own short copy of the vectors when it redraws.
        SampleStore::Locked store = sampleStore->lock();
        const bool textsWaiting = store.textsWaiting();
        if (!slowStream) {
            drawPlot = true;
            dataReady = false; // not consulted by the clock: only a wake-up
            if (textsWaiting) {
                const qint64 since = textStopwatch.isValid() ? textStopwatch.elapsed() : TextIntervalMs;
                if (since >= TextIntervalMs) {
                    showText = true;
                    textStopwatch.start();
                } else {
                    textDueInMs = int(TextIntervalMs - since);
                }
            }
        } else if (dataReady) {
            drawPlot = true;
            showText = true;
            dataReady = false;
        }
        if (showText) {
            samples = store.takeNewestTexts();
            peaks.swap(store.peaks());
        }
        // What came since the last tick is seen now: the next sample may
        // wake this thread again.
        store.setWakePending(false);
        seenGeneration = store.generation();
        seenViewSize = store.times().size();
        // By the clock, the next change to the store wakes the panels (a
        // sample, a view rebuilt); per sample, the meter's data_rdy does, and
        // nothing else in the store is drawn.
        store.setPanelsIdle(!slowStream);
    }

    if (slowStream) {
        if (showText)
            on_string_data_received(samples, peaks);
        if (drawPlot && plot)
            plot->onReadyPlot();
    } else {
        if (drawPlot && plot)
            plot->onReadyPlot();
        if (showText)
            on_string_data_received(samples, peaks);
    }

    // The next tick is due only for texts that wait for their interval;
    // a sample or a view change that comes first wakes it sooner.
    lastTick.start();
    if (refreshTimer && textDueInMs >= 0)
        refreshTimer->start(qMax(textDueInMs + TextSlackMs, int(RefreshIntervalMs)));
}

void MeterGui::wakeRefresh()
{
    if (!refreshTimer)
        return;
    // At once when the last tick is long enough ago, else when it will be.
    const int wait = lastTick.isValid() ? int(qMax<qint64>(0, RefreshIntervalMs - lastTick.elapsed())) : 0;
    if (refreshTimer->isActive() && refreshTimer->remainingTime() <= wait)
        return;
    refreshTimer->start(wait);
}

bool MeterGui::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == plot && event->type() == QEvent::Resize)
        wakeRefresh();
    return QObject::eventFilter(watched, event);
}

void MeterGui::on_data_rdy()
{
    dataReady = true;
    if (slowStream || !sampleStore) {
        wakeRefresh();
        return;
    }
    // By the clock the store's own wake-up comes with the sample, mostly
    // ahead of this signal: a tick that has taken the sample, or that waits
    // for its texts' interval already, needs no other.
    bool unseen;
    {
        const SampleStore::Locked store = sampleStore->lock();
        unseen = store.generation() != seenGeneration || store.times().size() != seenViewSize
                 || (store.textsWaiting() && !refreshTimer->isActive());
    }
    if (unseen)
        wakeRefresh();
}

void MeterGui::on_sett_rcvd(Properties properties, Settings settings)
{
    qCDebug(lcGui) << "STATUS/GUI: Settings received, thread = " << QThread::currentThread();
    dataReady = false;
    const AdcSettingRecord &setting = settings.adcSetting;
    if (setting.numChan > setting.channelNames.size()) {
        qCWarning(lcGui) << "ERROR/GUI: Not enough settings or properties";
        return;
    }

    const bool wasSlow = slowStream;
    slowStream = settings.streamPeriod * 1000.0f >= float(SlowPeriodMs) || settings.streamPeriod == 0.0f;
    if (wasSlow && !slowStream)
        textStopwatch.invalidate(); // fast from the next tick on, text included

    qCDebug(lcGui) << "STATUS/GUI: Settings ADC index = " << settings.varAdc;
    if (treeView && treeView->controlWidget()) {
        treeView->controlWidget()->setAdcSetting(settings.varAdc);
        treeView->controlWidget()->setFreq(float(settings.currFreq) * properties.baseFreq);
    }
    if (treeView) {
        treeView->refreshNumDispList(setting);
        treeView->refreshSize();
    }
    for (DataTable *t : {table, peakHoldTable}) {
        if (t)
            t->addLabels(setting.channelNames, setting.overRange.intPos, setting.overRange.decPos);
    }
    if (plot)
        plot->init(properties, settings);
    wakeRefresh();
    qCDebug(lcGui) << "STATUS/GUI: Settings updated completed, thread = " << QThread::currentThread();
}

void MeterGui::on_string_data_received(QList<QString> printSamples, QList<QString> new_peaks)
{
    qCDebug(lcGui).noquote() << "STATUS/METER_GUI: on_string_data_received(): "
                                 << QStringList(printSamples).join(QStringLiteral(", "));
    if (!table || !peakHoldTable || !treeView)
        return;
    if (!printSamples.isEmpty())
        table->addLine(table->get_table_line(printSamples));
    if (!new_peaks.isEmpty())
        peakHoldTable->addLine(peakHoldTable->get_table_line(new_peaks));
    // The sample's line shows with its displays, in this tick's one edit.
    table->flushLines();
    peakHoldTable->flushLines();
    // The displays take values only, one per channel: the time text leads
    // both lists.
    if (!printSamples.isEmpty())
        printSamples.removeFirst();
    if (!new_peaks.isEmpty())
        new_peaks.removeFirst();
    treeView->update_data(printSamples, new_peaks);
}

void MeterGui::onPeakRCVD(QList<QString> newPeaks)
{
    qCDebug(lcGui) << "STATUS/GUI: New peak received";
    if (!treeView)
        return;
    const QList<NumDisplay *> displays = treeView->numDisplays();
    if (newPeaks.size() <= displays.size() || newPeaks.size() <= 1)
        return;
    for (int i = 0; i < displays.size() && i < newPeaks.size() - 1; ++i)
        displays.at(i)->onPeakReceived(newPeaks.at(i + 1));
}

void MeterGui::show_data_plot()
{
    qCDebug(lcGui) << "STATUS/METER_GUI: show_data_plot()";
    if (!plotWidget || !plot || !controls)
        return;
    plot->show();
    controls->show();
    plotWidget->raise();
    plotWidget->show();
}

void MeterGui::show_data_table()
{
    qCDebug(lcGui) << "STATUS/METER_GUI: show_data_table()";
    if (!table || !peakHoldTable)
        return;
    table->raise();
    table->show();
    peakHoldTable->show();
}

void MeterGui::show_data_set_manager()
{
    qCDebug(lcGui) << "STATUS/GUI: show_data_set_manager()";
    if (!manager)
        return;
    manager->raise();
    manager->show();
}

void MeterGui::show_meter_tree_view()
{
    qCDebug(lcGui) << "STATUS/GUI: show_meter_tree_view()";
    if (!treeView)
        return;
    treeView->raise();
    treeView->show();
}

void MeterGui::clear_data()
{
    qCDebug(lcGui) << "STATUS/METER_GUI: clear_data()";
    if (!table || !plot)
        return;
    table->clear_data_set();
    plot->clear();
    if (treeView)
        treeView->clear_data();
    if (peakHoldTable)
        peakHoldTable->clear_data_set();
    wakeRefresh();
    qCDebug(lcGui) << "STATUS/METER_GUI: clear_data() completed";
}

void MeterGui::clear_data_sets()
{
    qCDebug(lcGui) << "STATUS/METER_GUI: clear_data_sets()";
    if (manager)
        manager->clearList();
}
