#ifndef SAMPLETEXT_H
#define SAMPLETEXT_H

#include "model/channellimit.h"
#include "data/timetext.h"

#include <QDateTime>
#include <QList>
#include <QString>

class AdcSettingRecord;

// The texts a sample or a peak line shows in the tables and the numeric
// displays: the time column and one reading text per channel.
class SampleText
{
public:
    // How one channel's value is written: its decimals, its integer digits
    // and its over-range limit, as the setting held them when the value was
    // measured.
    struct ColumnFormat {
        int decimals = 0;
        int width = 0;
        float maximum = 0.0f;
        bool valid = false;
    };
    static ColumnFormat columnFormat(const AdcSettingRecord &setting, int channel);

    // The time column: the local date and time, or the time since `origin`
    // as a time of day (see TimeText).
    QString timeText(const QDateTime &time, bool absoluteTime, const QDateTime &origin);

    // One text per channel of `setting` for `values` (n of them): the
    // channel's decimals and integer digits, its maximum as the over-range
    // limit. A magnitude or sum column reads up to twice its maximum, and
    // shows the over-range text whenever an earlier channel of the same
    // sample is over range.
    void appendSampleTexts(QList<QString> *out, const double *values, int n, const AdcSettingRecord &setting);

    // The same for a peak line: a magnitude column shows the over-range
    // text once an earlier channel's peak is over range. A held peak is
    // written as it was measured: a valid entry of `held` (one per channel,
    // or none) stands for the setting's decimals, digits and limit, which a
    // meter that ranges by itself changes from reading to reading.
    void appendPeakTexts(QList<QString> *out, const double *values, int n, const AdcSettingRecord &setting,
                         const ColumnFormat *held = nullptr);

private:
    // What the column names say, looked up again only when the names change.
    void readColumnNames(const QStringList &names);

    QStringList m_names;
    bool m_namesRead = false;
    // Per column: the time and each channel.
    static constexpr int Columns = MaxChannels + 1;
    bool m_magnitude[Columns] = {};
    bool m_magnitudeOrSum[Columns] = {};

    TimeText::LocalMinuteText m_absolute;
};

#endif // SAMPLETEXT_H
