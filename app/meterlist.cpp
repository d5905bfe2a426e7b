#include "app/meterlist.h"
#include "ui_meterlist.h"

#include "app/detectedmeter.h"
#include "comm/meterannouncement.h"
#include "platform/diagnostics.h"

#include <memory>

namespace {

constexpr int ProgressMaximum = 120;
constexpr int ComparedNameLength = 10;

DetectedMeter *rowAt(QListWidget *list, int row)
{
    return static_cast<DetectedMeter *>(list->item(row));
}

int rowOfAddress(QListWidget *list, const QString &commAddr)
{
    for (int row = 0; row < list->count(); ++row) {
        if (rowAt(list, row)->commAddr == commAddr)
            return row;
    }
    return -1;
}

// The first selected row, or the first row; -1 for an empty list.
int chosenRow(QListWidget *list)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected())
            return row;
    }
    return list->count() > 0 ? 0 : -1;
}

// "NAME(1)" becomes "NAME(2)", "NAME(9)" "NAME(10)"; any other name gets "(1)".
QString numbered(const QString &name)
{
    const int n = name.size();
    if (n >= 3 && name.at(n - 3) == QLatin1Char('(') && name.at(n - 1) == QLatin1Char(')')) {
        const QChar digit = name.at(n - 2);
        if (digit >= QLatin1Char('0') && digit <= QLatin1Char('9'))
            return name.left(n - 2) + QString::number(digit.unicode() - '0' + 1) + QLatin1Char(')');
    }
    return name + QLatin1String("(1)");
}

} // namespace

MeterList::MeterList(QWidget *parent)
    : QDockWidget(parent)
    , ui(new Ui::MeterList)
    , discoveryWord(MeterAnnouncement::discoveryWord())
{
    // A style sheet on the dock makes its contents take the application's
    // font instead of the dock's, so the sheet names the font for them too.
    // The frame is the form's first child, under the lists and buttons it
    // surrounds, so that it takes none of their clicks.
    ui->setupUi(this);
    hide();
    ui->detectProgBar->hide();
    ui->detectProgBar->setRange(0, ProgressMaximum);
    ui->detectProgBar->setValue(0);
    ui->detectProgBar->setTextVisible(true);
    ui->detectProgBar->setAlignment(Qt::AlignCenter);
}

MeterList::~MeterList()
{
    delete ui;
}

void MeterList::onDeviceDetected(int commProto, QByteArray dataBuffer)
{
    const MeterAnnouncement announcement = MeterAnnouncement::decode(commProto, dataBuffer);
    if (!announcement.valid) {
        qCWarning(lcApp).nospace() << "ERROR/METERLIST: Not a meter announcement (" << announcement.problem
                                     << "), protocol " << commProto << ", " << dataBuffer.size() << " bytes";
        return;
    }
    addDetectedMeter(announcement.protocol, announcement.name, announcement.address);
    if (announcement.protocol == CommProtocol::NetworkRaw)
        return;
    // A text announcement is connected at once. One from the network is
    // taken as it stands: nothing checks that its sender is the meter it
    // names.
    //
    // The announced meter is the one connected, not whatever row happens to
    // be selected or first: after "<<" that would be the meter just put back.
    const int row = rowOfAddress(ui->listDetectedMeters, announcement.address);
    if (row >= 0)
        connectRow(row);
}

void MeterList::onConnectionLost(QString ipAddress)
{
    const int row = rowOfAddress(ui->listConnectedMeters, ipAddress);
    if (row >= 0)
        delete ui->listConnectedMeters->takeItem(row);
}

void MeterList::on_detectButton_clicked()
{
    emit detect();
}

void MeterList::on_connectButton_clicked()
{
    connectDetectedMeter();
}

void MeterList::on_disconnectButton_clicked()
{
    QListWidget *connected = ui->listConnectedMeters;
    const int row = chosenRow(connected);
    if (row < 0)
        return;
    const DetectedMeter *meter = rowAt(connected, row);
    const CommProtocol protocol = CommProtocol(meter->commProtocol);
    const QString commAddr = meter->commAddr;
    returnToDetected(*meter);
    qCDebug(lcApp) << "Deleting item";
    delete connected->takeItem(row);
    qCDebug(lcApp) << "Item deleted";
    // Signals go out once the lists are final: a receiver may look at them.
    emit readyDisconnectMeter(protocol, commAddr);
}

void MeterList::addDetectedMeter(CommProtocol commProtocol, QString meterName, QString commAddr)
{
    QListWidget *detected = ui->listDetectedMeters;
    for (int row = 0; row < detected->count(); ++row) {
        const DetectedMeter *listed = rowAt(detected, row);
        if (listed->commAddr == commAddr)
            return;
        if (meterName.left(ComparedNameLength) == listed->meterName.left(ComparedNameLength))
            meterName = numbered(meterName);
    }
    detected->addItem(new DetectedMeter(int(commProtocol), meterName, commAddr));
}

void MeterList::connectDetectedMeter()
{
    const int row = chosenRow(ui->listDetectedMeters);
    if (row >= 0)
        connectRow(row);
}

void MeterList::connectRow(int row)
{
    QListWidget *detected = ui->listDetectedMeters;
    QListWidget *connected = ui->listConnectedMeters;
    std::unique_ptr<DetectedMeter> chosen(static_cast<DetectedMeter *>(detected->takeItem(row)));

    // One meter is connected at a time. The one it replaces is still a
    // meter that was found, so it goes back to the detected list; the
    // manager replaces it by itself, so no signal.
    while (connected->count() > 0) {
        std::unique_ptr<DetectedMeter> replaced(static_cast<DetectedMeter *>(connected->takeItem(0)));
        if (replaced->commAddr != chosen->commAddr)
            returnToDetected(*replaced);
    }

    const CommProtocol protocol = CommProtocol(chosen->commProtocol);
    const QString commAddr = chosen->commAddr;
    const QString meterName = chosen->meterName;
    connected->addItem(chosen.release());
    qCDebug(lcApp).nospace() << "STATUS/CONNECT: List connected meters size=" << connected->count();
    emit readyConnectMeter(protocol, commAddr, meterName);
}

void MeterList::disconnectAll()
{
    QListWidget *connected = ui->listConnectedMeters;
    qCDebug(lcApp) << "**************************************************MeterList disconnecting1";
    if (connected->count() == 0)
        qCDebug(lcApp) << "No meters on connected list while trying to disconnect";
    while (connected->count() > 0) {
        qCDebug(lcApp) << "**************************************************MeterList disconnecting2";
        std::unique_ptr<DetectedMeter> meter(static_cast<DetectedMeter *>(connected->takeItem(0)));
        returnToDetected(*meter);
        emit readyDisconnectMeter(CommProtocol(meter->commProtocol), meter->commAddr);
    }
}

void MeterList::returnToDetected(const DetectedMeter &meter)
{
    if (rowOfAddress(ui->listDetectedMeters, meter.commAddr) < 0)
        ui->listDetectedMeters->addItem(new DetectedMeter(meter));
}

void MeterList::clearDetectedList()
{
    ui->listDetectedMeters->clear();
}

void MeterList::clearConnectedList()
{
    ui->listConnectedMeters->clear();
}

void MeterList::showDetectProgress(bool show)
{
    ui->detectProgBar->setVisible(show);
}
