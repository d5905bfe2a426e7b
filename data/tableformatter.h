#ifndef TABLEFORMATTER_H
#define TABLEFORMATTER_H

#include "data/tablefields.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>

// What the sample store's loaders need of a data table while they replay a
// data file or a buffered data set: the table formats each loaded record
// into a text buffer the loader owns, with the table's own column widths.
// The table lives in the GUI thread and the loaders run in the worker
// thread; a loader reaches a table only through CrossThreadTableFormatter, which
// carries each call over.
class TableFormatter
{
public:
    virtual ~TableFormatter();

    // Points the table's formatting stream at the loader's buffer.
    virtual void setTextBuffer(QString *buffer) = 0;
    // Width of the time column: 14 for elapsed, 28 for absolute times.
    virtual void setTimeFieldWidth(quint32 width) = 0;
    // Formats one record's fields into the buffer.
    virtual void addLineToTable(QList<QString> fields) = 0;
    // Whether the formatting stream is still good; false stops the load.
    virtual bool checkStream() = 0;
    virtual void flushStream() = 0;

    // Several records at once: each in order as addLineToTable formats it
    // into `buffer` (the one given to setTextBuffer), its line moved out of
    // the buffer onto `lines`, then the stream checked. A bad stream ends the
    // batch after that record's line; the result is the status after the
    // last record formatted.
    virtual bool addLinesToTable(const TableFields &records, QString *buffer, QStringList *lines);

    // Batches handed over without waiting for them, so that a load goes on
    // reading while the table formats: the table formats them in the order
    // posted, with addLinesToTable, and takeLines gives their answers in the
    // same order. Here (a table in the caller's thread) a batch is formatted
    // as it is posted.
    virtual void postLines(const TableFields &records, QString *buffer);
    enum class Answer {
        Ready, // `lines` and `good` hold the oldest batch's answer
        NotYet, // only without `wait`: the table has not formatted it yet
        Lost // it never will be (the table is gone, the program closing)
    };
    virtual Answer takeLines(QStringList *lines, bool *good, bool wait);
    // Gives up every batch posted and not taken; none of them runs afterwards.
    virtual void discardPosted();
    // The load has handed over its last lines: what the table still holds
    // back of them is shown now rather than at its next paced refresh.
    // Without waiting for the table.
    virtual void linesEnded() {}
    virtual int postedBatches() const { return int(m_answers.size()); }

protected:
    struct LinesAnswer
    {
        QStringList lines;
        bool good = false;
        bool lost = false;
    };
    // Posted batches, oldest first. A table across threads keeps its own
    // record of each and only counts them here.
    std::deque<LinesAnswer> m_answers;
};

#endif // TABLEFORMATTER_H
