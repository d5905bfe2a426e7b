/*
 * Turns stored samples into table text and writes binary buffer files out as CSV or TSV. The
 * channel limits and the per-column decimal and integer positions kept here drive appendColumn,
 * which tableString uses for every line. currentColumns copies those formats together with the
 * series start, so a sealed table can later be written by writeRecordsAsText exactly as it was
 * shown. saveBufferData reads the current series' own buffer file, while writeRecordsAsText reads
 * any buffer file by its name.
 */
#include "data/tablelines.h"

#include "data/bufferrecords.h"
#include "data/meterdatabuffer.h"
#include "data/storedetail.h"
#include "data/timetext.h"
#include "model/protocolvalues.h"

#include <QDebug>
#include <QFileInfo>
#include <QStringList>

using namespace StoreDetail;

void TableLines::setOverRanges(QList<float> maxList, QList<float> minList)
{
    BUFLOG << "STATUS/METERDATABUFFER: setting overanges";
    // Every limit is reset first, so channels beyond numChan or beyond the lists keep 0 rather
    // than a previous series' limit.
    for (int c = 0; c < MaxChannels; ++c) {
        m_minRanges[c] = 0.0f;
        m_maxRanges[c] = 0.0f;
    }
    // A list shorter than numChan is logged and its missing channels stay at 0; entries past
    // numChan are ignored.
    for (int c = 0; c < m_buffer.m_series.m_numChan; ++c) {
        if (c < minList.size())
            m_minRanges[c] = minList.at(c);
        else
            BUFERR << "ERROR/METERDATABUFFER: numChan(" << m_buffer.m_series.m_numChan << ") larger than minRanges list ("
                   << minList.size() << ")";
        if (c < maxList.size())
            m_maxRanges[c] = maxList.at(c);
        else
            BUFERR << "ERROR/METERDATABUFFER: numChan(" << m_buffer.m_series.m_numChan << ") larger than maxRanges list ("
                   << maxList.size() << ")";
    }
}

void TableLines::setDecPos(QList<uint> newDecPos, QList<uint> newIntPos)
{
    // Column 0 is the time, so each list needs numChan + 1 entries; with 3 channels, 4. A short
    // list is refused and the previous positions stay.
    if (newDecPos.size() < m_buffer.m_series.m_numChan + 1 || newIntPos.size() < m_buffer.m_series.m_numChan + 1) {
        BUFERR << "ERROR/BUFFER: Invalid decPos set";
        return;
    }
    m_decPos = newDecPos;
    m_intPos = newIntPos;
    QStringList parts;
    for (uint d : qAsConst(m_decPos))
        parts << QString::number(d);
    BUFLOG << "STATUS/BUFFER: New decpos = (" << parts.join(QStringLiteral(", ")) << ")";
}

QString TableLines::formatColumn(float value, int channel) const
{
    QString text;
    appendColumn(&text, value, channel);
    return text;
}

void TableLines::appendColumn(QString *out, float value, int channel) const
{
    const int column = channel + 1;
    // Channel 2 reads decPos[3], because column 0 is the time; a column with no entry gets
    // FallbackDecimals (5) decimals and width 0.
    const int decimals = column < m_decPos.size() ? int(m_decPos.at(column)) : FallbackDecimals;
    const int width = column < m_intPos.size() ? int(m_intPos.at(column)) : 0;
    const float limit = channel < MaxChannels ? m_maxRanges[channel] : 0.0f;
    ProtocolValues::appendValue(out, value, decimals, width, limit);
}

QString TableLines::tableString(const QDateTime &t, const QList<float> &values, FileType kind, bool abs) const
{
    if (values.isEmpty()) {
        BUFERR << "ERROR/TABLE STRING:No data points or column headers";
        return QString();
    }
    // An invalid time gives an empty line, like an empty value list.
    if (!t.isValid())
        return QString();
    QString line;
    if (abs) {
        line = TimeText::local(t, true, &m_localTimes);
    } else {
        // Hours count modulo 24: the elapsed time is shown as a time of day.
        const qint64 elapsed = m_buffer.m_series.m_t0.isValid() ? m_buffer.m_series.m_t0.msecsTo(t) : 0;
        // Without a valid series start, every line shows an elapsed time of zero.
        line = TimeText::elapsed(elapsed, TimeText::Hours::TwoDigits);
    }
    const QChar delimiter = kind == FileType::TSV ? QLatin1Char('\t') : QLatin1Char(',');
    for (int i = 0; i < values.size(); ++i) {
        const QString text = formatColumn(values.at(i), i);
        // The delimiter still goes in, so the line keeps its column count even when a value gave
        // no text.
        if (text.isEmpty())
            BUFERR << "ERROR/Get Table String";
        line += delimiter;
        line += text;
    }
    line += QLatin1String("\r\n");
    return line;
}

bool TableLines::saveBufferData(FileControl *out, int channels, bool abs)
{
    BUFLOG << "STATUS/BUFFER: saveBufferData()";
    if (channels < 1) {
        BUFERR << "ERROR/SAVE: NumChan < 1";
        return false;
    }
    if (channels > MaxChannels) {
        BUFERR << "ERROR/SAVE: NumChan " << channels << " > " << MaxChannels;
        return false;
    }
    if (!out)
        return false;
    if (!out->isOpen() && !out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        BUFERR << "ERROR/METERDATABUFFER/COMBINE: Unable to open file";
        return false;
    }

    // Without the store's mutex: the buffer file and the flags are the worker
    // thread's own, and the panels must not wait for a save of millions of
    // records. A recording goes on: saving the table is no reason to end it.
    m_buffer.m_files.setBuffering(false);
    m_buffer.m_files.retryUnwritten();
    if (!m_buffer.m_files.file() || m_buffer.m_files.file()->type() != FileType::BUF
        || !m_buffer.m_files.file()->open(QIODevice::ReadOnly)) {
        BUFERR << "ERROR/Save: Unable to open buffer file";
        return false;
    }
    // Records start after the fixed-size header; each is a millisecond UTC time followed by
    // `channels` floats, read in that order below.
    m_buffer.m_files.file()->seek(BufferFileHeader::Size);
    BUFLOG << "STATUS/BUFFER/SAVE: Saving data from HDD to text";
    const qint64 records = m_buffer.m_files.buffFileRecordCount(channels);
    QList<float> values;
    for (qint64 k = 0; k < records; ++k) {
        qint64 ms = 0;
        m_buffer.m_files.file()->readInt64(&ms);
        values.clear();
        m_buffer.m_files.file()->readFloats(channels, &values);
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        // A record with an invalid time is skipped and logged, so the text can hold fewer lines
        // than `records`.
        if (!time.isValid())
            BUFERR << "ERROR/BUFFER/SAVE: Time is invalid";
        else
            out->writeString(tableString(time, values, out->type(), abs), true);
        // Logs at the first record and then at every millionth, hence k + 1.
        if (k % 1000000 == 0)
            BUFLOG << "Data points written = " << k + 1;
    }
    out->flush();
    // The status is taken after the flush, so a failure met while flushing counts as a failed
    // save.
    const bool written = out->file()->error() == QFileDevice::NoError;
    BUFLOG << "STATUS/SAVE: HddBuff Saved";
    BUFLOG << "Data points written = " << records;
    m_buffer.m_files.file()->close();
    BUFLOG << "STATUS/SAVE: Get Last Vector";
    BUFLOG << "STATUS/BUFFER: end of saveData()";
    if (!written)
        BUFERR << "ERROR/SAVE: Writing " << out->fileName() << " failed: " << out->file()->errorString();
    const qint64 missing = m_buffer.m_files.samplesMissingFromFile();
    // Samples missing from the buffer file make the save report failure even when every line was
    // written, and the status tells the user how many are absent.
    if (missing > 0) {
        // What the buffer file holds is saved; the rest never reached it.
        BUFERR << "ERROR/SAVE: " << missing << " samples of this series are not in " << m_buffer.m_files.file()->fileName();
        emit m_buffer.storeStatus(
            QStringLiteral("Saved file incomplete: %1 samples could not be buffered").arg(missing));
        return false;
    }
    return written;
}

TableContent::Columns TableLines::currentColumns() const
{
    TableContent::Columns columns;
    // The formats are copied by value, so a later setDecPos or setOverRanges leaves an already
    // sealed table's formats as they were.
    columns.decPos = m_decPos;
    columns.intPos = m_intPos;
    for (int c = 0; c < MaxChannels; ++c)
        columns.maxRanges[c] = m_maxRanges[c];
    columns.origin = m_buffer.m_series.m_t0;
    return columns;
}

bool TableLines::writeRecordsAsText(FileControl *out, const QString &source, const TableContent::Columns &columns,
                                    uint step, QString *why)
{
    const QString shown = QFileInfo(source).fileName();
    // Each failure is logged, and its reason is handed to the caller through `why` when one is
    // given.
    const auto fail = [&](const QString &reason) {
        BUFERR << "ERROR/SAVE: " << reason;
        if (why)
            *why = reason;
        return false;
    };
    BufferFileHeader header;
    // The message tells a missing file apart from a file that is there but yields no header.
    if (!BufferRecords::readHeader(source, &header))
        return fail(QFileInfo::exists(source) ? shown + QStringLiteral(" holds no records")
                                              : shown + QStringLiteral(" is gone"));
    const int channels = header.numChan;
    if (channels < 1 || channels > MaxChannels)
        return fail(QStringLiteral("%1 holds records of %2 channels").arg(shown).arg(channels));
    if (!out || (!out->isOpen() && !out->open(QIODevice::WriteOnly | QIODevice::Truncate)))
        return fail(out ? writeErrorOf(out->file()) : QStringLiteral("no file to write"));
    BufferRecords records(source, channels, BufferRecords::wholeRecords(QFileInfo(source).size(), channels));
    if (!records.readable())
        return fail(shown + QStringLiteral(" cannot be read"));

    BUFLOG << "STATUS/BUFFER/SAVE: Saving " << records.count() << " records of " << source << " as text";
    const QString delimiter(QLatin1Char(out->type() == FileType::TSV ? '\t' : ','));
    // A valid origin makes elapsed times count from it; otherwise the first record sets it, so
    // records at 1000 and 3500 ms print as 0 and 2500 ms elapsed.
    qint64 originMs = columns.origin.isValid() ? columns.origin.toMSecsSinceEpoch() : 0;
    float values[MaxChannels] = {};
    QString line;
    for (qint64 k = 0; k < records.count(); ++k) {
        qint64 ms = 0;
        if (!records.record(k, &ms, values, 1))
            return fail(shown + QStringLiteral(" cannot be read"));
        if (k == 0 && !columns.origin.isValid())
            originMs = ms;
        // Hours count modulo 24, as in every table line.
        line = TimeText::elapsed(ms - originMs, TimeText::Hours::TwoDigits);
        for (int c = 0; c < channels; ++c) {
            const int column = c + 1;
            const int decimals = column < columns.decPos.size() ? int(columns.decPos.at(column)) : FallbackDecimals;
            const int width = column < columns.intPos.size() ? int(columns.intPos.at(column)) : 0;
            line += delimiter;
            line += ProtocolValues::formatValue(values[c], decimals, width, columns.maxRanges[c]);
        }
        line += QLatin1String("\r\n");
        out->writeString(line, true);
        // Progress comes in whole steps: with step 100 and 250 records it is reported twice and
        // the last 50 are not reported; step 0 reports none.
        if (step != 0 && (k + 1) % step == 0)
            emit m_buffer.recordsDownloaded(step);
        // Checked after every line, so a full disk stops the save at the first failing line;
        // writeErrorOf finds the system's reason behind a generic text.
        if (out->file()->error() != QFileDevice::NoError)
            return fail(writeErrorOf(out->file()));
    }
    // The final flush can fail on its own, so the error is checked once more.
    out->flush();
    if (out->file()->error() != QFileDevice::NoError)
        return fail(writeErrorOf(out->file()));
    return true;
}
