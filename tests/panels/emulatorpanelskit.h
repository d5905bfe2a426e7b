// The program's panels against an emulated meter: the meter manager on its
// worker thread with the program's panel factory, the panels in the GUI
// thread, and the few clicks and looks the tests share.
#pragma once

#include "control/metermanager.h"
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
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace EmulatorPanelsKit {

using namespace MeterTestKit;

// The program's set-up of a meter: the manager moved to the worker and
// started, the meter announced on the emulator's port, its panels made by
// the factory and built here.
class PanelRun
{
public:
    explicit PanelRun(const EmulatorConfig &config)
        : emulator(SerialTestKit::startEmulator(config))
    {
        registerMetaTypes();
        worker.setObjectName(QStringLiteral("meter worker"));
        manager = new MeterManager(QThread::currentThread(), nullptr, &worker, 0, &factory);
        manager->moveToThread(&worker);
        worker.start();
        const auto q = Qt::QueuedConnection;
        QObject::connect(manager, &MeterManager::onSetStatus, &receiver, [this](QString s) { statuses << s; }, q);
        QObject::connect(manager, &MeterManager::newMeterCreated, &receiver,
                         [this](NewMeterInfo info) { created << info; }, q);
        QObject::connect(manager, &MeterManager::ready_open_file_dialog, &receiver,
                         [this](QString name, bool) { dialogs << name; }, q);
        manager->init();
    }

    ~PanelRun()
    {
        MeterManager::flushBeforeQuit(manager, 20000);
        worker.quit();
        worker.wait();
        delete manager;
        QPointer<MeterGui> guard = panels;
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 5000))
            qWarning() << "the panels outlived their meter";
    }

    PanelRun(const PanelRun &) = delete;
    PanelRun &operator=(const PanelRun &) = delete;

    // As the detection pass announces the meter on the emulator's port.
    void announce()
    {
        const QByteArray text = "ORVEL," + emulator->portPath().toUtf8();
        onManager([this, text] { manager->onDeviceDetected(0, text); });
    }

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

    // Runs f in the worker between two of its slots; what the manager and
    // the meter reported before f ran is delivered here by the time it
    // returns.
    void onManager(std::function<void()> f)
    {
        QMetaObject::invokeMethod(manager, f, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    }

    bool waitForReady(int from, int ms = 15000)
    {
        return QTest::qWaitFor(
            [&] { return statuses.size() > from && statuses.last() == QLatin1String("Ready"); }, ms);
    }

    bool waitForStatus(const QString &status, int from, int ms)
    {
        return QTest::qWaitFor([&] { return statuses.mid(from).contains(status); }, ms);
    }

    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last(); }
    QString statusText() const { return statuses.join(QLatin1String(" | ")); }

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
        QMetaObject::invokeMethod(manager, [this, &s] {
            s = manager->connectedMeterList.first()->meterDataBuffer->sharedStore();
        }, Qt::BlockingQueuedConnection);
        return s;
    }

    std::unique_ptr<MeterEmulator> emulator;
    MeterPanelFactory factory;
    QThread worker;
    MeterManager *manager = nullptr;
    QObject receiver;
    QStringList statuses;
    QList<NewMeterInfo> created;
    QStringList dialogs;
    QPointer<MeterGui> panels;
};

// What a user does: open the list, move to a row, press Enter.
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
    QMutexLocker lock(&store.mutex);
    return store.viewTimes.size();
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
