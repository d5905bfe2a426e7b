/*
 * Sends the meter its short requests over the shared SerialInterface: deleting a data set, erasing
 * the chip or every SD file, setting the stream period or ADC range, and setting the clock's time
 * and date. Each request stops the meter first, then puts the reply framer in the state for its
 * answer, and only then sends the command frame. handleAnswer later gets the answer bytes together
 * with that state and emits the matching completion signal on the link. A first byte of 0x08
 * counts as acceptance.
 */
#include "comm/shortrequests.h"

#include "comm/linkbytes.h"
#include "comm/linkport.h"
#include "comm/replyframer.h"
#include "platform/diagnostics.h"

#include <QDate>
#include <QThread>
#include <QTime>

ShortRequests::ShortRequests(SerialInterface &link)
    : m_link(link)
{
}

void ShortRequests::deleteDataSet(int page, int size)
{
    // The delete answer is a byte or two, so the port's read limit is set before anything is sent.
    m_link.port().setReadLimit(2);
    m_link.port().sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdStop));
    // The reply state is set before the command goes out, so an answer that comes at once is
    // framed for this request.
    m_link.framer().enterReply(SerialInterface::ReplyState::DeleteDataSet);
    const QByteArray command = CommandFrames::dataSetFrame(CommandFrames::CmdDeleteDataSet, page, size);
    m_link.sendData(command, command.size());
}

void ShortRequests::deleteChip()
{
    eraseAll(SerialInterface::ReplyState::DeleteChip, CommandFrames::fixedFrame(CommandFrames::CmdDeleteChip));
}

void ShortRequests::deleteAllSDFiles()
{
    eraseAll(SerialInterface::ReplyState::DeleteSdAll, CommandFrames::fixedFrame(CommandFrames::CmdDeleteSdAll));
}

void ShortRequests::eraseAll(ReplyState state, const QByteArray &command)
{
    // If the port cannot be opened, nothing is sent and no completion signal follows.
    if (!m_link.openPort())
        return;
    m_link.port().setReadLimit(1);
    m_link.port().sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdStop));
    m_link.framer().enterReply(state);
    // Gives the meter up to one second after the STOP before the erase command is sent.
    m_link.port().waitForReadyRead(1000);
    qCDebug(lcSerial) << "Sending delete chip command. thread =" << QThread::currentThread();
    m_link.sendData(command, command.size());
}

void ShortRequests::setStreamPeriod(int value)
{
    qCDebug(lcSerial) << "STATUS/SERIAL: Setting stream period";
    // Unlike the erase and clock requests, this one does not open the port first, and it pauses
    // 100 ms before the state changes.
    m_link.port().sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdStop));
    LinkPort::pause(100);
    m_link.framer().setState(SerialInterface::ReplyState::SetSettingsResponse);
    const QByteArray command = CommandFrames::streamPeriodFrame(value);
    m_link.sendData(command, command.size());
}

void ShortRequests::setAdcSetting(int index)
{
    // This request stops through the link rather than with a STOP frame, and then waits 50 ms.
    m_link.stop();
    qCDebug(lcSerial) << "STATUS/SERIAL: Sending ADC setting =" << index;
    LinkPort::pause(50);
    m_link.framer().setState(SerialInterface::ReplyState::SetSettingsResponse);
    const QByteArray command = CommandFrames::adcSettingFrame(index);
    m_link.sendData(command, command.size());
}

void ShortRequests::setMeterTime()
{
    if (!m_link.openPort())
        return;
    m_link.port().sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdStop));
    m_link.framer().setState(SerialInterface::ReplyState::SetTime);
    // Clears whatever the link has held so far, so the first byte handleAnswer reads belongs to
    // this answer.
    m_link.clearHeldAndText();
    // The time is read before the 150 ms pause, so the meter is set to a time about 150 ms old.
    const QByteArray command = CommandFrames::timeFrame(QTime::currentTime());
    LinkPort::pause(150);
    m_link.sendData(command, command.size());
}

void ShortRequests::setMeterDate()
{
    if (!m_link.openPort())
        return;
    m_link.sendData(CommandFrames::fixedFrame(CommandFrames::CmdStop), 6);
    m_link.framer().setState(SerialInterface::ReplyState::SetDate);
    m_link.clearHeldAndText();
    // As with the time, the date is taken before the pause.
    const QByteArray command = CommandFrames::dateFrame(QDate::currentDate());
    LinkPort::pause(150);
    m_link.sendData(command, command.size());
}

void ShortRequests::handleAnswer(ReplyState state, const QByteArray &bytes)
{
    switch (state) {
    case ReplyState::SetTime:
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: setMeterTime() response:" << LinkBytes::hex(bytes);
        // True only when the first answer byte is 0x08; any other byte reports failure.
        emit m_link.setTimeComplete(LinkBytes::at(bytes, 0) == 0x08);
        break;
    case ReplyState::SetDate:
        emit m_link.setDateComplete(LinkBytes::at(bytes, 0) == 0x08);
        break;
    // Every other state ends up here. An answer whose first byte is not 0x08 emits nothing at all.
    default:
        if (LinkBytes::at(bytes, 0) == 0x08)
            emit m_link.deleteComplete();
        break;
    }
}
