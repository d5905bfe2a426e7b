#ifndef METERLIST_H
#define METERLIST_H

#include "model/commprotocol.h"

#include <QByteArray>
#include <QDockWidget>
#include <QString>

class DetectedMeter;
class QListWidget;

namespace Ui {
class MeterList;
}

// A dock that lists the meters announced to it ("Detected Meters") and the
// one the user connected ("Connected Meters"), with ">>" and "<<" to move a
// meter between them. It only reports the choice, by signals shaped like the
// meter manager's connect slot; nothing in the program creates it or
// connects them.
class MeterList : public QDockWidget
{
    Q_OBJECT

public:
    explicit MeterList(QWidget *parent = nullptr);
    ~MeterList() override;

    // A row for the meter unless its address is listed already; a name
    // whose first 10 characters match a listed one's is numbered.
    void addDetectedMeter(CommProtocol commProtocol, QString meterName, QString commAddr);
    // Connects the first selected detected meter, or the first one.
    void connectDetectedMeter();
    void disconnectAll();
    void clearDetectedList();
    void clearConnectedList();
    void showDetectProgress(bool show);

signals:
    void readyConnectMeter(CommProtocol commProtocol, QString commAddr, QString meterName);
    void readyDisconnectMeter(CommProtocol commProtocol, QString commAddr);
    void detect();

public slots:
    void onDeviceDetected(int commProto, QByteArray dataBuffer);
    void onConnectionLost(QString ipAddress);

private slots:
    void on_detectButton_clicked();
    void on_connectButton_clicked();
    void on_disconnectButton_clicked();

private:
    void connectRow(int row);
    // Back to the detected list unless its address is listed there.
    void returnToDetected(const DetectedMeter &meter);

    Ui::MeterList *ui = nullptr;
    QByteArray discoveryWord;
};

#endif // METERLIST_H
