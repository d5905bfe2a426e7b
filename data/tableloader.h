#ifndef TABLELOADER_H
#define TABLELOADER_H

#include <QList>
#include <QString>
#include <QStringList>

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

    // Several records at once, so that a load crosses to the table's thread
    // once for many lines: each record in order as addLineToTable formats
    // it into `buffer` (the one given to setTextBuffer), its line moved out
    // of the buffer onto `lines`, then the stream checked. A bad stream ends
    // the batch after that record's line; the result is the status after
    // the last record formatted (false also when none could be).
    virtual bool addLinesToTable(const QList<QList<QString>> &records, QString *buffer, QStringList *lines);
};

#endif // TABLELOADER_H
