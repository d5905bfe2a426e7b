#ifndef SERIALPORTPROBE_H
#define SERIALPORTPROBE_H

class QSerialPort;

// Asks the system whether the device behind an open serial port still
// answers, without reading from it or changing its settings: a port whose
// read failed may have lost its device, or may only have been told of bytes
// that were already taken.
class SerialPortProbe
{
public:
    // False when the port is not open, or its descriptor reports a hang-up
    // or error, or refuses a query of its line settings.
    static bool answers(const QSerialPort &port);
};

#endif // SERIALPORTPROBE_H
