#ifndef LOADBATCH_H
#define LOADBATCH_H

#include "data/tablefields.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QVector>

// Records a loader has read and not yet handed to the data table: their
// table fields, times and values, and where they made a progress step.
// They reach the table, the store and the progress bar together, a batch at
// a time, so that a load crosses to the table's thread once for many lines
// and the store holds no record whose line the table did not take.
class LoadBatch
{
public:
    // Big enough that the crossing costs little per line, small enough that
    // the table's thread formats a batch well within a refresh tick.
    static constexpr int MaxRecords = 1000;
    // A paced load still shows its lines as they come, a tick late at most.
    static constexpr int MaxAgeMs = 16;

    void add(const QList<QString> &fields, const QDateTime &time, const QList<double> &values);
    void add(const QList<QString> &fields, const QDateTime &time, const double *values, int count);
    // A record whose fields the loader writes itself: into nextFields(),
    // each ended there, then the record with its time and values.
    TableFields &nextFields() { return m_fields; }
    void addRecord(const QDateTime &time, const double *values, int count);
    // The record added last made a progress step.
    void markProgressStep() { m_progressAt.append(m_times.size() - 1); }

    int size() const { return m_times.size(); }
    bool isEmpty() const { return m_times.isEmpty(); }
    // Full, or its first record has waited MaxAgeMs.
    bool due() const;

    const TableFields &fields() const { return m_fields; }
    // The table fields leave the batch (its times and values stay): whoever
    // takes them frees them, so the table's thread, which formats them last,
    // and not the loader, pays for their freeing.
    TableFields takeFields();
    const QDateTime &time(int record) const { return m_times.at(record); }
    // The values of `record` into `out`, which is reused from record to record.
    void values(int record, QList<double> *out) const;
    // Progress steps made by the first `records` records.
    int progressSteps(int records) const;

    void clear();

private:
    TableFields m_fields;
    QVector<QDateTime> m_times;
    QVector<double> m_values;
    QVector<int> m_valueEnds; // where each record's values end in m_values
    QVector<int> m_progressAt;
    QElapsedTimer m_age;
};

#endif // LOADBATCH_H
