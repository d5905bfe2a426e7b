#ifndef TABLELINES_H
#define TABLELINES_H

#include "data/filecontrol.h"
#include "data/localtimecache.h"
#include "data/tablecontent.h"
#include "model/channellimit.h"

#include <QDateTime>
#include <QList>
#include <QString>

class MeterDataBuffer;

// The store's samples as table lines, the form the data table, record files
// and saved text files share: the column formats (decimals, integer widths
// and range limits, which this class owns) and the lines written with them.
class TableLines
{
public:
    explicit TableLines(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    void setOverRanges(QList<float> maxRanges, QList<float> minRanges);
    void setDecPos(QList<uint> decPos, QList<uint> intPos);
    // Each column's decimals and integer width (the time first), and each
    // channel's range limits (0: unknown).
    const QList<uint> &decPos() const { return m_decPos; }
    const QList<uint> &intPos() const { return m_intPos; }
    float maxRange(int channel) const { return m_maxRanges[channel]; }
    float minRange(int channel) const { return m_minRanges[channel]; }
    const float *maxRanges() const { return m_maxRanges; }
    // The column formats the store writes table lines with now.
    TableContent::Columns currentColumns() const;

    // One table line: time text, delimiter, one formatValue text per value,
    // "\r\n". A null string for an empty list or an invalid time.
    QString tableString(const QDateTime &t, const QList<float> &values, FileType kind, bool absTime) const;
    QString formatColumn(float value, int channel) const;
    // The same text appended to `out`.
    void appendColumn(QString *out, float value, int channel) const;
    // The records of the series' buffer file as table lines into `out`.
    bool saveBufferData(FileControl *out, int numChan, bool absTime);
    // The records of the binary buffer file `source` as table lines into
    // `out` (opened for writing when it is not open), formatted with
    // `columns`; recordsDownloaded(step) after every `step` records (none
    // for 0). False with `*why` (the system's reason for a failed write).
    bool writeRecordsAsText(FileControl *out, const QString &source, const TableContent::Columns &columns,
                            uint step, QString *why);

private:
    friend class Recording;
    friend class SetReplay;
    friend class TextLoad;

    MeterDataBuffer &m_buffer;
    float m_minRanges[MaxChannels] = {};
    float m_maxRanges[MaxChannels] = {};
    QList<uint> m_decPos;
    QList<uint> m_intPos;
    // Local times of written lines.
    mutable LocalTimeCache m_localTimes;
};

#endif // TABLELINES_H
