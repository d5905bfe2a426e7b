#include "data/datasetcopies.h"

#include "data/bufferrecords.h"
#include "data/meterdatabuffer.h"
#include "data/safefilename.h"
#include "data/storedetail.h"
#include "data/textlinereader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

using namespace StoreDetail;

void DataSetCopies::openFolders(const QString &name, const QString &owner)
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir dir(appData);
    if (!dir.exists())
        QDir().mkpath(appData);
    if (!dir.exists(QStringLiteral("buffer")))
        dir.mkdir(QStringLiteral("buffer"));
    m_bufferName = name;
    m_bufferDir = QDir(dir.filePath(QStringLiteral("buffer")));
    // The name comes from the meter: it must stay one component inside the
    // buffer folder.
    m_bufferPath =
        m_bufferDir.path() + QLatin1Char('/') + safeFileNameComponent(name) + QStringLiteral(".buf");
    // Copies are taken as a set's by name and size alone, so another unit's
    // file of the same name must never be found here: each meter keeps its
    // own folder, and copies it cannot be tied to are not looked at.
    m_setsFolder.clear();
    const QDir &bufferDir = m_bufferDir;
    if (!owner.isEmpty()) {
        const QString folder = safeFileNameComponent(owner);
        if (bufferDir.exists(folder) || bufferDir.mkdir(folder))
            m_setsFolder = bufferDir.filePath(folder);
        else
            BUFLOG << "ERROR/BUFFER: Unable to create the folder " << folder << " in " << bufferDir.path();
    }
    // A ".part" file is a transfer under way; with none under way here, any in
    // the folder were left by a run that never ended (a crash, a stalled
    // exit) and would only take room.
    if (m_buffer.m_download.transfer().active())
        return;
    for (const QString &folder : {bufferDir.path(), m_setsFolder}) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        const QStringList parts = dir.entryList({QStringLiteral("*.part")}, QDir::Files);
        for (const QString &part : parts) {
            if (QFile::remove(dir.filePath(part)))
                BUFLOG << "STATUS/BUFFER: Unfinished transfer removed = " << part;
        }
    }
}

// A refused name (see dataSetBufferPath) gives an empty path and
// FileType::NONE: the set has no buffered copy.
QPair<QString, FileType> DataSetCopies::getBuffFilePath(const QString &name) const
{
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFERR << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return qMakePair(QString(), FileType::NONE);
    }
    return qMakePair(where.path, where.kind);
}

QString DataSetCopies::bufferFolder() const
{
    // Before init() the buffer has no folder of its own, and "." is none.
    return m_bufferPath.isEmpty() ? QString() : m_bufferDir.path();
}

QString DataSetCopies::setsFolder() const
{
    if (m_bufferPath.isEmpty())
        return QString();
    return m_setsFolder.isEmpty() ? m_bufferDir.path() : m_setsFolder;
}

QString DataSetCopies::viewScratchPath() const
{
    const QString folder = bufferFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + safeFileNameComponent(m_bufferName) + QStringLiteral("_view.buf");
}

// Where a data set's copy lives, as dataSetBufferPath() gives it; a name that
// would land on the store's own files (the live buffer file, the scratch
// buffer, in any letter case as Windows sees them) has no copy either.
DataSetBufferPath DataSetCopies::dataSetPath(const QString &name) const
{
    DataSetBufferPath where = dataSetBufferPath(setsFolder(), name);
    if (!where.valid)
        return where;
    for (const QString &own : {m_bufferPath, viewScratchPath()}) {
        if (!own.isEmpty() && QString::compare(where.path, own, Qt::CaseInsensitive) == 0) {
            where.valid = false;
            where.path.clear();
            where.kind = FileType::NONE;
            where.refusal = QStringLiteral("names one of the store's own files");
        }
    }
    return where;
}

bool DataSetCopies::removeBufferFile(const QString &path, const QString &name)
{
    if (m_buffer.m_files.file() && m_buffer.m_files.file()->fileName() == path)
        m_buffer.m_files.file()->close();
    QFile file(path);
    if (file.remove())
        return true;
    BUFLOG << "ERROR/BUFFER: Unable to delete buffer file " << name;
    BUFLOG << "ERROR/BUFFER: Response " << file.errorString();
    return false;
}

bool DataSetCopies::compareFileNameWithBufferedFiles(QString name, qint64 expectedSize)
{
    BUFLOG << "STATUS/METERDATABUFFER: compareFileNameWithBufferedFiles()";
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    const QFileInfo info(where.path);
    if (!info.exists() || !info.isFile())
        return false;
    const qint64 size = info.size();
    if (size == 0) {
        removeBufferFile(where.path, name);
        BUFLOG << "STATUS/METERDATABUFFER: file size is 0. No data... " << name;
        return false;
    }
    bool valid = false;
    if (where.kind == FileType::BUF) {
        // A flash set's size is its record count, and a copy is whole only
        // with every record of it.
        const qint32 channels = BufferRecords::headerChannels(where.path);
        if (channels >= 1 && channels <= MaxChannels) {
            const qint64 body = size - BufferFileHeader::Size;
            const qint64 recordSize = BufferFileHeader::recordSize(channels);
            valid = body >= 0 && body % recordSize == 0 && body / recordSize == expectedSize;
        }
    } else {
        // An SD file is copied byte for byte, so a copy of another size is
        // of a file the meter has changed since (extended, or a reused name).
        valid = size == expectedSize;
    }
    if (valid) {
        BUFLOG << "STATUS/METERDATABUFFER: file matches. Buffer is valid." << name;
        return true;
    }
    removeBufferFile(where.path, name);
    BUFLOG << "STATUS/METERDATABUFFER: file size is not within target. Some data missing or invalid... " << name;
    return false;
}

bool DataSetCopies::compareBuffer(QString name, uint count, uint start)
{
    m_buffer.m_recording.endRecordingKeepingSamples();
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    m_buffer.m_files.readFrom(where.path, where.kind);
    // Opening a missing file read-only creates nothing: a set never
    // buffered is simply no match.
    if (where.kind != FileType::BUF || !m_buffer.m_files.file()->exists() || !m_buffer.m_files.file()->open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/BUFFER: Unable to open buffer file while comparing (may not exist), filename = "
               << where.path;
        return false;
    }
    if (m_buffer.m_lines.intPos().size() < m_buffer.m_series.m_numChan + 1 || m_buffer.m_lines.decPos().size() < m_buffer.m_series.m_numChan + 1) {
        BUFLOG << "ERROR/LOAD DATASET: No decPos or intPos";
        m_buffer.m_files.file()->close();
        return false;
    }
    BufferFileHeader header;
    if (!m_buffer.m_files.readBuffHeader(&header) || header.numChan != m_buffer.m_series.m_numChan) {
        BUFLOG << "ERROR/BUFFER/COMPARE: " << where.path << " holds records of " << header.numChan
               << " channels, not " << m_buffer.m_series.m_numChan;
        m_buffer.m_files.file()->close();
        return false;
    }
    m_buffer.m_files.file()->seek(BufferFileHeader::Size);
    m_buffer.m_zoom.m_viewIndex = -1;

    bool match = true;
    if (count > 0) {
        const qint64 records = m_buffer.m_files.buffFileRecordCount(m_buffer.m_series.m_numChan);
        SampleStore::Locked view = m_buffer.m_store->lock();
        if (records < qint64(count))
            match = false; // a shorter file cannot begin with these records
        QList<float> values;
        // The samples as they arrived, from the write block where it holds
        // them: the view leaves samples out in the Free style (those past
        // the plot's visible end) and once it is thinned, and a set must
        // not be fetched again only because of how the plot is set.
        const qint64 blockFirst = m_buffer.m_series.m_lastFlushedIndex + 1;
        for (qint64 k = 0; match && k < qint64(count); ++k) {
            const qint64 i = qint64(start) + k;
            const qint64 j = i - blockFirst;
            const bool inBlock = j >= 0 && j < m_buffer.m_series.m_times.size();
            if (!inBlock && i >= view.times().size()) {
                match = false;
                break;
            }
            qint64 ms = 0;
            m_buffer.m_files.file()->readInt64(&ms);
            values.clear();
            if (!m_buffer.m_files.file()->readFloats(m_buffer.m_series.m_numChan, &values)) {
                match = false;
                break;
            }
            for (int c = 0; c < m_buffer.m_series.m_numChan && match; ++c) {
                const QVector<float> &held = inBlock ? m_buffer.m_series.m_values[c] : view.values(c);
                const qint64 at = inBlock ? j : i;
                // Exactly equal as 32-bit floats; NaN equals nothing.
                if (at >= held.size() || !(values.at(c) == held.at(int(at))))
                    match = false;
            }
        }
    }
    m_buffer.m_files.file()->close();
    if (match)
        BUFLOG << "STATUS/BUFFER/COMPARE: Finished found a match";
    return match;
}

bool DataSetCopies::deleteBufferFile(QString name)
{
    BUFLOG << "Deleting Buffer, thread: " << threadText();
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    // An unfinished transfer of the set goes with it.
    QFile::remove(where.path + QStringLiteral(".part"));
    if (!QFileInfo(where.path).isFile()) {
        BUFLOG << "ERROR/BUFF DELETE: File does NOT exist!";
        return false;
    }
    if (m_buffer.m_files.file() && m_buffer.m_files.file()->fileName() == where.path)
        m_buffer.m_files.file()->close();
    // Whether some other process holds it; opened without emptying it, so a
    // copy that stays keeps its data.
    QFile file(where.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/BUFF DELETE: File can't be opened. Some other process is blocking.";
        return false;
    }
    file.close();
    if (!file.remove()) {
        BUFLOG << "ERROR/BUFF DELETE: Failed to delete file " << where.path;
        BUFLOG << "ERROR/BUFF DELETE: Error: " << file.errorString();
        return false;
    }
    return true;
}

void DataSetCopies::deleteStaleBuffers(QList<QByteArray> dirList)
{
    const QString folder = setsFolder();
    if (folder.isEmpty() || !QDir(folder).exists())
        return;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        // Binary buffer files are never stale copies of SD files.
        if (entry.endsWith(QLatin1String(".buf"), Qt::CaseInsensitive))
            continue;
        // A card's .txt files are data files like its .csv and .tsv ones: a
        // copy of one the card no longer lists would pass for a later file
        // of that name and size.
        if (!entry.contains(QLatin1String(".csv"), Qt::CaseInsensitive)
            && !entry.contains(QLatin1String(".tsv"), Qt::CaseInsensitive)
            && !entry.contains(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        if (isFileInDirectory(entry, &dirList))
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        if (m_buffer.m_files.file() && m_buffer.m_files.file()->fileName() == path)
            m_buffer.m_files.file()->close();
        QFile::remove(path);
    }
}

void DataSetCopies::deleteFlashSetCopies(const QString &meterName)
{
    const QString folder = setsFolder();
    if (folder.isEmpty() || meterName.isEmpty() || !QDir(folder).exists())
        return;
    const QString prefix = meterName + QLatin1Char('_');
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        QString base = entry;
        if (base.endsWith(QLatin1String(".part"), Qt::CaseInsensitive))
            base.chop(5);
        if (!base.endsWith(QLatin1String(".buf"), Qt::CaseInsensitive))
            continue;
        base.chop(4);
        // The set's name is the meter name, "_" and the set number: any
        // other buffer file (the live one, another meter's) stays.
        if (!base.startsWith(prefix, Qt::CaseInsensitive) || base.size() == prefix.size())
            continue;
        bool digits = true;
        for (int i = prefix.size(); i < base.size() && digits; ++i)
            digits = base.at(i).isDigit() && base.at(i).unicode() < 128;
        if (!digits)
            continue;
        const QString path = folder + QLatin1Char('/') + entry;
        if (m_buffer.m_files.file() && m_buffer.m_files.file()->fileName() == path)
            m_buffer.m_files.file()->close();
        if (QFile::remove(path))
            BUFLOG << "STATUS/BUFFER: Copy of an erased data set removed = " << entry;
        else
            BUFLOG << "ERROR/BUFFER: Unable to delete buffer file " << entry;
    }
}

bool DataSetCopies::isFileInDirectory(const QString &name, const QList<QByteArray> *dirList)
{
    if (!dirList)
        return false;
    for (const QByteArray &entry : *dirList) {
        QByteArray text = entry;
        const int nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        const int comma = text.indexOf(',');
        if (comma >= 0)
            text.truncate(comma);
        if (QString::compare(name, QString::fromUtf8(text), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool DataSetCopies::combineFile(FileControl *out, QString name, uint step, QString *writeError)
{
    if (writeError)
        writeError->clear();
    const DataSetBufferPath where = dataSetPath(name);
    if (!where.valid) {
        BUFLOG << "ERROR/BUFFER: No buffered copy for data set \"" << name << "\": " << where.refusal;
        return false;
    }
    if (where.kind == FileType::BUF) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: " << name << " is kept as records, not as text";
        return false;
    }
    if (!out)
        return false;
    FileControl input(where.path, where.kind);
    if (!out->isOpen() && !out->open(QIODevice::WriteOnly | QIODevice::Append)) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Unable to open file";
        if (writeError)
            *writeError = out->file()->errorString();
        return false;
    }
    if (!input.open(QIODevice::ReadOnly)) {
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Unable to open " << where.path;
        return false;
    }
    out->seekToWritten();
    qint64 chars = 0;
    qint64 lines = 0;
    TextLineReader reader(input.file(), codecForText(input.file()));
    // A card's file is outside input: one endless line (a damaged card) must
    // not be taken whole into memory.
    reader.setMaxLineBytes(MeterDataBuffer::MaxLoadLineBytes);
    QString line;
    while (reader.next(&line)) {
        ++lines;
        out->writeString(line + QLatin1Char('\n'), true);
        chars += line.size();
        while (step != 0 && chars >= qint64(step)) {
            emit m_buffer.recordsDownloaded(step);
            chars -= step;
        }
    }
    const bool whole = !reader.lineTooLong();
    if (!whole)
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Line " << lines + 1 << " of " << where.path << " is longer than "
               << MeterDataBuffer::MaxLoadLineBytes << " bytes; the rest of the file is not combined";
    out->writeString(QStringLiteral("\n\n"), true);
    out->flush();
    const bool written = out->file()->error() == QFileDevice::NoError;
    if (!written) {
        const QString reason = writeErrorOf(out->file());
        BUFLOG << "ERROR/METERDATABUFFER/COMBINE: Writing " << out->fileName() << " failed: " << reason;
        if (writeError)
            *writeError = reason;
    }
    input.close();
    out->close();
    emit m_buffer.data_save_finished();
    return written && whole;
}
