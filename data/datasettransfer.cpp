/*
 * Carries one data set transfer from begin or beginRefused, through addRawBytes and fail, to
 * finishRaw, finishRecords or abandon. Each ending calls reset, which clears every field but
 * lastFailure, and only begin or beginRefused clear that. A part file is checked against the
 * expected bytes or records from the file system. Only a whole one is put in place through
 * replaceFileWith; any other is removed, and its reason becomes lastFailure unless the transfer
 * was refused.
 */
#include "data/datasettransfer.h"

#include "data/bufferrecords.h"
#include "data/filereplace.h"
#include "platform/diagnostics.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#define TRANSFERLOG qCDebug(lcBuffer).noquote().nospace()
#define TRANSFERERR qCWarning(lcBuffer).noquote().nospace()

void DataSetTransfer::begin(const QString &finalPath, FileType kind, qint64 expected)
{
    reset();
    m_lastFailure.clear();
    m_active = true;
    m_finalPath = finalPath;
    m_partPath = finalPath + QStringLiteral(".part");
    m_kind = kind;
    m_expected = expected;
}

void DataSetTransfer::beginRefused(qint64 expected)
{
    reset();
    m_lastFailure.clear();
    m_active = true;
    m_refused = true;
    m_expected = expected;
}

void DataSetTransfer::fail(const QString &why)
{
    // The first non-empty reason is kept; a later call replaces it only while the stored reason is
    // still empty.
    if (!m_failed || m_why.isEmpty())
        m_why = why;
    m_failed = true;
}

DataSetTransfer::RawProgress DataSetTransfer::addRawBytes(qint64 bytes)
{
    m_rawBytes += bytes;
    // Equality is tested before overflow: with 1000 expected, chunks of 600 and 400 give Whole,
    // and one more byte gives 1001, TooMany and a failure.
    if (m_rawBytes == m_expected)
        return RawProgress::Whole;
    if (m_rawBytes > m_expected) {
        TRANSFERERR << "ERROR/BUFFER: " << m_rawBytes << " bytes received for " << m_finalPath
                    << ", the meter listed " << m_expected << "; no copy kept";
        fail(QStringLiteral("%1 bytes arrived, the meter listed %2").arg(m_rawBytes).arg(m_expected));
        return RawProgress::TooMany;
    }
    return RawProgress::Waiting;
}

bool DataSetTransfer::finishRaw()
{
    if (!accepting()) {
        abandon();
        return false;
    }
    // The size on disk is checked, not the count from addRawBytes, so bytes the file did not take
    // count as missing.
    const qint64 size = QFileInfo(m_partPath).size();
    if (size != m_expected) {
        TRANSFERERR << "ERROR/BUFFER: " << m_partPath << " holds " << size << " bytes of " << m_expected
                    << "; no copy kept";
        fail(QStringLiteral("%1 of %2 bytes written").arg(qMax<qint64>(size, 0)).arg(m_expected));
        abandon();
        return false;
    }
    const bool ok = promote();
    // reset keeps the m_lastFailure that promote may have just set.
    reset();
    return ok;
}

bool DataSetTransfer::finishRecords(int channels)
{
    if (!accepting() || m_partPath.isEmpty()) {
        abandon();
        return false;
    }
    BufferFileHeader header;
    const bool headed = BufferRecords::readHeader(m_partPath, &header);
    const qint64 body = QFileInfo(m_partPath).size() - BufferFileHeader::Size;
    const qint64 recordSize = BufferFileHeader::recordSize(channels);
    // The header's channel count must match, and the body must be an exact multiple of the record
    // size equal to the expected count, so a trailing partial record or one record too many is not
    // whole.
    const bool whole = headed && header.numChan == channels && channels >= 1 && body >= 0
                       && body % recordSize == 0 && body / recordSize == m_expected;
    if (!whole) {
        // Partial records are floored away, and an unreadable body reports 0.
        const qint64 received = body >= 0 && channels > 0 ? body / recordSize : 0;
        TRANSFERLOG << "STATUS/BUFFER: " << received << " of " << m_expected << " records received, "
                    << m_finalPath << " left as it was";
        fail(QStringLiteral("%1 of %2 records written").arg(received).arg(m_expected));
        abandon();
        return false;
    }
    const bool ok = promote();
    reset();
    return ok;
}

void DataSetTransfer::abandon()
{
    if (!m_active)
        return;
    // A refused transfer never sets a reason, and one broken off without fail leaves the reason
    // begin cleared.
    if (m_failed && !m_refused)
        m_lastFailure = m_why.isEmpty() ? QStringLiteral("not written") : m_why;
    if (!m_partPath.isEmpty() && QFileInfo::exists(m_partPath)) {
        QFile::remove(m_partPath);
        TRANSFERLOG << "STATUS/BUFFER: Unfinished transfer of " << m_finalPath << " dropped";
    }
    reset();
}

bool DataSetTransfer::promote()
{
    QString error;
    if (!replaceFileWith(m_partPath, m_finalPath, &error)) {
        // The earlier copy, if any, is as it was.
        TRANSFERLOG << "ERROR/BUFFER: Unable to put " << m_partPath << " in the place of " << m_finalPath;
        m_lastFailure = error;
        // replaceFileWith leaves the part file behind on failure, so it is dropped here.
        QFile::remove(m_partPath);
        return false;
    }
    TRANSFERLOG << "STATUS/BUFFER: Buffered copy complete = " << m_finalPath;
    return true;
}

void DataSetTransfer::reset()
{
    const QString lastFailure = m_lastFailure;
    *this = DataSetTransfer();
    m_lastFailure = lastFailure;
}
