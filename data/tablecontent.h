#ifndef TABLECONTENT_H
#define TABLECONTENT_H

#include "model/channellimit.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

// What the data table shows, as one value: nothing, the live stream since
// the table's last clear, the copy of a named data set of a named meter, or
// a loaded file. Only the controller's operations that fill or clear the
// table set it; whatever else the sample store does meanwhile (a transfer,
// a combine, the manager's save of another set) leaves it alone. Saving the
// table and fitting the plot read this value, never the store's state.
//
// The records shown are those of one series of the store (`series`, counted
// by the store at every clear). While that series is the store's current
// one its file may still be growing; once the store moves on, the value is
// sealed with the binary buffer file that holds all of it (or none), and
// its column formats, so it can still be saved as it was shown.
class TableContent
{
public:
    enum class Kind : quint8 { Nothing, LiveStream, DataSetCopy, LoadedFile };

    // How the shown values were written into the table.
    struct Columns
    {
        QList<uint> decPos;
        QList<uint> intPos;
        float maxRanges[MaxChannels] = {};
        // Elapsed times count from here; invalid: from the first record.
        QDateTime origin;
    };

    TableContent() = default;
    TableContent(Kind kind, quint64 series, const QString &meter, const QString &name);

    Kind kind() const { return m_kind; }
    bool isNothing() const { return m_kind == Kind::Nothing; }
    quint64 series() const { return m_series; }
    // The meter whose stream or set is shown, and the set's or the file's
    // name (empty for a stream).
    QString meter() const { return m_meter; }
    QString name() const { return m_name; }
    // For statuses: "the live stream", "data set LOG002.CSV of ORVEL",
    // "the file run.csv".
    QString describe() const;

    const Columns &columns() const { return m_columns; }
    void setColumns(const Columns &columns) { m_columns = columns; }

    // The store moved on from the series: `source` (empty: it never reached
    // a file) holds it, `missing` of its samples never did.
    void seal(const QString &source, qint64 missing);
    bool sealed() const { return m_sealed; }
    QString sealedSource() const { return m_source; }
    qint64 sealedMissing() const { return m_missing; }

private:
    Kind m_kind = Kind::Nothing;
    quint64 m_series = 0;
    QString m_meter;
    QString m_name;
    Columns m_columns;
    bool m_sealed = false;
    QString m_source;
    qint64 m_missing = 0;
};

#endif // TABLECONTENT_H
