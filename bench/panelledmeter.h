#ifndef PANELLEDMETER_H
#define PANELLEDMETER_H

// A meter's controller and store in their worker thread with the program's
// real panels (plot, tables, displays, data-set manager) in this, the GUI,
// thread, built by the program's panel factory and wired as the meter
// manager wires them; the panels shown, as a user has them.

#include "app/metatypes.h"
#include "model/properties.h"
#include "model/settings.h"
#include "control/connectsequence.h"
#include "control/meter.h"
#include "data/meterdatabuffer.h"
#include "panels/datatable.h"
#include "panels/dataplotwidget.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include "panels/datatextbox.h"
#include <QThread>

#include <functional>

// The controller in its worker thread with the program's panels in this
// thread, wired as the meter manager wires them.
// A four-channel magnetometer's records, as its properties and settings
// reads leave them.
inline void describeFourChannelMeter(Meter &meter)
{
    AdcSettingRecord headers;
    headers.numChan = 4;
    headers.channelNames = QStringList{QStringLiteral("Time"), QStringLiteral("Bx (gauss)"),
                                       QStringLiteral("By (gauss)"), QStringLiteral("Bz (gauss)"),
                                       QStringLiteral("Magnitude (gauss)")};
    headers.overRange.decPos = {3, 2, 2, 2, 2};
    headers.overRange.intPos = {8, 3, 3, 3, 3};
    headers.overRange.maxRanges = {199.99f, 199.99f, 199.99f, 199.99f};
    headers.overRange.minRanges = {-199.99f, -199.99f, -199.99f, -199.99f};
    meter.meterProperties()->meterName = QStringLiteral("ORVEL");
    meter.meterProperties()->tableHeaders = headers;
    meter.meterSettings()->meterName = QStringLiteral("ORVEL");
    meter.meterSettings()->adcSetting = headers;
    meter.dataBuffer()->init(headers.numChan, Meter::FlashCapacity, meter.meterSettings()->meterName);
    meter.dataBuffer()->setChannelSettings(meter.meterProperties(), meter.meterSettings());
    meter.connectSequence().applyChannelSettings();
}

class PanelledMeter
{
public:
    explicit PanelledMeter(const std::function<void(Meter &)> &describe)
    {
        registerMetaTypes();
        worker.start();
        context.moveToThread(&worker);
        onWorker([this, &describe] {
            meter = new Meter(CommProtocol::Network, QStringLiteral("bench"));
            describe(*meter);
        });
        gui = factory.createPanels();
        gui->init(meter->dataBuffer()->sharedStore());
        QObject::connect(meter, &Meter::clear_data, gui, &MeterGui::clear_data, Qt::QueuedConnection);
        QObject::connect(meter, &Meter::gui_init, gui, &MeterGui::on_sett_rcvd, Qt::QueuedConnection);
        QObject::connect(meter, &Meter::setStatus, gui, [this](QString s) { lastStatus = s; }, Qt::QueuedConnection);
        onWorker([this] {
            factory.wirePanels(meter, gui);
            meter->connectSequence().triggerGUIUpdate(meter->meterProperties(), meter->meterSettings());
        });
        gui->show_data_table();
        gui->show_data_plot();
        gui->plotDock()->resize(900, 600);
        box = gui->dataTable()->findChild<DataTextBox *>(QStringLiteral("dataTextBox"));
        QCoreApplication::processEvents();
    }

    ~PanelledMeter()
    {
        onWorker([this] {
            delete meter;
            meter = nullptr;
        });
        worker.quit();
        worker.wait();
        // The panels go with their meter, deferred.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void onWorker(std::function<void()> f)
    {
        QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
    }

    // The table's lines, as the user sees them.
    int tableLines() const { return box->lineCount(); }

    bool waitFor(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    QThread worker;
    QObject context;
    MeterPanelFactory factory;
    Meter *meter = nullptr;
    MeterGui *gui = nullptr;
    DataTextBox *box = nullptr;
    QString lastStatus;
};


#endif // PANELLEDMETER_H
