// The program's panels against an emulated meter: the meter manager on its
// worker thread, set up as the manager's own tests do but with the program's
// panel factory, the panels in the GUI thread, and the few clicks and looks
// the tests share.
#pragma once

#include "control/metermanager.h"
#include "control/metermanagertestkit.h"
#include "control/metertestkit.h"
#include "data/meterdatabuffer.h"
#include "data/samplestore.h"
#include "panels/controlwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <functional>
#include <memory>

namespace EmulatorPanelsKit {

using namespace MeterTestKit;

// What a panel run holds before its manager starts: the emulated meter,
// then the program's panel factory the manager is made with.
struct PanelRunParts
{
    explicit PanelRunParts(const EmulatorConfig &config) : emulator(SerialTestKit::startEmulator(config)) {}

    std::unique_ptr<MeterEmulator> emulator;
    MeterPanelFactory factory;
};

// The program's set-up of a meter: the manager's run of its tests (moved to
// the worker and started) with the program's panel factory, the meter
// announced on the emulator's port, its panels made by the factory and built
// here.
class PanelRun : public PanelRunParts, public MeterManagerTestKit::ManagerRunner
{
public:
    explicit PanelRun(const EmulatorConfig &config)
        : PanelRunParts(config), ManagerRunner(&factory)
    {
    }

    ~PanelRun()
    {
        shutDown();
        QPointer<MeterGui> guard = panels;
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 5000))
            qWarning() << "the panels outlived their meter";
    }

    PanelRun(const PanelRun &) = delete;
    PanelRun &operator=(const PanelRun &) = delete;

    // As the detection pass announces the meter on the emulator's port.
    void announce() { ManagerRunner::announce(0, "ORVEL," + emulator->portPath().toUtf8()); }

    // Announced and its panels built.
    bool buildPanels()
    {
        if (!emulator)
            return false;
        announce();
        if (!QTest::qWaitFor([this] { return !created.isEmpty() && created.first().gui; }, 15000))
            return false;
        panels = created.first().gui;
        return true;
    }

    // Announced, its panels built, then "Ready".
    bool connectMeter() { return buildPanels() && waitForReady(0); }

    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last(); }

    MeterGui *gui() const { return panels; }
    ControlWidget *control() const { return panels->meterTreeView()->controlWidget(); }
    template<typename T>
    T *controlChild(const char *name) const { return control()->findChild<T *>(QLatin1String(name)); }
    QToolButton *button(const char *name) const { return controlChild<QToolButton>(name); }
    bool live() const { return !button("meterPlay")->signalsBlocked(); }
    QTreeWidget *dataSets() const { return panels->dataManager()->findChild<QTreeWidget *>(QStringLiteral("datasetTree")); }
    DataTextBox *tableBox(DataTable *table) const { return table->findChild<DataTextBox *>(QStringLiteral("dataTextBox")); }

    void showAll()
    {
        panels->show_meter_tree_view();
        panels->show_data_table();
        panels->show_data_plot();
        panels->plotDock()->resize(900, 600);
    }

    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    QSharedPointer<SampleStore> store()
    {
        QSharedPointer<SampleStore> s;
        onWorker([this, &s] { s = manager->connectedMeterList().first()->dataBuffer()->sharedStore(); });
        return s;
    }

    QPointer<MeterGui> panels;
};

// What a user does: open the list, move to a row, press Enter.
// Some pixel of `image` within 30 of `colour` in each component.
inline bool hasColour(const QImage &image, const QColor &colour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (std::abs(qRed(line[x]) - colour.red()) < 30 && std::abs(qGreen(line[x]) - colour.green()) < 30
                && std::abs(qBlue(line[x]) - colour.blue()) < 30)
                return true;
        }
    }
    return false;
}

inline void choose(QComboBox *box, int row)
{
    box->showPopup();
    QAbstractItemView *view = box->view();
    view->setCurrentIndex(box->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Enter);
    QTRY_VERIFY(!view->isVisible());
}

inline void clickRowText(QTreeWidget *tree, int row)
{
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->model()->index(row, 1)).center());
}

inline int viewSize(SampleStore &store)
{
    SampleStore::Locked lock = store.lock();
    return lock.times().size();
}

// Plays until the store holds `samples` samples, then stops the stream.
inline void streamThenStop(PanelRun &run, SampleStore &store, int samples)
{
    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(viewSize(store) >= samples, 20000);
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());
}

// After a stop, records that were on their way may still land in the store:
// true once its view has held still for quietMs (within ms).
inline bool storeHoldsStill(SampleStore &store, int quietMs = 500, int ms = 15000)
{
    int seen = -1;
    QElapsedTimer quiet;
    quiet.start();
    return QTest::qWaitFor([&] {
        const int now = viewSize(store);
        if (now != seen) {
            seen = now;
            quiet.restart();
        }
        return quiet.elapsed() >= quietMs;
    }, ms);
}

} // namespace EmulatorPanelsKit
