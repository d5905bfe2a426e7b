#ifndef METERINTERFACE_H
#define METERINTERFACE_H

#include <QObject>

// Common base of the links to a meter. It carries no behaviour of its own;
// the serial link derives from it so that a meter's link can be held without
// knowing how the meter is reached.
class MeterInterface : public QObject
{
    Q_OBJECT

public:
    explicit MeterInterface(QObject *parent = nullptr);
    ~MeterInterface() override;
};

#endif // METERINTERFACE_H
