#ifndef TABLELOADER_H
#define TABLELOADER_H

#include <QList>
#include <QString>

// What the sample store's loaders need of a data table while they replay a
// data file or a buffered data set: the table formats each loaded record
// into a text buffer the loader owns, with the table's own column widths.
// The table lives in the GUI thread and the loaders run in the worker
// thread; a loader reaches a table only through BlockingTableLoader, which
// carries each call over and waits for it.
class TableLoader
{
public:
    virtual ~TableLoader();

    // Points the table's formatting stream at the loader's buffer.
    virtual void setTextBuffer(QString *buffer) = 0;
    // Width of the time column: 14 for elapsed, 28 for absolute times.
    virtual void setTimeFieldWidth(quint32 width) = 0;
    // Formats one record's fields into the buffer.
    virtual void addLineToTable(QList<QString> fields) = 0;
    // Whether the formatting stream is still good; false stops the load.
    virtual bool checkStream() = 0;
    virtual void flushStream() = 0;
};

#endif // TABLELOADER_H
