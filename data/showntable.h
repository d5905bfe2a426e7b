#ifndef SHOWNTABLE_H
#define SHOWNTABLE_H

#include "data/tablecontent.h"

#include <QString>

class MeterDataBuffer;

// What the data table shows (a TableContent), set only by the controller
// when it fills or clears the table; nothing else the store does changes
// it. When the shown series leaves the store (a clear, a channel change),
// its file is made whole and the value keeps where it is and how it was
// shown, so a later save writes what the table shows.
class ShownTable
{
public:
    explicit ShownTable(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    void showNothing() { m_content = TableContent(); }
    // The current series is what the table shows from now on.
    void showCurrentSeries(TableContent::Kind kind, const QString &meter, const QString &name);
    const TableContent &content() const { return m_content; }
    // The shown series is still the store's current one.
    bool showsCurrentSeries() const;
    // The table shows records a save can write, without writing anything;
    // `*goneFile` names the file that should hold them when it is gone.
    bool tableHasRecords(QString *goneFile) const;
    // The binary buffer file that holds every record the table shows (the
    // shown series' pending samples are written to it first), empty when
    // none reached a file; `*columns` how they were shown, `*missing` how
    // many shown samples never reached the file.
    QString shownRecordsFile(TableContent::Columns *columns, qint64 *missing);
    // The store's series ends and the next begins.
    void nextSeries();

private:
    QString completeCurrentSeries();
    void sealShownSeries();

    MeterDataBuffer &m_buffer;
    TableContent m_content;
    // Counts the series: every clear starts the next.
    quint64 m_series = 0;
};

#endif // SHOWNTABLE_H
