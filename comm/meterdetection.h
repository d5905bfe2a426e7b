#ifndef METERDETECTION_H
#define METERDETECTION_H

#include "platform/serialportcatalog.h"

#include <QList>

class SerialInterface;

// The detection pass: asks each bridge port in turn for the meter's name,
// last listed first, until one answers. Holds the ports the pass found and
// whether a pass is under way. The flag is this link's: the detection
// link's reply ends its own pass, and the meter's own link, which opens
// the same port afterwards, never runs one.
class MeterDetection
{
public:
    explicit MeterDetection(SerialInterface &link);

    // A detection pass is under way.
    bool isRunning() const { return m_running; }
    void setRunning(bool running) { m_running = running; }

    void detect();
    QList<SerialPortCatalog::Entry> ports() const { return m_ports; }

private:
    SerialInterface &m_link;
    QList<SerialPortCatalog::Entry> m_ports;
    bool m_running = false;
};

#endif // METERDETECTION_H
