/*
 * Builds the meter's command frames as byte arrays. Every frame starts as six copies of the
 * command byte; parameterised frames overwrite bytes 1 to 5, and name frames append the name and a
 * NUL. fixedFrame hands out references into a table of all 256 constant frames.
 */
#include "comm/commandframes.h"

#include <array>

QByteArray CommandFrames::constantFrame(quint8 command)
{
    return QByteArray(6, char(command));
}

const QByteArray &CommandFrames::fixedFrame(quint8 command)
{
    // A function-local static is built once, on first call and thread-safely, so every reference
    // returned stays valid for the process.
    static const std::array<QByteArray, 256> frames = [] {
        std::array<QByteArray, 256> all;
        for (int c = 0; c < 256; ++c)
            all[std::size_t(c)] = constantFrame(quint8(c));
        return all;
    }();
    return frames[command];
}

QByteArray CommandFrames::parameterFrame(quint8 command, quint8 b1, quint8 b2, quint8 b3, quint8 b4, quint8 b5)
{
    QByteArray frame = constantFrame(command);
    frame[1] = char(b1);
    frame[2] = char(b2);
    frame[3] = char(b3);
    frame[4] = char(b4);
    frame[5] = char(b5);
    return frame;
}

QByteArray CommandFrames::nameFrame(quint8 command, const QByteArray &name)
{
    QByteArray frame = constantFrame(command);
    frame += name;
    frame += '\0';
    return frame;
}

QByteArray CommandFrames::dataSetFrame(quint8 command, qint64 page, qint64 size)
{
    // Page takes two bytes and size three, high byte first; size 100000 (0x0186A0) gives 01 86 A0,
    // and higher bits are dropped.
    return parameterFrame(command, quint8(page >> 8), quint8(page), quint8(size >> 16), quint8(size >> 8),
                          quint8(size));
}

QByteArray CommandFrames::streamPeriodFrame(int value)
{
    // A value of 500 (0x01F4) puts 01 F4 in bytes 4 and 5.
    return parameterFrame(CmdSetSettings, 0x0F, 0, 0, quint8(value >> 8), quint8(value));
}

QByteArray CommandFrames::adcSettingFrame(int index)
{
    return parameterFrame(CmdSetSettings, 0x12, 0, 0, 0, quint8(index));
}

QByteArray CommandFrames::timeFrame(const QTime &time)
{
    return parameterFrame(CmdSetClock, 0x02, 0, quint8(time.hour()), quint8(time.minute()), quint8(time.second()));
}

QByteArray CommandFrames::dateFrame(const QDate &date)
{
    return parameterFrame(CmdSetClock, 0x01, quint8(date.year() >> 8), quint8(date.year()), quint8(date.month()),
                          quint8(date.day()));
}

QByteArray CommandFrames::fileNameFrame(quint8 command, const QString &fileName)
{
    return nameFrame(command, fileName.toUtf8());
}
