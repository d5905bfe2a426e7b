#ifndef LOADHANDOVER_H
#define LOADHANDOVER_H

#include "data/loadbatch.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class TableFormatter;

// A loader's batches on their way through the data table: the batch being
// filled, and the batches handed to the table whose lines have not come
// back. The loader reads on while the table formats; a batch's records are
// delivered (sent on as lines, stored, counted) only when its answer is in,
// in the order read, and only as far as the table took them. A bad stream or
// a table out of reach stops the load there, with nothing after it
// delivered. Without a table every batch is delivered as it is sent.
class LoadHandOver
{
public:
    // The loader runs at most this many batches ahead of the table, so a
    // busy GUI thread slows a load down instead of piling up lines.
    static constexpr int MaxBatchesOut = 8;

    // `taken`: the first records of `batch` that the table took; `lines`
    // their lines (none without a table).
    using Deliver = std::function<void(const LoadBatch &batch, int taken, const QStringList &lines)>;

    LoadHandOver(TableFormatter *table, QString *buffer, Deliver deliver);
    // Gives up what is still out: no batch of this load runs afterwards.
    ~LoadHandOver();

    LoadBatch &batch() { return m_filling; }

    // Hands the batch being filled over when it is due (or at once with
    // `now`) and delivers the answers that are in; waits while too many
    // batches are out. False: the load must stop here.
    bool send(bool now = false);
    // Delivers the answers that are in, without waiting. False: stop.
    bool poll();
    // Hands over what is left and waits for every answer, then tells the
    // table the lines have ended. False: stop.
    bool finish();

private:
    bool take(bool wait);
    void stop();

    TableFormatter *m_table;
    QString *m_buffer;
    Deliver m_deliver;
    LoadBatch m_filling;
    std::deque<LoadBatch> m_sent;
    bool m_stopped = false;
};

#endif // LOADHANDOVER_H
