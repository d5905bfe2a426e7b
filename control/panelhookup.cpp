/*
 * Builds a meter's panels through the factory, hands them to the meter, joins them to the manager
 * and the meter by signal name and moves them to the GUI thread. The two lookups reach the panels
 * again through the factory, giving null when the meter has none or there is no factory.
 */
#include "control/panelhookup.h"

#include "control/meter.h"
#include "control/panelfactory.h"
#include "platform/diagnostics.h"

#include <QThread>

PanelHookup::PanelHookup(PanelFactory *panelFactory, QThread *gui)
    : factory(panelFactory)
    , guiThread(gui)
{
}

bool PanelHookup::attach(Meter *meter, QObject *manager)
{
    // Headless: without a factory no panels are made.
    if (!factory)
        return false;
    MeterGui *gui = factory->createPanels();
    meter->setGui(gui);
    QObject *panels = gui ? factory->panelObject(gui) : nullptr;
    if (!panels) {
        qCWarning(lcManager) << "ERROR/METERMANAGER: No panels made, the meter runs without them";
        // The factory gave no panels, or no QObject for them, so the meter is set back to running
        // without any.
        meter->setGui(nullptr);
        return false;
    }
    const bool wired =
        QObject::connect(manager, SIGNAL(ready_init_gui(QSharedPointer<SampleStore>)), panels,
                         SLOT(init(QSharedPointer<SampleStore>)))
        && QObject::connect(manager, SIGNAL(clear_data_sets()), panels, SLOT(clear_data_sets()))
        // Through the manager, which starts the sequence only for a meter
        // it still holds: panels answering after their meter was replaced
        // start nothing.
        && QObject::connect(panels, SIGNAL(gui_init_complete()), manager, SLOT(onPanelsBuilt()))
        && QObject::connect(meter, SIGNAL(clear_data()), panels, SLOT(clear_data()))
        && QObject::connect(meter, SIGNAL(clear_data_sets()), panels, SLOT(clear_data_sets()))
        && QObject::connect(meter, SIGNAL(gui_init(Properties, Settings)), panels,
                            SLOT(on_sett_rcvd(Properties, Settings)));
    // A failed connection is only logged; attach still returns true and the panels are still
    // moved.
    if (!wired)
        qCWarning(lcManager) << "ERROR/METERMANAGER: The panels lack a slot or signal the manager joins";
    // Moved after the connections are made; with no GUI thread given, the panels stay in the
    // worker thread.
    if (guiThread)
        panels->moveToThread(guiThread);
    return true;
}

QObject *PanelHookup::panelsOf(const Meter *meter) const
{
    return meter->gui() && factory ? factory->panelObject(meter->gui()) : nullptr;
}

QPointer<MeterGui> PanelHookup::guardedPanels(const Meter *meter) const
{
    return meter->gui() && factory ? factory->guardedPanels(meter->gui()) : QPointer<MeterGui>();
}
