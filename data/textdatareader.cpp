#include "data/textdatareader.h"

#include "data/localtimecache.h"
#include "data/timetext.h"

#include <QDate>
#include <QLocale>
#include <QStringList>
#include <QThread>

#include <cmath>
#include <limits>

using TimeText::absoluteTimeFormat;
using TimeText::elapsedTimeFormat;

namespace {

using TimeText::MonthNames;
using TimeText::MsPerDay;

// The digits at [from, from + count) of `text`, or -1.
int digitsAt(QStringView text, int from, int count)
{
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        const ushort ch = text.at(i).unicode();
        if (ch < '0' || ch > '9')
            return -1;
        v = v * 10 + (ch - '0');
    }
    return v;
}

// "hh:mm:ss.zzz" at `from` as milliseconds of the day, or -1.
qint64 clockAt(QStringView text, int from)
{
    if (text.at(from + 2) != QLatin1Char(':') || text.at(from + 5) != QLatin1Char(':')
        || text.at(from + 8) != QLatin1Char('.'))
        return -1;
    const int h = digitsAt(text, from, 2);
    const int m = digitsAt(text, from + 3, 2);
    const int s = digitsAt(text, from + 6, 2);
    const int z = digitsAt(text, from + 9, 3);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || z < 0)
        return -1;
    return ((qint64(h) * 60 + m) * 60 + s) * 1000 + z;
}

// The wall time of the exact forms this program writes, "d MMM yyyy
// hh:mm:ss.zzz" and "hh:mm:ss.zzz" (on 1970-01-01); false for any other
// text, which then takes the general parser.
bool parseWrittenTime(QStringView text, qint64 *wallMs)
{
    if (text.size() == 12) {
        const qint64 ms = clockAt(text, 0);
        if (ms < 0)
            return false;
        *wallMs = ms;
        return true;
    }
    if (text.size() != 23 && text.size() != 24)
        return false;
    const int dayDigits = int(text.size()) - 22;
    const int day = digitsAt(text, 0, dayDigits);
    int at = dayDigits;
    if (day < 1 || text.at(at) != QLatin1Char(' ') || text.at(at + 4) != QLatin1Char(' ')
        || text.at(at + 9) != QLatin1Char(' '))
        return false;
    int month = 0;
    while (month < 12
           && (text.at(at + 1) != QLatin1Char(MonthNames[month][0]) || text.at(at + 2) != QLatin1Char(MonthNames[month][1])
               || text.at(at + 3) != QLatin1Char(MonthNames[month][2])))
        ++month;
    const int year = digitsAt(text, at + 5, 4);
    if (month == 12 || year < 1000)
        return false;
    const QDate date(year, month + 1, day);
    const qint64 ms = clockAt(text, at + 10);
    if (!date.isValid() || ms < 0)
        return false;
    *wallMs = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * MsPerDay + ms;
    return true;
}

// A time field of a loaded line, in the order the files have used: an
// absolute time, an elapsed time of day, a number of seconds. Elapsed times
// become times on 1970-01-01 in local time, where the callers put the plot's
// origin. Month names are the C locale's, whatever the system's is. The
// forms the program writes are read directly where their local time needs
// no zone lookup; `wallMs` then holds the wall time read. Every other text
// is read by QLocale.
QDateTime parseLoadedTime(QStringView field, LocalTimeCache *zone, qint64 *wallMs = nullptr,
                          bool *haveWall = nullptr)
{
    const QStringView trimmed = field.trimmed();
    qint64 wall = 0;
    qint64 utc = 0;
    if (haveWall)
        *haveWall = false;
    if (parseWrittenTime(trimmed, &wall) && zone->cachedUtcFromLocal(wall, &utc)) {
        if (wallMs)
            *wallMs = wall;
        if (haveWall)
            *haveWall = true;
        return QDateTime::fromMSecsSinceEpoch(utc, Qt::UTC);
    }
    const QString text = trimmed.toString();
    const QLocale c = QLocale::c();
    const QDateTime absolute = c.toDateTime(text, absoluteTimeFormat());
    if (absolute.isValid())
        return absolute;
    const QDateTime origin(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    const QTime elapsed = c.toTime(text, elapsedTimeFormat());
    if (elapsed.isValid())
        return QDateTime(QDate(1970, 1, 1), elapsed, Qt::LocalTime);
    bool ok = false;
    const double seconds = c.toDouble(text, &ok);
    // Beyond some 30000 years a time means nothing.
    if (ok && std::isfinite(seconds) && std::fabs(seconds) < 1.0e12)
        return origin.addMSecs(qint64(std::llround(seconds * 1000.0)));
    return QDateTime();
}

// Whether `text` is a decimal number that QString::number writes back
// digit for digit: an optional "-", an integer part without leading zeros,
// optional decimals, at most 15 digits (what a double keeps), and not
// "-0..." (whose zero may lose or keep its sign).
bool isPlainDecimal(QStringView text)
{
    int at = 0;
    const int size = int(text.size());
    if (at < size && text.at(at) == QLatin1Char('-'))
        ++at;
    const int intStart = at;
    while (at < size && text.at(at).isDigit() && text.at(at).unicode() < 128)
        ++at;
    const int intDigits = at - intStart;
    if (intDigits == 0 || (text.at(intStart) == QLatin1Char('0') && (intDigits > 1 || intStart > 0)))
        return false;
    int digits = intDigits;
    if (at < size) {
        if (text.at(at) != QLatin1Char('.'))
            return false;
        ++at;
        const int decStart = at;
        while (at < size && text.at(at).isDigit() && text.at(at).unicode() < 128)
            ++at;
        if (at != size || at == decStart)
            return false;
        digits += at - decStart;
    }
    return digits <= 15;
}

// A plain decimal's value, read as QLocale reads it: its digits make an
// integer below 2^53 and its decimals a power of ten below 10^16, both held
// exactly, so their one division is the correctly rounded value of the text.
bool readPlainDecimal(QStringView text, double *value)
{
    if (!isPlainDecimal(text))
        return false;
    static const double PowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = text.at(0) == QLatin1Char('-');
    qint64 digits = 0;
    int decimals = -1;
    for (int at = negative ? 1 : 0; at < int(text.size()); ++at) {
        const ushort ch = text.at(at).unicode();
        if (ch == '.') {
            decimals = 0;
            continue;
        }
        digits = digits * 10 + (ch - '0');
        if (decimals >= 0)
            ++decimals;
    }
    const double v = double(digits) / PowersOfTen[qMax(decimals, 0)];
    *value = negative ? -v : v;
    return true;
}

// The limit an over-range text shows: "1---.--" is written for readings
// beyond 999.99 (one dash per integer digit and per decimal). 0 when the
// text is not of that form.
float overRangeLimitOf(const QString &text)
{
    QString body = text;
    if (body.startsWith(QLatin1Char('-')))
        body.remove(0, 1);
    if (!body.startsWith(QLatin1Char('1')))
        return 0.0f;
    body.remove(0, 1);
    const int point = body.indexOf(QLatin1Char('.'));
    const QString integer = point < 0 ? body : body.left(point);
    const QString decimals = point < 0 ? QString() : body.mid(point + 1);
    if (integer.isEmpty() || integer.count(QLatin1Char('-')) != integer.size()
        || decimals.count(QLatin1Char('-')) != decimals.size() || (point >= 0 && decimals.isEmpty())
        || integer.size() > 30 || decimals.size() > 30)
        return 0.0f;
    return float(std::pow(10.0, integer.size()) - std::pow(10.0, -decimals.size()));
}

} // namespace

TextDataReader::TextDataReader(QIODevice *device, QTextCodec *codec, QChar delimiter, int channels,
                               LocalTimeCache *zone)
    : m_lines(device, codec), m_delimiter(delimiter), m_channels(qMax(channels, 0)), m_zone(zone),
      m_values(m_channels), m_intWidths(m_channels), m_decWidths(m_channels),
      m_lastElapsedMs(std::numeric_limits<qint64>::min())
{
}

void TextDataReader::setMaxLineBytes(qint64 bytes)
{
    m_maxLineBytes = bytes;
    m_lines.setMaxLineBytes(bytes);
}

bool TextDataReader::skipHeaderLine()
{
    const qint64 start = m_lines.pos();
    QString first;
    const bool read = m_lines.next(&first);
    if (m_lines.lineTooLong()) {
        bad(1, QStringLiteral("longer than %1 bytes").arg(m_maxLineBytes), QString());
        return false;
    }
    m_characters = 0;
    m_lineNumber = 1;
    if (read && isDataLine(first)) {
        m_lines.seek(start);
        m_lineNumber = 0;
    }
    return true;
}

bool TextDataReader::isDataLine(const QString &line)
{
    if (line.startsWith(QLatin1Char('#')))
        return false;
    const QStringList fields = line.split(m_delimiter, Qt::KeepEmptyParts);
    if (fields.size() != m_channels + 1 || !parseLoadedTime(fields.at(0), m_zone).isValid())
        return false;
    for (int c = 1; c < fields.size(); ++c) {
        const QString text = fields.at(c).trimmed();
        bool ok = false;
        QLocale::c().toDouble(text, &ok);
        if (!ok && !text.contains(QLatin1Char('-')))
            return false;
    }
    return true;
}

TextDataReader::Step TextDataReader::bad(qint64 line, const QString &reason, const QString &log)
{
    m_badLine = line;
    m_badReason = reason;
    m_badLog = log;
    return Step::Bad;
}

TextDataReader::Step TextDataReader::next()
{
    if (m_badLine > 0)
        return Step::Bad;
    QThread *const thread = QThread::currentThread();
    for (;;) {
        if (thread->isInterruptionRequested())
            return Step::Stopped;
        if (!m_lines.next(&m_line)) {
            if (m_lines.lineTooLong())
                return bad(m_lineNumber + 1, QStringLiteral("longer than %1 bytes").arg(m_maxLineBytes), QString());
            return Step::End;
        }
        ++m_lineNumber;
        m_characters += m_line.size();
        if (m_line.isEmpty() || m_line.startsWith(QLatin1Char('#'))) {
            // Between rows, such lines begin another set (a combined file
            // holds each set with its own header after an empty line), whose
            // elapsed times start again.
            if (m_rows > 0)
                m_setBegins = true;
            if (m_rows == 0 && ++m_headerLines > MaxHeaderLines)
                return bad(m_lineNumber, QStringLiteral("header longer than %1 lines").arg(MaxHeaderLines),
                           QStringLiteral("ERROR/LOAD: More than %1 header lines before the first row")
                               .arg(MaxHeaderLines));
            continue;
        }
        if (readRow())
            return Step::Row;
        return Step::Bad;
    }
}

// The fields are read in place, found in one pass over the line; only the
// value texts are copied out of it.
bool TextDataReader::readRow()
{
    const QChar *text = m_line.constData();
    const int size = m_line.size();
    int fieldCount = 1;
    m_fieldEnds.resize(0);
    for (int i = 0; i < size; ++i) {
        if (text[i] == m_delimiter) {
            if (fieldCount <= m_channels)
                m_fieldEnds.append(i);
            ++fieldCount;
        }
    }
    m_fieldEnds.append(size);
    if (fieldCount == 1) {
        // As the log shows a character: a control character by its code.
        const QString shown = m_delimiter.unicode() < 0x20
                                  ? QStringLiteral("\\x%1").arg(m_delimiter.unicode(), 0, 16)
                                  : QString(m_delimiter);
        bad(m_lineNumber, QStringLiteral("no delimiter"),
            QStringLiteral("ERROR/LOAD: Delimiter not found on line: ") + shown);
        return false;
    }
    if (fieldCount != m_channels + 1) {
        bad(m_lineNumber, QStringLiteral("%1 fields").arg(fieldCount),
            QStringLiteral("ERROR/LOAD: %1 fields on a line, %2 expected").arg(fieldCount).arg(m_channels + 1));
        return false;
    }
    const QStringView timeField = QStringView(m_line).left(m_fieldEnds.at(0));
    m_wall = 0;
    m_haveWall = false;
    m_time = parseLoadedTime(timeField, m_zone, &m_wall, &m_haveWall);
    if (!m_time.isValid()) {
        bad(m_lineNumber, QStringLiteral("no time"),
            QStringLiteral("ERROR/LOAD DELIMITED: Can't parse time data point = ") + timeField.left(100).toString());
        return false;
    }
    if (!m_timeFormKnown) {
        m_timeFormKnown = true;
        m_absolute = timeField.trimmed().size() > 12;
    }
    if (m_setBegins) {
        m_setBegins = false;
        m_elapsedDays = 0;
        m_lastElapsedMs = std::numeric_limits<qint64>::min();
    }
    if (!m_absolute && timeField.contains(QLatin1Char(':'))) {
        if (m_time.toMSecsSinceEpoch() + m_elapsedDays * MsPerDay < m_lastElapsedMs)
            ++m_elapsedDays;
        if (m_elapsedDays > 0)
            m_time = m_time.addMSecs(m_elapsedDays * MsPerDay);
        m_lastElapsedMs = m_time.toMSecsSinceEpoch();
    }

    const QLocale cLocale = QLocale::c();
    m_texts.clear();
    m_texts.reserve(m_channels);
    for (int c = 0; c < m_channels; ++c) {
        const int from = m_fieldEnds.at(c) + 1;
        const QString field = m_line.mid(from, m_fieldEnds.at(c + 1) - from);
        m_texts << field;
        const QStringView text = QStringView(field).trimmed();
        // Plain decimals, nearly every value of a file, are read here;
        // QLocale reads the rest.
        double value = 0.0;
        const bool plain = readPlainDecimal(text, &value);
        bool ok = plain;
        if (!plain)
            value = cLocale.toDouble(text, &ok);
        if (ok) {
            const int point = int(text.indexOf(QLatin1Char('.')));
            const int decimals = point < 0 ? 0 : qMin(int(text.size()) - point - 1, 99);
            // A plain decimal is its own text written back; only other
            // forms need the writing.
            int length = int(text.size());
            int p = point;
            if (!plain) {
                const QString back = QString::number(value, 'f', decimals);
                length = back.size();
                p = back.indexOf(QLatin1Char('.'));
            }
            if (decimals > 0 && p >= 0) {
                m_intWidths[c] = p;
                m_decWidths[c] = length - p - 1;
            } else {
                m_intWidths[c] = length;
                m_decWidths[c] = 0;
            }
            m_values[c] = value;
        } else if (text.indexOf(QLatin1Char('-')) >= 0) {
            // An over-range text: beyond the file's limit, which its
            // settings give or, failing them, the text's own shape.
            float limit = c < m_limits.size() ? m_limits.at(c) : 0.0f;
            if (!(limit > 0.0f))
                limit = overRangeLimitOf(text.toString());
            m_values[c] = text.startsWith(QLatin1Char('-')) ? -double(limit) - 1.0 : double(limit) + 1.0;
            m_intWidths[c] = -1;
            m_decWidths[c] = -1;
        } else {
            bad(m_lineNumber, QStringLiteral("not a number"),
                QStringLiteral("ERROR/LOAD DATA FILE: Couldn't parse data point = ") + field.left(100));
            return false;
        }
    }
    ++m_rows;
    return true;
}
