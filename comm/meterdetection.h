#ifndef METERDETECTION_H
#define METERDETECTION_H

#include "platform/serialportcatalog.h"

#include <QList>

class SerialInterface;

// The detection pass: asks each bridge port in turn for the meter's name,
// last listed first, until one answers. Holds the ports the pass found.
class MeterDetection
{
public:
    explicit MeterDetection(SerialInterface &link);

    // A detection pass is under way: of the whole process, as the
    // detection interface hands over to the meter's own interface on the
    // same port once the meter answers.
    static bool isRunning();
    static void setRunning(bool running);

    void detect();
    QList<SerialPortCatalog::Entry> ports() const { return m_ports; }

private:
    SerialInterface &m_link;
    QList<SerialPortCatalog::Entry> m_ports;
};

#endif // METERDETECTION_H
