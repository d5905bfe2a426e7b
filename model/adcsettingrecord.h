#ifndef ADCSETTINGRECORD_H
#define ADCSETTINGRECORD_H

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Over-range limits, decimals and field widths of one ADC setting.
// maxRanges/minRanges hold one entry per channel; decPos/intPos hold the
// time column first, then one entry per channel.
class AdcSettingSubRecord
{
public:
    AdcSettingSubRecord();

    // The time column's integer digits and decimals (column 0 of `intPos`
    // and `decPos`): an absolute time takes 25 places and no decimals, an
    // elapsed time 8 and 3. Lists without a time column are left as they
    // are.
    static void setTimeColumn(QList<quint32> *decPos, QList<quint32> *intPos, bool absoluteTime);
    void setTimeColumn(bool absoluteTime) { setTimeColumn(&decPos, &intPos, absoluteTime); }

    QString text;
    QList<float> maxRanges;
    QList<float> minRanges;
    qint32 magnitudeIndex = -1;
    QList<quint32> decPos;
    QList<quint32> intPos;
};

// One measurement range of a meter. channelNames holds one entry per table
// column (time column first), units one per column that is not a time column.
class AdcSettingRecord
{
public:
    AdcSettingRecord();

    // Resets everything parsing fills; fieldTypes and avblFreqs are left alone
    // because they are filled by others.
    void clear();

    // Fills this record from one ADC-setting string ("n:KEY=value:...").
    // Members whose key is missing keep what they held.
    void parse(const QString &setting, bool absoluteTime);

    void setTableHeaders(const QString &headers);
    void setTimeColumnFormat(bool absoluteTime);
    void setOverRange(const QList<float> &overRanges, const QList<quint32> &positions);

    // The first item containing key anywhere; value is that item with every
    // occurrence of key and every '=' removed.
    static bool findKeyValue(const QStringList &items, const QString &key, QString *value);

    QString label;
    quint8 numChan = 0;
    QStringList channelNames;
    QStringList fieldTypes;
    QStringList units;
    AdcSettingSubRecord overRange;
    QList<quint16> avblFreqs;
};

Q_DECLARE_METATYPE(AdcSettingRecord)

#endif // ADCSETTINGRECORD_H
