// MeterDataBuffer: what a loader's batch of records gives once the data
// table has taken it.
#include "data/meterdatabuffer.h"

#include "data/loadbatch.h"
#include "data/meterdatabuffer_p.h"

using namespace MeterDataBufferDetail;

void MeterDataBuffer::deliverLoaded(const LoadBatch &batch, int taken, const QStringList &lines, bool print,
                                    uint step)
{
    if (print && !lines.isEmpty()) {
        emit print_table_lines(lines);
        BUFLOG << "STATUS/LOAD_ASCII: thread = " << threadText();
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
}
