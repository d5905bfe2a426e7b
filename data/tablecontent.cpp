/*
 * Builds the value that says what the table shows, words it for status lines, and seals it when
 * the store moves on, keeping the file that holds the series and how many of its samples never
 * reached it.
 */
#include "data/tablecontent.h"

#include <QFileInfo>

TableContent::TableContent(Kind kind, quint64 series, const QString &meter, const QString &name)
    : m_kind(kind), m_series(series), m_meter(meter), m_name(name)
{
}

QString TableContent::describe() const
{
    switch (m_kind) {
    case Kind::Nothing:
        return QStringLiteral("nothing");
    case Kind::LiveStream:
        return QStringLiteral("the live stream");
    case Kind::DataSetCopy:
        return QStringLiteral("data set %1 of %2").arg(m_name, m_meter);
    case Kind::LoadedFile:
        // Only the last part of a loaded file's path is named in the text.
        return QStringLiteral("the file %1").arg(QFileInfo(m_name).fileName());
    }
    return QString();
}

void TableContent::seal(const QString &source, qint64 missing)
{
    m_sealed = true;
    m_source = source;
    m_missing = missing;
}
