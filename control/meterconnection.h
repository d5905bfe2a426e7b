#ifndef METERCONNECTION_H
#define METERCONNECTION_H

#include <QObject>

class Meter;
class Properties;

// The controller's connection to its meter: the serial link's half of the
// wiring, the loss of the connection, and the reconnection that asks the
// device on the port who it is before anything is taken up again. Part of
// the Meter, in its thread.
class MeterConnection : public QObject
{
    Q_OBJECT
public:
    explicit MeterConnection(Meter &meter);

    // The link's signals to the slots of the controller's parts, all
    // direct: the link lives in the controller's thread and hands over
    // inside its reads.
    void wireSerialLink();

    // The meter manager found the meter again on its port: the port is
    // opened afresh and the properties asked for. False when the port does
    // not open.
    bool reconnect();

public slots:
    // The serial link's port failed: the connection is lost now, whatever
    // is pending.
    void onPortLost();
    void onConnectionLost();

public:
    // The properties reply of a reconnection: the same meter (model, serial
    // number and channels) takes up where it stopped, any other device is
    // reported and gets nothing more.
    void checkReconnectedMeter(const Properties &answered);
    // After a local view or load: a lost meter's panel stays waiting for
    // the reconnection, whatever "Ready" the view reported.
    void keepLostPanelWaiting();

    // Lost and not reconnected: requests to the meter are refused.
    bool isLost() const { return m_lost; }
    // A reconnection's properties request is under way.
    bool isVerifying() const { return m_verifying; }

private:
    Meter &m_meter;
    bool m_lost = false;
    bool m_verifying = false;
};

#endif // METERCONNECTION_H
