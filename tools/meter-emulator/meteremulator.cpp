/*
 * Serves an emulated meter over a pty from a dedicated thread. start() and replug() go through
 * launch(): openPort() opens the pty and may add a symlink and a catalog announcement, a
 * non-blocking wake pipe is created, and then run() starts on the new thread. Each pass of run()
 * waits in ppoll, then under m_mutex it applies host open and close events, splits incoming bytes
 * into frames, logs them and hands them to the firmware, ticks the firmware and lets pump() write
 * queued output. Accessors take m_mutex so they can be called from any thread. stop() sets m_quit,
 * wakes the thread and joins it before anything is closed.
 */
#include "meteremulator.h"

#include "framesplitter.h"
#include "meterfirmware.h"
#include "ptyendpoint.h"
#include "platform/serialportcatalog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// At kByteNs per byte, a 64-byte chunk holds the line for 64 × 86806 = 5,555,584 ns before the
// next chunk may go.
constexpr int kPacedChunk = 64; // bytes handed to the line at once when paced

} // namespace

qint64 MeterEmulator::monotonicNs()
{
    // The same steady clock stamps log entries, firmware deadlines and pacing times, so all of
    // them can be compared directly.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An unknown profile leaves m_firmware null, so start() fails and every state accessor returns its
// default. The firmware's clock is anchored to the moment of construction.
MeterEmulator::MeterEmulator(const EmulatorConfig &config)
    : m_config(config)
    , m_profile(MeterProfile::byName(config.profile))
    , m_pty(new PtyEndpoint)
    , m_splitter(new FrameSplitter)
{
    // The configured serial overrides the profile's serial only when the profile lookup succeeded.
    if (m_profile.isValid() && !m_config.serial.isEmpty())
        m_profile.serial = m_config.serial;
    if (m_profile.isValid())
        m_firmware.reset(new MeterFirmware(m_profile, m_config, monotonicNs()));
}

MeterEmulator::~MeterEmulator()
{
    stop();
}

bool MeterEmulator::start(QString *error)
{
    // Already running counts as success, and error is left untouched.
    if (isRunning())
        return true;
    if (!m_firmware) {
        if (error)
            *error = MeterProfile::unknownNameMessage(m_config.profile);
        return false;
    }
    return launch(true, error);
}

bool MeterEmulator::launch(bool withLink, QString *error)
{
    // The port is opened before the pipe is created; if pipe2 fails, the port is closed again so
    // nothing stays announced or linked.
    if (!openPort(withLink, error))
        return false;
    if (::pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error)
            *error = QStringLiteral("pipe2 failed");
        closePort();
        return false;
    }
    // m_quit must be reset before the thread starts, or a second launch after stop() would leave
    // run() at once.
    m_quit = false;
    // The thread uses this object, so it must be joined before destruction; the destructor does
    // this through stop().
    m_thread = std::thread([this] { run(); });
    return true;
}

void MeterEmulator::stop()
{
    if (m_thread.joinable()) {
        // The flag is set before the wake byte, so the ppoll that returns is followed by the
        // m_quit check right after it.
        m_quit = true;
        wake();
        m_thread.join();
    }
    // The pipe is closed only after the join, so the thread never polls a closed descriptor. A
    // second call finds no thread and both ends at -1.
    for (int &fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    closePort();
}

bool MeterEmulator::isRunning() const
{
    return m_thread.joinable();
}

bool MeterEmulator::openPort(bool withLink, QString *error)
{
    // Splitter and output state are reset so a replug does not resume a half-received frame or a
    // half-written unit.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pty->open(error))
        return false;
    m_splitter->reset();
    m_current.clear();
    m_currentOffset = 0;
    m_waitWritable = false;
    m_hostOpeners = 0;
    m_portPath = m_pty->slavePath();
    m_linked = false;
    // A leftover symlink is removed first. If symlink() still fails, error is set but the call
    // succeeds, and m_portPath stays at the pty's own path.
    if (withLink && !m_config.linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(m_config.linkPath);
        if (QFileInfo(m_config.linkPath).isSymLink())
            ::unlink(link.constData());
        if (::symlink(QFile::encodeName(m_pty->slavePath()).constData(), link.constData()) == 0) {
            m_portPath = m_config.linkPath;
            m_linked = true;
        } else if (error) {
            *error = QStringLiteral("cannot create link %1").arg(m_config.linkPath);
        }
    }
    if (m_config.announce) {
        QString why;
        m_announcement = SerialPortCatalog::announce(m_portPath, m_config.manufacturer, &why);
        // A failed announcement also only fills error; the port is served anyway, so error can be
        // set even when true is returned.
        if (m_announcement.isEmpty() && error)
            *error = why;
    }
    return true;
}

void MeterEmulator::closePort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The link is removed only if this object created it. The firmware is told that the host
    // closed the port, which discards any queued output.
    SerialPortCatalog::withdraw(m_announcement);
    m_announcement.clear();
    if (m_linked) {
        ::unlink(QFile::encodeName(m_config.linkPath).constData());
        m_linked = false;
    }
    if (m_firmware)
        m_firmware->hostClosedPort();
    m_pty->close();
    m_current.clear();
    m_currentOffset = 0;
}

void MeterEmulator::unplug()
{
    // Firmware, storage, faults and the meter clock survive unplugging, so a later replug resumes
    // with the same meter state.
    stop();
}

bool MeterEmulator::replug(bool samePath, QString *error)
{
    if (isRunning())
        return true;
    // Without firmware, start() reports the unknown-profile message. samePath becomes withLink, so
    // false leaves the old link unset and serves the port at the new pty path.
    if (!m_firmware)
        return start(error);
    return launch(samePath, error);
}

void MeterEmulator::wake()
{
    // The pipe is non-blocking: when it is full the write fails, but the bytes already in the pipe
    // still wake ppoll.
    if (m_wakePipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakePipe[1], &b, 1);
    }
}

QString MeterEmulator::portPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_portPath;
}

QString MeterEmulator::ptyPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pty->slavePath();
}

QString MeterEmulator::announcementFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_announcement;
}

void MeterEmulator::run()
{
    // Both descriptors stay valid for the whole loop because closePort() runs only after stop()
    // has joined this thread.
    const int master = m_pty->masterFd();
    const int watch = m_pty->watchFd();
    while (!m_quit) {
        // A deadline of -1 means wait with no timeout. Queued output that is not yet taken forces
        // a deadline of 0. A unit blocked on a full line waits for POLLOUT. Otherwise the earlier
        // of the firmware deadline and the unit's start time applies.
        qint64 deadline = -1;
        bool wantWrite = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            deadline = m_firmware->nextDeadline();
            if (m_current.isEmpty() && !m_firmware->output().empty())
                deadline = 0; // queued output not yet taken up
            else if (!m_current.isEmpty()) {
                if (m_waitWritable)
                    wantWrite = true;
                else if (deadline < 0 || m_startAtNs < deadline)
                    deadline = m_startAtNs;
            }
        }
        struct pollfd fds[3];
        fds[0] = {m_wakePipe[0], POLLIN, 0};
        fds[1] = {master, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        int nfds = 2;
        if (watch >= 0)
            fds[nfds++] = {watch, POLLIN, 0};
        struct timespec ts;
        struct timespec *timeout = nullptr;
        if (deadline >= 0) {
            // A deadline 3 ms ahead gives {0, 3000000}; a deadline already passed gives a zero
            // timeout, so ppoll returns at once.
            const qint64 wait = qMax<qint64>(0, deadline - monotonicNs());
            ts.tv_sec = time_t(wait / 1000000000);
            ts.tv_nsec = long(wait % 1000000000);
            timeout = &ts;
        }
        const int ready = ::ppoll(fds, nfds_t(nfds), timeout, nullptr);
        // EINTR falls through to normal processing. Any other error ends the loop, but isRunning()
        // stays true until stop() joins the thread.
        if (ready < 0 && errno != EINTR)
            break;
        if (m_quit)
            break;
        // The wake bytes are drained so they do not make every later ppoll return immediately.
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }

        // Entries meant for the observer are gathered under the lock and reported after it is
        // released, so the observer runs without holding m_mutex.
        QList<FrameLogEntry> observed;
        std::function<void(const FrameLogEntry &)> observer;
        int vanishing = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const qint64 now = monotonicNs();
            // Opens and closes first: they happened before any bytes the host
            // wrote on its new descriptor.
            if (watch >= 0 && (fds[2].revents & POLLIN)) {
                const int before = m_hostOpeners;
                // The net open/close change is clamped at zero. On the last close the firmware
                // aborts; on a first open, stale unread output is dropped so the new opener does
                // not read bytes meant for an earlier one.
                m_hostOpeners = qMax(0, m_hostOpeners + m_pty->takeOpenCloseEvents());
                if (before > 0 && m_hostOpeners == 0) {
                    m_firmware->hostClosedPort();
                    m_pty->discardUnreadOutput();
                } else if (before == 0 && m_hostOpeners > 0) {
                    m_pty->discardUnreadOutput();
                }
            }
            if (fds[1].revents & POLLIN) {
                char buf[4096];
                // At most 4096 bytes are read per pass; any remainder keeps POLLIN set for the
                // next pass. A frame split across reads is completed inside the splitter.
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    const QList<ReceivedFrame> frames =
                        m_splitter->feed(QByteArray(buf, int(n)));
                    for (const ReceivedFrame &f : frames) {
                        FrameLogEntry e;
                        e.monotonicNs = now;
                        e.command = quint8(f.bytes.at(0));
                        e.bytes = f.bytes;
                        e.name = f.name;
                        e.wellFormed = f.wellFormed;
                        m_log.append(e);
                        if (m_observer)
                            observed.append(e);
                        m_firmware->handleFrame(f, now);
                    }
                    // Waiters in waitForFrames are notified only when the log actually grew.
                    if (!frames.isEmpty())
                        m_logChanged.notify_all();
                }
            }
            // A writable master lets pump() retry the unit it had parked.
            if (fds[1].revents & POLLOUT)
                m_waitWritable = false;
            // The firmware ticks before the pump, so a record that falls due in this pass is
            // written in the same pass.
            m_firmware->tick(now);
            pump(now);
            vanishing = m_firmware->takeVanishing();
            // Copied only when there is something to report: most passes
            // just move the next paced chunk.
            if (!observed.isEmpty())
                observer = m_observer;
        }
        for (const FrameLogEntry &e : observed)
            observer(e);
        // Outside the lock: it waits for the bytes to reach the host's side.
        if (vanishing > 0)
            m_pty->sendAndTakeBack(vanishing, 20);
    }
}

void MeterEmulator::pump(qint64 nowNs)
{
    // Comparing the abort counters catches every abort since the last pump, including one made by
    // handleFrame in this same pass.
    if (m_firmware->abortCount() != m_seenAborts) {
        // The meter dropped what it had not yet put on the line.
        m_seenAborts = m_firmware->abortCount();
        m_current.clear();
        m_currentOffset = 0;
    }
    const int master = m_pty->masterFd();
    for (;;) {
        if (m_current.isEmpty()) {
            std::deque<OutUnit> &out = m_firmware->output();
            if (out.empty())
                m_firmware->refill();
            if (out.empty())
                return;
            OutUnit unit = std::move(out.front());
            out.pop_front();
            m_current = unit.bytes;
            m_currentOffset = 0;
            // A unit starts no earlier than the line is free, plus its own delay. Example: a
            // 64-byte paced chunk written at t frees the line at t + 5.56 ms, so a delay-0 unit
            // taken at t + 1 ms starts at t + 5.56 ms.
            m_startAtNs = qMax(m_lineFreeAtNs, nowNs) + unit.delayNs;
            // An empty unit carries nothing and is skipped.
            if (m_current.isEmpty())
                continue;
        }
        if (m_waitWritable || nowNs < m_startAtNs)
            return;
        const int remaining = m_current.size() - m_currentOffset;
        // Unpaced, the whole remainder is offered at once; a partial write simply loops and tries
        // again.
        const int chunk = m_config.paced ? qMin(remaining, kPacedChunk) : remaining;
        const ssize_t n = ::write(master, m_current.constData() + m_currentOffset, size_t(chunk));
        if (n < 0) {
            // EAGAIN parks the unit until POLLOUT. EINTR returns without parking, so the write is
            // retried on the next pass.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                m_waitWritable = errno != EINTR;
                return;
            }
            m_current.clear(); // the line is gone; nothing to deliver to
            return;
        }
        m_currentOffset += int(n);
        m_bytesSent += quint64(n);
        // Paced, the line is busy for n × kByteNs; 64 bytes gives 5,555,584 ns. Unpaced, the line
        // is free at once.
        m_lineFreeAtNs = m_config.paced ? nowNs + qint64(n) * kByteNs : nowNs;
        m_startAtNs = m_lineFreeAtNs;
        if (m_currentOffset >= m_current.size()) {
            // Take the next unit now, so that its start time is known.
            m_current.clear();
            m_currentOffset = 0;
            continue;
        }
        // Paced output writes one chunk per call; the deadline in run() brings the next pass when
        // the line is free.
        if (m_config.paced)
            return; // the next chunk waits for the line
    }
}

QList<FrameLogEntry> MeterEmulator::frameLog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void MeterEmulator::clearFrameLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

int MeterEmulator::countFramesLocked(quint8 command) const
{
    // Command 0 means every frame, so frames whose command byte is 0 cannot be counted on their
    // own.
    if (command == 0)
        return m_log.size();
    return int(std::count_if(m_log.cbegin(), m_log.cend(),
                             [command](const FrameLogEntry &e) { return e.command == command; }));
}

int MeterEmulator::frameCount(quint8 command) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countFramesLocked(command);
}

bool MeterEmulator::waitForFrames(quint8 command, int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Frames logged before the call also count; clear the log first to wait only for new frames.
    // On timeout this returns the predicate's current result.
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return countFramesLocked(command) >= count; });
}

void MeterEmulator::setFrameObserver(std::function<void(const FrameLogEntry &)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // run() copies the observer only in passes that log frames, so a replacement takes effect from
    // the next such pass.
    m_observer = std::move(observer);
}

quint64 MeterEmulator::bytesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesSent;
}

int MeterEmulator::skippedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_splitter->skippedBytes();
}

QList<FlashDataSet> MeterEmulator::flashSets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without firmware (unknown profile), these accessors return an empty list, an invalid time,
    // -1, false or 0, and fault changes are ignored.
    return m_firmware ? m_firmware->storage().flashSets() : QList<FlashDataSet>();
}

QList<SdCardFile> MeterEmulator::sdFiles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware ? m_firmware->storage().sdFiles() : QList<SdCardFile>();
}

QDateTime MeterEmulator::meterClock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware ? m_firmware->clock(monotonicNs()) : QDateTime();
}

int MeterEmulator::currentInterval() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware ? m_firmware->currentFreq() : -1;
}

int MeterEmulator::currentRange() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware ? m_firmware->currentRange() : -1;
}

bool MeterEmulator::isStreaming() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware && m_firmware->streaming();
}

qint64 MeterEmulator::streamRecordsSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware ? m_firmware->recordsSent() : 0;
}

void MeterEmulator::addFault(const InjectedFault &fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_firmware)
        m_firmware->faults().add(fault);
}

void MeterEmulator::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_firmware)
        m_firmware->faults().clear();
}
