/*
 * Recognises command bytes and cuts the host's byte stream into ReceivedFrame values. feed appends
 * to m_pending, takes whole six-byte frames from the front and keeps an incomplete tail for the
 * next call. After a well-formed SD file frame it switches to reading a NUL-terminated name, which
 * may arrive over several calls.
 */
#include "framesplitter.h"

#include "metercommands.h"

bool FrameSplitter::isCommandByte(quint8 b)
{
    switch (b) {
    case MeterCommand::GetProp:
    case MeterCommand::GetSett:
    case MeterCommand::GetSample:
    case MeterCommand::StartStream:
    case MeterCommand::GetDir:
    case MeterCommand::Ack:
    case MeterCommand::GetDataSet:
    case MeterCommand::DeleteDataSet:
    case MeterCommand::SetClock:
    case MeterCommand::SetSettings:
    case MeterCommand::DeleteChip:
    case MeterCommand::Terminate:
    case MeterCommand::GetAdcSett:
    case MeterCommand::GetSdDir:
    case MeterCommand::GetSdFile:
    case MeterCommand::DeleteSdFile:
    case MeterCommand::DeleteSdAll:
    case MeterCommand::Stop:
        return true;
    default:
        return false;
    }
}

bool FrameSplitter::isConstantCommand(quint8 b)
{
    // These four commands are exempt from the six-equal-bytes check; every other command byte gets
    // it.
    switch (b) {
    case MeterCommand::GetDataSet:
    case MeterCommand::DeleteDataSet:
    case MeterCommand::SetClock:
    case MeterCommand::SetSettings:
        return false;
    default:
        return isCommandByte(b);
    }
}

bool FrameSplitter::takesName(quint8 b)
{
    return b == MeterCommand::GetSdFile || b == MeterCommand::DeleteSdFile;
}

void FrameSplitter::reset()
{
    // m_skipped is not cleared, so skippedBytes keeps counting across resets.
    m_pending.clear();
    m_nameFrame = ReceivedFrame();
    m_readingName = false;
}

QList<ReceivedFrame> FrameSplitter::feed(const QByteArray &bytes)
{
    QList<ReceivedFrame> frames;
    m_pending.append(bytes);
    int pos = 0;
    const int size = m_pending.size();
    while (pos < size) {
        if (m_readingName) {
            const int nul = m_pending.indexOf('\0', pos);
            const int end = nul < 0 ? size : nul;
            // The name is capped at kMaxNameLength. Once 255 bytes have come without a NUL, the
            // frame is emitted marked not well-formed, and the bytes after it are read as commands
            // again.
            const int room = kMaxNameLength - m_nameFrame.name.size();
            const int take = qMin(end - pos, room);
            m_nameFrame.name.append(m_pending.constData() + pos, take);
            pos += take;
            if (nul >= 0 && pos == nul) {
                ++pos; // the NUL itself
            } else if (m_nameFrame.name.size() < kMaxNameLength) {
                break; // the rest of the name is still on its way
            } else {
                m_nameFrame.wellFormed = false; // no NUL in time: take what came
            }
            frames.append(m_nameFrame);
            m_nameFrame = ReceivedFrame();
            m_readingName = false;
            continue;
        }
        const quint8 first = static_cast<quint8>(m_pending.at(pos));
        if (!isCommandByte(first)) {
            ++m_skipped;
            ++pos;
            continue;
        }
        // With fewer than six bytes left, the loop stops and they stay in m_pending. For example,
        // feeding three bytes and then three more yields one frame, on the second call.
        if (size - pos < 6)
            break;
        ReceivedFrame frame;
        frame.bytes = m_pending.mid(pos, 6);
        pos += 6;
        if (isConstantCommand(first)) {
            for (char c : frame.bytes)
                frame.wellFormed = frame.wellFormed && static_cast<quint8>(c) == first;
        }
        // An SD file frame that is not well-formed is emitted at once, without reading a name.
        if (takesName(first) && frame.wellFormed) {
            m_nameFrame = frame;
            m_readingName = true;
            continue;
        }
        frames.append(frame);
    }
    m_pending.remove(0, pos);
    return frames;
}
