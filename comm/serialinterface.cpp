#include "comm/serialinterface.h"

#include "comm/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "data/applog.h"
#include "data/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>

#include <cmath>

namespace {

// Reply buffers and counters shared by every interface: the program serves
// one meter at a time, and the detection interface hands over to the meter's
// own interface on the same port.
QList<quint32> decPosList{ 0, 0, 0, 0, 0, 0 };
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

QList<quint32> sixZeros()
{
    return { 0, 0, 0, 0, 0, 0 };
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

quint8 byteAt(const QByteArray &bytes, int index)
{
    return quint8(bytes.at(index));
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

} // namespace

SerialInterface::SerialInterface(QObject *parent)
    : MeterInterface(parent)
    , zeroOffsets{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }
    , GET_PROP(constantFrame(0x01))
    , GET_SETT(constantFrame(0x02))
    , GET_SAMPLE(constantFrame(0x03))
    , START_STREAM(constantFrame(0x04))
    , GET_DIR(constantFrame(0x05))
    , ACK(constantFrame(0x08))
    , GET_DATASET(constantFrame(0x0B))
    , DELETE_DATASET(constantFrame(0x0C))
    , SET_CLOCK(constantFrame(0x0D))
    , SET_SETTINGS(constantFrame(0x0E))
    , DELETE_CHIP(constantFrame(0x13))
    , TERMINATE(constantFrame(0x14))
    , GET_ADC_SETT(constantFrame(0x1C))
    , GET_SD_DIR(constantFrame(0x26))
    , GET_SD_FILE(constantFrame(0x27))
    , DELETE_SD_FILE(constantFrame(0x28))
    , DELETE_SD_ALL(constantFrame(0x29))
    , STOP(constantFrame(0xFF))
{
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
    return parameterFrame(0x0E, 0x0F, 0, 0, quint8(value >> 8), quint8(value));
}

QByteArray SerialInterface::adcSettingFrame(int index)
{
    return parameterFrame(0x0E, 0x12, 0, 0, 0, quint8(index));
}

QByteArray SerialInterface::timeFrame(const QTime &time)
{
    return parameterFrame(0x0D, 0x02, 0, quint8(time.hour()), quint8(time.minute()), quint8(time.second()));
}

QByteArray SerialInterface::dateFrame(const QDate &date)
{
    return parameterFrame(0x0D, 0x01, quint8(date.year() >> 8), quint8(date.year()), quint8(date.month()),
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
}

void SerialInterface::init(const QString &portName, MeterDataBuffer *meterBuffer)
{
    if (meterBuffer) {
        buffer = meterBuffer;
        decPosList = sixZeros();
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
    if (port && port->isOpen())
        return true;
    if (port && port->open(QIODevice::ReadWrite))
        return true;
    qCDebug(lcDefault) << "ERROR/SERIAL: Unable to open port"
                       << (port ? port->portName() : QString()) << (port ? port->errorString() : QString());
    stop();
    return false;
}

void SerialInterface::waitWritten(int msecs)
{
    // Only while bytes are still on their way: on Unix the port's wait runs
    // out its whole time when nothing is pending.
    if (port && port->isOpen() && port->bytesToWrite() > 0)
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
    if (port && port->isOpen())
        port->flush();
}

void SerialInterface::discardInput()
{
    if (port && port->isOpen())
        port->clear(QSerialPort::Input);
}

void SerialInterface::clearPortBuffers()
{
    if (port && port->isOpen())
        port->clear(QSerialPort::AllDirections);
}

void SerialInterface::clearHeld()
{
    partialReply.clear();
}

void SerialInterface::clearHeldAndText()
{
    partialReply.clear();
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
    bool written = false;
    if (port && port->isOpen()) {
        port->write(frame.constData(), count);
        written = port->waitForBytesWritten(2000);
    }
    if (written)
        qCDebug(lcDefault).noquote() << "STATUS/SERIAL: sendData sent at least one byte before timeout"
                                     << hex(frame.left(count));
    else
        qCDebug(lcDefault).noquote() << "STATUS/SERIAL: sendData timed out without bytesWritten"
                                     << hex(frame.left(count));
}

// ---------------------------------------------------------------------------
// Requests

bool SerialInterface::beginTextRequest(ReplyState state)
{
    if (!openPort())
        return false;
    sendData(STOP, STOP.size());
    setState(state);
    clearHeldAndText();
    expectedSize = TextPacketSize;
    setReadLimit(TextPacketSize);
    return true;
}

void SerialInterface::getProperties()
{
    if (!beginTextRequest(ReplyState::Properties))
        return;
    pause(50);
    sendData(GET_PROP, GET_PROP.size());
}

void SerialInterface::getSettings()
{
    if (!beginTextRequest(ReplyState::Settings))
        return;
    pause(150);
    sendWaited(GET_SETT);
    qCDebug(lcDefault) << "STATUS/SERIAL: Sent GET_SETT command";
}

void SerialInterface::getAdcSettings()
{
    if (!beginTextRequest(ReplyState::AdcSettings))
        return;
    qCDebug(lcDefault) << "STATUS/SERIAL: Requesting ADC Settings";
    pause(250);
    sendData(GET_ADC_SETT, GET_ADC_SETT.size());
}

void SerialInterface::getDirectory()
{
    if (!openPort())
        return;
    setState(ReplyState::Idle);
    dataType = -1;
    dirBytesReceived = 0;
    dirTransferLength = 512;
    stopForDirectory();
    setState(ReplyState::Directory);
    dirEntryBytes = 0;
    directoryEntryBuffer.clear();
    midToken = false;
    dirEntryCount = 0;
    progressStep = 0;
    progressAccumulated = 0;
    clearHeld();
    qCDebug(lcDefault) << "STATUS/GETDIR: Sending directory request";
    // Whatever arrived before the request is no part of its answer.
    discardInput();
    sendData(GET_DIR, GET_DIR.size());
    waitWritten(3000);
}

void SerialInterface::stopForDirectory()
{
    sendStopCommands();
    sendWaited(TERMINATE);
    setReadLimit(0);
    sendWaited(STOP);
}

void SerialInterface::getSDDirectory()
{
    if (!openPort())
        return;
    setState(ReplyState::Idle);
    dataType = -1;
    sdEntryCount = 0;
    stopForDirectory();
    enterReply(ReplyState::SdDirectory);
    qCDebug(lcDefault) << "STATUS/GETDIR: Sending SD directory request";
    pause(200);
    discardInput();
    clearHeld();
    sendWaited(GET_SD_DIR);
}

bool SerialInterface::downloadDataSet(qint64 page, qint64 size)
{
    if (page < 0 || size < 0) {
        qCDebug(lcDefault) << "ERROR/DOWNLOAD: Page Number =" << page << ", size =" << size;
        return false;
    }
    if (!openPort())
        return false;
    if (page > 0xFFFF) {
        qCDebug(lcDefault) << "ERROR/DOWNLOAD: Requested page number out of bounds";
        return false;
    }
    if (size > 0xFFFFFF) {
        qCDebug(lcDefault) << "ERROR/DOWNLOAD: Requested dataset size out of bounds";
        return false;
    }
    if (buffer)
        buffer->clearView();
    // Records of an earlier transfer may still come in while the meter is
    // being stopped: they are dropped, not taken as this set's.
    setState(ReplyState::Idle);
    received = 0;
    setReadLimit(0);
    expectedSize = groupsPerRecord * 6;
    flushPort();
    midToken = false;
    clearHeld();
    sendWaited(TERMINATE);
    pause(100);
    sendWaited(TERMINATE);
    pause(100);
    sendWaited(STOP);
    pause(100);
    flushPort();
    discardInput();
    enterReply(ReplyState::DataSet);
    received = 0;
    recordCounter = 0;
    recordsToDownload = int(size);
    sendWaited(dataSetFrame(0x0B, page, size));
    qCDebug(lcDefault) << "Download command sent size=" << size;
    return true;
}

bool SerialInterface::downloadFile(const QString &fileName, qint64 size)
{
    if (!openPort())
        return false;
    if (buffer)
        buffer->clearView();
    // Bytes of an earlier transfer that still come in while the meter is
    // being stopped are dropped, not written into this file's buffer.
    setState(ReplyState::Idle);
    received = 0;
    chunkBuffer.clear();
    sdFileSize = int(qBound<qint64>(0, size, INT_MAX));
    setReadLimit(0);
    flushPort();
    midToken = false;
    clearHeld();
    sendWaited(STOP);
    flushPort();
    pause(250);
    discardInput();
    enterReply(ReplyState::SdDataSet);
    received = 0;
    chunkBuffer.clear();
    sendWaited(sdFileFrame(0x27, fileName));
    qCDebug(lcDefault) << "STATUS/SERIAL: downloadFile() sent size =" << size;
    qCDebug(lcDefault) << "     filename =" << fileName;
    return true;
}

void SerialInterface::deleteDataSet(int page, int size)
{
    setReadLimit(2);
    sendWaited(STOP);
    enterReply(ReplyState::DeleteDataSet);
    const QByteArray frame = dataSetFrame(0x0C, page, size);
    sendData(frame, frame.size());
}

void SerialInterface::deleteFile(const QString &fileName)
{
    if (!openPort())
        return;
    if (buffer)
        buffer->clearView();
    received = 0;
    chunkBuffer.clear();
    setReadLimit(0);
    flushPort();
    enterReply(ReplyState::DeleteSdFile);
    sendWaited(STOP);
    pause(1000);
    flushPort();
    sendWaited(sdFileFrame(0x28, fileName));
    qCDebug(lcDefault) << "STATUS/SERIAL: deleteFile() sent filename =" << fileName;
}

void SerialInterface::deleteChip()
{
    eraseAll(ReplyState::DeleteChip, DELETE_CHIP);
}

void SerialInterface::deleteAllSDFiles()
{
    eraseAll(ReplyState::DeleteSdAll, DELETE_SD_ALL);
}

void SerialInterface::eraseAll(ReplyState state, const QByteArray &command)
{
    if (!openPort())
        return;
    setReadLimit(1);
    sendWaited(STOP);
    enterReply(state);
    if (port->isOpen())
        port->waitForReadyRead(1000);
    qCDebug(lcDefault) << "Sending delete chip command. thread =" << QThread::currentThread();
    sendData(command, command.size());
}

void SerialInterface::setStreamPeriod(int value)
{
    qCDebug(lcDefault) << "STATUS/SERIAL: Setting stream period";
    sendWaited(STOP);
    pause(100);
    setState(ReplyState::SetSettingsResponse);
    const QByteArray frame = streamPeriodFrame(value);
    sendData(frame, frame.size());
}

void SerialInterface::setAdcSetting(int index)
{
    stop();
    qCDebug(lcDefault) << "STATUS/SERIAL: Sending ADC setting =" << index;
    pause(50);
    setState(ReplyState::SetSettingsResponse);
    const QByteArray frame = adcSettingFrame(index);
    sendData(frame, frame.size());
}

void SerialInterface::setMeterTime()
{
    if (!openPort())
        return;
    sendWaited(STOP);
    setState(ReplyState::SetTime);
    clearHeldAndText();
    const QByteArray frame = timeFrame(QTime::currentTime());
    pause(150);
    sendData(frame, frame.size());
}

void SerialInterface::setMeterDate()
{
    if (!openPort())
        return;
    sendData(STOP, STOP.size());
    setState(ReplyState::SetDate);
    clearHeldAndText();
    const QByteArray frame = dateFrame(QDate::currentDate());
    pause(150);
    sendData(frame, frame.size());
}

void SerialInterface::startStreaming(const QString &portName, float period)
{
    if (!port || !port->isOpen()) {
        qCDebug(lcDefault) << "ERROR/STREAM: Unable to Open Port";
        if (!openPort())
            return;
    }
    received = 0;
    streamPeriod = period;
    if (groupsPerRecord <= 0) {
        qCDebug(lcDefault) << "ERROR/STREAM: Properties not saved properly2";
        return;
    }
    dataType = -1;
    port->setPortName(portName);
    pause(50);
    flushPort();
    clearHeld();
    expectedSize = groupsPerRecord * 6 + 1;
    setReadLimit(expectedSize);
    setState(ReplyState::Stream);
    expectStreamAck = true;
    midToken = false;
    sendData(START_STREAM, START_STREAM.size());
}

void SerialInterface::requestNextSample()
{
    qCDebug(lcDefault) << "STATUS/SERIAL: onReadySample()";
    pause(25);
    sendData(GET_SAMPLE, GET_SAMPLE.size());
}

// ---------------------------------------------------------------------------
// Control

void SerialInterface::sendStopCommands()
{
    sendWaited(STOP);
    sendWaited(TERMINATE);
    partialReply.clear();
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
    if (port)
        port->close();
}

void SerialInterface::setNumChan(int groups)
{
    groupsPerRecord = groups;
}

void SerialInterface::resetDecPosList()
{
    decPosList = sixZeros();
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
    setState(state);
    clearHeldAndText();
    midToken = false;
    switch (state) {
    case ReplyState::AdcSettings:
    case ReplyState::Properties:
    case ReplyState::Settings:
        expectedSize = TextPacketSize;
        break;
    case ReplyState::DataSet:
        expectedSize = groupsPerRecord * 6;
        recordCounter = 0;
        break;
    case ReplyState::Stream:
        expectedSize = groupsPerRecord * 6 + 1;
        expectStreamAck = true;
        dataType = -1;
        received = 0;
        break;
    case ReplyState::Directory:
        dirBytesReceived = 0;
        dirTransferLength = 512;
        dirEntryBytes = 0;
        dirEntryCount = 0;
        directoryEntryBuffer.clear();
        break;
    case ReplyState::SdDirectory:
        sdEntryCount = 0;
        break;
    case ReplyState::SdDataSet:
        received = 0;
        chunkBuffer.clear();
        break;
    case ReplyState::Detect:
        detecting = true;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Detection

void SerialInterface::detect()
{
    if (!port)
        detect_init();

    detecting = true;
    partialReply.clear();

    portList = m_catalog.ports();
    logToFile(QStringLiteral("Searching for devices."));
    for (int i = portList.size() - 1; i >= 0; --i) {
        const QString &maker = portList.at(i).manufacturer;
        if (maker != QLatin1String("FTDI") && maker != QLatin1String("Corvane Inc."))
            portList.removeAt(i);
    }
    logToFile(QStringLiteral("Devices found:") + QString::number(portList.size()));
    if (portList.isEmpty())
        return;

    for (int i = portList.size() - 1; i >= 0 && detecting; --i) {
        pause(50);
        port->close();
        configurePort(portList.at(i).portName);
        port->close();
        const QString device = QStringLiteral("Device ") + QString::number(i + 1);
        if (!port->open(QIODevice::ReadWrite)) {
            logToFile(device + QStringLiteral(" FAILED to open."));
            qCDebug(lcDefault) << "STATUS/DETECT: Port failed to open!";
            continue;
        }
        logToFile(device + QStringLiteral(" opened."));
        setState(ReplyState::Detect);
        setReadLimit(0);
        pause(50);
        sendWaited(TERMINATE);
        pause(50);
        sendWaited(STOP);
        partialReply.clear();
        flushPort();
        pause(50);
        sendWaited(GET_PROP);
        pause(50);
        // A port that answers ends the pass; the answer usually arrives
        // within a few tens of milliseconds, a text of two packets needs one
        // acknowledgement round trip more.
        QElapsedTimer waited;
        waited.start();
        while (detecting && port->isOpen() && m_replyState == ReplyState::Detect
               && waited.elapsed() < 500) {
            // Bytes that came in while an acknowledgement was being written
            // are already buffered and signal nothing more.
            if (port->bytesAvailable() > 0)
                readData();
            else
                port->waitForReadyRead(25);
        }
    }
}

void SerialInterface::frameDetect(const QByteArray &bytes)
{
    const QByteArray text = withoutMarkers(bytes);
    if (text == partialReply) {
        qCDebug(lcDefault) << "ERROR/DETECT: Duplicate buffer detected";
        return;
    }
    partialReply += text;
    const int start = partialReply.indexOf(":METER_NAME");
    if (start < 0) {
        // Whatever a port without a meter sends must not pile up.
        if (partialReply.size() > MaxTextReplySize) {
            qCDebug(lcDefault) << "ERROR/DETECT: Reply without a meter name, bytes =" << partialReply.size();
            partialReply.clear();
        }
        return;
    }
    partialReply.remove(0, start);

    if (partialReply.count(':') < 2) {
        if (partialReply.size() > MaxTextReplySize) {
            qCDebug(lcDefault) << "ERROR/DETECT: Meter name item too long, bytes =" << partialReply.size();
            logToFile(QStringLiteral("Corvane, Inc. meter is NOT detected!"));
            partialReply.clear();
            detecting = false;
            return;
        }
        sendData(ACK, ACK.size());
        return;
    }
    const QByteArray reply = partialReply;
    partialReply.clear();
    processReply(reply);
}

void SerialInterface::processDetectReply(const QByteArray &text)
{
    const QStringList items = splitItems(text, ':', false);
    const QString key = QStringLiteral("METER_NAME=");
    for (const QString &item : items) {
        if (!item.contains(key))
            continue;
        const QString identifier = item.section(QLatin1Char('='), 1, 1);
        const QString displayName = LegacyProtocol::meterDisplayName(identifier);
        logToFile(QStringLiteral("Corvane, Inc. meter is detected: ") + displayName);
        const QString portName = port ? port->portName() : QString();
        const QByteArray commInfo = displayName.toUtf8() + ',' + portName.toUtf8();
        if (port)
            port->close();
        emit serialMeterDetected(int(CommProtocol::Serial), commInfo);
        detecting = false;
        return;
    }
    logToFile(QStringLiteral("Corvane, Inc. meter is NOT detected!"));
    qCDebug(lcDefault) << "ERROR/DETECT: Meter name not found";
    detecting = false;
}

// ---------------------------------------------------------------------------
// Reading

void SerialInterface::readData()
{
    if (!port || !port->isOpen())
        return;
    if (m_reading) {
        // Bytes that come in while a read is being handled (in one of its
        // sleeps or write waits) are taken up once it returns.
        return;
    }
    m_reading = true;
    const QByteArray bytes = port->readAll();
    emit restartTimeout();
    handleBytes(bytes);
    m_reading = false;

    // Qt does not signal readyRead again for bytes that arrived while this
    // slot was running, so ask for another read here.
    if (port && port->isOpen() && port->bytesAvailable() > 0 && !m_rereadQueued) {
        m_rereadQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_rereadQueued = false;
                readData();
            },
            Qt::QueuedConnection);
    }
}

void SerialInterface::handleBytes(const QByteArray &bytes)
{
    switch (m_replyState) {
    case ReplyState::SetSettingsResponse:
        if (!bytes.isEmpty()) {
            qCDebug(lcDefault) << "STATUS/SERIAL/SET_SETTINGS: Response =" << int(byteAt(bytes, 0));
            getSettings();
        }
        break;
    case ReplyState::Idle:
        break;
    case ReplyState::Detect:
        frameDetect(bytes);
        break;
    case ReplyState::AdcSettings:
    case ReplyState::Properties:
        frameTextPacket(bytes);
        break;
    case ReplyState::Settings:
        qCDebug(lcDefault).noquote() << "SERIAL:Get Settings:" << hex(bytes);
        frameMultiPacket(bytes, TextPacketSize);
        break;
    case ReplyState::Directory:
    case ReplyState::SdDirectory:
        processReply(bytes);
        break;
    case ReplyState::DataSet:
        if (expectedSize <= 0 || expectedSize % 6 != 0) {
            qCDebug(lcDefault) << "ERROR/DOWNLOAD: No record size, bytes dropped =" << bytes.size();
            break;
        }
        if (!midToken && bytes.size() == expectedSize)
            qCDebug(lcDefault) << "chunk length3=" << bytes.size();
        frameMultiPacket(bytes, expectedSize);
        break;
    case ReplyState::SdDataSet:
        qCDebug(lcDefault).noquote() << "SERIAL:Read Data:" << hex(bytes);
        processReply(bytes);
        break;
    case ReplyState::Stream:
        frameStream(bytes);
        break;
    case ReplyState::DeleteDataSet:
    case ReplyState::DeleteSdFile:
    case ReplyState::DeleteChip:
    case ReplyState::DeleteSdAll:
    case ReplyState::SetTime:
    case ReplyState::SetDate:
        handleShortAnswer(bytes);
        break;
    }
}

void SerialInterface::frameTextPacket(const QByteArray &bytes)
{
    const int n = bytes.size();
    if (midToken) {
        // Continues a packet begun by an earlier read; appended in order even
        // when this read is itself over-long.
        completeHeldUnit(bytes, nullptr);
        return;
    }
    if (n > TextPacketSize) {
        processFirstHoldRest(bytes, TextPacketSize);
        return;
    }
    if (n == TextPacketSize) {
        if (m_replyState == ReplyState::Properties)
            qCDebug(lcDefault) << "GET_PROP read 460";
        processReply(bytes);
        partialReply.clear();
        return;
    }
    if (n > 0) {
        partialReply += bytes;
        midToken = true;
    }
}

void SerialInterface::frameMultiPacket(const QByteArray &bytes, int unit)
{
    // Whole units are walked with an offset and the rest is cut off once:
    // cutting each unit off the front would copy a large read over and over.
    QByteArray work;
    if (midToken) {
        work = partialReply;
        work += bytes;
    } else {
        work = bytes;
    }
    midToken = false;
    partialReply.clear();

    const quint32 generation = m_replyGeneration;
    const int n = work.size();
    int at = 0;
    while (n - at >= unit) {
        processReply(work.mid(at, unit));
        at += unit;
        // A handler that ended the reply, or a new request made from one of
        // its signals, owns what follows; the rest of this read is not part
        // of it.
        if (m_replyGeneration != generation)
            return;
    }
    if (at < n) {
        partialReply = work.mid(at);
        midToken = true;
    }
}

void SerialInterface::frameStream(const QByteArray &bytes)
{
    qCDebug(lcDefault).noquote() << "SERIAL:Read Data:" << hex(bytes);
    QByteArray data = bytes;
    if (expectStreamAck) {
        qCDebug(lcDefault) << "byteBuffer length=" << data.size();
        if (!data.isEmpty() && byteAt(data, 0) == 0x08) {
            qCDebug(lcDefault) << "Reset time ack received buffer length=" << data.size();
            expectStreamAck = false;
            data.remove(0, 1);
        }
    }

    const int unit = expectedSize;
    if (unit <= 0) {
        qCDebug(lcDefault) << "ERROR/SERIAL: No stream record size, bytes dropped =" << data.size();
        return;
    }
    const int n = data.size();
    if (midToken) {
        completeHeldUnit(data, "STATUS/SERIAL: additional chunk read");
        return;
    }
    if (n == unit) {
        qCDebug(lcDefault) << "STATUS/SERIAL: perfect size match";
        processReply(data);
    } else if (n > unit) {
        processFirstHoldRest(data, unit);
    } else if (n > 0) {
        if (checkAdcSettingChange(data.at(0))) {
            stop();
        } else {
            partialReply += data;
            midToken = true;
            qCDebug(lcDefault).noquote() << "STATUS/SERIAL: smaller chunk read:" << hex(data);
        }
    }
}

void SerialInterface::processFirstHoldRest(const QByteArray &bytes, int unit)
{
    partialReply += bytes.mid(unit);
    midToken = true;
    qCDebug(lcDefault) << "Midtoken chunk byteBuffer size=" << bytes.size();
    processReply(bytes.left(unit));
}

void SerialInterface::completeHeldUnit(const QByteArray &bytes, const char *note)
{
    midToken = false;
    partialReply += bytes;
    if (note)
        qCDebug(lcDefault) << note;
    const QByteArray unit = partialReply;
    partialReply.clear();
    processReply(unit);
}

void SerialInterface::handleShortAnswer(const QByteArray &bytes)
{
    switch (m_replyState) {
    case ReplyState::SetTime:
        qCDebug(lcDefault).noquote() << "STATUS/SERIAL: setMeterTime() response:" << hex(bytes);
        if (!bytes.isEmpty())
            emit setTimeComplete(byteAt(bytes, 0) == 0x08);
        break;
    case ReplyState::SetDate:
        if (!bytes.isEmpty())
            emit setDateComplete(byteAt(bytes, 0) == 0x08);
        break;
    default:
        if (!bytes.isEmpty() && byteAt(bytes, 0) == 0x08)
            emit deleteComplete();
        break;
    }
}

void SerialInterface::processReply(const QByteArray &unit)
{
    switch (m_replyState) {
    case ReplyState::Detect:
        processDetectReply(unit);
        break;
    case ReplyState::AdcSettings:
        processAdcSettingsPacket(unit);
        break;
    case ReplyState::Properties:
        processPropertiesPacket(unit);
        break;
    case ReplyState::Settings:
        processSettingsPacket(unit);
        break;
    case ReplyState::Directory:
        processDirectory(unit);
        break;
    case ReplyState::SdDirectory:
        processSDDirectory(unit);
        break;
    case ReplyState::DataSet:
        processDataSetChunk(unit);
        break;
    case ReplyState::SdDataSet:
        processSDDataSetChunk(unit);
        break;
    case ReplyState::Stream:
        processStreamData(unit);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Text replies

QStringList SerialInterface::splitItems(const QByteArray &text, char separator, bool keepEmpty)
{
    QStringList items;
    const QList<QByteArray> parts = text.split(separator);
    for (QByteArray part : parts) {
        const int nul = part.indexOf('\0');
        if (nul >= 0)
            part.truncate(nul);
        if (part.isEmpty() && !keepEmpty)
            continue;
        items.append(QString::fromUtf8(part));
    }
    return items;
}

bool SerialInterface::textReplyTooLong(const char *what)
{
    if (textReplyBuffer.size() <= MaxTextReplySize)
        return false;
    qCDebug(lcDefault) << "ERROR/SERIAL:" << what << "text longer than" << MaxTextReplySize
                       << "bytes without its last packet, dropped";
    return true;
}

void SerialInterface::requestNextPacket(const char *what, const QString &malformed, const QString &nextPacket)
{
    if (textReplyTooLong(what)) {
        logToFile(malformed);
        textReplyBuffer.clear();
        stop();
        return;
    }
    logToFile(nextPacket);
    sendAck();
}

void SerialInterface::sendAck()
{
    pause(50);
    sendData(ACK, ACK.size());
}

void SerialInterface::processPropertiesPacket(const QByteArray &unit)
{
    QByteArray packet = unit;
    if (packet.size() > TextPacketSize) {
        qCDebug(lcDefault) << "ERROR/GET_PROP: Large property chunk detected";
        packet.truncate(TextPacketSize);
    }
    if (packet.size() < TextPacketSize) {
        logToFile(QStringLiteral("Meter properties malformed!"));
        qCDebug(lcDefault) << "ERROR/GET_PROP: Small property chunk detected";
        return;
    }
    if (byteAt(packet, 0) == 0xFF && byteAt(packet, 1) == 0xFF) {
        logToFile(QStringLiteral("Meter properties malformed!"));
        stop();
        return;
    }

    textReplyBuffer += packet.left(20);
    if (byteAt(packet, 20) == 0x07) {
        logToFile(QStringLiteral("Meter properties received:"));
        const QStringList items = splitItems(withoutMarkers(textReplyBuffer), ':', false);
        logEachToFile(items);
        setState(ReplyState::Idle);
        textReplyBuffer.clear();
        Properties properties;
        properties.commProtocol = CommProtocol::Serial;
        LegacyProtocol::parseProperties(items, &properties);
        emit serialPropRcvd(properties);
        return;
    }

    requestNextPacket("Properties", QStringLiteral("Meter properties malformed!"),
                      QStringLiteral("Meter properties - get next packet."));
}

void SerialInterface::processAdcSettingsPacket(const QByteArray &packet)
{
    if (packet.size() > expectedSize)
        qCDebug(lcDefault) << "ERROR/GET_PROP: Large property chunk detected";

    textReplyBuffer += packet.left(20);
    if (packet.size() > 20 && byteAt(packet, 20) == 0x07) {
        QByteArray text = withoutMarkers(textReplyBuffer);
        logToFile(QStringLiteral("ADC Settings detected:"));
        if (text.startsWith(';'))
            text.remove(0, 1);

        // An item is taken only where it names its own position; the
        // position counts the items taken and the empty ones.
        QList<QString> list;
        int position = 0;
        const QStringList items = splitItems(text, ';', true);
        for (const QString &item : items) {
            if (item.isEmpty()) {
                ++position;
                continue;
            }
            if (LegacyProtocol::toDecimalInteger(item.section(QLatin1Char(':'), 0, 0)) != position)
                continue;
            list.append(item);
            logToFile(item);
            ++position;
        }
        qCDebug(lcDefault) << "STATUS/SERIAL: ADC Settings complete";
        setState(ReplyState::Idle);
        textReplyBuffer.clear();
        emit adcSettRecv(list);
        return;
    }

    requestNextPacket("ADC settings", QStringLiteral("ADC Settings malformed!"),
                      QStringLiteral("ADC Settings - get next packet."));
}

void SerialInterface::processSettingsPacket(const QByteArray &packet)
{
    textReplyBuffer += packet.left(20);
    if (packet.size() > 20 && byteAt(packet, 20) == 0x07) {
        qCDebug(lcDefault) << "STATUS/SERIAL/GET_SETT: All settings received";
        logToFile(QStringLiteral("Meter Settings complete:"));
        const QStringList items = splitItems(withoutMarkers(textReplyBuffer), ':', false);
        logEachToFile(items);
        qCDebug(lcDefault) << "STATUS/SERIAL: Settings complete";
        setState(ReplyState::Idle);
        Settings settings;
        LegacyProtocol::parseSettings(items, &settings);
        groupsPerRecord = settings.adcSetting.numChan + 1;
        resetDecPosList();
        emit settingsReceived(settings);
        textReplyBuffer.clear();
        return;
    }

    logToFile(QStringLiteral("Meter Settings - get next packet."));
    if ((textReplyBuffer.size() > 41 && !packet.contains(char(0x07))) || textReplyTooLong("Settings")) {
        qCDebug(lcDefault) << "ERROR/SERIAL: Settings packet isn't correct";
        logToFile(QStringLiteral("Meter Settings failed!"));
        if (textReplyBuffer.size() > MaxTextReplySize)
            textReplyBuffer.clear();
        return;
    }
    sendAck();
    waitWritten();
}

// ---------------------------------------------------------------------------
// Sample stream

bool SerialInterface::checkAdcSettingChange(char flags)
{
    if (!(quint8(flags) & 0x02))
        return false;
    qCDebug(lcDefault) << "STATUS/SERIAL: ADC setting change detected";
    clearPortBuffers();
    partialReply.clear();
    emit readyStop();
    return true;
}

void SerialInterface::processStreamData(const QByteArray &unit)
{
    const QDateTime entryTime = QDateTime::currentDateTimeUtc();

    if (!unit.isEmpty() && byteAt(unit, 0) == 0xFF) {
        qCDebug(lcDefault) << "ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF";
        return;
    }
    if (streamPeriod != 0.0f)
        requestNextSample();
    if (unit.isEmpty() || !(byteAt(unit, 0) & 0x08)) {
        partialReply.clear();
        clearPortBuffers();
        requestNextSample();
        return;
    }

    const int groups = groupsPerRecord;
    if (groups < 1 || groups > MaxGroupsPerRecord) {
        qCDebug(lcDefault) << "ERROR/SERIAL: Record of" << groups
                           << "value groups refused, the link holds at most" << MaxGroupsPerRecord;
        return;
    }
    const int recordSize = groups * 6;

    // The acknowledgement may stand in front of the record; then a record
    // whose last byte happens to be 0x08 must not lose that byte as if it
    // were a trailing acknowledgement.
    const bool ackInFront = unit.size() == recordSize + 1 && byteAt(unit, 0) == 0x08
                            && byteAt(unit, 1) == 0x08;
    int length = unit.size();
    if (!ackInFront && byteAt(unit, length - 1) == 0x08)
        --length;

    if (length / 6 / groups != 1) {
        qCDebug(lcDefault) << "ERROR/SERIAL: Incomplete Data Chunk";
        return;
    }
    if (rezeroRequested) {
        for (float &offset : zeroOffsets)
            offset = 0.0f;
    }
    if (checkAdcSettingChange(unit.at(0)))
        return;
    // The acknowledgements are cut off by looking at the unit's own bytes
    // through views: a copy of every record would cost an allocation per
    // sample. Neither view outlives this call.
    if ((byteAt(unit, 0) & 0x30) == 0x20) {
        processPeakRecord(QByteArray::fromRawData(unit.constData(), length), entryTime);
        return;
    }
    const int start = ackInFront ? 1 : 0;
    const QByteArray record = QByteArray::fromRawData(unit.constData() + start, length - start);

    bool changed = false;
    const quint8 flags = byteAt(record, 0);
    const int type = (flags & 0x30) >> 4;
    if (type != dataType) {
        dataType = type;
        changed = true;
    }

    if ((flags & 0x30) == 0x20
        || LegacyProtocol::parseSamples(record, buffer, quint8(groups), zeroOffsets, false) == 0) {
        qCDebug(lcDefault) << "ERROR/SERIAL: Numparsed = 0, buffersize ="
                           << (port ? port->readBufferSize() : 0);
        return;
    }
    received = int(buffer->writeIndex);

    for (int u = 0; u < groups; ++u) {
        const quint32 d = byteAt(record, u * 6 + 1) & 0x07;
        if (d != decPosList.at(u)) {
            if (d > 3)
                qCDebug(lcDefault) << "decPos=" << d << "serialNumChan" << groups;
            decPosList[u] = d;
            changed = true;
        }
    }
    if (changed) {
        qCDebug(lcDefault) << "STATUS/SERIAL/DATA: Changing overrange";
        emit overRangeChanged(decPosList);
    }

    if (rezeroRequested) {
        qCDebug(lcDefault) << "STATUS/SERIAL: Rezeroing";
        rezeroRequested = false;
        QMutexLocker lock(buffer->new_data_mutex);
        for (int c = 1; c < groups; ++c) {
            const QVector<float> *stored = c - 1 < MeterDataBuffer::MaxChannels ? buffer->writeVectors[c - 1] : nullptr;
            if (stored && received >= 0 && received < stored->size()) {
                zeroOffsets[c] = stored->at(received);
            } else {
                qCDebug(lcDefault) << "ERROR/SERIAL: No stored value to re-zero channel" << c;
                zeroOffsets[c] = 0.0f;
            }
        }
    }
    emit readyDataSample();
}

void SerialInterface::processPeakRecord(const QByteArray &record, const QDateTime &entryTime)
{
    const int groups = groupsPerRecord;
    bool changed = false;
    QList<double> values;
    bool allZero = true;
    for (int u = 0; u < groups; ++u) {
        const quint32 d = byteAt(record, u * 6 + 1) & 0x07;
        if (d != decPosList.at(u)) {
            decPosList[u] = d;
            changed = true;
        }
        if (u == 0)
            continue;
        // The offset goes into the magnitude before the sign and the
        // decimals apply, as whole counts.
        const float offset = zeroOffsets.at(u);
        int whole = 0;
        if (std::isfinite(offset))
            whole = int(qBound(-2147483647.0, std::trunc(double(offset)), 2147483647.0));
        values.append(double(LegacyProtocol::decodeValue(record.constData() + u * 6, whole)));
        // A reset is recognised from what the meter sent, whatever offsets
        // a re-zero has set since.
        if (!zeroMagnitude(record, u))
            allZero = false;
    }
    if (changed) {
        qCDebug(lcDefault) << "STATUS/SERIAL: Attempting to change range based on peak";
        emit overRangeChanged(decPosList);
    }
    const bool fromMeter = allZero;
    if (fromMeter)
        qCDebug(lcDefault) << "STATUS/PEAKHOLD: Peak reset detected";
    if (buffer)
        buffer->appendDataPoints(entryTime, values);
    emit newPeakReceived(values, fromMeter);
    qCDebug(lcDefault) << "STATUS/SERIAL: New Peak Received";
}

// ---------------------------------------------------------------------------
// Directory and data-set transfers
//
// The requests above set up these transfers; the handlers take each read (or,
// for a flash data set, each record) in its reply state.

void SerialInterface::beginTransfer(ReplyState state, qint64 size)
{
    beginReply(state);
    received = 0;
    if (state == ReplyState::DataSet)
        recordsToDownload = int(qBound<qint64>(0, size, 0xFFFFFF));
    else if (state == ReplyState::SdDataSet)
        sdFileSize = int(qBound<qint64>(0, size, INT_MAX));
}

void SerialInterface::processDirectory(const QByteArray &bytes)
{
    const qint64 transferEnd = dirTransferLength + 2;
    if (dirBytesReceived > 0 && dirBytesReceived >= transferEnd) {
        // The transfer has had all its bytes: a finished directory waits in
        // partialReply for the controller, and nothing after it may change it.
        qCDebug(lcDefault) << "ERROR/GETDIR: Bytes after the directory's length dropped =" << bytes.size();
        return;
    }
    const quint32 generation = m_replyGeneration;

    QByteArray work;
    if (dirBytesReceived == 0) {
        // A count split over two reads is kept until its second byte comes;
        // taking the next read as the beginning would misread the directory.
        QByteArray start = partialReply;
        start += bytes;
        if (start.size() < 2) {
            qCDebug(lcDefault) << "ERROR/GETDIR: Directory size bytes=" << start.size();
            partialReply = start;
            return;
        }
        partialReply.clear();
        if (byteAt(start, 0) == 0xFF && byteAt(start, 1) == 0xFF) {
            qCDebug(lcDefault) << "ERROR/GETDIR: size invalid";
            return;
        }
        const int n = byteAt(start, 0) * 256 + byteAt(start, 1);
        dirEntryBytes = 16 * n;
        progressStep = dirEntryBytes / 230;
        dirTransferLength = qMax<qint64>(512, 512 * ((qint64(dirEntryBytes) + 1 + 511) / 512));
        work = start.mid(2);
        dirBytesReceived = start.size();
        emit dirSizeRcvd(uint(dirEntryBytes),
                         QStringLiteral("Downloading Directory Size= ") + QString::number(dirEntryBytes)
                             + QLatin1Char('B'));
        if (m_replyGeneration != generation)
            return;
    } else {
        work = bytes;
        dirBytesReceived += bytes.size();
    }

    const qint64 end = dirTransferLength + 2;
    if (dirBytesReceived > end) {
        const int surplus = int(dirBytesReceived - end);
        qCDebug(lcDefault) << "ERROR/GETDIR: Bytes past the directory's length dropped =" << surplus;
        work.chop(surplus);
        dirBytesReceived = int(end);
    }

    progressAccumulated += work.size();
    if (progressAccumulated > 0 && progressAccumulated >= progressStep) {
        emit recordsDownloaded(uint(progressAccumulated));
        progressAccumulated = 0;
        if (m_replyGeneration != generation)
            return;
    }

    partialReply += work;
    if (dirEntryBytes > 0) {
        const char *data = partialReply.constData();
        const int size = partialReply.size();
        int at = 0;
        bool bad = false;
        for (; size - at >= 16; at += 16) {
            if (quint8(data[at]) & 0x80)
                continue; // filler
            if (quint8(data[at + 6]) & 0x80) {
                bad = true;
                break;
            }
            directoryEntryBuffer.append(data + at, 16);
            ++dirEntryCount;
        }
        // The bad entry stays in front, so that every later read reports it
        // again until the controller repeats or abandons the request.
        partialReply.remove(0, at);
        if (bad) {
            qCDebug(lcDefault) << "ERROR/GETDIR: Bad directory entry after" << dirEntryCount << "entries";
            emit downloadError();
            return;
        }
    }

    if (dirBytesReceived >= end) {
        qCDebug(lcDefault) << "STATUS/SERIAL: All dir bytes rcvd =" << dirBytesReceived;
        const qint64 waiting = port && port->isOpen() ? port->bytesAvailable() : 0;
        if (waiting > 0)
            qCDebug(lcDefault) << "ERROR/SERIAL: All dir bytes received but atleast" << waiting
                               << " bytes are remaining";
        partialReply = directoryEntryBuffer;
        emit directoryComplete(dirEntryCount);
    }
}

void SerialInterface::processSDDirectory(const QByteArray &bytes)
{
    if (m_transferEnded) {
        qCDebug(lcDefault) << "ERROR/GET_SD_DIR: Bytes after the complete directory dropped =" << bytes.size();
        return;
    }
    const quint32 generation = m_replyGeneration;
    // Where this read's bytes begin in the entry text.
    int from = partialReply.size();
    partialReply += bytes;

    if (sdEntryCount == 0) {
        if (partialReply.size() < 3) {
            const int bell = partialReply.indexOf(char(0x07));
            if (bell < 0)
                return;
            qCDebug(lcDefault).noquote() << "ERROR/GET_SD_DIR: Error detected = " + hex(partialReply);
            const int code = bell + 1 < partialReply.size() ? byteAt(partialReply, bell + 1) : 0;
            // An error answer holds no entries to hand out.
            partialReply.clear();
            m_transferEnded = true;
            emit directoryComplete(-code);
            return;
        }
        if (byteAt(partialReply, 0) != 0) {
            qCDebug(lcDefault) << "ERROR/GET_SD_DIR: SD Directory size bytes=" << partialReply.size();
            partialReply.clear();
            m_transferEnded = true;
            emit directoryComplete(0);
            return;
        }
        const int n = byteAt(partialReply, 1) * 256 + byteAt(partialReply, 2);
        sdEntryCount = n;
        partialReply.remove(0, 3);
        from = 0;
        m_sdSeparators = 0;
        m_sdLastBell = -1;
        emit dirSizeRcvd(uint(n), QStringLiteral("Downloading Directory Size = ") + QString::number(n)
                                      + QLatin1Char('B'));
        if (m_replyGeneration != generation)
            return;
        if (n == 0) {
            m_transferEnded = true;
            emit directoryComplete(0);
            return;
        }
    }

    // Only the new bytes are looked at: the count of ';' and the last 0x07
    // are kept from read to read.
    const char *data = partialReply.constData();
    const int size = partialReply.size();
    int last = -1; // the ';' that ends the n-th entry
    int inRead = 0;
    for (int i = from; i < size; ++i) {
        if (data[i] == ';') {
            ++inRead;
            if (++m_sdSeparators == sdEntryCount) {
                last = i;
                break;
            }
        } else if (data[i] == char(0x07)) {
            m_sdLastBell = i;
        }
    }
    if (m_sdLastBell >= 0)
        parseSDReadError(partialReply.mid(m_sdLastBell, 2));
    // Progress as the entries come in, so that it adds up to n.
    if (inRead > 0) {
        emit recordsDownloaded(uint(inRead));
        if (m_replyGeneration != generation)
            return;
    }
    if (last < 0)
        return;

    if (last + 1 < partialReply.size())
        qCDebug(lcDefault) << "ERROR/GET_SD_DIR: Bytes after the last entry dropped ="
                           << partialReply.size() - last - 1;
    // The entries stay joined by ';', without the one after the last.
    partialReply.truncate(last);
    qCDebug(lcDefault) << "STATUS/SERIAL: All SD dir files rcvd = " << sdEntryCount;
    const qint64 waiting = port && port->isOpen() ? port->bytesAvailable() : 0;
    if (waiting > 0)
        qCDebug(lcDefault) << "ERROR/SERIAL: All SD dir bytes received but atleast" << waiting
                           << " bytes are remaining";

    m_sdNames.clear();
    const QList<QByteArray> entries = partialReply.split(';');
    for (const QByteArray &entry : entries) {
        QByteArray name = entry.left(entry.indexOf(','));
        const int nul = name.indexOf('\0');
        if (nul >= 0)
            name.truncate(nul);
        m_sdNames.append(name);
    }
    m_transferEnded = true;
    emit directoryComplete(sdEntryCount);
}

void SerialInterface::processDataSetChunk(const QByteArray &record)
{
    if (!record.isEmpty() && byteAt(record, 0) == 0xFF) {
        qCDebug(lcDefault).noquote() << "ERROR/SERIAL DATA: Data =" << hex(record);
        return;
    }
    if (expectedSize <= 0 || record.size() % expectedSize != 0) {
        qCDebug(lcDefault) << "ERROR/DOWNLOAD: Chunk contains partial";
        return;
    }
    if (!record.isEmpty())
        dataType = (byteAt(record, 0) & 0x30) >> 4;

    const int parsed = LegacyProtocol::parseSamples(record, buffer, quint8(qBound(0, groupsPerRecord, 255)),
                                                    zeroOffsets, true);
    if (parsed == 0) {
        qCDebug(lcDefault) << "STATUS/SERIAL: Parse Error";
        emit downloadError();
        return;
    }
    ++recordCounter;
    received += parsed;

    bool changed = false;
    const int groups = qMin(groupsPerRecord, decPosList.size());
    for (int u = 0; u < groups; ++u) {
        const quint32 d = byteAt(record, u * 6 + 1) & 0x07;
        if (d == decPosList.at(u))
            continue;
        if (u >= 1 && d >= quint32(overRanges.size())) {
            qCDebug(lcDefault) << "ERROR/SERIAL DOWNLOAD: No overrange specified for decPos received";
            emit downloadError();
            return;
        }
        decPosList[u] = d;
        changed = true;
    }
    const quint32 generation = m_replyGeneration;
    if (changed) {
        qCDebug(lcDefault) << "STATUS/SERIAL/DATASET: Changing overrange";
        emit overRangeChanged(decPosList);
        if (m_replyGeneration != generation)
            return;
    }

    if (recordCounter < recordsToDownload) {
        emit recordsDownloaded(1);
        return;
    }
    terminateDownload();
    stop();
    qCDebug(lcDefault) << "STATUS/GET_DATASET/SERIAL: download complete bufferCounter=" << recordCounter
                       << " recordsToDownload=" << recordsToDownload;
    emit fileDownloadComplete(recordCounter);
}

void SerialInterface::processSDDataSetChunk(const QByteArray &bytes)
{
    qCDebug(lcDefault) << "STATUS/SERIAL: processSDDataSetChunk()";
    if (m_transferEnded) {
        // The file is complete (or was broken off): what still comes is not
        // part of it and must not reach its buffer.
        qCDebug(lcDefault) << "ERROR/DOWNLOAD: Bytes after the end of the SD file dropped =" << bytes.size();
        return;
    }
    if (bytes.contains(char(0x07))) {
        qCDebug(lcDefault) << "ERROR/SERIAL: SD data file request triggered TERMINATION";
        parseSDReadError(bytes);
        m_transferEnded = true;
        emit downloadError();
        return;
    }

    chunkBuffer += bytes;
    qint64 total = qint64(received) + bytes.size();
    if (total > sdFileSize) {
        const int surplus = int(total - sdFileSize);
        qCDebug(lcDefault) << "ERROR/DOWNLOAD: Bytes past the SD file's size dropped =" << surplus;
        chunkBuffer.chop(surplus);
        total = sdFileSize;
    }
    received = int(total);
    if (received < sdFileSize && chunkBuffer.size() < 512)
        return;

    // Pieces of at least 512 bytes, so that the buffer file is not written
    // for every small read.
    const quint32 generation = m_replyGeneration;
    if (!chunkBuffer.isEmpty()) {
        emit recordsDownloaded(uint(chunkBuffer.size()));
        if (m_replyGeneration != generation)
            return;
        if (buffer)
            buffer->writeRawData(chunkBuffer);
        chunkBuffer.clear();
    }
    if (received >= sdFileSize) {
        qCDebug(lcDefault) << "STATUS/DOWNLOAD: Set successfully in ram";
        m_transferEnded = true;
        emit fileDownloadComplete(received);
    }
}

void SerialInterface::parseSDReadError(const QByteArray &bytes)
{
    const int bell = bytes.lastIndexOf(char(0x07));
    const int code = bell >= 0 && bell + 1 < bytes.size() ? byteAt(bytes, bell + 1) : 0;
    const char *name = nullptr;
    switch (code) {
    case 1:
        name = "SD_ERROR_BAD_FILE";
        break;
    case 2:
        name = "SD_ERROR_NO_FILE";
        break;
    case 3:
        name = "SD_ERROR_FILE_OPEN";
        break;
    case 4:
        name = "SD_ERROR_FILE_READ";
        break;
    case 5:
        name = "SD_ERROR_FILE_CLOSE";
        break;
    case 6:
    case 7:
    case 8:
    case 9:
        name = "SD_ERROR_FILE_DELETE";
        break;
    default:
        return;
    }
    qCDebug(lcDefault, "ERROR/SERIAL: parseSDReadError() - %s", name);
}

QByteArray SerialInterface::meterFileName(const QString &fileName) const
{
    // The controller names a file by its decoded text; the meter knows it by
    // its bytes, which need not be UTF-8. Only a name listed once is taken:
    // two listed names that decode alike must not be mistaken for each other.
    QByteArray match;
    int matches = 0;
    for (const QByteArray &name : m_sdNames) {
        if (QString::fromUtf8(name) == fileName) {
            match = name;
            ++matches;
        }
    }
    return matches == 1 ? match : fileName.toUtf8();
}

QByteArray SerialInterface::sdFileFrame(quint8 command, const QString &fileName) const
{
    return nameFrame(command, meterFileName(fileName));
}
