/*
 * Checks the panels that MeterPanelFactory makes for a meter running on a worker thread against an
 * emulated profile. WiredMeter builds that arrangement once for each test: it creates and wires
 * the panels in the worker, pushes them to the test thread, and initialises them there. Each test
 * then waits for the meter to be ready. The tests check four things: the connect sequence fills
 * the panels, every panel connection already exists, a data-set list sent from the worker fills
 * the manager, and deleting the meter takes the panels with it.
 */
#include "panels/meterpanelfactory.h"

#include "comm/serialinterface.h"
#include "control/datafilewriter.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/fileactions.h"
#include "control/meter.h"
#include "control/metertestkit.h"
#include "control/plotrange.h"
#include "control/streamcontrol.h"
#include "data/meterdatabuffer.h"
#include "meterprofile.h"
#include "meterstorage.h"
#include "panels/controlwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metergui.h"
#include "panels/metertreeview.h"
#include "panels/plotcontrols.h"

#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

// A controller on its worker thread against an emulated meter, with the real
// panels made by the factory and set up as the meter manager sets them up:
// the panels are made in the worker, moved to the GUI thread (the test's),
// built there by init, and their answer starts the controller's wiring.

using MeterTestKit::MeterRunner;

namespace {

// Shared fixture. If the runner fails to start, gui stays null, so every test checks runner.ok()
// before touching gui.
struct WiredMeter
{
    // The constructor dereferences gui right after onWorker, so it relies on the lambda having
    // finished by the time onWorker returns.
    explicit WiredMeter(const QString &profile) : runner(MeterTestKit::emulatorConfig(profile))
    {
        if (!runner.ok())
            return;
        // Taken before entering the worker, because inside the lambda currentThread would be the
        // worker.
        QThread *guiThread = QThread::currentThread();
        runner.onWorker([this, guiThread] {
            Meter *meter = runner.meter;
            // The panels start out owned by the worker thread, the thread in which the factory
            // made them.
            gui = factory.createPanels();
            meter->setGui(gui);
            meter->setPanelFactory(&factory);
            QObject::connect(gui.data(), &MeterGui::gui_init_complete, meter, &Meter::onGuiInitComplete);
            QObject::connect(meter, &Meter::clear_data, gui.data(), &MeterGui::clear_data);
            QObject::connect(meter, &Meter::clear_data_sets, gui.data(), &MeterGui::clear_data_sets);
            QObject::connect(meter, &Meter::gui_init, gui.data(), &MeterGui::on_sett_rcvd);
            // Qt only lets an object be pushed to another thread from the thread it currently
            // lives in, so this has to happen here, as the lambda's last step.
            gui->moveToThread(guiThread);
        });
        // Runs in the test thread, where the panels now live, so their widgets are built in the
        // GUI thread.
        gui->init(runner.meter->dataBuffer()->sharedStore());
    }

    // Deleting the meter is expected to take the panels with it through the
    // destroyed-to-deleteLater connection. That deletion is queued into this thread, so the wait
    // below must process events until it runs, for up to 5000 ms.
    ~WiredMeter()
    {
        // Skipped when a test has already deleted the meter and nulled the pointer, as
        // panelsGoWithTheController does.
        if (runner.meter)
            runner.onWorker([this] {
                delete runner.meter;
                runner.meter = nullptr;
            });
        // The panels go with their controller, in this thread.
        QTest::qWaitFor([this] { return gui.isNull(); }, 5000);
    }

    // Declared first, so it is destroyed last. The destructor body has already deleted the meter,
    // so the meter never outlives the factory whose address it was given.
    MeterRunner runner;
    MeterPanelFactory factory;
    // A QPointer, so it turns null once the panels are deleted; the destructor and the deletion
    // test poll on that.
    QPointer<MeterGui> gui;
};

} // namespace

class TestMeterPanelFactory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void connectSequenceFillsThePanels();
    void everyPanelConnectionIsMade();
    void directoryReachesTheManager();
    void panelsGoWithTheController();
};

void TestMeterPanelFactory::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
}

// The profile name must match the one the fixture was built with, or the channel count compared
// below would describe a different meter.
void TestMeterPanelFactory::connectSequenceFillsThePanels()
{
    WiredMeter w(QStringLiteral("flash-gauss"));
    QVERIFY(w.runner.ok());
    QVERIFY(w.runner.waitForReady());
    const int channels = MeterProfile::byName(QStringLiteral("flash-gauss")).channelCount();

    // gui_init reached the tree view and MeterGui; meter_ready the panel.
    MeterGui *gui = w.gui;
    // Polled, because gui_init is emitted on the worker and reaches the tree view as a queued call
    // in this thread.
    QTRY_COMPARE(gui->meterTreeView()->numDisplays().size(), channels);
    QCOMPARE(gui->dataTable()->shownColumns(), channels + 1);
    QCOMPARE(gui->peakTable()->shownColumns(), channels + 1);
    QCOMPARE(gui->dataPlot()->channelCount(), channels);
    auto *play = gui->meterTreeView()->controlWidget()->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    // The button's signals only come unblocked once meter_ready has enabled the buttons, which
    // also arrives queued, hence the poll.
    QTRY_VERIFY(!play->signalsBlocked());
}

// Each connection of the panel half exists: connecting it again as a unique
// connection is refused.
void TestMeterPanelFactory::everyPanelConnectionIsMade()
{
    // This test relies on Qt::UniqueConnection: connect returns an invalid, false connection when
    // the same sender, signal, receiver and slot are already linked.
    WiredMeter w(QStringLiteral("flash-gauss"));
    QVERIFY(w.runner.ok());
    QVERIFY(w.runner.waitForReady());

    Meter *m = w.runner.meter;
    MeterGui *g = w.gui;
    ControlWidget *c = g->meterTreeView()->controlWidget();
    DataManagerWidget *d = g->dataManager();
    DataPlot *p = g->dataPlot();
    PlotControls *pc = g->plotControls();
    MeterTreeView *t = g->meterTreeView();
    DataTable *table = g->dataTable();
    MeterDataBuffer *b = m->dataBuffer();
    SerialInterface *s = m->link();
    // Without a link, the two link rows below would be tested against a null sender.
    QVERIFY(s);

    // Every row passes this flag. Without it, a second connection would always succeed, and every
    // row would fail whether or not the factory had wired it.
    const auto u = Qt::UniqueConnection;
    using C = QObject;
    // Each entry pairs a label, printed when the check fails, with a lambda that tries the
    // connection again. For example, if the factory left readySaveImg unwired, its lambda returns
    // true and QVERIFY2 fails with "readySaveImg".
    const QList<QPair<const char *, std::function<bool()>>> connections{
        {"gui_init > tree view", [&] { return bool(C::connect(m, &Meter::gui_init, t, &MeterTreeView::init, u)); }},
        {"readyPlay > onStreaming", [&] { return bool(C::connect(c, &ControlWidget::readyPlay, &m->stream(), &StreamControl::onStreaming, u)); }},
        {"showTable", [&] { return bool(C::connect(c, &ControlWidget::showTable, g, &MeterGui::show_data_table, u)); }},
        {"showPlot", [&] { return bool(C::connect(c, &ControlWidget::showPlot, g, &MeterGui::show_data_plot, u)); }},
        {"readyRecord", [&] { return bool(C::connect(c, &ControlWidget::readyRecord, &m->stream(), &StreamControl::onReadyRecord, u)); }},
        {"stop", [&] { return bool(C::connect(c, &ControlWidget::stop, &m->stream(), &StreamControl::onReadyStop, u)); }},
        {"readyPlay > plot", [&] { return bool(C::connect(c, &ControlWidget::readyPlay, p, &DataPlot::onReadyPlay, u)); }},
        {"readySave", [&] { return bool(C::connect(c, &ControlWidget::readySave, &m->files(), &FileActions::onReadySave, u)); }},
        {"reZero", [&] { return bool(C::connect(c, &ControlWidget::reZero, &m->stream(), &StreamControl::onReZero, u)); }},
        {"panel download", [&] { return bool(C::connect(c, &ControlWidget::download, &m->dataSetDirectory(), &DataSetDirectory::onGetDirectory, u)); }},
        {"readySetFreq", [&] { return bool(C::connect(c, &ControlWidget::readySetFreq, &m->stream(), &StreamControl::onSetStreamPeriod, u)); }},
        {"readySetAdc", [&] { return bool(C::connect(c, &ControlWidget::readySetAdc, &m->stream(), &StreamControl::onSetADC, u)); }},
        {"set_buttons_state", [&] { return bool(C::connect(m, &Meter::set_buttons_state, c, &ControlWidget::set_buttons_state, u)); }},
        {"setADCSetting", [&] { return bool(C::connect(m, &Meter::setADCSetting, c, &ControlWidget::setAdcSetting, u)); }},
        {"meter_ready", [&] { return bool(C::connect(m, qOverload<bool, QString>(&Meter::meter_ready), c, &ControlWidget::enableButtons, u)); }},
        {"buffer progress", [&] { return bool(C::connect(b, &MeterDataBuffer::recordsDownloaded, d, &DataManagerWidget::incrementProgress, u)); }},
        {"data_save_finished", [&] { return bool(C::connect(b, &MeterDataBuffer::data_save_finished, d, &DataManagerWidget::resetProgress, u)); }},
        {"meter progress", [&] { return bool(C::connect(m, &Meter::recordsDownloaded, d, &DataManagerWidget::incrementProgress, u)); }},
        {"print_table_lines", [&] { return bool(C::connect(b, &MeterDataBuffer::print_table_lines, table, &DataTable::addLines, u)); }},
        {"ready_save_data_set", [&] { return bool(C::connect(d, &DataManagerWidget::ready_save_data_set, &m->fileWriter(), &DataFileWriter::save_buffered_data_set, u)); }},
        {"readyTransferDataSet", [&] { return bool(C::connect(d, &DataManagerWidget::readyTransferDataSet, &m->fileWriter(), &DataFileWriter::transferBufferedDataSet, u)); }},
        {"readyDownload", [&] { return bool(C::connect(d, &DataManagerWidget::readyDownload, &m->dataSetRun(), &DataSetRun::onReadyDownload, u)); }},
        {"readyDelete", [&] { return bool(C::connect(d, &DataManagerWidget::readyDelete, &m->dataSetActions(), &DataSetActions::onReadyDelete, u)); }},
        {"readyViewSelectedDataSet", [&] { return bool(C::connect(d, &DataManagerWidget::readyViewSelectedDataSet, &m->dataSetActions(), &DataSetActions::onReadyViewSelectedDataSet, u)); }},
        {"readyCombine", [&] { return bool(C::connect(d, &DataManagerWidget::readyCombine, &m->dataSetActions(), &DataSetActions::onReadyCombine, u)); }},
        {"manager download", [&] { return bool(C::connect(d, &DataManagerWidget::download, &m->dataSetDirectory(), &DataSetDirectory::onGetDirectory, u)); }},
        {"updateUIOnDownload", [&] { return bool(C::connect(m, &Meter::updateUIOnDownload, d, &DataManagerWidget::setProgMax, u)); }},
        {"start_buffering", [&] { return bool(C::connect(m, &Meter::start_buffering, d, &DataManagerWidget::setBuffering, u)); }},
        {"add_data_set", [&] { return bool(C::connect(m, &Meter::add_data_set, d, &DataManagerWidget::add_data_set, u)); }},
        {"disable_data_manager", [&] { return bool(C::connect(m, &Meter::disable_data_manager, d, &DataManagerWidget::disableView, u)); }},
        {"reset_download_prog_bar", [&] { return bool(C::connect(m, &Meter::reset_download_prog_bar, d, &DataManagerWidget::resetProgress, u)); }},
        {"deleteAllComplete", [&] { return bool(C::connect(m, &Meter::deleteAllComplete, d, &DataManagerWidget::clearList, u)); }},
        {"setDownloadingSetNumber", [&] { return bool(C::connect(m, &Meter::setDownloadingSetNumber, d, &DataManagerWidget::setProgBarNum, u)); }},
        {"setDownloadingMessage", [&] { return bool(C::connect(m, &Meter::setDownloadingMessage, d, &DataManagerWidget::setProgBarMessage, u)); }},
        {"onZoomChanged", [&] { return bool(C::connect(p, &DataPlot::onZoomChanged, &m->plotRange(), &PlotRange::zoomChanged, u)); }},
        {"readySaveImg", [&] { return bool(C::connect(p, &DataPlot::readySaveImg, &m->files(), &FileActions::saveImg, u)); }},
        {"setT0", [&] { return bool(C::connect(m, &Meter::setT0, p, &DataPlot::setT0, u)); }},
        {"showAllDataLines", [&] { return bool(C::connect(m, &Meter::showAllDataLines, p, &DataPlot::showAllDataLines, u)); }},
        {"ready_plot_all", [&] { return bool(C::connect(m, &Meter::ready_plot_all, p, &DataPlot::plotAll, u)); }},
        {"readyPlot", [&] { return bool(C::connect(m, &Meter::readyPlot, p, &DataPlot::onReadyPlot, u)); }},
        {"newPeakRCVD", [&] { return bool(C::connect(m, &Meter::newPeakRCVD, g, &MeterGui::onPeakRCVD, u)); }},
        {"showDataTable", [&] { return bool(C::connect(m, &Meter::showDataTable, g, &MeterGui::show_data_table, u)); }},
        {"resetZoom", [&] { return bool(C::connect(pc, &PlotControls::resetZoom, &m->plotRange(), &PlotRange::setPlotRange, u)); }},
        {"changePlotStyle", [&] { return bool(C::connect(pc, &PlotControls::changePlotStyle, p, &DataPlot::choosePlotStyle, u)); }},
        {"plotStyleChosen", [&] { return bool(C::connect(p, &DataPlot::plotStyleChosen, &m->plotRange(), &PlotRange::onPlotStyleChosen, u)); }},
        {"exportImage", [&] { return bool(C::connect(pc, &PlotControls::exportImage, p, &DataPlot::saveImg, u)); }},
        {"exportImgAs", [&] { return bool(C::connect(pc, &PlotControls::exportImgAs, p, &DataPlot::saveImgAs, u)); }},
        {"showDataSetManager", [&] { return bool(C::connect(m, &Meter::showDataSetManager, d, &QWidget::show, u)); }},
        {"reconfigurePlot", [&] { return bool(C::connect(m, &Meter::reconfigurePlot, p, &DataPlot::reconfigure, u)); }},
        {"clearPlot", [&] { return bool(C::connect(m, &Meter::clearPlot, p, &DataPlot::clear, u)); }},
        {"setPlotAbsTime", [&] { return bool(C::connect(m, &Meter::setPlotAbsTime, p, &DataPlot::set_abs_time, u)); }},
        {"link download complete", [&] { return bool(C::connect(s, &SerialInterface::fileDownloadComplete, d, &DataManagerWidget::resetProgress, u)); }},
        {"link progress", [&] { return bool(C::connect(s, &SerialInterface::recordsDownloaded, d, &DataManagerWidget::incrementProgress, u)); }},
        {"range labels", [&] { return bool(C::connect(m, &Meter::setAdcRangeLabels, c, &ControlWidget::setAdcSettings, u)); }},
        {"plot style", [&] { return bool(C::connect(m, &Meter::setPlotStyle, pc, &PlotControls::setPlotStyle, u)); }},
        {"scroll mode", [&] { return bool(C::connect(m, &Meter::setPlotScrollMode, p, &DataPlot::setScrollMode, u)); }},
        {"data_rdy", [&] { return bool(C::connect(m, &Meter::data_rdy, g, &MeterGui::on_data_rdy, u)); }},
        {"deletion", [&] { return bool(C::connect(m, &QObject::destroyed, g, &QObject::deleteLater, u)); }},
    };
    // A missing connection is made by its own check, so it cannot hide or cause a failure in a
    // later row. The loop stops at the first failure.
    for (const auto &connection : connections)
        QVERIFY2(!connection.second(), connection.first);
}

// The controller's directory, as a value, fills the manager in the GUI
// thread; its download request leaves stamped with that directory.
void TestMeterPanelFactory::directoryReachesTheManager()
{
    WiredMeter w(QStringLiteral("flash-gauss"));
    QVERIFY(w.runner.ok());
    QVERIFY(w.runner.waitForReady());
    DataManagerWidget *manager = w.gui->dataManager();
    QSignalSpy download(manager, &DataManagerWidget::readyDownload);

    // Three directory entries for set numbers 1, 2 and 3, with sizes 10, 20 and 30, in the form
    // MeterStorage writes them.
    QByteArrayList entries;
    for (int n = 1; n <= 3; ++n) {
        FlashDataSet set;
        set.setNumber = n;
        set.size = 10 * n;
        entries << MeterStorage::flashEntry(set);
    }
    // Emitted on the worker, so the manager receives the list as a queued call in the test thread.
    // The list is passed as a value, which is why the entries can be local.
    w.runner.onWorker([&] { emit w.runner.meter->add_data_set(entries, LegacyProtocol::FlashHeader, 6); });
    auto *tree = manager->findChild<QTreeWidget *>(QStringLiteral("datasetTree"));
    QTRY_COMPARE(tree->topLevelItemCount(), 3);
    // Filling the list makes the manager ask for a download once. It names the zero-based
    // positions 0, 1 and 2 of the three entries, not their set numbers 1 to 3, and carries the 6
    // from the emission as its second argument.
    QCOMPARE(download.count(), 1);
    QCOMPARE(download.at(0).at(0).value<QList<qint32>>(), (QList<qint32>{0, 1, 2}));
    QCOMPARE(download.at(0).at(1).toUInt(), 6u);

    // The end of the run, from the controller, opens the list again.
    w.runner.onWorker([&] {
        // Both signals are sent; the only thing checked afterwards is that the tree is enabled
        // again.
        emit w.runner.meter->disable_data_manager(false);
        emit w.runner.meter->start_buffering(false);
    });
    QTRY_VERIFY(tree->isEnabled());
}

void TestMeterPanelFactory::panelsGoWithTheController()
{
    // Held through a pointer, but the meter is deleted by hand below. When the fixture's
    // destructor runs at the end of scope, it finds runner.meter null and only waits.
    auto w = std::make_unique<WiredMeter>(QStringLiteral("flash-gauss"));
    QVERIFY(w->runner.ok());
    QVERIFY(w->runner.waitForReady());
    // The tree view and the meter's other panels are reached through MeterGui. Guarding them with
    // QPointer shows whether each one is destroyed along with MeterGui, and not merely detached
    // from it.
    QPointer<DataManagerWidget> manager = w->gui->dataManager();
    QPointer<DataTable> table = w->gui->dataTable();
    QPointer<MeterTreeView> tree = w->gui->meterTreeView();
    // Deleted on the worker, the thread where the meter lives. Its destroyed signal then queues
    // deleteLater on the panels in this thread.
    w->runner.onWorker([&] {
        delete w->runner.meter;
        w->runner.meter = nullptr;
    });
    // QTRY processes events, which lets the queued deletion run. By the time gui reads null, the
    // child docks must already be gone, so the remaining checks need no further wait.
    QTRY_VERIFY(w->gui.isNull());
    QVERIFY(manager.isNull());
    QVERIFY(table.isNull());
    QVERIFY(tree.isNull());
}

QTEST_MAIN(TestMeterPanelFactory)
#include "tst_meterpanelfactory.moc"
