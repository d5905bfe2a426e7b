#ifndef PROCESSCOST_H
#define PROCESSCOST_H

// What the test's own process has spent, for tests that bound what a piece
// of the program may cost: bytes read from files, a thread's CPU time.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ctime>

// What this process has read from files so far (Linux), or -1 where the
// system does not say.
inline qint64 bytesReadByProcess()
{
#ifdef Q_OS_LINUX
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
#endif
    return -1;
}

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

#endif // PROCESSCOST_H
