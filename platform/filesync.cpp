/*
 * Flushes Qt's buffer and then asks the system to write the file's data to storage with each
 * platform's own call.
 */
#include "platform/filesync.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Platform {

bool syncFileData(QFile &file)
{
    if (!file.isOpen() || !file.flush())
        return false;
    const int fd = file.handle();
    if (fd < 0)
        return false;
#if defined(Q_OS_WIN)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
#elif defined(Q_OS_LINUX)
    // fdatasync skips metadata that is not needed to read the data back.
    return ::fdatasync(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

} // namespace Platform
