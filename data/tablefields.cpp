/*
 * Packs records into one text plus two offset lists. Each field's text is appended and its end
 * recorded, then the record's last field index; record() and field() cut the text back apart from
 * those offsets.
 */
#include "data/tablefields.h"

void TableFields::append(const QList<QString> &fields)
{
    for (const QString &field : fields) {
        m_text.append(field);
        endField();
    }
    endRecord();
}

void TableFields::reserveRecords(int records, int fieldsPerRecord)
{
    m_recordEnds.reserve(records);
    // Sized for an equal field count per record; records with more fields just make the vector
    // grow.
    m_fieldEnds.reserve(records * fieldsPerRecord);
}

QList<QString> TableFields::record(int record) const
{
    QList<QString> fields;
    const int count = fieldCount(record);
    fields.reserve(count);
    for (int i = 0; i < count; ++i)
        fields.append(field(record, i).toString());
    return fields;
}

void TableFields::clear()
{
    // Keeps the storage when it is not shared.
    m_text.resize(0);
    m_fieldEnds.resize(0);
    m_recordEnds.resize(0);
}

TableFields TableFields::of(const QList<QList<QString>> &records)
{
    TableFields fields;
    for (const QList<QString> &record : records)
        fields.append(record);
    return fields;
}
