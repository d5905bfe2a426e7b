/*
 * Computes each channel's reading as a pure function of pattern, seed, channel and index, and the
 * decimals it is reported with. Full scale and decimals come from a fixed range when varAdcSett is
 * set and the range index is valid, otherwise from the over-range values; mix() supplies all
 * pseudo-randomness, so no state changes between calls.
 */
#include "samplegenerator.h"

#include <cmath>

namespace {
const char *const kPatternNames[] = {"sine", "ramp", "constant", "random"};
}

QStringList SampleGenerator::patternNames()
{
    QStringList names;
    for (const char *n : kPatternNames)
        names << QString::fromLatin1(n);
    return names;
}

bool SampleGenerator::patternFromName(const QString &name, Pattern *pattern)
{
    // The name's position in kPatternNames is the enum value, so the array order must match
    // Pattern; an unknown name leaves *pattern untouched.
    const int i = patternNames().indexOf(name);
    if (i < 0)
        return false;
    *pattern = static_cast<Pattern>(i);
    return true;
}

SampleGenerator::SampleGenerator(const MeterProfile &profile, Pattern pattern, quint32 seed)
    : m_profile(profile)
    , m_pattern(pattern)
    , m_seed(seed)
{
}

quint32 SampleGenerator::mix(quint32 a, quint32 b)
{
    // A small integer hash (xorshift-multiply); good enough to spread seeds.
    quint32 h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

const MeterRange *SampleGenerator::fixedRange(int range) const
{
    if (m_profile.varAdcSett && range >= 0 && range < m_profile.ranges.size())
        return &m_profile.ranges.at(range);
    return nullptr;
}

double SampleGenerator::limitFor(int range) const
{
    if (const MeterRange *r = fixedRange(range))
        return r->limit;
    double best = 0.0;
    for (int d = 0; d < m_profile.overRanges.size(); ++d)
        best = qMax(best, m_profile.overRangeFor(d));
    // 1000 is used only when no over-range value is positive.
    return best > 0.0 ? best : 1000.0;
}

QList<double> SampleGenerator::values(qint64 index, int range) const
{
    const double limit = limitFor(range);
    const int channels = m_profile.channelCount();
    QList<double> out;
    out.reserve(channels);
    for (int c = 0; c < channels; ++c) {
        double v = 0.0;
        switch (m_pattern) {
        case Pattern::Sine: {
            // Each channel gets its own period and a phase of 0 to 6.27 radians; with seed 0,
            // channel 1 has period 47 and amplitude 0.495 times the limit.
            const double period = 40.0 + 7.0 * c + (m_seed % 17);
            const double phase = (mix(m_seed, quint32(c)) % 628) / 100.0;
            v = 0.55 * limit * (1.0 - 0.1 * c) * std::sin(2.0 * M_PI * double(index) / period + phase);
            break;
        }
        case Pattern::Ramp: {
            const qint64 steps = 100;
            // The ramp repeats every 100 readings, rising from -0.5 to +0.5 times the limit, each
            // channel shifted by 10 readings.
            const double t = double((index + c * 10 + m_seed) % steps) / double(steps - 1);
            v = (-0.5 + t) * limit;
            break;
        }
        case Pattern::Constant:
            // Signs alternate: channel 0 gives +0.1 times the limit, channel 1 -0.2, channel 2
            // +0.3.
            v = limit * 0.1 * (c + 1) * (c % 2 ? -1.0 : 1.0);
            break;
        case Pattern::Random: {
            const quint32 h = mix(mix(m_seed, quint32(c)), quint32(index));
            // h mod 20001 maps to -1.0..+1.0 in steps of 0.0001, so readings stay within half the
            // limit.
            v = ((h % 20001) / 10000.0 - 1.0) * 0.5 * limit;
            break;
        }
        }
        out.append(v);
    }
    // The magnitude channel's pattern value is replaced by the root sum of squares of the others,
    // capped at 99% of the limit; values 3 and 4 give 5.
    if (m_profile.magnitudeChannel >= 0 && m_profile.magnitudeChannel < channels) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) {
            if (c != m_profile.magnitudeChannel)
                sum += out.at(c) * out.at(c);
        }
        out[m_profile.magnitudeChannel] = qMin(std::sqrt(sum), 0.99 * limit);
    }
    return out;
}

int SampleGenerator::decimalsFor(double value, int range) const
{
    if (const MeterRange *r = fixedRange(range))
        return r->decimals;
    // Autoranging: as many decimals as the over-range value for that count allows.
    int fewest = -1;
    // Tries the most decimals first; if the limits for 2 and 1 decimals are 99.99 and 999.9, 150
    // gets 1. Too large for every limit, it gets the fewest-decimals count whose limit is
    // positive.
    for (int d = m_profile.overRanges.size() - 1; d >= 0; --d) {
        const double limit = m_profile.overRangeFor(d);
        if (limit <= 0.0)
            continue;
        fewest = d;
        if (std::fabs(value) <= limit)
            return d;
    }
    return fewest < 0 ? 0 : fewest;
}

QList<int> SampleGenerator::decimalsFor(const QList<double> &values, int range) const
{
    QList<int> out;
    out.reserve(values.size());
    for (double v : values)
        out.append(decimalsFor(v, range));
    return out;
}
