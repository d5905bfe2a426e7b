/*
 * Gives the link's public face: the constructor builds the port and the parts, each bound to this
 * link, and nearly every public method forwards to the one part that owns that request or state.
 * Bytes read from the port go through onBytesRead to the framer, which sorts them by the reply
 * state the last request set. The stop sequences write the stop and terminate frames and reset
 * what the framer and the downloads hold. The observers read their answers straight from the
 * parts, so the link keeps only the buffer, the group count and the data type itself.
 */
#include "comm/serialinterface.h"

#include "comm/linkdownloads.h"
#include "comm/directorytransfer.h"
#include "comm/linkport.h"
#include "comm/meterdetection.h"
#include "comm/replyframer.h"
#include "comm/samplestream.h"
#include "comm/shortrequests.h"
#include "comm/textreplies.h"
#include "data/applog.h"
#include "platform/diagnostics.h"

// The parts are built in declaration order, which this list follows, so a part that reaches
// another through the link while being built finds only those declared before it.
SerialInterface::SerialInterface(QObject *parent)
    : MeterInterface(parent)
    , m_port(new LinkPort(this))
    , m_framer(new ReplyFramer(*this))
    , m_texts(new TextReplies(*this))
    , m_stream(new SampleStream(*this))
    , m_directory(new DirectoryTransfer(*this))
    , m_dataSets(new LinkDownloads(*this))
    , m_detection(new MeterDetection(*this))
    , m_shortRequests(new ShortRequests(*this))
{
    // Direct: a read is handled before readAvailable returns, which its
    // guard against nesting relies on, and the controller hears of a lost
    // port once the port is closed, not a turn of the loop later.
    connect(m_port.get(), &LinkPort::bytesRead, this, &SerialInterface::onBytesRead, Qt::DirectConnection);
    connect(m_port.get(), &LinkPort::lost, this, &SerialInterface::portLost, Qt::DirectConnection);
}

// Runs before the members are destroyed, so the port is released while every part still exists;
// the parts then go in reverse order, the port last.
SerialInterface::~SerialInterface()
{
    m_port->release();
}

// ---------------------------------------------------------------------------
// Set-up

void SerialInterface::init(const QString &portName, MeterDataBuffer *meterBuffer)
{
    // A null buffer keeps the earlier buffer and its decimals, but the port is still created for
    // portName.
    if (meterBuffer) {
        m_buffer = meterBuffer;
        m_stream->resetDecimals();
    }
    m_port->create(portName);
    logToFile(QStringLiteral("Serial Inferface being set up."));
}

void SerialInterface::detect_init()
{
    // No port name is given here.
    m_port->create(QString());
}

void SerialInterface::setPortCatalog(const SerialPortCatalog &catalog)
{
    m_port->setCatalog(catalog);
}

bool SerialInterface::openPort()
{
    if (m_port->open())
        return true;
    // The failure path leaves the link Idle with the data type reset to -1, as any stop does.
    stop();
    return false;
}

void SerialInterface::clearHeldAndText()
{
    m_framer->clearHeld();
    m_texts->clear();
}

// ---------------------------------------------------------------------------
// Writing and control

void SerialInterface::sendData(const QByteArray &frame, int length)
{
    m_port->send(frame, length);
}

void SerialInterface::sendStopCommands()
{
    // Held bytes are cleared after both writes, so a partial unit framed during their waits is
    // dropped as well.
    m_port->sendWaited(fixedFrame(CmdStop));
    m_port->sendWaited(fixedFrame(CmdTerminate));
    m_framer->clearHeld();
    m_dataSets->reset();
}

void SerialInterface::stop()
{
    // Idle is set before the writes, so whatever the meter answers during their waits is ignored
    // by the framer.
    m_framer->setState(ReplyState::Idle);
    m_dataType = -1;
    sendStopCommands();
}

void SerialInterface::terminateDownload()
{
    // Terminate goes before stop here, the reverse of sendStopCommands. The state changes only
    // after both writes, so bytes arriving during their waits are still framed as the download.
    // Held bytes, the downloads and the data type are left as they are.
    m_port->sendWaited(fixedFrame(CmdTerminate));
    m_port->sendWaited(fixedFrame(CmdStop));
    m_framer->setState(ReplyState::Idle);
}

void SerialInterface::closePort()
{
    m_port->close();
}

bool SerialInterface::reopen()
{
    // Without a port there is nothing to close or reopen.
    if (!m_port->exists())
        return false;
    m_port->close();
    return m_port->openAfresh();
}

void SerialInterface::setNumChan(int groups)
{
    // A record has one group more than it has channels. With MaxChannels 8, 9 groups are accepted
    // and 10 are refused; the message names the channel limit.
    if (groups < 0 || groups > MaxGroupsPerRecord) {
        // Refused once here rather than record by record while streaming.
        const QString line = QStringLiteral("ERROR/SERIAL: A record of %1 value groups is refused, the link holds "
                                            "at most %2 channels")
                                 .arg(groups)
                                 .arg(MaxChannels);
        qCWarning(lcSerial).noquote() << line;
        logToFile(line);
        // After a refusal the count is 0, not the earlier value.
        m_groupsPerRecord = 0;
        return;
    }
    m_groupsPerRecord = groups;
}

void SerialInterface::resetDecPosList()
{
    m_stream->resetDecimals();
}

void SerialInterface::requestRezero()
{
    m_stream->requestRezero();
}

void SerialInterface::setOverRanges(const QList<float> &overRanges)
{
    m_dataSets->setOverRanges(overRanges);
}

QByteArray SerialInterface::getDirectoryData() const
{
    // The held bytes belong to a directory only in these two states; in any other they are another
    // reply's, so they are not returned.
    const ReplyState state = m_framer->state();
    if (state == ReplyState::Directory || state == ReplyState::SdDirectory)
        return m_framer->held();
    return QByteArray();
}

// ---------------------------------------------------------------------------
// Requests

void SerialInterface::getProperties()
{
    m_texts->getProperties();
}

void SerialInterface::getSettings()
{
    m_texts->getSettings();
}

void SerialInterface::getAdcSettings()
{
    m_texts->getAdcSettings();
}

void SerialInterface::getDirectory()
{
    m_directory->getDirectory();
}

void SerialInterface::getSDDirectory()
{
    m_directory->getSDDirectory();
}

bool SerialInterface::downloadDataSet(qint64 page, qint64 size)
{
    return m_dataSets->downloadDataSet(page, size);
}

bool SerialInterface::downloadFile(const QString &fileName, qint64 size)
{
    return m_dataSets->downloadFile(fileName, size);
}

void SerialInterface::deleteFile(const QString &fileName)
{
    m_dataSets->deleteFile(fileName);
}

void SerialInterface::deleteDataSet(int page, int size)
{
    m_shortRequests->deleteDataSet(page, size);
}

void SerialInterface::deleteChip()
{
    m_shortRequests->deleteChip();
}

void SerialInterface::deleteAllSDFiles()
{
    m_shortRequests->deleteAllSDFiles();
}

void SerialInterface::setStreamPeriod(int value)
{
    m_shortRequests->setStreamPeriod(value);
}

void SerialInterface::setAdcSetting(int index)
{
    m_shortRequests->setAdcSetting(index);
}

void SerialInterface::setMeterTime()
{
    m_shortRequests->setMeterTime();
}

void SerialInterface::setMeterDate()
{
    m_shortRequests->setMeterDate();
}

void SerialInterface::startStreaming(const QString &portName, float period)
{
    m_stream->start(portName, period);
}

void SerialInterface::requestNextSample()
{
    m_stream->requestNextSample();
}

void SerialInterface::detect()
{
    m_detection->detect();
}

// ---------------------------------------------------------------------------
// Reading

void SerialInterface::readData()
{
    // Through the direct connection, onBytesRead runs for each read before this returns.
    m_port->readAvailable();
}

void SerialInterface::onBytesRead(const QByteArray &bytes)
{
    // Every read restarts the timeout before it is framed, even one the framer then drops.
    emit restartTimeout();
    handleBytes(bytes);
}

void SerialInterface::handleBytes(const QByteArray &bytes)
{
    m_framer->handleBytes(bytes);
}

void SerialInterface::processReply(const QByteArray &unit)
{
    m_framer->processReply(unit);
}

void SerialInterface::processStreamData(const QByteArray &unit)
{
    m_stream->processUnit(unit);
}

bool SerialInterface::checkAdcSettingChange(char flags)
{
    return m_stream->checkAdcSettingChange(flags);
}

void SerialInterface::parseSDReadError(const QByteArray &bytes)
{
    // Static, so it reads no state of the link.
    LinkDownloads::parseSDReadError(bytes);
}

void SerialInterface::beginReply(ReplyState state)
{
    m_framer->beginReply(state);
}

void SerialInterface::beginTransfer(ReplyState state, qint64 size)
{
    m_framer->beginTransfer(state, size);
}

// ---------------------------------------------------------------------------
// Observers

SerialInterface::ReplyState SerialInterface::replyState() const
{
    return m_framer->state();
}

const QByteArray &SerialInterface::heldReply() const
{
    // A reference into the framer's held bytes, which the next read or clear changes.
    return m_framer->held();
}

bool SerialInterface::isMidToken() const
{
    return m_framer->isMidToken();
}

int SerialInterface::unitSize() const
{
    return m_framer->unitSize();
}

float SerialInterface::currentStreamPeriod() const
{
    return m_stream->period();
}

QSerialPort *SerialInterface::serialPort() const
{
    return m_port->device();
}

QList<SerialPortCatalog::Entry> SerialInterface::detectedPorts() const
{
    return m_detection->ports();
}

QList<quint32> SerialInterface::decimalPositions() const
{
    return m_stream->decimals();
}

bool SerialInterface::isDetecting() const
{
    return m_detection->isRunning();
}

bool SerialInterface::rezeroPending() const
{
    return m_stream->rezeroPending();
}

QList<float> SerialInterface::zeroOffsets() const
{
    return m_stream->zeroOffsets();
}
