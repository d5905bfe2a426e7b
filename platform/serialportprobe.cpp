#include "platform/serialportprobe.h"

#include <QSerialPort>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#include <termios.h>
#endif

bool SerialPortProbe::answers(const QSerialPort &port)
{
    if (!port.isOpen())
        return false;
#if defined(Q_OS_WIN)
    const HANDLE handle = port.handle();
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    // Both fail once the bridge is gone; neither clears the line's errors,
    // which the port's own handling still reads.
    DWORD modem = 0;
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    return ::GetCommModemStatus(handle, &modem) && ::GetCommState(handle, &dcb);
#else
    const int fd = port.handle();
    if (fd < 0)
        return false;
    // The caller's errno is what the port may still report: left as found.
    const int savedErrno = errno;
    struct pollfd watched = {fd, 0, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    bool alive = ready >= 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    if (alive) {
        struct termios settings;
        alive = ::tcgetattr(fd, &settings) == 0;
    }
    errno = savedErrno;
    return alive;
#endif
}
