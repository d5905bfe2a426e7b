#include "comm/serialinterface.h"
#include "comm/serialinterface_shared.h"

#include "model/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "data/applog.h"
#include "platform/diagnostics.h"
#include "platform/serialportprobe.h"
#include "data/meterdatabuffer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>

#include <cmath>

namespace SerialLink {

// Reply buffers and counters shared by every interface: the program serves
// one meter at a time, and the detection interface hands over to the meter's
// own interface on the same port.
QList<quint32> decPosList = zeroDecimalPositions();
bool detecting = false;
bool expectStreamAck = false;
QByteArray textReplyBuffer;
QByteArray directoryEntryBuffer;
QByteArray chunkBuffer;
int recordCounter = 0;
int sdEntryCount = 0;
int dirBytesReceived = 0;
qint64 dirTransferLength = 0;
int dirEntryBytes = 0;

QList<quint32> zeroDecimalPositions()
{
    QList<quint32> zeros;
    for (int i = 0; i < SerialInterface::MaxGroupsPerRecord; ++i)
        zeros.append(0);
    return zeros;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A meter's text without the acknowledgement (0x08) and last-packet (0x07)
// bytes that may have got into it.
QByteArray withoutMarkers(QByteArray text)
{
    text.replace(char(0x08), QByteArray());
    text.replace(char(0x07), QByteArray());
    return text;
}

// A parameterised command: the constant frame with bytes 1 to 5 overwritten.
QByteArray parameterFrame(quint8 command, quint8 b1, quint8 b2, quint8 b3, quint8 b4, quint8 b5)
{
    QByteArray frame = SerialInterface::constantFrame(command);
    frame[1] = char(b1);
    frame[2] = char(b2);
    frame[3] = char(b3);
    frame[4] = char(b4);
    frame[5] = char(b5);
    return frame;
}

// A file-name command: the six bytes, the name and one NUL byte.
QByteArray nameFrame(quint8 command, const QByteArray &name)
{
    QByteArray frame = SerialInterface::constantFrame(command);
    frame += name;
    frame += '\0';
    return frame;
}

void logEachToFile(const QStringList &items)
{
    for (const QString &item : items)
        logToFile(item);
}

// The magnitude bytes of one value group are all zero.
bool zeroMagnitude(const QByteArray &record, int group)
{
    const int base = group * 6;
    for (int i = 2; i < 6; ++i) {
        if (record.at(base + i) != 0)
            return false;
    }
    return true;
}

} // namespace SerialLink

using namespace SerialLink;

SerialInterface::SerialInterface(QObject *parent)
    : MeterInterface(parent)
    , GET_PROP(constantFrame(CmdGetProp))
    , GET_SETT(constantFrame(CmdGetSett))
    , GET_SAMPLE(constantFrame(CmdGetSample))
    , START_STREAM(constantFrame(CmdStartStream))
    , GET_DIR(constantFrame(CmdGetDir))
    , ACK(constantFrame(CmdAck))
    , DELETE_CHIP(constantFrame(CmdDeleteChip))
    , TERMINATE(constantFrame(CmdTerminate))
    , GET_ADC_SETT(constantFrame(CmdGetAdcSett))
    , GET_SD_DIR(constantFrame(CmdGetSdDir))
    , DELETE_SD_ALL(constantFrame(CmdDeleteSdAll))
    , STOP(constantFrame(CmdStop))
{
    for (int i = 0; i < MaxGroupsPerRecord; ++i)
        zeroOffsets.append(0.0f);
}

SerialInterface::~SerialInterface()
{
    releasePort();
}

// ---------------------------------------------------------------------------
// Frames

QByteArray SerialInterface::constantFrame(quint8 command)
{
    return QByteArray(6, char(command));
}

QByteArray SerialInterface::dataSetFrame(quint8 command, qint64 page, qint64 size)
{
    return parameterFrame(command, quint8(page >> 8), quint8(page), quint8(size >> 16), quint8(size >> 8),
                          quint8(size));
}

QByteArray SerialInterface::streamPeriodFrame(int value)
{
    return parameterFrame(CmdSetSettings, 0x0F, 0, 0, quint8(value >> 8), quint8(value));
}

QByteArray SerialInterface::adcSettingFrame(int index)
{
    return parameterFrame(CmdSetSettings, 0x12, 0, 0, 0, quint8(index));
}

QByteArray SerialInterface::timeFrame(const QTime &time)
{
    return parameterFrame(CmdSetClock, 0x02, 0, quint8(time.hour()), quint8(time.minute()), quint8(time.second()));
}

QByteArray SerialInterface::dateFrame(const QDate &date)
{
    return parameterFrame(CmdSetClock, 0x01, quint8(date.year() >> 8), quint8(date.year()), quint8(date.month()),
                          quint8(date.day()));
}

QByteArray SerialInterface::fileNameFrame(quint8 command, const QString &fileName)
{
    return nameFrame(command, fileName.toUtf8());
}

// ---------------------------------------------------------------------------
// Set-up

void SerialInterface::configurePort(const QString &portName)
{
    m_portPath = portName;
    port->setPortName(portName);
    port->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    port->setFlowControl(QSerialPort::NoFlowControl);
}

void SerialInterface::releasePort()
{
    if (port) {
        port->close();
        delete port;
        port = nullptr;
    }
}

void SerialInterface::createPort(const QString &portName)
{
    releasePort();
    port = new QSerialPort;
    configurePort(portName);
    connect(port, &QSerialPort::readyRead, this, &SerialInterface::readData);
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(int(error)); });
}

void SerialInterface::init(const QString &portName, MeterDataBuffer *meterBuffer)
{
    if (meterBuffer) {
        buffer = meterBuffer;
        decPosList = zeroDecimalPositions();
    }
    createPort(portName);
    logToFile(QStringLiteral("Serial Inferface being set up."));
}

void SerialInterface::detect_init()
{
    createPort(QString());
}

void SerialInterface::setPortCatalog(const SerialPortCatalog &catalog)
{
    m_catalog = catalog;
}

// ---------------------------------------------------------------------------
// Port helpers

bool SerialInterface::openPort()
{
    // A port that failed is not used as it stands: it is closed and tried
    // afresh, which fails for as long as its device is gone.
    if (m_portFailed)
        closeFailedPort(m_openings);
    if (port && port->isOpen())
        return true;
    if (port && openAfresh())
        return true;
    qCWarning(lcSerial) << "ERROR/SERIAL: Unable to open port"
                       << (port ? port->portName() : QString()) << (port ? port->errorString() : QString());
    stop();
    return false;
}

void SerialInterface::forgetErrors()
{
    m_errorsInRow = 0;
}

bool SerialInterface::openAfresh()
{
    m_portFailed = false;
    forgetErrors();
    ++m_openings;
    if (!port->open(QIODevice::ReadWrite))
        return false;
    if (m_portFailed) {
        closeFailedPort(m_openings);
        return false;
    }
    return true;
}

bool SerialInterface::portUsable() const
{
    return port && port->isOpen() && !m_portFailed;
}

void SerialInterface::onPortError(int error)
{
    switch (QSerialPort::SerialPortError(error)) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        onIoError(error);
        break;
    default:
        // Failed opens are the opening rule's; time-outs of the waits are
        // expected.
        break;
    }
}

void SerialInterface::onIoError(int error)
{
    if (m_portFailed || !port || !port->isOpen())
        return;
    // Qt 5.15 takes a read of nothing for an error and reports whatever
    // errno an earlier call left: a read woken for bytes that one of the
    // request's own waits has already taken ends here, the meter as healthy
    // as before. Only a device that is gone, or errors that come again and
    // again with no byte between them, mean the line is lost.
    if (!SerialPortProbe::answers(*port) || !m_catalog.lists(m_portPath)) {
        failPort(error);
        return;
    }
    const quint64 taken = m_bytesTaken + quint64(qMax<qint64>(0, port->bytesAvailable()));
    if (m_errorsInRow == 0 || taken != m_bytesAtError || m_errorRun.elapsed() > RepeatWindowMs) {
        m_errorsInRow = 0;
        m_errorRun.start();
    }
    m_bytesAtError = taken;
    if (++m_errorsInRow >= RepeatedErrors) {
        failPort(error);
        return;
    }
    const char *kind = QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
    qCDebug(lcSerial).noquote() << "STATUS/SERIAL:" << kind << port->errorString() << "on" << port->portName()
                                 << "- the device answers, reading goes on";
    if (m_resumeQueued)
        return;
    m_resumeQueued = true;
    // Outside the port's own handling, which switches its reading off after
    // this signal returns when the error is a ResourceError.
    const quint32 opening = m_openings;
    QMetaObject::invokeMethod(this, [this, opening] { resumeReading(opening); }, Qt::QueuedConnection);
}

void SerialInterface::resumeReading(quint32 opening)
{
    m_resumeQueued = false;
    if (opening != m_openings || !portUsable())
        return;
    port->clearError();
    // Setting the read limit is the port's one public way to switch its read
    // notifier on again; the limit stays what the reply state made it.
    port->setReadBufferSize(port->readBufferSize());
    if (port->bytesAvailable() > 0)
        readData();
}

void SerialInterface::failPort(int error)
{
    if (m_portFailed || !port || !port->isOpen())
        return;
    m_portFailed = true;
    const char *kind = QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
    qCWarning(lcSerial).noquote() << "ERROR/SERIAL:" << kind << port->errorString() << "on" << port->portName()
                                 << "- the port is closed";
    // Not closed here: the port is still inside its own read or write, which
    // goes on with its buffers after this signal returns.
    const quint32 opening = m_openings;
    QMetaObject::invokeMethod(this, [this, opening] {
        closeFailedPort(opening);
        // Told once the port is closed, outside the port's own handling;
        // not when a later opening has taken its place and is open.
        if (opening == m_openings || !portUsable())
            emit portLost();
    }, Qt::QueuedConnection);
}

void SerialInterface::closeFailedPort(quint32 opening)
{
    if (!m_portFailed || opening != m_openings)
        return;
    m_portFailed = false;
    forgetErrors();
    if (port && port->isOpen())
        port->close();
}

void SerialInterface::waitWritten(int msecs)
{
    // Only while bytes are still on their way: on Unix the port's wait runs
    // out its whole time when nothing is pending.
    if (portUsable() && port->bytesToWrite() > 0)
        port->waitForBytesWritten(msecs);
}

void SerialInterface::pause(int msecs)
{
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    QThread::msleep(static_cast<unsigned long>(msecs));
#else
    Q_UNUSED(msecs);
#endif
}

void SerialInterface::setReadLimit(qint64 bytes)
{
    if (port)
        port->setReadBufferSize(bytes < 0 ? 0 : bytes);
}

void SerialInterface::flushPort()
{
    if (portUsable())
        port->flush();
}

void SerialInterface::discardInput()
{
    if (portUsable())
        port->clear(QSerialPort::Input);
}

void SerialInterface::clearPortBuffers()
{
    if (portUsable())
        port->clear(QSerialPort::AllDirections);
}

// Held bytes and the note that they begin a unit go together: a flag left
// set over an empty hold would take the next reply's first short read for
// the end of a packet.
void SerialInterface::clearHeld()
{
    partialReply.clear();
    midToken = false;
    m_streamResync = false;
    m_streamBytesSkipped = 0;
}

void SerialInterface::clearHeldAndText()
{
    clearHeld();
    textReplyBuffer.clear();
}

void SerialInterface::enterReply(ReplyState state)
{
    setState(state);
    midToken = false;
    clearHeld();
}

// ---------------------------------------------------------------------------
// Writing

void SerialInterface::sendWaited(const QByteArray &frame)
{
    sendData(frame, frame.size());
    waitWritten();
}

void SerialInterface::sendData(const QByteArray &frame, int length)
{
    if (length <= 0 || frame.isEmpty())
        return;
    const int count = qMin(length, frame.size());
    // The program is ending (the worker was asked to stop before its exit
    // flush): whatever step of an operation is still under way, the meter
    // hears nothing more.
    if (QThread::currentThread()->isInterruptionRequested()) {
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: sendData skipped, the program is ending"
                                     << hex(frame.left(count));
        return;
    }
    bool written = false;
    if (portUsable()) {
        port->write(frame.constData(), count);
        written = port->waitForBytesWritten(2000);
    }
    if (written)
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: sendData sent at least one byte before timeout"
                                     << hex(frame.left(count));
    else
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: sendData timed out without bytesWritten"
                                     << hex(frame.left(count));
}

// ---------------------------------------------------------------------------
// Control

void SerialInterface::sendStopCommands()
{
    sendWaited(STOP);
    sendWaited(TERMINATE);
    clearHeld();
    chunkBuffer.clear();
    received = 0;
}

void SerialInterface::stop()
{
    setState(ReplyState::Idle);
    dataType = -1;
    sendStopCommands();
}

void SerialInterface::terminateDownload()
{
    sendWaited(TERMINATE);
    sendWaited(STOP);
    setState(ReplyState::Idle);
}

void SerialInterface::closePort()
{
    // Closed on purpose: a close still due for a failed port has nothing
    // left to do, and must not reach the port once it is opened again.
    m_portFailed = false;
    forgetErrors();
    if (port)
        port->close();
}

bool SerialInterface::reopen()
{
    if (!port)
        return false;
    closePort();
    return openAfresh();
}

void SerialInterface::setNumChan(int groups)
{
    if (groups < 0 || groups > MaxGroupsPerRecord) {
        // Refused once here rather than record by record while streaming.
        const QString line = QStringLiteral("ERROR/SERIAL: A record of %1 value groups is refused, the link holds "
                                            "at most %2 channels")
                                 .arg(groups)
                                 .arg(MaxChannels);
        qCWarning(lcSerial).noquote() << line;
        logToFile(line);
        groupsPerRecord = 0;
        return;
    }
    groupsPerRecord = groups;
}

void SerialInterface::resetDecPosList()
{
    decPosList = zeroDecimalPositions();
}

QByteArray SerialInterface::getDirectoryData() const
{
    if (m_replyState == ReplyState::Directory || m_replyState == ReplyState::SdDirectory)
        return partialReply;
    return QByteArray();
}

QList<quint32> SerialInterface::decimalPositions()
{
    return decPosList;
}

bool SerialInterface::isDetecting()
{
    return detecting;
}

void SerialInterface::beginReply(ReplyState state)
{
    switch (state) {
    case ReplyState::AdcSettings:
    case ReplyState::Properties:
    case ReplyState::Settings:
        prepareTextReply(state);
        break;
    case ReplyState::DataSet:
        prepareDataSet(0);
        break;
    case ReplyState::SdDataSet:
        prepareSdFile(0);
        break;
    case ReplyState::Stream:
        prepareStream();
        break;
    case ReplyState::Directory:
        prepareDirectory();
        break;
    case ReplyState::SdDirectory:
        prepareSdDirectory();
        break;
    case ReplyState::Detect:
        detecting = true;
        setState(state);
        clearHeld();
        break;
    default:
        enterReply(state);
        break;
    }
}

void SerialInterface::beginTransfer(ReplyState state, qint64 size)
{
    if (state == ReplyState::DataSet)
        prepareDataSet(size);
    else if (state == ReplyState::SdDataSet)
        prepareSdFile(size);
    else
        beginReply(state);
}

