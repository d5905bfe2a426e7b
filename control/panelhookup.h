#ifndef PANELHOOKUP_H
#define PANELHOOKUP_H

#include <QPointer>

class Meter;
class MeterGui;
class PanelFactory;
class QObject;
class QThread;

// The meter manager's side of a new meter's panels: made by the factory,
// joined to the manager and the meter, and moved to the GUI thread before the
// manager hands them their store. The panel class is known here by name
// only, so these connections are made through the meta-object system and
// checked. Without a factory the manager and its meters run headless.
// Worker thread; neither the factory nor the thread is owned.
class PanelHookup
{
public:
    PanelHookup(PanelFactory *factory, QThread *guiThread);

    // Builds the meter's panels and joins them. False when the meter runs
    // without panels: its connect sequence may start at once.
    bool attach(Meter *meter, QObject *manager);
    // The meter's panels as the QObject they are; null when it has none.
    QObject *panelsOf(const Meter *meter) const;
    // The meter's panels, guarded for the main window; null when none.
    QPointer<MeterGui> guardedPanels(const Meter *meter) const;

private:
    PanelFactory *factory = nullptr;
    QThread *guiThread = nullptr;
};

#endif // PANELHOOKUP_H
