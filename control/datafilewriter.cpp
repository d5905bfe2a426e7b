// DataFileWriter: data files written from the store's copies, and the
// manager's Save of several sets.

#include "control/datafilewriter.h"

#include "control/datasetactions.h"
#include "control/datasetrun.h"
#include "control/fileactions.h"
#include "control/meter.h"
#include "control/streamcontrol.h"
#include "data/bufferrecords.h"
#include "data/filereplace.h"
#include "data/meterdatabuffer.h"
#include "platform/diagnostics.h"
#include "platform/filesync.h"

#include <QFile>
#include <QFileInfo>

DataFileWriter::DataFileWriter(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

// ---------------------------------------------------------------------------
// Writing data files

QList<QString> DataFileWriter::columnHeadersFor(int adcIndex) const
{
    // The names of a listed range are used only if the meter has variable ranges and the index is
    // below both the declared adcSettingCount and the list's size. For example, adcIndex 3 with a
    // count of 3 falls back to the table's own channel names.
    if (m_meter.properties->varAdcSett && adcIndex >= 0 && adcIndex < m_meter.properties->adcSettingCount
        && adcIndex < m_meter.properties->adcSettings.size())
        return m_meter.properties->adcSettings.at(adcIndex).channelNames;
    return m_meter.properties->tableHeaders.channelNames;
}

TableContent::Columns DataFileWriter::columnsForRange(int adcIndex) const
{
    // As a view of a set in that range shows it (applyDataSetRange), without
    // changing what the store shows now.
    TableContent::Columns columns;
    // This starts from the range in use, which stays when the meter has no variable ranges or the
    // index is not listed. Only a listed range is read without its time column.
    AdcSettingSubRecord limits = m_meter.settings->adcSetting.overRange;
    if (m_meter.properties->varAdcSett && adcIndex >= 0 && adcIndex < m_meter.properties->adcSettings.size()) {
        limits = m_meter.properties->adcSettings.at(adcIndex).overRange;
        limits.setTimeColumn(false);
    }
    columns.decPos = limits.decPos;
    columns.intPos = limits.intPos;
    // At most MaxChannels limits are taken. Extra entries in maxRanges are ignored, and channels
    // beyond the list keep the default of Columns.
    for (int c = 0; c < MeterDataBuffer::MaxChannels && c < limits.maxRanges.size(); ++c)
        columns.maxRanges[c] = limits.maxRanges.at(c);
    return columns;
}

bool DataFileWriter::openPartFile(const QString &target, FileType kind, FileControl *file, QString *why)
{
    // Written beside the target and put in its place only once whole. A
    // part a crash left here is this target's and goes first.
    const QString part = partFileFor(target);
    // A part that cannot be removed is only logged, because the Truncate open below empties it
    // anyway if it can be opened.
    if (QFileInfo::exists(part) && !QFile::remove(part))
        qCWarning(lcMeter) << "ERROR/METER/SAVE: An earlier" << part << "cannot be removed";
    file->setFileName(part, kind);
    // The reason is read before the failed part is removed, so `why` names the open failure.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = file->file()->errorString();
        QFile::remove(part);
        return false;
    }
    // A file saved over keeps who may read it.
    if (QFileInfo::exists(target))
        QFile::setPermissions(part, QFile::permissions(target));
    return true;
}

bool DataFileWriter::finishPartFile(FileControl *file, const QString &target, QString *why)
{
    // This is the part path that openPartFile set, not the target.
    const QString part = file->fileName();
    // A part already closed is reopened in append mode, so its contents stay and it can still be
    // flushed and synced.
    if (!file->isOpen())
        file->open(QIODevice::WriteOnly | QIODevice::Append);
    file->flush();
    // The file counts as written only if it is open, has no error and its data was synced to the
    // disk.
    bool written = file->isOpen() && file->file()->error() == QFileDevice::NoError
                   && Platform::syncFileData(*file->file());
    QString reason = file->file()->errorString();
    file->close();
    // Closing writes out what is still buffered and can fail by itself, so the error is checked
    // again after close.
    if (written && file->file()->error() != QFileDevice::NoError) {
        written = false;
        reason = file->file()->errorString();
    }
    // replaceFileWith fills `reason` when it fails, and the same cleanup below then removes the
    // part.
    if (written && replaceFileWith(part, target, &reason))
        return true;
    qCWarning(lcMeter) << "ERROR/METER/SAVE: Writing" << target << "failed:" << reason;
    QFile::remove(part);
    *why = reason;
    return false;
}

bool DataFileWriter::writeRecordsFile(const QString &target, const QString &source,
                                      const TableContent::Columns &columns, uint step, QString *why)
{
    BufferFileHeader header;
    // The header is read before any file is opened, so a missing or empty source leaves no part
    // behind.
    if (!BufferRecords::readHeader(source, &header)) {
        *why = QFileInfo(source).fileName()
               + (QFileInfo::exists(source) ? QStringLiteral(" holds no records") : QStringLiteral(" is gone"));
        return false;
    }
    // The source first: no file is made before there is something to write.
    FileControl file;
    if (!openPartFile(target, FileControl::typeFromName(target), &file, why))
        return false;
    // The header line follows the range the copy was recorded in (header.adcIndex), not the range
    // in use.
    QList<QString> headers = columnHeadersFor(header.adcIndex);
    m_meter.meterDataBuffer->saveColumnHeaders(&file, &headers);
    // writeRecordsAsText sets `why`, and the part is dropped without touching the target.
    if (!m_meter.meterDataBuffer->writeRecordsAsText(&file, source, columns, step, why)) {
        file.close();
        QFile::remove(file.fileName());
        return false;
    }
    return finishPartFile(&file, target, why);
}

// ---------------------------------------------------------------------------
// The manager's Save of several sets

void DataFileWriter::onSaveRequestsComing(int count)
{
    // A batch still open is closed first, so its summary is shown even if fewer saves arrived than
    // expected. A negative count becomes 0, which turns tallying off.
    finishSaveBatch();
    m_saveBatch = SaveBatch();
    m_saveBatch.expected = qMax(0, count);
}

void DataFileWriter::noteSetSaved(const QString &label, const QString &path, const QString &notSavedWhy)
{
    // Saves made outside a batch are not tallied.
    if (m_saveBatch.expected <= 0)
        return;
    if (notSavedWhy.isEmpty())
        m_saveBatch.saved << QFileInfo(path).fileName();
    else
        m_saveBatch.notSaved << QStringLiteral("%1 (%2)").arg(label, notSavedWhy);
    // The folder is taken at each note, so the summary names the data directory as of the last
    // save.
    m_saveBatch.folder = m_meter.files().dataDirectory().absolutePath();
    // With expected 3, the third note, whether saved or not, ends the batch.
    if (m_saveBatch.saved.size() + m_saveBatch.notSaved.size() >= m_saveBatch.expected)
        finishSaveBatch();
}

void DataFileWriter::finishSaveBatch()
{
    // The batch is reset before the status is emitted, so a note that follows starts no stale
    // count.
    const SaveBatch batch = m_saveBatch;
    m_saveBatch = SaveBatch();
    const int done = batch.saved.size() + batch.notSaved.size();
    // One set says so itself; several end on one status that names them all.
    if (batch.expected <= 1 || done == 0)
        return;
    const QString notSaved = batch.notSaved.join(QStringLiteral(", "));
    QString status;
    // For example, two saved and one not gives "Saved 2 of 3 data sets in <folder>: a, b; not
    // saved: Data Set #5 (why)". The "of" count is the saves done, not the number expected.
    if (batch.notSaved.isEmpty())
        status = QStringLiteral("Saved %1 data sets in %2: %3")
                     .arg(done)
                     .arg(batch.folder, batch.saved.join(QStringLiteral(", ")));
    else if (batch.saved.isEmpty())
        status = QStringLiteral("No data set saved: ") + notSaved;
    else
        status = QStringLiteral("Saved %1 of %2 data sets in %3: %4; not saved: %5")
                     .arg(batch.saved.size())
                     .arg(done)
                     .arg(batch.folder, batch.saved.join(QStringLiteral(", ")), notSaved);
    emit m_meter.setStatus(status);
}

void DataFileWriter::save_buffered_data_set(uint data_set_number, uint data_set_size)
{
    qCDebug(lcMeter) << "STATUS/METER: save_buffered_data_set()";
    // Streaming is stopped before the set's copy is read.
    m_meter.stream().onReadyStop();
    // The set's own records, straight from its copy and in its own range:
    // neither the store nor what the table shows changes.
    const QString name = m_meter.settings->meterName + QLatin1Char('_') + QString::number(data_set_number);
    const QString label = QStringLiteral("Data Set #") + QString::number(data_set_number);
    const QString copy = m_meter.meterDataBuffer->getBuffFilePath(name).first;
    // An empty path or a path that is not a regular file both count as not downloaded. The batch
    // still gets its entry so that it can end.
    if (copy.isEmpty() || !QFileInfo(copy).isFile()) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Data set" << data_set_number << "has no buffered copy";
        emit m_meter.setStatus(label + QStringLiteral(" has not been downloaded"));
        noteSetSaved(label, QString(), QStringLiteral("has not been downloaded"));
        return;
    }
    const QString target = m_meter.files().defaultFileName(0, int(data_set_number));
    QString why;
    // loadStep gives size/100 above 100 records, so 5000 gives 50; otherwise it gives 10. The
    // columns come from the range that flashSetRange reports for this set.
    if (!writeRecordsFile(target, copy, columnsForRange(m_meter.dataSetRun().flashSetRange(qint64(data_set_number), name)),
                          DataSetActions::loadStep(data_set_size), &why)) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Data set" << data_set_number << "not saved:" << why;
        emit m_meter.setStatus(
            QStringLiteral("Error saving data to data file %1: %2").arg(QFileInfo(target).fileName(), why));
        noteSetSaved(label, QString(), why);
        return;
    }
    // The progress bar is reset only on success.
    emit m_meter.reset_download_prog_bar();
    emit m_meter.setStatus(QStringLiteral("File saved at ") + target);
    noteSetSaved(label, target, QString());
    qCDebug(lcMeter) << "STATUS/METER: end of save_buffered_data_set()";
}

void DataFileWriter::transferBufferedDataSet(const QString &bufferedFileName)
{
    qCDebug(lcMeter) << "STATUS/METER: transferBufferedDataSet()";
    m_meter.stream().onReadyStop();
    // The name comes from the meter: its copy is found only where the
    // buffer keeps sets, and a name it refuses has none.
    const QString source = m_meter.meterDataBuffer->getBuffFilePath(bufferedFileName).first;
    // An empty path means the buffer refused the name.
    if (source.isEmpty()) {
        qCWarning(lcMeter) << "ERROR/METER: file not found:" << bufferedFileName;
        emit m_meter.setStatus(bufferedFileName
                               + QStringLiteral(" not saved: its name cannot be used on this computer"));
        noteSetSaved(bufferedFileName, QString(), QStringLiteral("its name cannot be used on this computer"));
        return;
    }
    if (!QFileInfo(source).isFile()) {
        qCWarning(lcMeter) << "ERROR/METER: file not found:" << bufferedFileName;
        emit m_meter.setStatus(bufferedFileName + QStringLiteral(" has not been downloaded"));
        noteSetSaved(bufferedFileName, QString(), QStringLiteral("has not been downloaded"));
        return;
    }
    // Accepted names are one plain component; the copy keeps its own kind.
    const QString suffix = QFileInfo(bufferedFileName).suffix();
    const FileActions &files = m_meter.files();
    const QString folder = files.dataDirectory().absolutePath();
    const QString target = files.uniqueFileName(folder + QLatin1Char('/') + bufferedFileName,
                                                suffix.isEmpty() ? QStringLiteral("csv") : suffix);
    // Copied beside the target and put in place once whole: a full disk
    // leaves no file under the target's name, and says why.
    QString why;
    QFile from(source);
    FileControl to;
    // If the source cannot be opened, the reason is the source's and no part is created.
    bool copied = from.open(QIODevice::ReadOnly);
    if (!copied)
        why = from.errorString();
    else
        copied = openPartFile(target, FileType::NONE, &to, &why);
    while (copied && !from.atEnd()) {
        // The copy runs in 64 KiB chunks. An empty read with an error, or a short write, ends it
        // with the reason of the file that failed.
        const QByteArray chunk = from.read(64 * 1024);
        if (chunk.isEmpty() && from.error() != QFileDevice::NoError) {
            why = QFileInfo(source).fileName() + QStringLiteral(": ") + from.errorString();
            copied = false;
        } else if (to.file()->write(chunk) != chunk.size()) {
            to.file()->flush();
            why = to.file()->errorString();
            copied = false;
        }
    }
    // Only a complete copy is synced and moved into place. Otherwise an opened part is closed and
    // removed.
    if (copied) {
        copied = finishPartFile(&to, target, &why);
    } else if (to.isOpen()) {
        to.close();
        QFile::remove(to.fileName());
    }
    // Every failure above lands here with its reason, both in the status and in the batch tally.
    if (!copied) {
        qCWarning(lcMeter).noquote() << "ERROR/METER: file not copied to new directory"
                                     << QStringLiteral("\"%1\"").arg(source) << why;
        emit m_meter.setStatus(bufferedFileName + QStringLiteral(" not saved: ") + why);
        noteSetSaved(bufferedFileName, QString(), why);
        return;
    }
    emit m_meter.setStatus(bufferedFileName + QStringLiteral(" saved!"));
    noteSetSaved(bufferedFileName, target, QString());
}
