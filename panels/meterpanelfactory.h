#ifndef METERPANELFACTORY_H
#define METERPANELFACTORY_H

#include "control/panelfactory.h"

// The program's panels for a meter: a MeterGui, which builds the docks in the
// GUI thread, and the connections between the meter's controller (worker
// thread) and those panels. Every connection across the two threads is
// queued and carries values; the panels' own connections among themselves
// are direct.
class MeterPanelFactory : public PanelFactory
{
public:
    MeterPanelFactory();
    ~MeterPanelFactory() override;

    MeterGui *createPanels() override;
    void wirePanels(Meter *meter, MeterGui *gui) override;
    QObject *panelObject(MeterGui *gui) override;
    QPointer<MeterGui> guardedPanels(MeterGui *gui) override;
};

#endif // METERPANELFACTORY_H
