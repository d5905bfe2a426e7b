#ifndef TEXTDATAREADER_H
#define TEXTDATAREADER_H

#include "data/textlinereader.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

class LocalTimeCache;
class QIODevice;
class QTextCodec;

// The rows of a delimited text data file on an open device: per line a
// time, then one value per channel, with "#" lines and empty lines between
// them. It reads the lines (bounded), splits them into fields, reads the
// times and values and says where and why the first bad line stopped it;
// what becomes of a row (table, store) is the caller's.
class TextDataReader
{
public:
    // More "#" or empty lines than this before the first row is no header
    // of a data file: a file of nothing else must not hold the worker.
    static constexpr int MaxHeaderLines = 1000;

    enum class Step {
        Row,     // a row was read: time(), values(), valueTexts()
        End,     // no line left
        Bad,     // a bad line: badLine(), badReason(), badLog()
        Stopped, // the thread was asked to end
    };

    // `codec` as codecForText() chose it for the whole device; `zone`
    // converts local times (the caller's, kept across loads).
    TextDataReader(QIODevice *device, QTextCodec *codec, QChar delimiter, int channels, LocalTimeCache *zone);

    // A longer line is a bad line, refused unread.
    void setMaxLineBytes(qint64 bytes);
    // Per channel, the limit an over-range text stands beyond (0: unknown,
    // the text's own shape gives it).
    void setOverRangeLimits(const QVector<float> &limits) { m_limits = limits; }

    // The first line is a header line, with or without its "#" (files from
    // elsewhere have none), or a title; a file without one begins with
    // data, which is then read as the first row. False: the line is too
    // long (a bad line 1).
    bool skipHeaderLine();

    Step next();

    // The row of the last next() that gave Step::Row.
    const QDateTime &time() const { return m_time; }
    // The local wall time read, when the time was one of the forms the
    // program writes (see LocalTimeCache); false for the other forms.
    bool hasWallTime() const { return m_haveWall; }
    qint64 wallTime() const { return m_wall; }
    const double *values() const { return m_values.constData(); }
    // The value fields as they stand in the line.
    const QList<QString> &valueTexts() const { return m_texts; }
    // The widths channel c's value is written back with, integer part and
    // decimals; -1 for an over-range text, which gives none.
    int integerWidth(int c) const { return m_intWidths.at(c); }
    int decimalWidth(int c) const { return m_decWidths.at(c); }
    // The first time read (an absolute time or an elapsed one) gives the
    // form of every time of the file; known from that line on, even when
    // the rest of the line is bad.
    bool timeFormKnown() const { return m_timeFormKnown; }
    bool absolute() const { return m_absolute; }

    // The file's line last read, from 1, header lines counted.
    qint64 lineNumber() const { return m_lineNumber; }
    // Characters of every line read so far, line ends not counted.
    qint64 characters() const { return m_characters; }

    // Where and why the first bad line stopped the reading: its number, a
    // few words for the status ("no time") and the whole text for the log.
    qint64 badLine() const { return m_badLine; }
    QString badReason() const { return m_badReason; }
    QString badLog() const { return m_badLog; }

    // Whether `line` reads as a row of this file.
    bool isDataLine(const QString &line);

private:
    Step bad(qint64 line, const QString &reason, const QString &log);
    bool readRow();

    TextLineReader m_lines;
    QChar m_delimiter;
    int m_channels;
    LocalTimeCache *m_zone;
    qint64 m_maxLineBytes = 0;
    QVector<float> m_limits;

    QString m_line;
    QVector<int> m_fieldEnds;
    QDateTime m_time;
    qint64 m_wall = 0;
    bool m_haveWall = false;
    QVector<double> m_values;
    QList<QString> m_texts;
    QVector<int> m_intWidths;
    QVector<int> m_decWidths;
    bool m_absolute = false;
    bool m_timeFormKnown = false;
    qint64 m_rows = 0;
    int m_headerLines = 0;
    // Elapsed times are written as a time of day: a time earlier than the
    // row before is in the next day, within one set. Another set's times
    // start again from its own beginning: they are read as they stand.
    qint64 m_elapsedDays = 0;
    qint64 m_lastElapsedMs;
    bool m_setBegins = false;

    qint64 m_lineNumber = 0;
    qint64 m_characters = 0;
    qint64 m_badLine = 0;
    QString m_badReason;
    QString m_badLog;
};

#endif // TEXTDATAREADER_H
