#ifndef CROSSTHREADTABLEFORMATTER_H
#define CROSSTHREADTABLEFORMATTER_H

#include "data/tableformatter.h"

#include <QPointer>
#include <QSharedPointer>

#include <deque>

class QObject;

// Hands a loader's calls to a table that lives in another thread: each call
// runs in the thread of `context` (the table itself, usually) while the
// calling thread waits for it, so the loader gets the formatted line and the
// stream status before it goes on and never touches the table's state
// itself. Called from the context's own thread, it calls straight through.
//
// The caller must hold no lock that the context's thread may wait for (the
// panels take the store's mutex every 16 ms): a blocked call would deadlock.
// Once the context is gone, checkStream() reports a bad stream so a running
// load stops, and the other calls do nothing. The same holds once the
// calling thread's interruption is requested (the program is closing): no
// call is handed over any more, and one that waits is given up, so the
// worker never waits for a GUI thread that waits for the worker.
class CrossThreadTableFormatter : public TableFormatter
{
public:
    CrossThreadTableFormatter(TableFormatter *table, QObject *context);

    void setTextBuffer(QString *buffer) override;
    void setTimeFieldWidth(quint32 width) override;
    void addLineToTable(QList<QString> fields) override;
    bool checkStream() override;
    void flushStream() override;
    // The whole batch in one hand-over. A batch given up (the table gone, the
    // program closing) formats nothing and reports a bad stream.
    bool addLinesToTable(const TableFields &records, QString *buffer, QStringList *lines) override;

    // Posted batches wait in the table's thread's queue, behind and ahead of
    // the calls above in the order made. takeLines with `wait` waits under
    // the same rules as the calls: not once the interruption is requested or
    // the table is gone, and then every batch still out is given up.
    void postLines(const TableFields &records, QString *buffer) override;
    Answer takeLines(QStringList *lines, bool *good, bool wait) override;
    void discardPosted() override;
    int postedBatches() const override { return int(m_posted.size()); }
    // Posted behind the load's last lines; dropped, like a call, once the
    // table is gone or the program closing.
    void linesEnded() override;

    ~CrossThreadTableFormatter() override;

private:
    struct PostedLines;

    template<typename Call>
    bool run(Call call);

    TableFormatter *m_table;
    QPointer<QObject> m_context;
    // The stream's status as the last handed-over call left it: only the
    // loader's own calls change it, so the check that follows a line needs
    // no second hand-over.
    bool m_statusKnown = false;
    bool m_statusGood = false;
    std::deque<QSharedPointer<PostedLines>> m_posted;
    QSharedPointer<bool> m_streamWentBad;
};

#endif // CROSSTHREADTABLEFORMATTER_H
