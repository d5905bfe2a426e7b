#ifndef PANELFACTORY_H
#define PANELFACTORY_H

#include <QPointer>

class Meter;
class MeterGui;
class QObject;

// How the meter manager gets a meter's panels without control/ knowing the
// panel classes. The program's factory lives with the panels; without one
// (headless) the controller runs fully and meterGui stays null.
class PanelFactory
{
public:
    virtual ~PanelFactory();
    // Called in the worker thread; returns a QObject without widgets yet.
    virtual MeterGui *createPanels() = 0;
    // The panel half of the wiring between a controller and its panels,
    // made once per controller before its connect sequence starts. The
    // controller knows the panels only by name, so this half also joins
    // Meter::data_rdy to MeterGui::on_data_rdy (queued) and has the panels
    // deleted (deleteLater, in the GUI thread) when the controller is
    // destroyed.
    virtual void wirePanels(Meter *meter, MeterGui *gui) = 0;
    // What control/ cannot do with a class it only declares: take the
    // panels as the QObject they are (the manager moves them to the GUI
    // thread and makes its own connections with them) and guard them for
    // the main window. Both are `return gui;` where MeterGui is complete.
    virtual QObject *panelObject(MeterGui *gui) = 0;
    virtual QPointer<MeterGui> guardedPanels(MeterGui *gui) = 0;
};

#endif // PANELFACTORY_H
