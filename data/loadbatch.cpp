/*
 * Keeps a batch's values flat: all records' values lie in m_values, and m_valueEnds holds where
 * each record's values end, so record i's values run from the previous end to its own.
 */
#include "data/loadbatch.h"

void LoadBatch::add(const QList<QString> &fields, const QDateTime &time, const QList<double> &values)
{
    // The record is added with no values first, then its values are appended and its end moved to
    // the new size.
    add(fields, time, nullptr, 0);
    for (double v : values)
        m_values.append(v);
    m_valueEnds.last() = m_values.size();
}

void LoadBatch::add(const QList<QString> &fields, const QDateTime &time, const double *values, int count)
{
    for (const QString &field : fields) {
        m_fields.text()->append(field);
        m_fields.endField();
    }
    addRecord(time, values, count);
}

void LoadBatch::addRecord(const QDateTime &time, const double *values, int count)
{
    // The first record starts the age timer and reserves room for MaxRecords records of this
    // record's value count.
    if (m_times.isEmpty()) {
        m_age.start();
        m_fields.reserveRecords(MaxRecords, count + 1);
        m_times.reserve(MaxRecords);
        m_valueEnds.reserve(MaxRecords);
        m_values.reserve(MaxRecords * count);
    }
    m_fields.endRecord();
    m_times.append(time);
    for (int i = 0; i < count; ++i)
        m_values.append(values[i]);
    m_valueEnds.append(m_values.size());
}

bool LoadBatch::due() const
{
    return m_times.size() >= MaxRecords || (!m_times.isEmpty() && m_age.elapsed() >= MaxAgeMs);
}

TableFields LoadBatch::takeFields()
{
    TableFields fields;
    std::swap(fields, m_fields);
    return fields;
}

void LoadBatch::values(int record, QList<double> *out) const
{
    // With ends {3, 5}, record 1 begins at 3 and holds 2 values.
    const int begin = record > 0 ? m_valueEnds.at(record - 1) : 0;
    const int count = m_valueEnds.at(record) - begin;
    // In place: a cleared QList gives its storage back.
    while (out->size() > count)
        out->removeLast();
    while (out->size() < count)
        out->append(0.0);
    for (int i = 0; i < count; ++i)
        (*out)[i] = m_values.at(begin + i);
}

int LoadBatch::progressSteps(int records) const
{
    int steps = 0;
    for (int at : m_progressAt) {
        // Only steps marked at records before `records` count.
        if (at < records)
            ++steps;
    }
    return steps;
}

void LoadBatch::clear()
{
    // Keeps the storage for the next batch.
    m_fields.clear();
    // resize(0) empties each vector but keeps its capacity.
    m_times.resize(0);
    m_values.resize(0);
    m_valueEnds.resize(0);
    m_progressAt.resize(0);
}
