#ifndef TABLEFIELDS_H
#define TABLEFIELDS_H

#include <QList>
#include <QString>
#include <QStringView>
#include <QVector>

// The table fields of a run of records as one text, with where each field
// and each record ends. A loader writes a record's fields straight into the
// text, and a batch of a thousand records crosses to the table's thread as
// three buffers instead of thousands of strings that the other thread would
// have to free. A value: copies share the buffers until one of them is
// written to.
class TableFields
{
public:
    // Where the next field goes: append its text, then endField().
    QString *text() { return &m_text; }
    void endField() { m_fieldEnds.append(m_text.size()); }
    // The fields written since the last record end are one record.
    void endRecord() { m_recordEnds.append(m_fieldEnds.size()); }
    // A record whose fields are given whole.
    void append(const QList<QString> &fields);
    void reserveRecords(int records, int fieldsPerRecord);

    int size() const { return m_recordEnds.size(); }
    bool isEmpty() const { return m_recordEnds.isEmpty(); }
    int fieldCount(int record) const { return m_recordEnds.at(record) - firstField(record); }
    QStringView field(int record, int index) const
    {
        const int f = firstField(record) + index;
        const int begin = f > 0 ? m_fieldEnds.at(f - 1) : 0;
        return QStringView(m_text).mid(begin, m_fieldEnds.at(f) - begin);
    }
    QList<QString> record(int record) const;

    void clear();

    static TableFields of(const QList<QList<QString>> &records);

private:
    int firstField(int record) const { return record > 0 ? m_recordEnds.at(record - 1) : 0; }

    QString m_text;
    QVector<int> m_fieldEnds; // into m_text
    QVector<int> m_recordEnds; // into m_fieldEnds
};

#endif // TABLEFIELDS_H
