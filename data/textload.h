#ifndef TEXTLOAD_H
#define TEXTLOAD_H

#include "data/localtimecache.h"
#include "model/channellimit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class FileControl;
class LoadBatch;
class MeterDataBuffer;
class Settings;
class TableFormatter;
class TextDataReader;

// Text data files read into the store and the data table: a user's data
// file or a data set's text copy, line by line through TextDataReader, as
// far as the first bad line (what came before it stays loaded). The
// loaders reach the data table only through TableFormatter and never hold
// the store's mutex while they call it.
class TextLoad
{
public:
    // No table line comes near this; a longer line is refused unread.
    static constexpr qint64 MaxLoadLineBytes = 1024 * 1024;

    explicit TextLoad(MeterDataBuffer &buffer) : m_buffer(buffer) {}
    // The table's text of the load that runs (empty between loads).
    const QString &lineBuffer() const { return m_lineBuffer; }

    bool loadDelimitedDataSet(QString path, TableFormatter *table, Settings *settings);
    bool loadASCIIBufferFile(FileControl *file, TableFormatter *table, bool print, uint step, Settings *settings);
    // The line of the file (from 1, header lines counted) at which the last
    // text load stopped on a bad line; 0 when it read to the end. What came
    // before that line stays loaded.
    qint64 loadStoppedAtLine() const { return m_loadStopLine; }
    // The leading "#" and empty lines of a text data file, at most
    // TextDataReader::MaxHeaderLines of them: an absolute path names a
    // user's file, any other name a data set's copy.
    QList<QByteArray> readFileHeaders(QString name);
    // The same for a data set's copy only: a set name from the meter is
    // never taken for a path, absolute or not.
    QList<QByteArray> readDataSetHeaders(QString name);

    // The first `taken` records of a loaded batch, which the table took:
    // their lines sent on when `print`, the records stored, their progress
    // steps of `step` counted. The binary replay hands over the same way.
    void deliverLoaded(const LoadBatch &batch, int taken, const QStringList &lines, bool print, uint step);

private:
    void stopLoadAt(qint64 line, const QString &why);
    // The rows of `reader` into the table and the store, as far as the
    // first bad line; the file is closed at a bad line.
    bool loadTextRows(TextDataReader *reader, FileControl *file, TableFormatter *table, bool print, uint step,
                      Settings *settings);
    static QList<QByteArray> headerLinesOf(const QString &path);

    friend class SetReplay;

    MeterDataBuffer &m_buffer;
    QString m_lineBuffer;
    // Where the last text load stopped.
    qint64 m_loadStopLine = 0;
    // A file's values are clamped with the limits of the range they were
    // recorded with (0: unknown, no clamp).
    float m_limits[MaxChannels] = {};
    // Local times of loaded lines.
    LocalTimeCache m_localTimes;
};

#endif // TEXTLOAD_H
