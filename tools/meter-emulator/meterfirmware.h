#ifndef METERFIRMWARE_H
#define METERFIRMWARE_H

#include "emulatorconfig.h"
#include "faultset.h"
#include "framesplitter.h"
#include "meterprofile.h"
#include "meterstorage.h"
#include "samplegenerator.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <deque>

// A piece of output and how long after the previous piece it may start.
struct OutUnit
{
    QByteArray bytes;
    qint64 delayNs = 0;
};

// The meter's side of the protocol: what it answers to each command frame,
// and when. No I/O here: the emulator feeds it frames and the clock and
// writes out what it queues. Times are monotonic nanoseconds.
class MeterFirmware
{
public:
    // The meter's clock reads its power-up time at nowNs.
    MeterFirmware(const MeterProfile &profile, const EmulatorConfig &config, qint64 nowNs);

    void handleFrame(const ReceivedFrame &frame, qint64 nowNs);
    void tick(qint64 nowNs);
    // Next time tick() has something to do; -1 when nothing is scheduled.
    qint64 nextDeadline() const;

    std::deque<OutUnit> &output() { return m_output; }
    // Adds the next piece of a long transfer once the queue has run dry.
    bool refill();
    // Bumped whenever unsent output is to be dropped (STOP, TERMINATE, a new
    // request, the host closing its port).
    quint64 abortCount() const { return m_aborts; }
    void hostClosedPort();
    // Bytes a Vanish fault wants put on the line and taken back, since the
    // last call.
    int takeVanishing();

    const MeterProfile &profile() const { return m_profile; }
    MeterStorage &storage() { return m_storage; }
    const MeterStorage &storage() const { return m_storage; }
    FaultSet &faults() { return m_faults; }
    int currentFreq() const { return m_freq; }
    int currentRange() const { return m_range; }
    bool streaming() const { return m_stream.active; }
    qint64 recordsSent() const { return m_stream.index; }
    QDateTime clock(qint64 nowNs) const;

private:
    struct TextReply
    {
        bool active = false;
        quint8 command = 0;
        QList<QByteArray> packets;
        int next = 0;
        bool endless = false;
        QByteArray endlessText;
        int endlessOffset = 0;
    };
    struct Stream
    {
        bool active = false;
        qint64 startNs = 0;
        qint64 dueNs = 0;
        bool wanted = false; // a record is owed (first one, or a GET_SAMPLE)
        qint64 index = 0;
        QList<double> peaks;
        QByteArray heldAck;  // the 08, merged into the first record
    };
    struct Transfer
    {
        bool active = false;
        FlashDataSet set;
        qint64 next = 0;
        qint64 total = 0;
    };

    void abortActivity();
    void emitUnit(quint8 context, QByteArray bytes, bool firstOfReply);
    void emitShortAnswer(quint8 command, quint8 byte);

    void startText(quint8 command, QByteArray text);
    void sendNextPacket();
    static QList<QByteArray> packetize(const QByteArray &text, bool endless);

    void startStream(qint64 nowNs);
    void sendRecord(qint64 nowNs);

    void handleFlashDirectory();
    void handleSdDirectory();
    bool answeredWithSdError(quint8 command);
    void handleDataSet(const QByteArray &frame);
    void handleSdFile(const QByteArray &name);
    void handleDelete(const ReceivedFrame &frame);
    void handleClock(const QByteArray &frame, qint64 nowNs);
    void handleSettings(const QByteArray &frame);

    MeterProfile m_profile;
    EmulatorConfig m_config;
    FaultSet m_faults;
    MeterStorage m_storage;
    SampleGenerator m_generator;
    std::deque<OutUnit> m_output;
    quint64 m_aborts = 0;
    int m_vanishing = 0;
    int m_freq = 0;
    int m_range = 0;
    TextReply m_text;
    Stream m_stream;
    Transfer m_transfer;
    QDateTime m_clockBase;
    qint64 m_clockRefNs = 0;
    qint64 m_pendingLateNs = 0; // delay for the first unit of the reply being built
};

#endif // METERFIRMWARE_H
