#include "data/showntable.h"

#include "data/meterdatabuffer.h"
#include "data/storedetail.h"

#include <QDebug>
#include <QFileInfo>

using namespace StoreDetail;

void ShownTable::showCurrentSeries(TableContent::Kind kind, const QString &meter, const QString &name)
{
    if (kind == TableContent::Kind::Nothing) {
        m_content = TableContent();
        return;
    }
    m_content = TableContent(kind, m_series, meter, name);
    m_content.setColumns(m_buffer.m_lines.currentColumns());
    BUFLOG << "STATUS/BUFFER: The table shows " << m_content.describe();
}

bool ShownTable::showsCurrentSeries() const
{
    return !m_content.isNothing() && !m_content.sealed() && m_content.series() == m_series;
}

// The current series' file, with what is still pending in memory written to
// it; empty when the series is a transfer's or reached no file.
QString ShownTable::completeCurrentSeries()
{
    const BufferFiles::Target target = m_buffer.m_files.chosenTarget();
    if (m_buffer.m_download.holdsTransfer() || target == BufferFiles::Target::DataSetPart)
        return QString();
    if (!m_buffer.m_series.m_times.isEmpty() && !m_buffer.m_files.blockFromFile()
        && (target == BufferFiles::Target::MainFile || target == BufferFiles::Target::ViewScratch)) {
        if (!m_buffer.m_files.bufferToHDD())
            BUFERR << "ERROR/BUFFER: The shown series' last samples did not reach its file";
    } else if (m_buffer.m_files.isMainFile()) {
        m_buffer.m_files.retryUnwritten();
    }
    if (m_buffer.m_files.file() && m_buffer.m_files.file()->type() == FileType::BUF && m_buffer.m_files.file()->exists())
        return m_buffer.m_files.file()->fileName();
    return QString();
}

// The series the table shows is about to leave the store: its file is made
// whole and the value keeps where it is and how it was shown.
void ShownTable::sealShownSeries()
{
    if (!showsCurrentSeries())
        return;
    const QString source = m_buffer.holdsSamples() ? completeCurrentSeries() : QString();
    m_content.setColumns(m_buffer.m_lines.currentColumns());
    m_content.seal(source, m_buffer.samplesMissingFromFile());
    BUFLOG << "STATUS/BUFFER: The shown " << m_content.describe() << " is kept in "
           << (source.isEmpty() ? QStringLiteral("no file") : source);
}

bool ShownTable::tableHasRecords(QString *goneFile) const
{
    if (goneFile)
        goneFile->clear();
    if (m_content.isNothing())
        return false;
    QString file;
    if (m_content.sealed()) {
        file = m_content.sealedSource();
        if (file.isEmpty())
            return false;
    } else if (m_content.series() != m_series) {
        return false;
    } else {
        if (m_buffer.getTotalRecords() <= 0 && m_buffer.m_files.pendingCount() == 0)
            return false;
        // The set's copy or the scratch buffer the shown records replay from.
        if (!m_buffer.m_files.file() || m_buffer.m_files.isMainFile())
            return true;
        file = m_buffer.m_files.file()->fileName();
    }
    if (QFileInfo(file).isFile())
        return true;
    if (goneFile)
        *goneFile = QFileInfo(file).fileName();
    return false;
}

QString ShownTable::shownRecordsFile(TableContent::Columns *columns, qint64 *missing)
{
    if (columns)
        *columns = m_content.columns();
    if (missing)
        *missing = 0;
    if (m_content.isNothing())
        return QString();
    if (m_content.sealed()) {
        if (missing)
            *missing = m_content.sealedMissing();
        return m_content.sealedSource();
    }
    if (m_content.series() != m_series)
        return QString();
    const QString source = completeCurrentSeries();
    if (columns)
        *columns = m_buffer.m_lines.currentColumns();
    if (missing)
        *missing = m_buffer.samplesMissingFromFile();
    return source;
}

void ShownTable::nextSeries()
{
    // The table may go on showing the series after it leaves the store.
    sealShownSeries();
    ++m_series;
}
