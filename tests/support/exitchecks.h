#ifndef EXITCHECKS_H
#define EXITCHECKS_H

// What the tests of a shutdown during a stream or a recording look at
// afterwards: the buffer file's records and what the meter was sent.

#include "meteremulator.h"
#include "metercommands.h"

#include <QFile>
#include <QStringList>

namespace ExitChecks {

// Records in a buffer file of `channels` channels (a 20-byte header, then
// per record a 64-bit time and a float per channel); -1 when the file cannot
// be read or does not end on a whole record.
inline qint64 bufferFileRecords(const QString &path, int channels)
{
    QFile buffer(path);
    if (channels <= 0 || !buffer.open(QIODevice::ReadOnly))
        return -1;
    const qint64 record = 8 + 4 * channels;
    if ((buffer.size() - 20) % record != 0)
        return -1;
    return (buffer.size() - 20) / record;
}

// The commands sent after the last stream start other than the stream's own
// requests; "no stream start" when there was none.
inline QStringList commandsAfterStreamStart(const QList<FrameLogEntry> &frames)
{
    int start = -1;
    for (int i = 0; i < frames.size(); ++i) {
        if (frames.at(i).command == MeterCommand::StartStream)
            start = i;
    }
    if (start < 0)
        return {QStringLiteral("no stream start")};
    QStringList others;
    for (int i = start + 1; i < frames.size(); ++i) {
        const quint8 command = frames.at(i).command;
        if (command != MeterCommand::GetSample && command != MeterCommand::Ack)
            others << MeterCommand::commandName(command);
    }
    return others;
}

} // namespace ExitChecks

#endif // EXITCHECKS_H
