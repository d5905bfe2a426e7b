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
    // text once an earlier channel's peak is over range.
    void appendPeakTexts(QList<QString> *out, const double *values, int n, const AdcSettingRecord &setting);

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
