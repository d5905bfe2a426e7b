// MeterDataBuffer: handing a loader's batch of records to the data table and
// the store.
#include "data/meterdatabuffer.h"

#include "data/loadbatch.h"
#include "data/meterdatabuffer_p.h"
#include "data/tableloader.h"

using namespace MeterDataBufferDetail;

bool MeterDataBuffer::handOverLoaded(LoadBatch &batch, TableLoader *table, bool print, uint step)
{
    if (batch.isEmpty())
        return true;
    int taken = batch.size();
    bool good = true;
    if (table) {
        QStringList lines;
        lines.reserve(batch.size());
        good = table->addLinesToTable(batch.fields(), &lineBuffer, &lines);
        lineBuffer.clear();
        // A bad stream keeps the records up to the one whose check found it,
        // as a record-by-record load stops after that record; a table out
        // of reach took none.
        taken = qMin(taken, lines.size());
        if (print && !lines.isEmpty()) {
            emit print_table_lines(lines);
            BUFLOG << "STATUS/LOAD_ASCII: thread = " << threadText();
        }
    }
    QList<double> values;
    for (int i = 0; i < taken; ++i) {
        batch.values(i, &values);
        appendDataPoints(batch.time(i), values);
    }
    const int steps = batch.progressSteps(taken);
    if (step == 0) {
        // recordsDownloaded(0) adds nothing: once shows what once per line did.
        if (steps > 0)
            emit recordsDownloaded(0);
    } else {
        for (int i = 0; i < steps; ++i)
            emit recordsDownloaded(step);
    }
    batch.clear();
    return good;
}
