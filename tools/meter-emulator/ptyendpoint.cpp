/*
 * Opens a pseudo-terminal pair, makes its slave raw and both descriptors non-blocking, and keeps a
 * slave descriptor of its own plus an inotify watch on the slave path. open() must succeed first;
 * while a descriptor is -1 the other methods return 0 or do nothing. takeOpenCloseEvents() turns
 * the watch's notices into host opens minus closes, while sendAndTakeBack() and
 * discardUnreadOutput() act on the host's side of the line through the emulator's own slave
 * descriptor.
 */
#include "ptyendpoint.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

PtyEndpoint::~PtyEndpoint()
{
    close();
}

bool PtyEndpoint::open(QString *error)
{
    // Any earlier pair is released first, so a repeated open() yields a fresh pair and slave path.
    close();
    // The message formats errno before close() runs, since closing could change it; every failure
    // leaves all three descriptors at -1.
    auto fail = [this, error](const char *what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0)
        return fail("grantpt");
    if (::unlockpt(m_master) != 0)
        return fail("unlockpt");
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_slavePath = QFile::decodeName(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return fail("open slave");
    // Raw at once: no echo, no line editing, no CR/LF translation, before the
    // host gets a chance to see a cooked terminal.
    struct termios tio;
    if (::tcgetattr(m_slave, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    // Read only to take bytes back from the host, which must never block the
    // serving thread when the host took them first. The flag belongs to this
    // descriptor alone, not to the host's.
    const int slaveFlags = ::fcntl(m_slave, F_GETFL);
    if (slaveFlags < 0 || ::fcntl(m_slave, F_SETFL, slaveFlags | O_NONBLOCK) != 0)
        return fail("fcntl");
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);

    // The watch is added after the emulator's own slave open, so that open is never counted;
    // without inotify m_watch stays -1 and open() still succeeds.
    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watch >= 0
        && ::inotify_add_watch(m_watch, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        ::close(m_watch);
        m_watch = -1;
    }
    return true;
}

void PtyEndpoint::close()
{
    if (m_watch >= 0)
        ::close(m_watch);
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // Resetting to -1 lets close() run again harmlessly, as the destructor and open() both do.
    m_watch = m_slave = m_master = -1;
    m_slavePath.clear();
}

int PtyEndpoint::takeOpenCloseEvents()
{
    if (m_watch < 0)
        return 0;
    int delta = 0;
    // One read can return several variable-length events, each header followed by ev->len name
    // bytes; the alignment keeps the casts below on aligned headers.
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_watch, buf, sizeof buf);
        // The descriptor is non-blocking, so a failed read with nothing pending ends the drain.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + at);
            if (ev->mask & IN_OPEN)
                ++delta;
            if (ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                --delta;
            at += ssize_t(sizeof(struct inotify_event)) + ev->len;
        }
    }
    return delta;
}

int PtyEndpoint::sendAndTakeBack(int count, int waitMs)
{
    if (m_master < 0 || m_slave < 0 || count <= 0)
        return 0;
    const QByteArray bytes(count, '\0');
    if (::write(m_master, bytes.constData(), size_t(bytes.size())) != bytes.size())
        return 0;
    // A timeout or poll error returns 0 without reading, which is the case where the host read the
    // bytes first.
    struct pollfd readable = {m_slave, POLLIN, 0};
    if (::poll(&readable, 1, waitMs) <= 0)
        return 0;
    int taken = 0;
    char buf[256];
    for (;;) {
        // Reads drain everything pending, including older output the host had not read, so the
        // result can exceed `count`.
        const ssize_t n = ::read(m_slave, buf, sizeof buf);
        if (n <= 0)
            break;
        taken += int(n);
    }
    return taken;
}

void PtyEndpoint::discardUnreadOutput()
{
    // On the slave, TCIFLUSH drops input not yet read, which is what the master wrote toward the
    // host.
    if (m_slave >= 0)
        ::tcflush(m_slave, TCIFLUSH);
}
