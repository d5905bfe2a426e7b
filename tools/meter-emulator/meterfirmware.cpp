/*
 * Simulates the meter's firmware. Command frames are turned into OutUnits (bytes plus a delay
 * before sending) queued on m_output, which MeterEmulator drains. Three activities are kept: a
 * text reply in 20-byte packets advanced by ACK frames, a record stream paced by GET_SAMPLE polls
 * and tick(), and a data-set transfer produced 64 records per refill(). A new request,
 * STOP/TERMINATE or the host closing the port first calls abortActivity(), which clears all three
 * and the queue and increments the abort counter that the emulator watches. Injected faults,
 * checked through m_faults.hit() at fixed points, alter or withhold replies. The meter clock is a
 * base time plus monotonic time elapsed since a reference.
 */
#include "meterfirmware.h"

#include "metercommands.h"
#include "recordencoder.h"

#include <cmath>

using namespace MeterCommand;

namespace {

// Nanoseconds per millisecond.
constexpr qint64 kMs = 1000000;
// Text bytes per packet; a marker byte follows, so a full packet is 21 bytes.
constexpr int kPacketPayload = 20;
constexpr int kRecordsPerRefill = 64;

quint16 word(const QByteArray &f, int at)
{
    // Big-endian 16-bit value at offset at; bytes 0x01 0x2C give 300.
    return quint16((quint8(f.at(at)) << 8) | quint8(f.at(at + 1)));
}

// A data-set frame names the set by its first page and its size in records
// (24 bits).
int framePage(const QByteArray &f)
{
    return word(f, 1);
}

qint64 frameSetSize(const QByteArray &f)
{
    // Frame bytes 3 to 5 form a big-endian 24-bit count; 0x01 0x00 0x10 gives 65552.
    return (qint64(quint8(f.at(3))) << 16) | word(f, 4);
}

// SD error codes the meter answers with on its own.
constexpr int kSdNoFile = 0x02;
constexpr int kSdNoCard = 0x09;

// An SD error: the lead-in, then the code.
QByteArray sdError(int code)
{
    // Two bytes: the ReplyLast lead-in, then the low byte of the code.
    return QByteArray(1, char(ReplyLast)) + char(code & 0xFF);
}

} // namespace

MeterFirmware::MeterFirmware(const MeterProfile &profile, const EmulatorConfig &config,
                             qint64 nowNs)
    : m_profile(profile)
    , m_config(config)
    , m_storage(profile, config.pattern)
    , m_generator(profile, config.pattern, config.seed)
{
    // Storage is generated from the seed first; configured flash sets or SD files then replace it.
    // Hostile names are added only for an SD profile whose fault was configured before
    // construction.
    for (const InjectedFault &f : config.faults)
        m_faults.add(f);
    m_storage.setOwnRangeReadings(config.ownRangeReadings);
    m_storage.generate(config.seed, config.storedSets);
    if (config.flashSets)
        m_storage.setFlashSets(*config.flashSets);
    if (config.sdFiles)
        m_storage.setSdFiles(*config.sdFiles);
    if (profile.storage == MeterProfile::Storage::SdCard && m_faults.has(FaultKind::SdHostileNames))
        m_storage.addHostileFiles();
    // Values of 0 or more in the configuration override the profile. An out-of-range index falls
    // back to 0, and so does any index when the profile has no ranges.
    m_freq = config.initialFreq >= 0 ? config.initialFreq : profile.initialFreq;
    m_range = config.initialRange >= 0 ? config.initialRange : profile.initialRange;
    if (m_range >= qMax(1, profile.ranges.size()))
        m_range = 0;
    m_clockBase = QDateTime(QDate(2020, 1, 1), QTime(12, 0));
    m_clockRefNs = nowNs;
}

QDateTime MeterFirmware::clock(qint64 nowNs) const
{
    // Elapsed nanoseconds are truncated to whole milliseconds before they are added to the base.
    return m_clockBase.addMSecs((nowNs - m_clockRefNs) / kMs);
}

void MeterFirmware::abortActivity()
{
    // The pending late delay is dropped too. Incrementing m_aborts is what makes the emulator
    // discard the unit it is partway through writing.
    m_text = TextReply();
    m_stream = Stream();
    m_transfer = Transfer();
    m_output.clear();
    m_pendingLateNs = 0;
    ++m_aborts;
}

int MeterFirmware::takeVanishing()
{
    // Reset on read, so each vanishing count is reported to the emulator once.
    const int bytes = m_vanishing;
    m_vanishing = 0;
    return bytes;
}

void MeterFirmware::hostClosedPort()
{
    // Whatever the meter still sends after the host let go is lost on the line.
    abortActivity();
}

void MeterFirmware::emitUnit(quint8 context, QByteArray bytes, bool firstOfReply)
{
    // Only the first unit of a reply carries the pending late delay, and carrying it consumes it.
    qint64 delay = 0;
    if (firstOfReply) {
        delay = m_pendingLateNs;
        m_pendingLateNs = 0;
    }
    // The split point starts at 9 and the fault may change it. Example: a 21-byte packet split at
    // 9 goes out as 9 bytes, then 12 bytes splitGapMs later. Points at 0 or at or beyond the end
    // send the unit whole.
    int at = 9;
    if (bytes.size() > 1 && m_faults.hit(FaultKind::Split, context, &at, 9) && at > 0
        && at < bytes.size()) {
        m_output.push_back({bytes.left(at), delay});
        m_output.push_back({bytes.mid(at), qint64(m_config.splitGapMs) * kMs});
        return;
    }
    m_output.push_back({bytes, delay});
}

void MeterFirmware::emitShortAnswer(quint8 command, quint8 byte)
{
    emitUnit(command, QByteArray(1, char(byte)), true);
}

void MeterFirmware::handleFrame(const ReceivedFrame &frame, qint64 nowNs)
{
    // Malformed frames or frames of another length get no answer at all.
    if (frame.bytes.size() != 6 || !frame.wellFormed)
        return; // not a command this meter knows
    const quint8 cmd = quint8(frame.bytes.at(0));
    // STOP and TERMINATE are handled before the Silence check, so they always abort, even under a
    // silence fault.
    if (cmd == Stop || cmd == Terminate) {
        abortActivity();
        int length = 13;
        if (m_faults.hit(FaultKind::InFlight, cmd, &length, 13) && length > 0) {
            // The tail of a record that was already on its way.
            QByteArray tail = RecordEncoder::record(RecordEncoder::flags(0, false), 1.0, 1, {1.0, 2.0, 3.0, 4.0},
                                                    {1, 1, 1, 1});
            tail += char(ReplyAck);
            emitUnit(cmd, tail.right(qMin(length, int(tail.size()))), true);
        }
        int vanishing = 1;
        if (m_faults.hit(FaultKind::Vanish, cmd, &vanishing, 1) && vanishing > 0)
            m_vanishing += vanishing;
        return;
    }
    // Silence applies to every other command, ACK and GET_SAMPLE included.
    if (m_faults.hit(FaultKind::Silence, cmd))
        return;
    if (cmd == Ack) {
        // ACK neither aborts nor starts anything; it only releases the next text packet.
        if (m_text.active)
            sendNextPacket();
        return;
    }
    if (cmd == GetSample) {
        // Polls beyond the one owed collapse into it.
        if (m_stream.active && !m_stream.wanted) {
            m_stream.wanted = true;
            m_stream.dueNs = qMax(m_stream.dueNs, nowNs);
        }
        return;
    }

    // Every other command is a new request: it replaces what was going on.
    abortActivity();
    int lateMs = 0;
    if (m_faults.hit(FaultKind::Late, cmd, &lateMs, 4000))
        m_pendingLateNs = qint64(lateMs) * kMs;

    const bool flash = m_profile.storage == MeterProfile::Storage::Flash;
    const bool sd = m_profile.storage == MeterProfile::Storage::SdCard;
    // Commands that do not fit the profile, such as GET_DIR on an SD profile or GET_SETT with
    // noSettings, get no answer at all.
    switch (cmd) {
    case GetProp:
        startText(cmd, m_profile.propertiesText());
        break;
    case GetSett:
        if (!m_profile.noSettings) {
            QByteArray text = m_profile.settingsText(m_freq, m_range);
            if (m_faults.hit(FaultKind::LongSettings, cmd))
                text += ":SERVICE_CODE=0123456789ABCDEF:CAL_DATE=2019-04-11";
            startText(cmd, text);
        }
        break;
    case GetAdcSett:
        if (m_profile.varAdcSett) {
            QByteArray text = m_profile.adcSettingsText();
            if (m_faults.hit(FaultKind::AdcOrder, cmd)) {
                // Swaps the names (before ':') of the last two items while keeping their values:
                // ";A:1;B:2" becomes ";B:1;A:2".
                QList<QByteArray> items = text.split(';');
                const int n = items.size();
                if (n >= 3) { // a leading empty item, then at least two ranges
                    QByteArray &a = items[n - 2];
                    QByteArray &b = items[n - 1];
                    const int ca = a.indexOf(':');
                    const int cb = b.indexOf(':');
                    const QByteArray na = a.left(ca);
                    a = b.left(cb) + a.mid(ca);
                    b = na + b.mid(cb);
                }
                text = items.join(';');
            }
            startText(cmd, text);
        }
        break;
    case StartStream:
        startStream(nowNs);
        break;
    case GetDir:
        if (flash)
            handleFlashDirectory();
        break;
    case GetSdDir:
        if (sd)
            handleSdDirectory();
        break;
    case GetDataSet:
        if (flash)
            handleDataSet(frame.bytes);
        break;
    case GetSdFile:
        if (sd)
            handleSdFile(frame.name);
        break;
    case DeleteDataSet:
    case DeleteChip:
    case DeleteSdFile:
    case DeleteSdAll:
        handleDelete(frame);
        break;
    case SetClock:
        if (m_profile.trackTime)
            handleClock(frame.bytes, nowNs);
        break;
    case SetSettings:
        if (!m_profile.noSettings)
            handleSettings(frame.bytes);
        break;
    default:
        break;
    }
}

// ---- text replies ----------------------------------------------------------

QList<QByteArray> MeterFirmware::packetize(const QByteArray &text, bool endless)
{
    // Always yields at least one packet, with zero padding and a final marker. Example: 45 bytes
    // give three packets, the last holding 5 bytes, 15 zeros and ReplyLast. Empty text gives one
    // packet of 20 zeros and ReplyLast. Endless replies mark every packet with ReplyAck.
    QList<QByteArray> packets;
    for (int at = 0; at < text.size() || packets.isEmpty(); at += kPacketPayload) {
        QByteArray p = text.mid(at, kPacketPayload);
        p.append(QByteArray(kPacketPayload - p.size(), '\0'));
        const bool last = at + kPacketPayload >= text.size();
        p.append(char(last && !endless ? ReplyLast : ReplyAck));
        packets.append(p);
    }
    return packets;
}

void MeterFirmware::startText(quint8 command, QByteArray text)
{
    // The markers are inserted before packetizing, so they shift the text after them; the second
    // insert counts positions in the text already lengthened by the first.
    if (m_faults.hit(FaultKind::EmbeddedMarkers, command)) {
        // Stray marker bytes inside items; the host is to ignore them.
        if (text.size() > 25)
            text.insert(25, char(ReplyAck));
        if (text.size() > 47)
            text.insert(47, char(ReplyLast));
    }
    m_text = TextReply();
    m_text.active = true;
    m_text.command = command;
    m_text.endless = m_faults.hit(FaultKind::EndlessText, command);
    m_text.endlessText = text;
    m_text.packets = packetize(text, m_text.endless);
    // PropFFFF overwrites the first two text bytes of the first packet.
    if (command == GetProp && m_faults.hit(FaultKind::PropFFFF, command)) {
        m_text.packets[0][0] = char(0xFF);
        m_text.packets[0][1] = char(0xFF);
    }
    int shortLength = 10;
    // ShortPacket keeps only the first packet, cut to 0 to 20 bytes, so its marker byte is never
    // sent.
    if (m_faults.hit(FaultKind::ShortPacket, command, &shortLength, 10))
        m_text.packets = {m_text.packets.first().left(qBound(0, shortLength, 20))};
    // The first packet goes out at once; each later one waits for an ACK frame.
    sendNextPacket();
}

void MeterFirmware::sendNextPacket()
{
    // first is read before next advances, so only the opening packet carries the late delay.
    const bool first = m_text.next == 0;
    if (m_text.next < m_text.packets.size()) {
        QByteArray bytes = m_text.packets.at(m_text.next++);
        // Merge sends two packets in one unit, so one ACK moves the reply on by two.
        if (m_text.next < m_text.packets.size() && m_faults.hit(FaultKind::Merge, m_text.command))
            bytes += m_text.packets.at(m_text.next++);
        emitUnit(m_text.command, bytes, first);
        if (m_text.next >= m_text.packets.size() && !m_text.endless)
            m_text.active = false;
        return;
    }
    // After the packets run out, each further ACK gets the next 20 bytes of the text, wrapping
    // around from endlessOffset. A 30-byte text gives bytes 0–19, then 20–29 followed by 0–9, and
    // so on. Empty text gives zeros.
    if (m_text.endless) {
        // The text goes round again, never marked last.
        const QByteArray &t = m_text.endlessText;
        QByteArray p;
        while (p.size() < kPacketPayload && !t.isEmpty()) {
            p.append(t.at(m_text.endlessOffset % t.size()));
            ++m_text.endlessOffset;
        }
        p.append(QByteArray(kPacketPayload - p.size(), '\0'));
        p.append(char(ReplyAck));
        emitUnit(m_text.command, p, false);
    }
}

// ---- stream ----------------------------------------------------------------

void MeterFirmware::startStream(qint64 nowNs)
{
    // The late delay is read before Stream is reset. startNs is shifted by it so record times
    // count from when the ACK leaves, and the first record is owed without any poll.
    const qint64 late = m_pendingLateNs;
    m_stream = Stream();
    m_stream.active = true;
    m_stream.startNs = nowNs + late;
    m_stream.wanted = true;
    m_stream.dueNs = nowNs + late + qint64(m_config.firstRecordDelayMs) * kMs;
    for (int c = 0; c < m_profile.channelCount(); ++c)
        m_stream.peaks.append(0.0);
    if (m_faults.hit(FaultKind::NoStreamAck, StartStream)) {
        // NoStreamAck sends no ACK; the late delay stays only in the record schedule.
        m_pendingLateNs = 0;
        return;
    }
    if (m_faults.hit(FaultKind::Merge, StartStream)) {
        // Merge holds the ACK back and prepends it to the first record, which is then due as soon
        // as any late delay has passed.
        m_stream.heldAck = QByteArray(1, char(ReplyAck));
        m_stream.dueNs = nowNs + late;
        m_pendingLateNs = 0;
        return;
    }
    // The acknowledgement goes out at once and on its own.
    emitUnit(StartStream, QByteArray(1, char(ReplyAck)), true);
}

void MeterFirmware::tick(qint64 nowNs)
{
    // At most one record per call, and only when one is owed and due.
    if (m_stream.active && m_stream.wanted && nowNs >= m_stream.dueNs)
        sendRecord(nowNs);
}

qint64 MeterFirmware::nextDeadline() const
{
    // -1 tells the emulator that nothing in the firmware is time-driven, so it may wait without a
    // timeout.
    if (m_stream.active && m_stream.wanted)
        return m_stream.dueNs;
    return -1;
}

void MeterFirmware::sendRecord(qint64 nowNs)
{
    const qint64 index = m_stream.index;
    QList<double> values = m_generator.values(index, m_range);
    // Each channel keeps the value of largest magnitude seen, sign included.
    for (int c = 0; c < values.size() && c < m_stream.peaks.size(); ++c) {
        if (std::fabs(values.at(c)) > std::fabs(m_stream.peaks.at(c)))
            m_stream.peaks[c] = values.at(c);
    }
    int type = m_config.streamDataType & 1;
    // With peakEvery 10, records 9, 19, 29 and so on carry the held peaks instead of the current
    // values; peaksSinceLast restarts them from zero afterwards.
    const bool peak = m_config.peakEvery > 0 && index % m_config.peakEvery == m_config.peakEvery - 1;
    if (peak) {
        type = RecordEncoder::Peak;
        values = m_stream.peaks;
        if (m_config.peaksSinceLast) {
            for (double &held : m_stream.peaks)
                held = 0.0;
        }
        if (m_faults.hit(FaultKind::ZeroPeaks, StartStream)) {
            for (double &v : values)
                v = 0.0;
        }
    }
    if (m_faults.hit(FaultKind::OverRange, StartStream)) {
        const double limit = m_generator.limitFor(m_range);
        // Every value is pushed to 1.25 times the range limit, keeping its sign.
        for (double &v : values)
            v = (v < 0.0 ? -1.25 : 1.25) * limit;
    }
    QList<int> decimals = m_generator.decimalsFor(values, m_range);
    int forced = 4;
    if (m_faults.hit(FaultKind::Decimals, StartStream, &forced, 4)) {
        for (int &d : decimals)
            d = qBound(0, forced, 7);
    }
    bool rangeChanged = false;
    // The flag is set even when the profile has a single range and the range stays the same.
    if (m_faults.hit(FaultKind::RangeChanged, StartStream)) {
        // Someone turned the range knob: the meter moves on to the next range.
        if (m_profile.ranges.size() > 1)
            m_range = (m_range + 1) % m_profile.ranges.size();
        rangeChanged = true;
    }
    quint8 flags = RecordEncoder::flags(type, rangeChanged);
    if (m_faults.hit(FaultKind::FlagsZero, StartStream))
        flags = 0x00;
    // Elapsed time is truncated to tenths: 1.234 s gives floor(12.34) / 10 = 1.2. A negative time,
    // during a late start, is sent as 0.
    const double seconds = std::floor(double(nowNs - m_stream.startNs) / 1e8) / 10.0;
    QByteArray rec = RecordEncoder::record(flags, qMax(0.0, seconds), 1, values, decimals);
    if (m_config.timeFormat >= 0)
        rec[1] = char(m_config.timeFormat);
    if (m_faults.hit(FaultKind::RecordFF, StartStream))
        rec.fill(char(0xFF));
    int junk = 5;
    if (m_faults.hit(FaultKind::RecordJunk, StartStream, &junk, 5) && junk > 0) {
        // Noise on the line: bytes without the valid bit, none of them 0x08.
        rec.insert(rec.size() / 2, QByteArray(junk, char(0xA5)));
    }
    QByteArray unit;
    switch (m_config.recordAck) {
    case EmulatorConfig::RecordAck::Trailing:
        unit = rec + char(ReplyAck);
        break;
    case EmulatorConfig::RecordAck::Leading:
        unit = char(ReplyAck) + rec;
        break;
    case EmulatorConfig::RecordAck::None:
        unit = rec;
        break;
    }
    // A held stream ACK goes ahead of the first record only; it is cleared once used.
    unit.prepend(m_stream.heldAck);
    m_stream.heldAck.clear();
    emitUnit(StartStream, unit, false);

    ++m_stream.index;
    // The next record is owed only after another GET_SAMPLE, and not before one period has passed;
    // a 100 ms period puts it 100,000,000 ns later.
    m_stream.wanted = false;
    const double periodMs = m_config.streamPeriodMs >= 0 ? double(m_config.streamPeriodMs) : m_profile.periodMs(m_freq);
    m_stream.dueNs = nowNs + qint64(periodMs * kMs);
}

// ---- directories and transfers ----------------------------------------------

void MeterFirmware::handleFlashDirectory()
{
    QByteArray dir;
    if (m_faults.hit(FaultKind::DirCountFFFF, GetDir)) {
        dir = QByteArray(2 + 512, char(0xFF));
    } else {
        const int n = m_storage.flashSets().size();
        int badEntry = -1;
        int badPage = -1;
        int which = 0;
        // The fault's index is clamped to an existing set; -1 means no entry or page is corrupted.
        if (n > 0 && m_faults.hit(FaultKind::DirBadEntry, GetDir, &which, 0))
            badEntry = qBound(0, which, n - 1);
        if (n > 0 && m_faults.hit(FaultKind::DirBadPage, GetDir, &which, 0))
            badPage = qBound(0, which, n - 1);
        dir = m_storage.flashDirectory(badEntry, badPage);
    }
    // DirTruncated cuts to half the listing unless the fault gives a length; a listing cut to
    // nothing sends no answer.
    int cut = dir.size() / 2;
    if (m_faults.hit(FaultKind::DirTruncated, GetDir, &cut, dir.size() / 2))
        dir.truncate(qBound(0, cut, dir.size()));
    if (!dir.isEmpty())
        emitUnit(GetDir, dir, true);
}

void MeterFirmware::handleSdDirectory()
{
    // Checks run in a fixed order: no card, then the generic SD error, then a forced status, which
    // is sent as three bytes with the status first and 0 sent as 1.
    if (m_faults.hit(FaultKind::SdNoCard, GetSdDir)) {
        emitUnit(GetSdDir, sdError(kSdNoCard), true);
        return;
    }
    if (answeredWithSdError(GetSdDir))
        return;
    int status = 1;
    if (m_faults.hit(FaultKind::SdStatus, GetSdDir, &status, 1)) {
        QByteArray answer(3, '\0');
        answer[0] = char(status == 0 ? 1 : status & 0xFF);
        emitUnit(GetSdDir, answer, true);
        return;
    }
    emitUnit(GetSdDir, m_storage.sdDirectory(), true);
}

// The sd-error fault: the card fails the command before anything of it is sent.
bool MeterFirmware::answeredWithSdError(quint8 command)
{
    // Returns true only when the fault fired and its error, code 1 by default, has been queued.
    int code = 1;
    if (!m_faults.hit(FaultKind::SdError, command, &code, 1))
        return false;
    emitUnit(command, sdError(code), true);
    return true;
}

void MeterFirmware::handleDataSet(const QByteArray &frame)
{
    const int page = framePage(frame);
    const qint64 size = frameSetSize(frame);
    // A page where no set begins still yields data: a set is made up with a seed derived from the
    // page, so the same page always reads the same.
    const int at = m_storage.findSetAtPage(page);
    FlashDataSet set;
    if (at >= 0) {
        set = m_storage.flashSets().at(at);
    } else {
        // No set begins there: the meter reads whatever that flash holds.
        set.startPage = page;
        set.seed = quint32(page) * 2654435761u;
    }
    m_transfer = Transfer();
    m_transfer.active = size > 0;
    m_transfer.set = set;
    m_transfer.total = size;
    int cut = 0;
    // DataSetCut sends only `cut` records, half by default, clamped to the requested size. A total
    // of zero leaves the transfer inactive, so no reply is sent.
    if (m_faults.hit(FaultKind::DataSetCut, GetDataSet, &cut, int(size / 2)))
        m_transfer.total = qBound<qint64>(0, cut, size);
    if (m_transfer.total == 0)
        m_transfer.active = false;
    refill();
}

bool MeterFirmware::refill()
{
    // The emulator's pump calls this whenever the queue runs dry, so records are generated only as
    // the line takes them.
    if (!m_transfer.active)
        return false;
    QByteArray chunk;
    const bool first = m_transfer.next == 0;
    // Up to 64 records per call: 150 records go out as 64, 64 and 22.
    for (int i = 0; i < kRecordsPerRefill && m_transfer.next < m_transfer.total; ++i)
        chunk += m_storage.dataSetRecord(m_transfer.set, m_transfer.next++);
    if (m_transfer.next >= m_transfer.total)
        m_transfer.active = false;
    // Only the first chunk goes through emitUnit, where the late delay and the Split fault apply;
    // later chunks are queued as they are.
    if (first) {
        emitUnit(GetDataSet, chunk, true);
    } else {
        m_output.push_back({chunk, 0});
    }
    return true;
}

void MeterFirmware::handleSdFile(const QByteArray &name)
{
    const int at = m_storage.findFile(name);
    // A missing file is reported before the SdError fault is checked.
    if (at < 0) {
        emitUnit(GetSdFile, sdError(kSdNoFile), true);
        return;
    }
    if (answeredWithSdError(GetSdFile))
        return;
    QByteArray content = m_storage.sdFiles().at(at).content;
    int code = 4;
    int n = 0;
    // At most one of these applies, in this order: an error after half the content, a shortened
    // file (by half unless the fault says otherwise), or extra filler lines cut to n bytes (100 by
    // default). A file left empty sends nothing.
    if (m_faults.hit(FaultKind::SdErrorMidFile, GetSdFile, &code, 4)) {
        content = content.left(content.size() / 2) + sdError(code);
    } else if (m_faults.hit(FaultKind::SdShortFile, GetSdFile, &n, content.size() / 2)) {
        content.chop(qBound(0, n, content.size()));
    } else if (m_faults.hit(FaultKind::SdLongFile, GetSdFile, &n, 100)) {
        QByteArray extra;
        while (extra.size() < n)
            extra += "00:00:00.000,0,0\r\n";
        content += extra.left(n);
    }
    if (!content.isEmpty())
        emitUnit(GetSdFile, content, true);
}

void MeterFirmware::handleDelete(const ReceivedFrame &frame)
{
    const quint8 cmd = quint8(frame.bytes.at(0));
    const bool flash = m_profile.storage == MeterProfile::Storage::Flash;
    const bool sd = m_profile.storage == MeterProfile::Storage::SdCard;
    // Deletes meant for the other storage kind are ignored without any answer.
    if ((cmd == DeleteDataSet || cmd == DeleteChip) && !flash)
        return;
    if ((cmd == DeleteSdFile || cmd == DeleteSdAll) && !sd)
        return;
    // NakDelete refuses before anything is removed.
    if (m_faults.hit(FaultKind::NakDelete, cmd)) {
        emitShortAnswer(cmd, ReplyNak);
        return;
    }
    switch (cmd) {
    case DeleteDataSet: {
        const bool removed =
            m_storage.removeSet(framePage(frame.bytes), int(frameSetSize(frame.bytes)));
        emitShortAnswer(cmd, removed ? ReplyAck : ReplyNak);
        break;
    }
    case DeleteChip:
        m_storage.removeAllSets();
        emitShortAnswer(cmd, ReplyAck);
        break;
    case DeleteSdFile:
        if (m_storage.removeFile(frame.name))
            emitShortAnswer(cmd, ReplyAck);
        else
            emitUnit(cmd, sdError(kSdNoFile), true);
        break;
    case DeleteSdAll:
        m_storage.removeAllFiles();
        emitShortAnswer(cmd, ReplyAck);
        break;
    default:
        break;
    }
}

void MeterFirmware::handleClock(const QByteArray &frame, qint64 nowNs)
{
    // NakClock refuses before the frame is read.
    if (m_faults.hit(FaultKind::NakClock, SetClock)) {
        emitShortAnswer(SetClock, ReplyNak);
        return;
    }
    const QDateTime now = clock(nowNs);
    QDateTime next;
    // Selector 0x02 sets the time from bytes 3–5 (byte 2 must be 0) and keeps the date; 0D 02 00
    // 0E 1E 00 sets 14:30:00. Selector 0x01 sets the date from a year word in bytes 2–3, the month
    // in byte 4 and the day in byte 5, and keeps the time. Any other selector, or an invalid or
    // out-of-range value, gets NAK.
    const quint8 what = quint8(frame.at(1));
    if (what == 0x02) {
        const QTime t(quint8(frame.at(3)), quint8(frame.at(4)), quint8(frame.at(5)));
        if (quint8(frame.at(2)) == 0 && t.isValid())
            next = QDateTime(now.date(), t);
    } else if (what == 0x01) {
        const QDate d(word(frame, 2), quint8(frame.at(4)), quint8(frame.at(5)));
        if (d.isValid() && d.year() >= 2000 && d.year() <= 2099)
            next = QDateTime(d, now.time());
    }
    if (!next.isValid()) {
        emitShortAnswer(SetClock, ReplyNak);
        return;
    }
    // The clock is re-anchored, so it runs on from the new value.
    m_clockBase = next;
    m_clockRefNs = nowNs;
    emitShortAnswer(SetClock, ReplyAck);
}

void MeterFirmware::handleSettings(const QByteArray &frame)
{
    if (m_faults.hit(FaultKind::RefuseSettings, SetSettings)) {
        emitShortAnswer(SetSettings, ReplyNak);
        return;
    }
    const quint8 what = quint8(frame.at(1));
    bool taken = false;
    // Selector 0x0F takes the interval from bytes 4–5, which must be one the profile lists for the
    // current range. Selector 0x12 takes the range index from byte 5 and needs varAdcSett.
    // Anything else gets NAK.
    if (what == 0x0F) {
        const quint16 value = word(frame, 4);
        if (m_profile.intervalsFor(m_range).contains(value)) {
            m_freq = value;
            taken = true;
        }
    } else if (what == 0x12) {
        const int index = quint8(frame.at(5));
        if (m_profile.varAdcSett && index < m_profile.ranges.size()) {
            m_range = index;
            taken = true;
        }
    }
    emitShortAnswer(SetSettings, taken ? ReplyAck : ReplyNak);
}
