#include "control/meterconnection.h"

#include "comm/serialinterface.h"
#include "control/meter.h"
#include "platform/diagnostics.h"

MeterConnection::MeterConnection(Meter &meter)
    : m_meter(meter)
{
}

bool MeterConnection::reconnect()
{
    if (!m_meter.serialInterface || !m_meter.serialInterface->reopen())
        return false;
    qCDebug(lcMeter) << "STATUS/RECONNECT: Port opened again, asking the meter who it is";
    m_verifying = true;
    m_meter.setOperation(MeterOperation::GET_PROP);
    return true;
}

void MeterConnection::checkReconnectedMeter(const Properties &answered)
{
    m_verifying = false;
    const bool same = answered.meterName == m_meter.properties->meterName
                      && answered.serialNumber == m_meter.properties->serialNumber
                      && answered.tableHeaders.channelNames == m_meter.properties->tableHeaders.channelNames;
    if (!same) {
        // Nothing of this device goes into the lost meter's store, files or
        // panels: it stays lost, and the device is taken up as a new meter.
        qCDebug(lcMeter).noquote() << "STATUS/RECONNECT: Another meter answered on" << m_meter.portName() << ":"
                                     << answered.meterName << answered.serialNumber;
        emit m_meter.setStatus(QStringLiteral("Another meter found"));
        emit m_meter.anotherMeterFound();
        return;
    }
    qCDebug(lcMeter) << "STATUS/RECONNECT: The same meter answered";
    m_lost = false;
    emit m_meter.set_buttons_state(false, false);
    emit m_meter.meter_ready(true, QStringLiteral("Ready"));
    emit m_meter.setStatus(QStringLiteral("Ready"));
    emit m_meter.reconnected();
}

void MeterConnection::keepLostPanelWaiting()
{
    if (m_lost)
        emit m_meter.meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
}

void MeterConnection::onPortLost()
{
    if (m_lost)
        return;
    const MeterOperation pending =
        m_meter.operation != MeterOperation::NONE ? m_meter.operation : m_meter.m_startingOperation;
    qCWarning(lcMeter) << "ERROR/METER: The meter's port failed, operation" << static_cast<qint32>(pending);
    if (pending == MeterOperation::GET_DATASET || pending == MeterOperation::GET_DIR)
        emit m_meter.reset_download_prog_bar();
    onConnectionLost();
}

void MeterConnection::onConnectionLost()
{
    qCDebug(lcMeter) << "STATUS/METER: Connection Lost";
    m_lost = true;
    m_verifying = false;
    // Closing stops the meter's stream, whose own status would otherwise be
    // the last one shown.
    m_meter.closeConnection();
    emit m_meter.setStatus(QStringLiteral("Connection Lost"));
    switch (m_meter.properties->commProtocol) {
    case CommProtocol::Serial:
        emit m_meter.meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
        emit m_meter.connectionLost(QStringLiteral("USB Connection Lost"),
                                    QStringLiteral("USB connection lost to ") + m_meter.settings->meterName);
        break;
    case CommProtocol::Network:
        emit m_meter.meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
        emit m_meter.connectionLost(QStringLiteral("USB Connection Lost"), QStringLiteral("USB connection lost to "));
        break;
    case CommProtocol::NetworkRaw:
        break;
    }
    qCDebug(lcMeter) << "STATUS/METER: End connection Lost";
}

void MeterConnection::wireSerialLink()
{
    if (!m_meter.serialInterface)
        return;
    SerialInterface *link = m_meter.serialInterface;
    Meter *m = &m_meter;
    const auto direct = Qt::DirectConnection;
    QObject::connect(link, &SerialInterface::directoryComplete, m, &Meter::onDirectoryRcvd, direct);
    QObject::connect(link, &SerialInterface::fileDownloadComplete, m, &Meter::onDownloadComplete, direct);
    QObject::connect(link, &SerialInterface::overRangeChanged, m, &Meter::onRecordDecimals, direct);
    QObject::connect(link, &SerialInterface::newPeakReceived, m, &Meter::onNewPeakReceived, direct);
    QObject::connect(link, &SerialInterface::settingsReceived, m, &Meter::onSettingsRcvd, direct);
    QObject::connect(link, &SerialInterface::serialPropRcvd, m, &Meter::onPropRcvd, direct);
    QObject::connect(link, &SerialInterface::adcSettRecv, m, &Meter::onAdcSettRecv, direct);
    QObject::connect(link, &SerialInterface::deleteComplete, m, &Meter::onDeleteComplete, direct);
    QObject::connect(link, &SerialInterface::readyDataSample, m, &Meter::onDataRcvd, direct);
    QObject::connect(link, &SerialInterface::downloadError, m, &Meter::onTimeout, direct);
    QObject::connect(link, &SerialInterface::dirSizeRcvd, m, [m](uint len, const QString &) {
        m->onDirSizeRcvd(static_cast<qlonglong>(len));
    }, direct);
    QObject::connect(link, &SerialInterface::readyStop, m, &Meter::onMeterRangeChanged, direct);
    QObject::connect(link, &SerialInterface::setTimeComplete, m, &Meter::onSetTimeComplete, direct);
    QObject::connect(link, &SerialInterface::setDateComplete, m, &Meter::onSetDateComplete, direct);
    QObject::connect(link, &SerialInterface::restartTimeout, m, &Meter::onTimeoutRestart, direct);
    QObject::connect(link, &SerialInterface::portLost, m, &Meter::onPortLost, direct);
}
