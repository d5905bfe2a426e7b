/*
 * Encodes readings as six-byte value groups and joins them into records, with the time group, led
 * by the flags byte, ahead of one group per value.
 */
#include "recordencoder.h"

#include <cmath>

quint8 RecordEncoder::flags(int dataType, bool rangeChanged)
{
    return quint8(Valid | ((dataType & 3) << TypeShift) | (rangeChanged ? RangeChanged : 0));
}

QByteArray RecordEncoder::group(quint8 first, double value, int decimals)
{
    // Decimals are masked to 3 bits so they stay below the sign bit; -1.234 with 3 decimals gives
    // [first][0x0B][00 00 04 D2].
    const int d = decimals & 7;
    double scaled = std::fabs(value) * std::pow(10.0, d);
    // NaN, infinite or oversized magnitudes saturate to the 32-bit maximum.
    if (!std::isfinite(scaled) || scaled > 4294967295.0)
        scaled = 4294967295.0;
    const quint32 magnitude = quint32(std::llround(scaled));
    // A value that rounds to zero carries no sign bit, so no negative zero is sent.
    const bool negative = value < 0.0 && magnitude != 0;
    QByteArray g(6, '\0');
    g[0] = char(first);
    g[1] = char(d | (negative ? 0x08 : 0));
    g[2] = char((magnitude >> 24) & 0xFF);
    g[3] = char((magnitude >> 16) & 0xFF);
    g[4] = char((magnitude >> 8) & 0xFF);
    g[5] = char(magnitude & 0xFF);
    return g;
}

QByteArray RecordEncoder::record(quint8 flags, double seconds, int timeDecimals,
                                 const QList<double> &values, const QList<int> &decimals)
{
    QByteArray r;
    r.reserve((values.size() + 1) * 6);
    r += group(flags, seconds, timeDecimals);
    for (int i = 0; i < values.size(); ++i)
        r += group(0, values.at(i), i < decimals.size() ? decimals.at(i) : 0);
    return r;
}
