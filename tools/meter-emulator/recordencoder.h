#ifndef RECORDENCODER_H
#define RECORDENCODER_H

#include <QByteArray>
#include <QList>

// The meter's binary encoding of readings: six-byte value groups
// [first][decimals | 0x08 if negative][magnitude, 32 bits big-endian], and the
// sample record, whose first group is the time group led by the flags byte.
class RecordEncoder
{
public:
    enum Flag : quint8 {
        Valid = 0x08,
        RangeChanged = 0x02,
        TypeShift = 4, // data type in bits 4-5: 0 DC, 1 AC, 2 peak (PH), 3 other
    };
    enum DataType { DC = 0, AC = 1, Peak = 2, Other = 3 };

    static quint8 flags(int dataType, bool rangeChanged = false);
    static QByteArray group(quint8 first, double value, int decimals);
    static QByteArray record(quint8 flags, double seconds, int timeDecimals,
                             const QList<double> &values, const QList<int> &decimals);
};

#endif // RECORDENCODER_H
