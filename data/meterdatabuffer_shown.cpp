// MeterDataBuffer: what the data table shows, and writing it out.
#include "data/meterdatabuffer.h"

#include "model/protocolvalues.h"
#include "data/bufferrecords.h"
#include "data/meterdatabuffer_p.h"
#include "data/timetext.h"

#include <QFileInfo>

using namespace MeterDataBufferDetail;

void MeterDataBuffer::showNothing()
{
    // A default-constructed TableContent is the "nothing shown" state that isNothing() reports, so
    // every path that drops the table goes through here.
    m_shown = TableContent();
}

void MeterDataBuffer::showCurrentSeries(TableContent::Kind kind, const QString &meter, const QString &name)
{
    if (kind == TableContent::Kind::Nothing) {
        showNothing();
        return;
    }
    // The columns are a snapshot taken now; sealShownSeries takes them again at sealing, so
    // formatting changes made meanwhile still reach the kept value.
    m_shown = TableContent(kind, m_series, meter, name);
    m_shown.setColumns(currentColumns());
    BUFLOG << "STATUS/BUFFER: The table shows " << m_shown.describe();
}

bool MeterDataBuffer::showsCurrentSeries() const
{
    // True only while the shown value is unsealed and names the live series; after a seal or a
    // switch to another series it stays false.
    return !m_shown.isNothing() && !m_shown.sealed() && m_shown.series() == m_series;
}

TableContent::Columns MeterDataBuffer::currentColumns() const
{
    // Decimal and integer positions, per-channel ranges and the time origin are copied by value,
    // so a sealed table keeps formatting its records even after the buffer's own settings change.
    TableContent::Columns columns;
    columns.decPos = decPos;
    columns.intPos = intPos;
    for (int c = 0; c < MaxChannels; ++c)
        columns.maxRanges[c] = maxRanges[c];
    columns.origin = t0;
    return columns;
}

// The current series' file, with what is still pending in memory written to
// it; empty when the series is a transfer's or reached no file.
QString MeterDataBuffer::completeCurrentSeries()
{
    // Transfer series and data set parts have no buffer file of their own to complete, so nothing
    // is written.
    if (m_transferSeries || m_blockTarget == BlockTarget::DataSetPart)
        return QString();
    // Samples still held in memory are written only when the target is the main file or the view
    // scratch and the block is not itself being replayed from the file; otherwise a main buffer
    // file just retries what failed before.
    if (!write_time_vector->isEmpty() && !m_writeBlockFromFile
        && (m_blockTarget == BlockTarget::MainFile || m_blockTarget == BlockTarget::ViewScratch)) {
        if (!bufferToHDD())
            BUFERR << "ERROR/BUFFER: The shown series' last samples did not reach its file";
    } else if (m_buffFileIsMain) {
        retryUnwritten();
    }
    // Only an existing BUF file counts, so a failed or never-created file gives an empty name.
    if (buffFile && buffFile->type() == FileType::BUF && buffFile->exists())
        return buffFile->fileName();
    return QString();
}

// The series the table shows is about to leave the store: its file is made
// whole and the value keeps where it is and how it was shown.
void MeterDataBuffer::sealShownSeries()
{
    if (!showsCurrentSeries())
        return;
    // A series holding no samples is sealed with no source and triggers no write.
    const QString source = holdsSamples() ? completeCurrentSeries() : QString();
    m_shown.setColumns(currentColumns());
    // The missing count is stored with the seal so a later export can still report samples that
    // never reached the file.
    m_shown.seal(source, samplesMissingFromFile());
    BUFLOG << "STATUS/BUFFER: The shown " << m_shown.describe() << " is kept in "
           << (source.isEmpty() ? QStringLiteral("no file") : source);
}

bool MeterDataBuffer::tableHasRecords(QString *goneFile) const
{
    // goneFile is cleared first and set only when a file that should exist is missing, and then to
    // its bare name.
    if (goneFile)
        goneFile->clear();
    if (m_shown.isNothing())
        return false;
    QString file;
    if (m_shown.sealed()) {
        file = m_shown.sealedSource();
        if (file.isEmpty())
            return false;
    } else if (m_shown.series() != m_series) {
        return false;
    } else {
        // An empty series with nothing waiting to be written has no records to show.
        if (getTotalRecords() <= 0 && m_unwrittenCount == 0)
            return false;
        // The set's copy or the scratch buffer the shown records replay from.
        if (!buffFile || m_buffFileIsMain)
            return true;
        file = buffFile->fileName();
    }
    // A sealed source can be deleted after sealing, so the file is checked on disk each time.
    if (QFileInfo(file).isFile())
        return true;
    if (goneFile)
        *goneFile = QFileInfo(file).fileName();
    return false;
}

QString MeterDataBuffer::shownRecordsFile(TableContent::Columns *columns, qint64 *missing)
{
    if (columns)
        *columns = m_shown.columns();
    if (missing)
        *missing = 0;
    if (m_shown.isNothing())
        return QString();
    if (m_shown.sealed()) {
        if (missing)
            *missing = m_shown.sealedMissing();
        return m_shown.sealedSource();
    }
    if (m_shown.series() != m_series)
        return QString();
    // This may write pending samples to disk before the name is returned.
    const QString source = completeCurrentSeries();
    if (columns)
        *columns = currentColumns();
    if (missing)
        *missing = samplesMissingFromFile();
    return source;
}

bool MeterDataBuffer::writeRecordsAsText(FileControl *out, const QString &source,
                                         const TableContent::Columns &columns, uint step, QString *why)
{
    const QString shown = QFileInfo(source).fileName();
    const auto fail = [&](const QString &reason) {
        BUFERR << "ERROR/SAVE: " << reason;
        if (why)
            *why = reason;
        return false;
    };
    BufferFileHeader header;
    if (!BufferRecords::readHeader(source, &header))
        return fail(QFileInfo::exists(source) ? shown + QStringLiteral(" holds no records")
                                              : shown + QStringLiteral(" is gone"));
    const int channels = header.numChan;
    if (channels < 1 || channels > MaxChannels)
        return fail(QStringLiteral("%1 holds records of %2 channels").arg(shown).arg(channels));
    if (!out || (!out->isOpen() && !out->open(QIODevice::WriteOnly | QIODevice::Truncate)))
        return fail(out ? writeErrorOf(out->file()) : QStringLiteral("no file to write"));
    // The count comes from the file size in whole records, so a trailing partial record is
    // ignored.
    BufferRecords records(source, channels, BufferRecords::wholeRecords(QFileInfo(source).size(), channels));
    if (!records.readable())
        return fail(shown + QStringLiteral(" cannot be read"));

    BUFLOG << "STATUS/BUFFER/SAVE: Saving " << records.count() << " records of " << source << " as text";
    const QString delimiter(QLatin1Char(out->type() == FileType::TSV ? '\t' : ','));
    // With no origin, the first record's time becomes zero: a first record at 5000 ms prints
    // 00:00:00 and one at 6500 ms prints 1.5 s later.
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
            // Column 0 is the time, so channel c uses entry c+1; with decPos of size 2, channel 0
            // takes decPos[1] and channel 1 falls back to 5 decimals.
            const int decimals = column < columns.decPos.size() ? int(columns.decPos.at(column)) : FallbackDecimals;
            const int width = column < columns.intPos.size() ? int(columns.intPos.at(column)) : 0;
            line += delimiter;
            line += ProtocolValues::formatValue(values[c], decimals, width, columns.maxRanges[c]);
        }
        line += QLatin1String("\r\n");
        out->writeString(line, true);
        // With step 1000, progress is emitted after records 1000, 2000 and so on; step 0 emits
        // nothing.
        if (step != 0 && (k + 1) % step == 0)
            emit recordsDownloaded(step);
        // The error is checked after every line, so the save stops at the first failed write.
        if (out->file()->error() != QFileDevice::NoError)
            return fail(writeErrorOf(out->file()));
    }
    // Data held in the stream's buffer can still fail on flush, so the error is checked again
    // afterwards.
    out->flush();
    if (out->file()->error() != QFileDevice::NoError)
        return fail(writeErrorOf(out->file()));
    return true;
}
