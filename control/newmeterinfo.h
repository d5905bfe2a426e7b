#ifndef NEWMETERINFO_H
#define NEWMETERINFO_H

#include <QMetaType>
#include <QPointer>
#include <QString>

class MeterGui;

// What the main window learns of a newly connected meter: values and a
// guarded pointer to its panels, never the controller itself.
struct NewMeterInfo {
    QString meterName;
    bool possFileHead = false;
    bool sdCard = false;
    quint64 meterId = 0;
    QPointer<MeterGui> gui;
};

Q_DECLARE_METATYPE(NewMeterInfo)

#endif // NEWMETERINFO_H
