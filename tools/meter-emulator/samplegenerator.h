#ifndef SAMPLEGENERATOR_H
#define SAMPLEGENERATOR_H

#include "meterprofile.h"

#include <QList>
#include <QStringList>

// The readings of an emulated meter: a deterministic function of the pattern,
// the seed, the channel and the reading's index, so that a run can be
// repeated exactly and changed by another seed.
class SampleGenerator
{
public:
    enum class Pattern { Sine, Ramp, Constant, Random };

    static QStringList patternNames();
    static bool patternFromName(const QString &name, Pattern *pattern);

    SampleGenerator(const MeterProfile &profile, Pattern pattern, quint32 seed);

    // One value per channel for reading `index` in range `range`.
    QList<double> values(qint64 index, int range) const;
    // The decimals the meter reports for a value: fixed by the range of a
    // meter with several ranges, chosen by magnitude (autoranging) otherwise.
    int decimalsFor(double value, int range) const;
    QList<int> decimalsFor(const QList<double> &values, int range) const;
    // Full scale in a range.
    double limitFor(int range) const;

    Pattern pattern() const { return m_pattern; }
    quint32 seed() const { return m_seed; }

    static quint32 mix(quint32 a, quint32 b);

private:
    // The range that fixes limit and decimals on a meter with several ranges;
    // nullptr when the meter autoranges or `range` is none of its ranges.
    const MeterRange *fixedRange(int range) const;

    MeterProfile m_profile;
    Pattern m_pattern;
    quint32 m_seed;
};

#endif // SAMPLEGENERATOR_H
