#ifndef TABLELINES_H
#define TABLELINES_H

#include "data/filecontrol.h"
#include "data/localtimecache.h"
#include "data/tablecontent.h"

#include <QDateTime>
#include <QList>
#include <QString>

class MeterDataBuffer;

// The store's samples as table lines, the form the data table, record files
// and saved text files share: the column formats (the store's decPos,
// intPos and range limits) and the lines written with them.
class TableLines
{
public:
    explicit TableLines(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    void setOverRanges(QList<float> maxRanges, QList<float> minRanges);
    void setDecPos(QList<uint> decPos, QList<uint> intPos);
    // The column formats the store writes table lines with now.
    TableContent::Columns currentColumns() const;

    // One table line: time text, delimiter, one formatValue text per value,
    // "\r\n". A null string for an empty list or an invalid time.
    QString tableString(const QDateTime &t, const QList<float> &values, FileType kind, bool absTime) const;
    QString formatColumn(float value, int channel) const;
    // The records of the series' buffer file as table lines into `out`.
    bool saveBufferData(FileControl *out, int numChan, bool absTime);
    // The records of the binary buffer file `source` as table lines into
    // `out` (opened for writing when it is not open), formatted with
    // `columns`; recordsDownloaded(step) after every `step` records (none
    // for 0). False with `*why` (the system's reason for a failed write).
    bool writeRecordsAsText(FileControl *out, const QString &source, const TableContent::Columns &columns,
                            uint step, QString *why);

private:
    MeterDataBuffer &m_buffer;
    // Local times of written lines.
    mutable LocalTimeCache m_localTimes;
};

#endif // TABLELINES_H
