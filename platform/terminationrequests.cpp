/*
 * Turns SIGINT and SIGTERM into a call from the event loop: the signal handler writes one byte to
 * a socket pair, and a QSocketNotifier on the other end wakes the context's thread, which drains
 * the bytes and runs the handler. The pair is opened once and kept; each watch replaces the
 * notifier.
 */
#include "platform/terminationrequests.h"

#include <QObject>
#include <QPointer>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Platform {

#ifdef Q_OS_UNIX

namespace {

// The signal handler may only write to a descriptor; the event loop reads
// the other end.
int wakeFds[2] = {-1, -1};
QPointer<QSocketNotifier> watcher;

extern "C" void onTerminationSignal(int)
{
    // Saved and restored because write may change errno under the code the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    // A full socket already holds a wake-up; dropping this one loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
    errno = saved;
}

bool openWakeSocket()
{
    if (wakeFds[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, wakeFds) != 0)
        return false;
    for (int fd : wakeFds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

bool installHandler(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

} // namespace

bool watchTerminationRequests(QObject *context, std::function<void()> handler)
{
    if (!context || !openWakeSocket())
        return false;
    // Deleting the previous notifier drops its connection, so only the newest handler runs; the
    // QPointer is null if the old context already deleted it.
    delete watcher.data();
    watcher = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, context);
    QObject::connect(watcher.data(), &QSocketNotifier::activated, context, [handler] {
        char bytes[16];
        while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {
        }
        handler();
    });
    return installHandler(SIGINT) && installHandler(SIGTERM);
}

#else

bool watchTerminationRequests(QObject *context, std::function<void()> handler)
{
    Q_UNUSED(context);
    Q_UNUSED(handler);
    return false;
}

#endif

} // namespace Platform
