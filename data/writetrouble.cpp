/*
 * Describes samples still waiting for a record file or a buffer file that failed to take them.
 * unwrittenSummary builds one "Cannot write" part for each failing file, joined by "; ", and
 * unwrittenSampleCount adds up the waiting samples. report emits writeTrouble only when the
 * summary text differs from the one last sent, which m_reported keeps.
 */
#include "data/writetrouble.h"

#include "data/meterdatabuffer.h"

#include <QDir>
#include <QStringList>

QString WriteTrouble::unwrittenSummary() const
{
    QStringList parts;
    const Recording &recording = m_buffer.m_recording;
    const qint64 recordHeld = m_buffer.m_recording.heldTimes().size();
    // The record part needs an error, held samples and a record file object, all three.
    if (!recording.writeError().isEmpty() && recordHeld > 0 && m_buffer.m_recording.file())
        parts << QStringLiteral("Cannot write %1 (%2): %3 samples not written")
                     .arg(QDir::toNativeSeparators(m_buffer.m_recording.file()->fileName()), recording.writeError())
                     .arg(recordHeld);
    const BufferFiles &files = m_buffer.m_files;
    if (!files.writeError().isEmpty() && files.pendingCount() > 0)
        parts << QStringLiteral("Cannot write %1 (%2): %3 samples not written")
                     .arg(QDir::toNativeSeparators(m_buffer.m_copies.bufferPath()), files.writeError())
                     .arg(files.pendingCount());
    return parts.join(QStringLiteral("; "));
}

qint64 WriteTrouble::unwrittenSampleCount() const
{
    // The record file's waiting samples count whenever that file exists, even without an error;
    // the buffer's pending samples count only after a write error.
    qint64 n = m_buffer.m_recording.file() ? m_buffer.m_recording.waitingCount() : 0;
    if (!m_buffer.m_files.writeError().isEmpty())
        n += m_buffer.m_files.pendingCount();
    return n;
}

void WriteTrouble::report()
{
    const QString text = unwrittenSummary();
    // An empty summary that follows a non-empty one is emitted once, so listeners learn that the
    // trouble has cleared.
    if (text == m_reported)
        return;
    m_reported = text;
    emit m_buffer.writeTrouble(text);
}
