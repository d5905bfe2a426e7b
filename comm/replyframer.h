#ifndef REPLYFRAMER_H
#define REPLYFRAMER_H

#include "comm/serialinterface.h"

#include <QByteArray>

// Cuts what the meter sends into the units of the reply the link is in (text
// packets, records, stream units, short answers) and hands each whole unit
// to the link's reply handlers. Holds the reply state, the bytes of a unit
// begun by an earlier read, and where the stream puts the acknowledgement of
// each record.
class ReplyFramer
{
public:
    using ReplyState = SerialInterface::ReplyState;

    explicit ReplyFramer(SerialInterface &link);

    ReplyState state() const { return m_state; }
    // A new state ends whatever reply was being handled: framing stops
    // handing over units of the old one.
    void setState(ReplyState state)
    {
        m_state = state;
        ++m_generation;
        m_ended = false;
    }
    // Bumped by every change of reply state: a handler that sees it change
    // under it stops handing over units of the old reply.
    quint32 generation() const { return m_generation; }
    // The reply of the current state has ended (a directory or SD file that
    // completed or failed, while its state stays for the controller); the
    // one test of it is at the entry to the reply handlers.
    void endReply() { m_ended = true; }
    bool replyEnded() const { return m_ended; }

    // The bytes held from earlier reads. In the directory states the framer
    // cuts nothing: the directory's handler keeps its entry text here, so
    // that clearing what is held clears it too.
    QByteArray &held() { return m_held; }
    const QByteArray &held() const { return m_held; }
    bool isMidToken() const { return m_midToken; }
    // Held bytes and the note that they begin a unit go together: a flag
    // left set over an empty hold would take the next reply's first short
    // read for the end of a packet.
    void clearHeld();
    // Sets the state of a reply whose units must not be mixed with bytes
    // held from an earlier one.
    void enterReply(ReplyState state)
    {
        setState(state);
        clearHeld();
    }
    int unitSize() const { return m_unitSize; }
    void setUnitSize(int bytes) { m_unitSize = bytes; }

    // A stream begins: its first unit may follow the meter's
    // acknowledgement of the start, and where each record's own
    // acknowledgement stands is not known yet.
    void beginStream();
    // The bytes held are the rest of a misframed stream unit.
    void resyncStream() { m_streamResync = true; }
    // The record inside a stream unit, without its acknowledgement; a null
    // array when the unit is not one record long, and also, with *misframed
    // set, when its acknowledgement is not where the stream has it.
    QByteArray streamRecord(const QByteArray &unit, bool *misframed);

    void handleBytes(const QByteArray &bytes);
    // Hands a whole unit to the handler of the reply state.
    void processReply(const QByteArray &unit);
    // Enters a reply state through the set-up its request runs.
    void beginReply(ReplyState state);
    void beginTransfer(ReplyState state, qint64 size);

private:
    void frameTextPacket(const QByteArray &bytes);
    void frameMultiPacket(const QByteArray &bytes, int unit);
    void frameStream(const QByteArray &bytes);
    // The last unit's worth of `bytes` has the acknowledgement where the
    // stream has it.
    bool endsWithWholeStreamUnit(const QByteArray &bytes) const;
    // Looks for the next whole stream unit at the end of the held bytes
    // (after a misframed unit, or held bytes that overran a unit).
    void takeUnitEndingHere();
    void frameDetect(const QByteArray &bytes);
    // A read longer than one unit: the first `unit` bytes are processed, the
    // rest begins the next unit.
    void processFirstHoldRest(const QByteArray &bytes, int unit);
    // A read that completes the unit held from earlier reads: the whole of it
    // is processed as one unit, after `note` is logged when given.
    void completeHeldUnit(const QByteArray &bytes, const char *note);

    SerialInterface &m_link;
    ReplyState m_state = ReplyState::Idle;
    quint32 m_generation = 0;
    bool m_ended = false;
    QByteArray m_held;
    bool m_midToken = false;
    int m_unitSize = 0;

    // The meter's acknowledgement of the stream's start may still stand in
    // front of the first unit.
    bool m_expectStartAck = false;
    // Where the meter puts the acknowledgement of each stream record, as the
    // stream's units have shown it; the same for the whole stream.
    enum class StreamAck { Unknown, Front, Back };
    StreamAck m_streamAck = StreamAck::Unknown;
    // A misframed stream unit was dropped: the bytes held are its rest until
    // a whole unit ends them; those dropped meanwhile are counted for the log.
    bool m_streamResync = false;
    int m_streamBytesSkipped = 0;
};

#endif // REPLYFRAMER_H
