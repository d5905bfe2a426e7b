#ifndef METERDATABUFFER_P_H
#define METERDATABUFFER_P_H

// What the files of MeterDataBuffer share among themselves; nothing outside
// data/meterdatabuffer*.cpp includes it.

#include "data/diagnostics.h"
#include "data/localtimecache.h"
#include "data/timetext.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTextCodec>
#include <QThread>

#define BUFLOG qCDebug(lcDefault).noquote().nospace()

namespace MeterDataBufferDetail {

constexpr int StartReserve = 10000;
constexpr int RawLoadPauseMs = 10; // at each progress step of a binary replay
// Decimals for a column whose decimal position is unknown: as many as a
// reading text can carry, so no digit the meter gave is lost.
constexpr int FallbackDecimals = 5;

using TimeText::absoluteTimeFormat;
using TimeText::elapsedTimeFormat;
using TimeText::tableElapsedFormat;

inline QString threadText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
}

inline QTextCodec *windows1252()
{
    return QTextCodec::codecForName("Windows-1252");
}

} // namespace MeterDataBufferDetail

#endif // METERDATABUFFER_P_H
