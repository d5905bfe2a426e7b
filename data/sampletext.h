#ifndef SAMPLETEXT_H
#define SAMPLETEXT_H

#include <QDateTime>
#include <QList>
#include <QString>

#include <limits>

class AdcSettingRecord;

// The texts a sample or a peak line shows in the tables and the numeric
// displays: the time column and one reading text per channel. Built without
// a date formatter per call: the local date and minute are formatted once a
// minute.
class SampleText
{
public:
    // Milliseconds from the time origin as a time of day, "h:mm:ss.zzz";
    // whole days wrap away, as on a clock (a negative span counts back from
    // midnight, the same as the record files show it).
    static QString elapsed(qint64 ms);

    // The local date and time of `time`, "d MMM yyyy h:mm:ss.zzz".
    QString absolute(const QDateTime &time);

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
    bool m_magnitude[8] = {};
    bool m_magnitudeOrSum[8] = {};

    qint64 m_minuteKey = std::numeric_limits<qint64>::min();
    QString m_minutePrefix; // "d MMM yyyy h:mm:"
};

#endif // SAMPLETEXT_H
