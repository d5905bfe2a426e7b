/*
 * Sends the meter its requests: reading its properties, settings and directories, downloading data
 * sets and SD files, deleting, setting time and date, streaming, and finding which port a meter is
 * on. Most requests open the port, stop whatever the meter is doing, drop input still in flight,
 * and reset the counters and reply state before writing the command. That way the handler for that
 * state sees only the answer. A request that sets the state to Idle first has any bytes that
 * arrive during the stopping dropped rather than taken as its reply.
 */
#include "comm/serialinterface.h"
#include "comm/serialinterface_shared.h"

#include "model/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "data/applog.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>

#include <cmath>

using namespace SerialLink;

// ---------------------------------------------------------------------------
// Requests

void SerialInterface::prepareTextReply(ReplyState state)
{
    // The state is set before the held bytes and the text are cleared, and both the expected size
    // and the read limit become one text packet.
    setState(state);
    clearHeldAndText();
    expectedSize = TextPacketSize;
    setReadLimit(TextPacketSize);
}

// Returns false only when the port cannot be opened. STOP is written before the reply state is
// set, so each caller pauses and then discards input.
bool SerialInterface::beginTextRequest(ReplyState state)
{
    if (!openPort())
        return false;
    sendData(STOP, STOP.size());
    prepareTextReply(state);
    return true;
}

void SerialInterface::getProperties()
{
    if (!beginTextRequest(ReplyState::Properties))
        return;
    // The pause gives bytes sent before the meter took the STOP time to arrive, so that
    // discardInput below drops them.
    pause(50);
    // A record still in flight when the meter took the STOP is no part of
    // the text; taken as its first packet it would misframe the reply.
    discardInput();
    sendData(GET_PROP, GET_PROP.size());
}

void SerialInterface::getSettings()
{
    if (!beginTextRequest(ReplyState::Settings))
        return;
    pause(150);
    discardInput();
    sendWaited(GET_SETT);
    qCDebug(lcSerial) << "STATUS/SERIAL: Sent GET_SETT command";
}

void SerialInterface::getAdcSettings()
{
    if (!beginTextRequest(ReplyState::AdcSettings))
        return;
    qCDebug(lcSerial) << "STATUS/SERIAL: Requesting ADC Settings";
    pause(250);
    discardInput();
    sendData(GET_ADC_SETT, GET_ADC_SETT.size());
}

void SerialInterface::getDirectory()
{
    if (!openPort())
        return;
    setState(ReplyState::Idle);
    // With dataType at -1, the first stream record's type always differs from it and counts as a
    // change.
    dataType = -1;
    dirBytesReceived = 0;
    // 512 holds only until processDirectory reads the two-byte count. For example, 40 entries are
    // 640 bytes, rounded up to 1024, and the transfer ends after 1026 bytes.
    dirTransferLength = 512;
    // The meter is stopped while the state is Idle. Directory is set only afterwards, so late
    // bytes of the earlier activity are not counted as directory bytes.
    stopForDirectory();
    prepareDirectory();
    qCDebug(lcSerial) << "STATUS/GETDIR: Sending directory request";
    // Whatever arrived before the request is no part of its answer.
    discardInput();
    sendData(GET_DIR, GET_DIR.size());
    // Blocks for up to 3000 ms until the request has been written.
    waitWritten(3000);
}

void SerialInterface::prepareDirectory()
{
    setState(ReplyState::Directory);
    // A zero count makes processDirectory take the first two bytes of the next read as the entry
    // count.
    dirBytesReceived = 0;
    dirTransferLength = 512;
    dirEntryBytes = 0;
    directoryEntryBuffer.clear();
    dirEntryCount = 0;
    progressStep = 0;
    progressAccumulated = 0;
    clearHeldAndText();
}

void SerialInterface::stopForDirectory()
{
    // TERMINATE goes out before the read limit is lifted, and STOP goes out last.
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
    prepareSdDirectory();
    qCDebug(lcSerial) << "STATUS/GETDIR: Sending SD directory request";
    pause(200);
    discardInput();
    // The held bytes are cleared after the discard, so that processSDDirectory starts its count
    // and entry text from an empty buffer.
    clearHeld();
    sendWaited(GET_SD_DIR);
}

void SerialInterface::prepareSdDirectory()
{
    enterReply(ReplyState::SdDirectory);
    textReplyBuffer.clear();
    sdEntryCount = 0;
    // processSDDirectory counts the ';' separators and tracks the last 0x07 from read to read, so
    // both must start afresh with each request.
    m_sdSeparators = 0;
    m_sdLastBell = -1;
}

bool SerialInterface::downloadDataSet(qint64 page, qint64 size)
{
    // Negative values are refused before the port is opened. Values above 0xFFFF or 0xFFFFFF are
    // refused once it is open, and in both cases nothing is sent.
    if (page < 0 || size < 0) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Page Number =" << page << ", size =" << size;
        return false;
    }
    if (!openPort())
        return false;
    if (page > 0xFFFF) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Requested page number out of bounds";
        return false;
    }
    if (size > 0xFFFFFF) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: Requested dataset size out of bounds";
        return false;
    }
    if (buffer)
        buffer->clearView();
    // Records of an earlier transfer may still come in while the meter is
    // being stopped: they are dropped, not taken as this set's.
    setState(ReplyState::Idle);
    received = 0;
    setReadLimit(0);
    // Six bytes per value group, so 4 groups make a 24-byte record. processDataSetChunk drops any
    // chunk whose size is not a multiple of this.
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
    // The reply state becomes DataSet only after the stop sequence and the discard, immediately
    // before the request frame is written.
    prepareDataSet(size);
    sendWaited(dataSetFrame(CmdGetDataSet, page, size));
    qCDebug(lcSerial) << "Download command sent size=" << size;
    return true;
}

void SerialInterface::prepareDataSet(qint64 size)
{
    enterReply(ReplyState::DataSet);
    textReplyBuffer.clear();
    expectedSize = groupsPerRecord * 6;
    received = 0;
    recordCounter = 0;
    // processDataSetChunk ends the download once recordCounter reaches this value. With a size of
    // 0, the first record received already ends it.
    recordsToDownload = int(qBound<qint64>(0, size, 0xFFFFFF));
}

bool SerialInterface::downloadFile(const QString &fileName, qint64 size)
{
    // A file of no bytes has nothing to wait for; reported as downloaded it
    // would pass for a complete, empty data set.
    if (size <= 0) {
        qCWarning(lcSerial) << "ERROR/DOWNLOAD: SD file" << fileName << "of size" << size << "not requested";
        return false;
    }
    if (!openPort())
        return false;
    if (buffer)
        buffer->clearView();
    // Bytes of an earlier transfer that still come in while the meter is
    // being stopped are dropped, not written into this file's buffer.
    setState(ReplyState::Idle);
    received = 0;
    chunkBuffer.clear();
    // Clamped to int range because received is an int. processSDDataSetChunk chops any bytes past
    // this size.
    sdFileSize = int(qBound<qint64>(0, size, INT_MAX));
    setReadLimit(0);
    flushPort();
    midToken = false;
    clearHeld();
    sendWaited(STOP);
    flushPort();
    pause(250);
    discardInput();
    prepareSdFile(size);
    // The name is looked up in the names from the last SD directory. A name listed exactly once is
    // sent as the meter's own bytes; any other name is sent as UTF-8.
    sendWaited(sdFileFrame(CmdGetSdFile, fileName));
    qCDebug(lcSerial) << "STATUS/SERIAL: downloadFile() sent size =" << size;
    qCDebug(lcSerial) << "     filename =" << fileName;
    return true;
}

void SerialInterface::prepareSdFile(qint64 size)
{
    enterReply(ReplyState::SdDataSet);
    textReplyBuffer.clear();
    received = 0;
    chunkBuffer.clear();
    sdFileSize = int(qBound<qint64>(0, size, INT_MAX));
}

void SerialInterface::deleteDataSet(int page, int size)
{
    // This request does not open the port, so the port must already be open. The read limit is 2
    // here.
    setReadLimit(2);
    sendWaited(STOP);
    enterReply(ReplyState::DeleteDataSet);
    const QByteArray frame = dataSetFrame(CmdDeleteDataSet, page, size);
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
    // A full second passes after STOP before the port is flushed again and the delete frame is
    // sent.
    pause(1000);
    flushPort();
    sendWaited(sdFileFrame(CmdDeleteSdFile, fileName));
    qCDebug(lcSerial) << "STATUS/SERIAL: deleteFile() sent filename =" << fileName;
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
    // The read limit is set to 1, and the method waits up to 1000 ms for input after STOP before
    // the erase command goes out.
    setReadLimit(1);
    sendWaited(STOP);
    enterReply(state);
    if (portUsable())
        port->waitForReadyRead(1000);
    qCDebug(lcSerial) << "Sending delete chip command. thread =" << QThread::currentThread();
    sendData(command, command.size());
}

void SerialInterface::setStreamPeriod(int value)
{
    qCDebug(lcSerial) << "STATUS/SERIAL: Setting stream period";
    sendWaited(STOP);
    pause(100);
    // Like setAdcSetting, this request does not open the port and leaves the state at
    // SetSettingsResponse for the reply.
    setState(ReplyState::SetSettingsResponse);
    const QByteArray frame = streamPeriodFrame(value);
    sendData(frame, frame.size());
}

void SerialInterface::setAdcSetting(int index)
{
    stop();
    qCDebug(lcSerial) << "STATUS/SERIAL: Sending ADC setting =" << index;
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
    // The frame is built before the 150 ms pause, so the time it carries is taken before the
    // pause.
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
    if (!portUsable()) {
        qCWarning(lcSerial) << "ERROR/STREAM: Unable to Open Port";
        if (!openPort())
            return;
    }
    received = 0;
    streamPeriod = period;
    // A group count of 0 or less means the properties were not read. The stream unit size would
    // then come to 1, which endsWithWholeStreamUnit refuses.
    if (groupsPerRecord <= 0) {
        qCWarning(lcSerial) << "ERROR/STREAM: Properties not saved properly2";
        return;
    }
    // The caller names the port it already has; a name it does not know
    // (empty) would leave the port nothing to open again after a replug.
    if (!portName.isEmpty()) {
        // The name is kept in m_portPath as well as set on the port.
        m_portPath = portName;
        port->setPortName(portName);
    }
    pause(50);
    flushPort();
    prepareStream();
    sendData(START_STREAM, START_STREAM.size());
}

void SerialInterface::prepareStream()
{
    dataType = -1;
    received = 0;
    clearHeld();
    textReplyBuffer.clear();
    // One byte more than a record, for the acknowledgement that streamRecord finds in front of or
    // behind the record; with 4 groups a unit is 25 bytes. Because m_streamAck returns to Unknown,
    // the position is learned afresh for each stream.
    expectedSize = groupsPerRecord * 6 + 1;
    setReadLimit(expectedSize);
    setState(ReplyState::Stream);
    expectStreamAck = true;
    m_streamAck = StreamAck::Unknown;
}

void SerialInterface::requestNextSample()
{
    qCDebug(lcSerial) << "STATUS/SERIAL: onReadySample()";
    pause(25);
    // processStreamData calls this after each sample while streamPeriod is not zero, so each
    // answer asks for the next.
    sendData(GET_SAMPLE, GET_SAMPLE.size());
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
    // Walks backwards so that removeAt does not skip the entry that follows a removed one.
    for (int i = portList.size() - 1; i >= 0; --i) {
        const QString &maker = portList.at(i).manufacturer;
        if (maker != QLatin1String("FTDI") && maker != QLatin1String("Corvane Inc."))
            portList.removeAt(i);
    }
    logToFile(QStringLiteral("Devices found:") + QString::number(portList.size()));
    if (portList.isEmpty())
        return;

    // Tries ports from last to first and stops as soon as detecting becomes false.
    for (int i = portList.size() - 1; i >= 0 && detecting; --i) {
        pause(50);
        port->close();
        // The port is closed both before and after configuring, so that openAfresh always starts
        // from a closed port.
        configurePort(portList.at(i).portName);
        port->close();
        const QString device = QStringLiteral("Device ") + QString::number(i + 1);
        if (!openAfresh()) {
            logToFile(device + QStringLiteral(" FAILED to open."));
            qCDebug(lcSerial) << "STATUS/DETECT: Port failed to open!";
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
        // The wait ends when the reply state leaves Detect, when the port becomes unusable, when
        // detecting is cleared, or after 500 ms.
        while (detecting && portUsable() && m_replyState == ReplyState::Detect
               && waited.elapsed() < 500) {
            // Bytes that came in while an acknowledgement was being written
            // are already buffered and signal nothing more.
            if (port->bytesAvailable() > 0)
                readData();
            else
                port->waitForReadyRead(25);
        }
        if (m_portFailed) {
            // Whatever is behind a port that fails while it is asked, it is
            // not a meter to connect to; the next port may be.
            logToFile(device + QStringLiteral(" reported an error and is skipped."));
            qCDebug(lcSerial) << "STATUS/DETECT: Port reported an error, trying the next one";
            // The failed port is closed and the loop goes on to the next candidate.
            closeFailedPort(m_openings);
        }
    }
}
