// Meter: names, folders, saving and loading.

#include "control/meter.h"

#include "control/connectsequence.h"
#include "control/metersharedstate.h"

#include "comm/eventtimer.h"
#include "comm/legacyprotocol.h"
#include "platform/diagnostics.h"
#include "data/bufferrecords.h"
#include "data/filecontrol.h"
#include "data/filereplace.h"
#include "data/meterdatabuffer.h"
#include "data/safefilename.h"
#include "platform/filesync.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>

namespace {

struct NameKind {
    const char *infix;
    const char *extension;
};

const NameKind nameKinds[] = {
    {"_set_", ".csv"},
    {"_combine_", ".csv"},
    {"_plot_img_", ".png"},
};

} // namespace

// ---------------------------------------------------------------------------
// Folders and names

QString Meter::safeMeterName(bool blanksToUnderscores) const
{
    QString name = settings->meterName;
    if (blanksToUnderscores)
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The name comes from the meter: one component inside our folder, never
    // a path of its own.
    return safeFileNameComponent(name);
}

QDir Meter::dataDirectory() const
{
    // Documents may not exist yet on a fresh account; it is made rather than
    // letting an empty location fall back to the working directory.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir dir(documents);
    if (!dir.exists() && !QDir().mkpath(documents)) {
        qCWarning(lcMeter) << "ERROR/METER: Unable to create" << documents;
        return dir;
    }
    const QString folders[] = {QStringLiteral("Vintrel"), safeMeterName(true)};
    for (const QString &folder : folders) {
        if (!dir.cd(folder)) {
            if (!dir.mkdir(folder) || !dir.cd(folder)) {
                qCWarning(lcMeter) << "ERROR/METER: Unable to create the folder" << folder << "in" << dir.path();
                return dir;
            }
        }
    }
    return dir;
}

QString Meter::defaultFileName(int kind, int number) const
{
    const NameKind &names = nameKinds[qBound(0, kind, 2)];
    const QString infix = QLatin1String(names.infix);
    const QString extension = QLatin1String(names.extension);
    const QDir dir = dataDirectory();

    QString base = dir.path() + QLatin1Char('/') + safeMeterName(true);
    QString candidate = base + infix + QString::number(number) + extension;
    const QString folder = QFileInfo(candidate).absolutePath();
    if (folder != dir.absolutePath()) {
        qCDebug(lcMeter) << "Wrong save img location = " << folder;
        base = dir.absolutePath();
        candidate = base + infix + QString::number(number) + extension;
    }
    for (int i = 1; QFileInfo::exists(candidate); ++i)
        candidate = base + infix + QString::number(number) + QLatin1Char('_') + QString::number(i) + extension;
    return candidate;
}

QString Meter::uniqueFileName(QString base, QString extension) const
{
    if (!extension.startsWith(QLatin1Char('.')))
        extension.prepend(QLatin1Char('.'));
    const int componentStart = qMax(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\'))) + 1;
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= componentStart)
        base.truncate(dot);
    QString candidate = base + extension;
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + extension;
    return candidate;
}

// ---------------------------------------------------------------------------
// The file dialog

void Meter::setPendingDialog(PendingDialog kind)
{
    pendingDialog = kind;
    imageDialogPending = kind == PendingDialog::Image;
    dataFileDialogPending = kind == PendingDialog::DataTable || kind == PendingDialog::RecordFile;
}

void Meter::askForFile(PendingDialog kind, const QString &suggestion, bool opening)
{
    setPendingDialog(kind);
    emit ready_open_file_dialog(suggestion, opening);
}

PendingDialog Meter::pendingDialogKind() const
{
    // The kind decides; the flags and the operation only tell that a stop
    // (which clears them) has withdrawn it since.
    switch (pendingDialog) {
    case PendingDialog::DataTable:
        if (dataFileDialogPending)
            return pendingDialog;
        break;
    case PendingDialog::Image:
        if (imageDialogPending)
            return pendingDialog;
        break;
    case PendingDialog::LoadFile:
        if (operation == MeterOperation::LOAD_FILE)
            return pendingDialog;
        break;
    case PendingDialog::RecordFile:
        if (operation == MeterOperation::RECORDING)
            return pendingDialog;
        break;
    case PendingDialog::None:
        break;
    }
    // A record-file question asked without naming its kind.
    if (operation == MeterOperation::RECORDING && dataFileDialogPending && !imageDialogPending)
        return PendingDialog::RecordFile;
    return PendingDialog::None;
}

void Meter::onSaveFileSelected(QString fileName)
{
    qCDebug(lcMeter) << "STATUS/SAVING: File selected, thread = " << QThread::currentThread();
    const PendingDialog kind = pendingDialogKind();
    if (fileName.isEmpty()) {
        setPendingDialog(PendingDialog::None);
        // Only what waited for this answer ends. A save of the table or the
        // plot image, asked for while the meter streams or records, is
        // cancelled alone: the stream goes on, and a paused one stays paused
        // (a stop here would make the next play clear the views).
        if (kind == PendingDialog::DataTable || kind == PendingDialog::Image) {
            qCDebug(lcMeter) << "STATUS/SAVING: Save cancelled";
            return;
        }
        // A load waited only for this answer.
        if (kind == PendingDialog::LoadFile)
            setOperation(MeterOperation::NONE);
        onReadyStop();
        return;
    }
    switch (kind) {
    case PendingDialog::LoadFile:
        setPendingDialog(PendingDialog::None);
        load_data_file(fileName);
        return;
    case PendingDialog::RecordFile:
        setPendingDialog(PendingDialog::None);
        startRecordFile(fileName);
        return;
    case PendingDialog::Image:
        saveImageAs(fileName);
        return;
    case PendingDialog::DataTable:
        saveDataTable(fileName);
        return;
    case PendingDialog::None:
        break;
    }
    qCWarning(lcMeter) << "ERROR/SAVE: Save Dialog closed but not in img or txt state";
}

// ---------------------------------------------------------------------------
// Plot image

bool Meter::saveImg(QImage image, bool saveAs)
{
    qCDebug(lcMeter) << "saveImg()";
    emit stopTimeout();
    if (image.isNull())
        return false;
    plotImage = image;
    const QString name = defaultFileName(2, 0);
    setPendingDialog(PendingDialog::Image);
    if (saveAs) {
        emit ready_open_file_dialog(name, false);
        return true;
    }
    const QString shortName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcMeter).noquote() << "ERROR/SAVEIMG: Unable to open file=" << QStringLiteral("\"%1\"").arg(name);
        emit setStatus(QStringLiteral("Error saving image ") + shortName);
        return false;
    }
    if (!plotImage.save(&file, "PNG", 100)) {
        // The name was a new one: an empty file left under it would take it
        // and look like a saved image.
        file.close();
        file.remove();
        qCWarning(lcMeter) << "ERROR/SAVEIMG: Unable to save file" << name;
        emit setStatus(QStringLiteral("Error saving image ") + shortName);
        return false;
    }
    file.close();
    emit setStatus(shortName + QStringLiteral(" Saved"));
    setPendingDialog(PendingDialog::None);
    qCDebug(lcMeter) << "STATUS/SAVEIMG: Image saved successfully";
    return true;
}

void Meter::saveImageAs(const QString &fileName)
{
    // Only a file this save made may go again when the save fails.
    const bool existed = QFileInfo::exists(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setPendingDialog(PendingDialog::None);
        const QFileDevice::Permissions user = QFileDevice::ReadUser | QFileDevice::WriteUser;
        if (file.permissions() & user)
            emit setStatus(QStringLiteral("The file ") + fileName
                           + QStringLiteral(" is in use by another application and cannot be accessed."));
        else
            emit setStatus(QStringLiteral("You don't currently have permission to access the file or directory"));
        return;
    }
    // The format follows the name's suffix; a suffix no writer knows is PNG.
    QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        format = "PNG";
    if (plotImage.save(&file, format.constData(), 100)) {
        file.close();
        setPendingDialog(PendingDialog::None);
        emit setDownloadingMessage(fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1)
                                   + QStringLiteral(" Saved"));
        return;
    }
    qCWarning(lcMeter) << "ERROR/SAVEIMG: Unable to save file";
    file.close();
    if (!existed)
        file.remove();
    setPendingDialog(PendingDialog::None);
    emit setStatus(QStringLiteral("Error saving image ") + fileName);
}

// ---------------------------------------------------------------------------
// Data table

void Meter::clearDataViews()
{
    meterDataBuffer->showNothing();
    emit clear_data();
}

void Meter::onReadySave()
{
    qCDebug(lcMeter) << "STATUS/METER: onReadySave()";
    emit stopTimeout();
    // Only what the table shows is saved (TableContent): not what a
    // transfer, a combine or the manager's save of another set left in the
    // store, nor a set whose copy is gone. A question never asked leaves no
    // answer pending.
    QString gone;
    if (!meterDataBuffer->tableHasRecords(&gone)) {
        qCDebug(lcMeter) << "STATUS/METER: Nothing to save";
        emit setStatus(!gone.isEmpty()
                           ? QStringLiteral("Nothing to save: the copy of the data shown (%1) is gone").arg(gone)
                           : QStringLiteral("Nothing to save: the data table is empty"));
        return;
    }
    askForFile(PendingDialog::DataTable, defaultFileName(0, 0), false);
}

QList<QString> Meter::columnHeadersFor(int adcIndex) const
{
    if (properties->varAdcSett && adcIndex >= 0 && adcIndex < properties->adcSettingCount
        && adcIndex < properties->adcSettings.size())
        return properties->adcSettings.at(adcIndex).channelNames;
    return properties->tableHeaders.channelNames;
}

TableContent::Columns Meter::columnsForRange(int adcIndex) const
{
    // As a view of a set in that range shows it (applyDataSetRange), without
    // changing what the store shows now.
    TableContent::Columns columns;
    AdcSettingSubRecord limits = settings->adcSetting.overRange;
    if (properties->varAdcSett && adcIndex >= 0 && adcIndex < properties->adcSettings.size()) {
        limits = properties->adcSettings.at(adcIndex).overRange;
        limits.setTimeColumn(false);
    }
    columns.decPos = limits.decPos;
    columns.intPos = limits.intPos;
    for (int c = 0; c < MeterDataBuffer::MaxChannels && c < limits.maxRanges.size(); ++c)
        columns.maxRanges[c] = limits.maxRanges.at(c);
    return columns;
}

bool Meter::openPartFile(const QString &target, FileType kind, FileControl *file, QString *why)
{
    // Written beside the target and put in its place only once whole. A
    // part a crash left here is this target's and goes first.
    const QString part = partFileFor(target);
    if (QFileInfo::exists(part) && !QFile::remove(part))
        qCWarning(lcMeter) << "ERROR/METER/SAVE: An earlier" << part << "cannot be removed";
    file->setFileName(part, kind);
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

bool Meter::finishPartFile(FileControl *file, const QString &target, QString *why)
{
    const QString part = file->fileName();
    if (!file->isOpen())
        file->open(QIODevice::WriteOnly | QIODevice::Append);
    file->flush();
    bool written = file->isOpen() && file->file()->error() == QFileDevice::NoError
                   && Platform::syncFileData(*file->file());
    QString reason = file->file()->errorString();
    file->close();
    if (written && file->file()->error() != QFileDevice::NoError) {
        written = false;
        reason = file->file()->errorString();
    }
    if (written && replaceFileWith(part, target, &reason))
        return true;
    qCWarning(lcMeter) << "ERROR/METER/SAVE: Writing" << target << "failed:" << reason;
    QFile::remove(part);
    *why = reason;
    return false;
}

bool Meter::writeRecordsFile(const QString &target, const QString &source, const TableContent::Columns &columns,
                             uint step, QString *why)
{
    BufferFileHeader header;
    if (!BufferRecords::readHeader(source, &header)) {
        *why = QFileInfo(source).fileName()
               + (QFileInfo::exists(source) ? QStringLiteral(" holds no records") : QStringLiteral(" is gone"));
        return false;
    }
    // The source first: no file is made before there is something to write.
    FileControl file;
    if (!openPartFile(target, FileControl::typeFromName(target), &file, why))
        return false;
    QList<QString> headers = columnHeadersFor(header.adcIndex);
    meterDataBuffer->saveColumnHeaders(&file, &headers);
    if (!meterDataBuffer->writeRecordsAsText(&file, source, columns, step, why)) {
        file.close();
        QFile::remove(file.fileName());
        return false;
    }
    return finishPartFile(&file, target, why);
}

bool Meter::saveDataTable(const QString &fileName)
{
    qCDebug(lcMeter).noquote() << "STATUS/SAVING: File = " << QStringLiteral("\"%1\"").arg(fileName);
    // The answer is taken: whatever happens below, no later one is the
    // table's.
    setPendingDialog(PendingDialog::None);
    const QString shown = QFileInfo(fileName).fileName();
    if (settings->adcSetting.channelNames.size() < settings->adcSetting.numChan)
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Not enough channel name strings for column headers";

    // What the table shows, and nothing else the store holds.
    TableContent::Columns columns;
    qint64 missing = 0;
    QString gone;
    const bool shows = meterDataBuffer->tableHasRecords(&gone);
    const QString source = shows ? meterDataBuffer->shownRecordsFile(&columns, &missing) : QString();
    if (shows && source.isEmpty()) {
        // Shown, but none of it reached the buffer file (a full disk).
        const QString why = meterDataBuffer->unwrittenSummary();
        emit setStatus(QStringLiteral("Error saving data to data file %1: the samples shown are not in the buffer file%2")
                           .arg(shown, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
        return false;
    }
    if (source.isEmpty()) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: The table shows nothing to save";
        emit setStatus(!gone.isEmpty()
                           ? QStringLiteral("Nothing to save: the copy of the data shown (%1) is gone").arg(gone)
                           : QStringLiteral("Nothing to save: the data table is empty"));
        return false;
    }
    QString why;
    if (!writeRecordsFile(fileName, source, columns, 0, &why)) {
        emit setStatus(QStringLiteral("Error saving data to data file %1: %2").arg(shown, why));
        return false;
    }
    if (missing > 0) {
        // Written as far as the buffer file holds it; the rest never reached it.
        emit setStatus(QStringLiteral("Saved file incomplete at %1: %2 samples could not be buffered")
                           .arg(fileName)
                           .arg(missing));
        return false;
    }
    qCDebug(lcMeter) << "STATUS/SAVING: File saved = " << fileName;
    emit setStatus(QStringLiteral("File saved at ") + fileName);
    return true;
}

// ---------------------------------------------------------------------------
// The manager's Save of several sets

void Meter::onSaveRequestsComing(int count)
{
    finishSaveBatch();
    m_saveBatch = SaveBatch();
    m_saveBatch.expected = qMax(0, count);
}

void Meter::noteSetSaved(const QString &label, const QString &path, const QString &notSavedWhy)
{
    if (m_saveBatch.expected <= 0)
        return;
    if (notSavedWhy.isEmpty())
        m_saveBatch.saved << QFileInfo(path).fileName();
    else
        m_saveBatch.notSaved << QStringLiteral("%1 (%2)").arg(label, notSavedWhy);
    m_saveBatch.folder = dataDirectory().absolutePath();
    if (m_saveBatch.saved.size() + m_saveBatch.notSaved.size() >= m_saveBatch.expected)
        finishSaveBatch();
}

void Meter::finishSaveBatch()
{
    const SaveBatch batch = m_saveBatch;
    m_saveBatch = SaveBatch();
    const int done = batch.saved.size() + batch.notSaved.size();
    // One set says so itself; several end on one status that names them all.
    if (batch.expected <= 1 || done == 0)
        return;
    const QString notSaved = batch.notSaved.join(QStringLiteral(", "));
    QString status;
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
    emit setStatus(status);
}

void Meter::save_buffered_data_set(uint data_set_number, uint data_set_size)
{
    qCDebug(lcMeter) << "STATUS/METER: save_buffered_data_set()";
    onReadyStop();
    // The set's own records, straight from its copy and in its own range:
    // neither the store nor what the table shows changes.
    const QString name = settings->meterName + QLatin1Char('_') + QString::number(data_set_number);
    const QString label = QStringLiteral("Data Set #") + QString::number(data_set_number);
    const QString copy = meterDataBuffer->getBuffFilePath(name).first;
    if (copy.isEmpty() || !QFileInfo(copy).isFile()) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Data set" << data_set_number << "has no buffered copy";
        emit setStatus(label + QStringLiteral(" has not been downloaded"));
        noteSetSaved(label, QString(), QStringLiteral("has not been downloaded"));
        return;
    }
    const QString target = defaultFileName(0, int(data_set_number));
    QString why;
    if (!writeRecordsFile(target, copy, columnsForRange(flashSetRange(qint64(data_set_number), name)),
                          loadStep(data_set_size), &why)) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Data set" << data_set_number << "not saved:" << why;
        emit setStatus(QStringLiteral("Error saving data to data file %1: %2").arg(QFileInfo(target).fileName(), why));
        noteSetSaved(label, QString(), why);
        return;
    }
    emit reset_download_prog_bar();
    emit setStatus(QStringLiteral("File saved at ") + target);
    noteSetSaved(label, target, QString());
    qCDebug(lcMeter) << "STATUS/METER: end of save_buffered_data_set()";
}

void Meter::transferBufferedDataSet(QString bufferedFileName)
{
    qCDebug(lcMeter) << "STATUS/METER: transferBufferedDataSet()";
    onReadyStop();
    // The name comes from the meter: its copy is found only where the
    // buffer keeps sets, and a name it refuses has none.
    const QString source = meterDataBuffer->getBuffFilePath(bufferedFileName).first;
    if (source.isEmpty()) {
        qCWarning(lcMeter) << "ERROR/METER: file not found:" << bufferedFileName;
        emit setStatus(bufferedFileName + QStringLiteral(" not saved: its name cannot be used on this computer"));
        noteSetSaved(bufferedFileName, QString(), QStringLiteral("its name cannot be used on this computer"));
        return;
    }
    if (!QFileInfo(source).isFile()) {
        qCWarning(lcMeter) << "ERROR/METER: file not found:" << bufferedFileName;
        emit setStatus(bufferedFileName + QStringLiteral(" has not been downloaded"));
        noteSetSaved(bufferedFileName, QString(), QStringLiteral("has not been downloaded"));
        return;
    }
    // Accepted names are one plain component; the copy keeps its own kind.
    const QString suffix = QFileInfo(bufferedFileName).suffix();
    const QString target = uniqueFileName(dataDirectory().absolutePath() + QLatin1Char('/') + bufferedFileName,
                                          suffix.isEmpty() ? QStringLiteral("csv") : suffix);
    // Copied beside the target and put in place once whole: a full disk
    // leaves no file under the target's name, and says why.
    QString why;
    QFile from(source);
    FileControl to;
    bool copied = from.open(QIODevice::ReadOnly);
    if (!copied)
        why = from.errorString();
    else
        copied = openPartFile(target, FileType::NONE, &to, &why);
    while (copied && !from.atEnd()) {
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
    if (copied) {
        copied = finishPartFile(&to, target, &why);
    } else if (to.isOpen()) {
        to.close();
        QFile::remove(to.fileName());
    }
    if (!copied) {
        qCWarning(lcMeter).noquote() << "ERROR/METER: file not copied to new directory"
                                     << QStringLiteral("\"%1\"").arg(source) << why;
        emit setStatus(bufferedFileName + QStringLiteral(" not saved: ") + why);
        noteSetSaved(bufferedFileName, QString(), why);
        return;
    }
    emit setStatus(bufferedFileName + QStringLiteral(" saved!"));
    noteSetSaved(bufferedFileName, target, QString());
}

// ---------------------------------------------------------------------------
// Loading a data file

void Meter::ready_load_data_file()
{
    qCDebug(lcMeter) << "STATUS/METER: ready_load_data_file()";
    onReadyStop();
    QString suggestion;
    const QDir dir = dataDirectory();
    const QStringList files = dir.entryList(QDir::Files, QDir::Time);
    for (const QString &file : files) {
        if (file.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)
            || file.endsWith(QLatin1String(".tsv"), Qt::CaseInsensitive)) {
            suggestion = dir.filePath(file);
            break;
        }
    }
    setOperation(MeterOperation::LOAD_FILE);
    askForFile(PendingDialog::LoadFile, suggestion, true);
    qCDebug(lcMeter) << "STATUS/METER: end of ready_load_data_file()";
}

void Meter::endFileLoad()
{
    emit loadingFile(QString());
    // Hidden, and with nothing of the load left in its text for the next
    // time it shows.
    emit setDownloadingMessage(QStringLiteral("%p%"));
    emit reset_download_prog_bar();
}

bool Meter::adoptAdcSettingFromHeaders(const QList<QByteArray> &headerLines)
{
    const int index = LegacyProtocol::adcSettingFromTableHeaders(headerLines.join('\n'), properties->meterName);
    if (index >= 0 && index < properties->adcSettings.size()) {
        settings->varAdc = quint8(index);
        settings->adcSetting = properties->adcSettings.at(index);
        return true;
    }
    // A meter without a list of ranges (or a header naming one it does not
    // list) reads the file with its table headers.
    if (!properties->adcSettings.isEmpty() || properties->varAdcSett)
        qCWarning(lcMeter) << "ERROR/METER: The file's range" << index << "is not one of the meter's"
                           << properties->adcSettings.size();
    settings->varAdc = 0;
    settings->adcSetting = properties->tableHeaders;
    return false;
}

QDateTime Meter::relativeTimeOrigin()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
}

void Meter::load_data_file(QString filename)
{
    qCDebug(lcMeter) << "STATUS/METER: load_data_file()";
    setOperation(MeterOperation::NONE);
    emit setStatus(QStringLiteral("Loading Data Set"));
    const QFileInfo chosen(filename);
    if (!chosen.isFile()) {
        // A pipe or a device would hold the worker in its open, or never
        // end: it is refused unopened, and the status says which and why.
        emit setStatus(chosen.exists() ? QStringLiteral("Error Loading File: %1 is not a regular file")
                                             .arg(chosen.fileName())
                                       : QStringLiteral("Error Loading File"));
        qCDebug(lcMeter) << "STATUS/METER: end of load_data_file()";
        return;
    }
    adoptAdcSettingFromHeaders(meterDataBuffer->readFileHeaders(QFileInfo(filename).absoluteFilePath()));

    clearDataViews();
    meterDataBuffer->setChannelSettings(properties, settings);
    connectSequence().triggerGUIUpdate(properties, settings);
    emit setStatus(QStringLiteral("Loading Data Set"));
    onReadyStop();
    meterDataBuffer->clearBuffers();
    emit showDataTable();

    // The worker takes no request until the load ends: the panels send none
    // meanwhile (a play would show a stream that is not there, and start
    // one afterwards over what was loaded), and the bar shows the load, not
    // what it showed last.
    const QString name = QFileInfo(filename).fileName();
    emit meter_ready(false, QStringLiteral("Busy loading ") + name);
    emit loadingFile(name);
    emit reset_download_prog_bar();
    emit setDownloadingMessage(QStringLiteral("Loading ") + name);
    // The stop reports "Ready"; the load is what the user is waiting for.
    emit setStatus(QStringLiteral("Loading Data Set"));
    const bool loaded = meterDataBuffer->loadDelimitedDataSet(filename, dataTableLoader, settings);
    // What came before a bad line stays shown.
    if (meterDataBuffer->getTotalRecords() > 0)
        meterDataBuffer->showCurrentSeries(TableContent::Kind::LoadedFile, QString(),
                                           QFileInfo(filename).absoluteFilePath());
    endFileLoad();
    // A load that ended at a bad line says so, and where; what came before
    // it stays shown.
    const qint64 stoppedAt = meterDataBuffer->loadStoppedAtLine();
    const QString failed = stoppedAt > 0 ? QStringLiteral("Error Loading File: stopped at line %1 of %2")
                                               .arg(stoppedAt)
                                               .arg(QFileInfo(filename).fileName())
                                         : QStringLiteral("Error Loading File");
    if (!loaded) {
        emit meter_ready(true, QStringLiteral("Ready"));
        keepLostPanelWaiting();
        emit setStatus(failed);
        qCDebug(lcMeter) << "STATUS/METER: end of load_data_file()";
        return;
    }
    setOverRange(meterDataBuffer->getDecPos());
    onSettingsRcvd(*settings);
    plotTimeOrigin = relativeTimeOrigin();
    emit setT0(plotTimeOrigin);
    emit setPlotAbsTime(settings->absoluteTime);
    emit ready_plot_all();
    keepLostPanelWaiting();
    emit setStatus(stoppedAt > 0 ? failed : QStringLiteral("Data Set Loaded"));
    qCDebug(lcMeter) << "STATUS/METER: end of load_data_file()";
}
