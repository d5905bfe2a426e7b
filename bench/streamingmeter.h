#ifndef STREAMINGMETER_H
#define STREAMINGMETER_H

// A six-channel serial meter with peak hold, set up as its connect sequence
// leaves it, streaming, without a port; and the value groups of the sample
// records its link decodes.

#include "model/properties.h"
#include "model/settings.h"
#include "control/meter.h"
#include "data/meterdatabuffer.h"

namespace StreamingMeter {

constexpr int Channels = 6;

// One value group: flags, decimals, then the magnitude big-endian.
inline void putGroup(char *g, quint8 flags, bool negative, int decimals, quint32 magnitude)
{
    g[0] = char(flags);
    g[1] = char((negative ? 0x08 : 0x00) | (decimals & 0x07));
    g[2] = char(magnitude >> 24);
    g[3] = char(magnitude >> 16);
    g[4] = char(magnitude >> 8);
    g[5] = char(magnitude);
}

// Sample `i` of a stream: the time group, then a changing value per channel.
inline void putSample(QByteArray *record, qint64 i)
{
    record->resize(6 * (Channels + 1));
    char *r = record->data();
    putGroup(r, 0x08, false, 1, quint32(i));
    for (int c = 1; c <= Channels; ++c)
        putGroup(r + 6 * c, 0, (i / 500 + c) % 2 == 0, 2, quint32((i * 7 + c * 1013) % 3000 * 50));
}

inline void prepare(Meter &meter, float periodS)
{
    Properties &p = *meter.meterProperties();
    p.meterName = QStringLiteral("BENCH");
    p.dcWithPh = true;
    p.avblFreqs = {1};
    p.baseFreq = periodS;
    Settings &s = *meter.meterSettings();
    s.meterName = p.meterName;
    s.currFreq = 1;
    s.streamPeriod = periodS;
    AdcSettingRecord &a = s.adcSetting;
    a.numChan = Channels;
    a.channelNames = QStringList{"Time", "Bx (G)", "By (G)", "Bz (G)", "Ex (V)", "Ey (V)", "Magnitude (G)"};
    a.overRange.decPos = {3};
    a.overRange.intPos = {8};
    for (int c = 0; c < Channels; ++c) {
        a.overRange.decPos << 2;
        a.overRange.intPos << 4;
        a.overRange.maxRanges << 1999.99f;
        a.overRange.minRanges << -1999.99f;
        a.fieldTypes << QStringLiteral("DC");
    }
    p.tableHeaders = a;
    MeterDataBuffer *store = meter.dataBuffer();
    store->init(Channels, Meter::FlashCapacity, p.meterName);
    store->setChannelSettings(&p, &s);
    store->setOverRanges(a.overRange.maxRanges, a.overRange.minRanges);
    store->setDecPos(a.overRange.decPos, a.overRange.intPos);
    // The stream start clears the store and arms the timer; the link has
    // no port here, so nothing goes out.
    meter.setOperation(MeterOperation::STREAMING);
}

} // namespace StreamingMeter

#endif // STREAMINGMETER_H
