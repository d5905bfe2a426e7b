/*
 * Renames over an existing file with the platform's own call and turns a failure code into the
 * system's message. A test code stored here can stand in for the real call.
 */
#include "platform/filerename.h"

#include <QDir>
#include <QFile>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace Platform {

namespace {

// Atomic, so a test can set it while renames run on other threads.
std::atomic<int> injectedFailure{0};

QString systemErrorText(int code)
{
#ifdef Q_OS_WIN
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                          : QStringLiteral("system error %1").arg(code);
    if (buffer)
        LocalFree(buffer);
    return text;
#else
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}

} // namespace

bool renameReplacing(const QString &from, const QString &to, QString *error)
{
    // A nonzero injected code skips the real rename entirely.
    int code = injectedFailure.load();
    if (code == 0) {
#ifdef Q_OS_WIN
        const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
        const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
        if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            code = int(GetLastError());
#else
        // encodeName gives the path in the file system's local 8-bit encoding.
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            code = errno;
#endif
    }
    if (code == 0)
        return true;
    if (error)
        *error = systemErrorText(code);
    return false;
}

int setRenameFailureForTests(int code)
{
    // Returns the code that was in force before, so a test can put it back.
    return injectedFailure.exchange(code);
}

} // namespace Platform
