#ifndef STOREDETAIL_H
#define STOREDETAIL_H

// What the parts of the sample store (MeterDataBuffer and the classes it is
// made of) share among their sources; no header includes it.

#include "data/datasetbufferpath.h"
#include "platform/diagnostics.h"
#include "data/filecontrol.h"
#include "data/localtimecache.h"
#include "data/timetext.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <QTextCodec>
#include <QThread>

#define BUFLOG qCDebug(lcBuffer).noquote().nospace()
#define BUFERR qCWarning(lcBuffer).noquote().nospace()

namespace StoreDetail {

constexpr int StartReserve = 10000;
constexpr int RawLoadPauseMs = 10; // at each progress step of a binary replay
// Decimals for a column whose decimal position is unknown: as many as a
// reading text can carry, so no digit the meter gave is lost.
constexpr int FallbackDecimals = 5;
// The wait before another try of a file that took nothing grows between
// these.
constexpr int MinRetryMs = 1000;
constexpr int MaxRetryMs = 5 * 60 * 1000;

using TimeText::absoluteTimeFormat;
using TimeText::elapsedTimeFormat;
using TimeText::tableElapsedFormat;

inline QString threadText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
}

// Why a write to `file` failed. A short write leaves only a generic text
// ("Unknown error"); flushing again what is still buffered meets the
// system's own reason (a full disk).
inline QString writeErrorOf(QFileDevice *file)
{
    if (file->error() != QFileDevice::NoError && file->errorString() != QLatin1String("Unknown error"))
        return file->errorString();
    if (file->isOpen())
        file->flush();
    return file->errorString();
}

// The kind of a user's data file: as FileControl reads the name, and a
// name it does not know by its upper-case extension ("RUN.CSV").
inline FileType dataFileKind(const QString &name)
{
    const FileType kind = FileControl::typeFromName(name);
    return kind == FileType::NONE ? textFileKind(name) : kind;
}

inline QTextCodec *windows1252()
{
    return QTextCodec::codecForName("Windows-1252");
}

} // namespace StoreDetail

#endif // STOREDETAIL_H
