// Meter: names, folders, saving and loading.

#include "control/meter.h"

#include "comm/eventtimer.h"
#include "comm/legacyprotocol.h"
#include "platform/diagnostics.h"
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

void Meter::onReadySave()
{
    qCDebug(lcMeter) << "STATUS/METER: onReadySave()";
    emit stopTimeout();
    bool savable = false;
    bool gone = false;
    QString source;
    {
        QMutexLocker lock(meterDataBuffer->new_data_mutex);
        savable = meterDataBuffer->hasSavableSeries();
        gone = meterDataBuffer->seriesFileGone();
        if (meterDataBuffer->buffFile)
            source = QFileInfo(meterDataBuffer->buffFile->fileName()).fileName();
    }
    // Only what the table shows is saved: not the records a download or a
    // comparison left in the store, nor a set whose copy is gone. A
    // question never asked leaves no answer pending.
    if (!savable) {
        qCDebug(lcMeter) << "STATUS/METER: Nothing to save";
        emit setStatus(gone ? QStringLiteral("Nothing to save: the copy of the data shown (%1) is gone").arg(source)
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

bool Meter::saveDataTable(const QString &fileName)
{
    qCDebug(lcMeter).noquote() << "STATUS/SAVING: File = " << QStringLiteral("\"%1\"").arg(fileName);
    // The answer is taken: whatever happens below, no later one is the
    // table's.
    setPendingDialog(PendingDialog::None);
    const QString shown = QFileInfo(fileName).fileName();
    const auto failed = [&](const QString &why) {
        emit setStatus(QStringLiteral("Error saving data to data file %1: %2").arg(shown, why));
        return false;
    };
    meterDataBuffer->stopBufferingHDD(true);
    if (settings->adcSetting.channelNames.size() < settings->adcSetting.numChan)
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Not enough channel name strings for column headers";

    // The source first: no file is made before there is something to write.
    FileControl *buffer = meterDataBuffer->buffFile;
    if (!buffer) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: No buffer file, nothing to save";
        return failed(QStringLiteral("nothing to save"));
    }
    if (!buffer->open(QIODevice::ReadOnly)) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Buffer file failed to open.";
        return failed(QFileInfo(buffer->fileName()).fileName() + QStringLiteral(": ")
                      + buffer->file()->errorString());
    }
    BufferFileHeader header;
    const bool headerRead = meterDataBuffer->readBuffHeader(&header);
    if (!headerRead) {
        buffer->close();
        return failed(QFileInfo(buffer->fileName()).fileName() + QStringLiteral(" holds no records"));
    }

    // Written beside the target and put in its place only once whole: a
    // failed save (a full disk) leaves no file, and an existing one as it
    // was.
    const QString partBase = QFileInfo(fileName).absolutePath() + QStringLiteral("/.") + shown;
    QString partPath = partBase + QStringLiteral(".part");
    for (int n = 1; QFileInfo::exists(partPath); ++n)
        partPath = partBase + QLatin1Char('.') + QString::number(n) + QStringLiteral(".part");
    FileControl file(partPath, FileControl::typeFromName(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Target file failed to open.";
        QFile::remove(partPath);
        buffer->close();
        return failed(file.file()->errorString());
    }
    // A file saved over keeps who may read it.
    if (QFileInfo::exists(fileName))
        QFile::setPermissions(partPath, QFile::permissions(fileName));
    QList<QString> headers = columnHeadersFor(header.adcIndex);
    meterDataBuffer->saveColumnHeaders(&file, &headers);
    const bool complete = meterDataBuffer->saveBufferData(&file, header.numChan, false);
    file.flush();
    bool written = file.file()->error() == QFileDevice::NoError && Platform::syncFileData(*file.file());
    QString why = file.file()->errorString();
    file.close();
    if (written && file.file()->error() != QFileDevice::NoError) {
        written = false;
        why = file.file()->errorString();
    }
    const qint64 missing = meterDataBuffer->samplesMissingFromFile();
    if (written && !complete && missing == 0) {
        written = false;
        why = QFileInfo(buffer->fileName()).fileName() + QStringLiteral(" cannot be read");
    }
    if (!written) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Writing" << partPath << "failed:" << why;
        QFile::remove(partPath);
        return failed(why);
    }
    QString error;
    QString aside;
    if (!replaceFileWith(partPath, fileName, &error, &aside)) {
        if (!aside.isEmpty())
            return failed(error + QStringLiteral("; the earlier file is kept as ") + aside
                          + QStringLiteral(" and the new one as ") + partPath);
        QFile::remove(partPath);
        return failed(error);
    }
    if (!complete) {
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

void Meter::save_buffered_data_set(uint data_set_number, uint data_set_size)
{
    qCDebug(lcMeter) << "STATUS/METER: save_buffered_data_set()";
    onReadyStop();
    // The set's own records, not whatever buffer file the store has open:
    // its copy is loaded first (without table lines), then written out.
    const QString name = settings->meterName + QLatin1Char('_') + QString::number(data_set_number);
    // Every line in the set's own range, whatever range the meter or the
    // last view left in use.
    applyDataSetRange(flashSetRange(qint64(data_set_number), name));
    const QString label = QStringLiteral("Data Set #") + QString::number(data_set_number);
    const QString copy = meterDataBuffer->getBuffFilePath(name).first;
    if (copy.isEmpty() || !QFileInfo(copy).isFile()) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Data set" << data_set_number << "has no buffered copy";
        emit setStatus(label + QStringLiteral(" has not been downloaded"));
        return;
    }
    BufferFileHeader header;
    if (!meterDataBuffer->loadDataSetBuffer(name, nullptr, &header, loadStep(data_set_size), true, false,
                                            settings)) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Data set" << data_set_number << "copy does not load";
        emit setStatus(label + QStringLiteral(" not saved: its copy holds no readable records"));
        return;
    }
    setPendingDialog(PendingDialog::DataTable);
    saveDataTable(defaultFileName(0, int(data_set_number)));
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
        return;
    }
    if (!QFileInfo(source).isFile()) {
        qCWarning(lcMeter) << "ERROR/METER: file not found:" << bufferedFileName;
        emit setStatus(bufferedFileName + QStringLiteral(" has not been downloaded"));
        return;
    }
    // Accepted names are one plain component; the copy keeps its own kind.
    const QString suffix = QFileInfo(bufferedFileName).suffix();
    const QString target = uniqueFileName(dataDirectory().absolutePath() + QLatin1Char('/') + bufferedFileName,
                                          suffix.isEmpty() ? QStringLiteral("csv") : suffix);
    // A copy that fails (a full disk) leaves no file under the target's name.
    QFile from(source);
    if (!from.copy(target)) {
        qCWarning(lcMeter).noquote() << "ERROR/METER: file not copied to new directory"
                                     << QStringLiteral("\"%1\"").arg(source) << from.errorString();
        if (QFileInfo::exists(target) && QFileInfo(target).size() != QFileInfo(source).size())
            QFile::remove(target);
        emit setStatus(bufferedFileName + QStringLiteral(" not saved: ") + from.errorString());
        return;
    }
    emit setStatus(bufferedFileName + QStringLiteral(" saved!"));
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

    emit clear_data();
    meterDataBuffer->setChannelSettings(properties, settings);
    triggerGUIUpdate(properties, settings);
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
