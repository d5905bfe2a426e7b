/*
 * Handles the meter's serial link: its signals are wired to the controller's parts, and a failure
 * of the link is turned into a lost connection. A loss sets m_lost, closes the meter's connection
 * and tells the panel to wait. Reconnecting reopens the port and asks for the properties with
 * m_verifying set. The properties reply is then judged by checkReconnectedMeter: only a device
 * with the same name, serial number and channel names clears m_lost, and any other device leaves
 * the meter lost and is reported as another meter.
 */
#include "control/meterconnection.h"

#include "comm/serialinterface.h"
#include "control/connectsequence.h"
#include "control/datasetactions.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/meter.h"
#include "control/requesttimeouts.h"
#include "control/samplehandler.h"
#include "control/streamcontrol.h"
#include "platform/diagnostics.h"

// Parented to the meter, so it is deleted with it; the reference assumes the meter outlives it.
MeterConnection::MeterConnection(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

bool MeterConnection::reconnect()
{
    // On failure nothing changes: m_lost and m_verifying keep their values and no request is sent.
    if (!m_meter.serialInterface || !m_meter.serialInterface->reopen())
        return false;
    qCDebug(lcMeter) << "STATUS/RECONNECT: Port opened again, asking the meter who it is";
    // Set before the request goes out, so isVerifying reports true for as long as the properties
    // reply is awaited.
    m_verifying = true;
    m_meter.setOperation(MeterOperation::GET_PROP);
    return true;
}

void MeterConnection::checkReconnectedMeter(const Properties &answered)
{
    // Cleared whatever the outcome, so a later properties reply is not taken for a reconnection's.
    m_verifying = false;
    // All three must match; a meter of the same model and serial number whose channel names differ
    // counts as another device.
    const bool same = answered.meterName == m_meter.properties->meterName
                      && answered.serialNumber == m_meter.properties->serialNumber
                      && answered.tableHeaders.channelNames == m_meter.properties->tableHeaders.channelNames;
    // m_lost stays true here, so isLost keeps refusing requests to the meter.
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
    // Does nothing once the same meter has answered and m_lost is clear.
    if (m_lost)
        emit m_meter.meter_ready(false, QStringLiteral("Reconnect meter USB connection"));
}

void MeterConnection::onPortLost()
{
    // A second failure of the port while already lost is ignored, so the loss's signals are sent
    // only once.
    if (m_lost)
        return;
    // When nothing is running, the operation still being started counts as the pending one.
    const MeterOperation pending =
        m_meter.operation != MeterOperation::NONE ? m_meter.operation : m_meter.m_startingOperation;
    qCWarning(lcMeter) << "ERROR/METER: The meter's port failed, operation" << static_cast<qint32>(pending);
    // Only a directory or data-set download has a progress bar to reset.
    if (pending == MeterOperation::GET_DATASET || pending == MeterOperation::GET_DIR)
        emit m_meter.reset_download_prog_bar();
    onConnectionLost();
}

void MeterConnection::onConnectionLost()
{
    qCDebug(lcMeter) << "STATUS/METER: Connection Lost";
    // m_verifying is cleared because a reconnection whose port fails again is over.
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
    // A raw network link gets only the "Connection Lost" status, and no panel or window signals.
    case CommProtocol::NetworkRaw:
        break;
    }
    qCDebug(lcMeter) << "STATUS/METER: End connection Lost";
}

void MeterConnection::wireSerialLink()
{
    // Without a link nothing is wired, and no signal of the link can reach these slots.
    if (!m_meter.serialInterface)
        return;
    SerialInterface *link = m_meter.serialInterface;
    Meter &m = m_meter;
    ConnectSequence *sequence = &m.connectSequence();
    DataSetDirectory *directory = &m.dataSetDirectory();
    DataSetRun *run = &m.dataSetRun();
    DataSetActions *actions = &m.dataSetActions();
    RequestTimeouts *timeouts = &m.timeouts();
    const auto direct = Qt::DirectConnection;
    QObject::connect(link, &SerialInterface::directoryComplete, directory, &DataSetDirectory::onDirectoryRcvd, direct);
    QObject::connect(link, &SerialInterface::fileDownloadComplete, run, &DataSetRun::onDownloadComplete, direct);
    QObject::connect(link, &SerialInterface::overRangeChanged, run, &DataSetRun::onRecordDecimals, direct);
    QObject::connect(link, &SerialInterface::newPeakReceived, &m.samples(), &SampleHandler::onNewPeakReceived, direct);
    QObject::connect(link, &SerialInterface::settingsReceived, sequence, &ConnectSequence::onSettingsRcvd, direct);
    QObject::connect(link, &SerialInterface::serialPropRcvd, sequence, &ConnectSequence::onPropRcvd, direct);
    QObject::connect(link, &SerialInterface::adcSettRecv, sequence, &ConnectSequence::onAdcSettRecv, direct);
    QObject::connect(link, &SerialInterface::deleteComplete, actions, &DataSetActions::onDeleteComplete, direct);
    QObject::connect(link, &SerialInterface::readyDataSample, &m.samples(), &SampleHandler::onDataRcvd, direct);
    QObject::connect(link, &SerialInterface::downloadError, timeouts, &RequestTimeouts::onTimeout, direct);
    // The directory's slot takes only the size, widened to qlonglong; the text is dropped.
    QObject::connect(link, &SerialInterface::dirSizeRcvd, directory, [directory](uint len, const QString &) {
        directory->onDirSizeRcvd(static_cast<qlonglong>(len));
    }, direct);
    // The link's stop record is handled as a range change made at the meter.
    QObject::connect(link, &SerialInterface::readyStop, &m.stream(), &StreamControl::onMeterRangeChanged, direct);
    QObject::connect(link, &SerialInterface::setTimeComplete, directory, &DataSetDirectory::onSetTimeComplete, direct);
    QObject::connect(link, &SerialInterface::setDateComplete, directory, &DataSetDirectory::onSetDateComplete, direct);
    QObject::connect(link, &SerialInterface::restartTimeout, timeouts, &RequestTimeouts::onTimeoutRestart, direct);
    QObject::connect(link, &SerialInterface::portLost, this, &MeterConnection::onPortLost, direct);
}
