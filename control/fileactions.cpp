// FileActions: names, folders, the file dialog, the plot image, the data
// table's save and the load of a data file.

#include "control/fileactions.h"
#include "control/connectsequence.h"
#include "control/meterconnection.h"
#include "control/metersharedstate.h"

#include "control/datafilewriter.h"
#include "control/streamcontrol.h"
#include "data/meterdatabuffer.h"
#include "data/safefilename.h"
#include "platform/diagnostics.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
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

// The status of a save with nothing to write; `gone` names the shown set
// whose copy went.
QString nothingToSave(const QString &gone)
{
    return !gone.isEmpty() ? QStringLiteral("Nothing to save: the copy of the data shown (%1) is gone").arg(gone)
                           : QStringLiteral("Nothing to save: the data table is empty");
}

} // namespace

FileActions::FileActions(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

// ---------------------------------------------------------------------------
// Folders and names

QString FileActions::safeMeterName(bool blanksToUnderscores) const
{
    QString name = m_meter.settings->meterName;
    if (blanksToUnderscores)
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The name comes from the meter: one component inside our folder, never
    // a path of its own.
    return safeFileNameComponent(name);
}

QDir FileActions::dataDirectory() const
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

QString FileActions::defaultFileName(int kind, int number) const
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

QString FileActions::uniqueFileName(QString base, QString extension) const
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

void FileActions::setPendingDialog(PendingDialog kind)
{
    m_pendingDialog = kind;
    m_imageDialogPending = kind == PendingDialog::Image;
    m_dataFileDialogPending = kind == PendingDialog::DataTable || kind == PendingDialog::RecordFile;
}

void FileActions::withdrawSaveDialogs()
{
    // The kind stays: pendingDialogKind tells by the flags that the question
    // was withdrawn since.
    m_imageDialogPending = false;
    m_dataFileDialogPending = false;
}

void FileActions::askForFile(PendingDialog kind, const QString &suggestion, bool opening)
{
    setPendingDialog(kind);
    emit m_meter.ready_open_file_dialog(suggestion, opening);
}

PendingDialog FileActions::pendingDialogKind() const
{
    // The kind decides; the flags and the operation only tell that a stop
    // (which clears them) has withdrawn it since.
    switch (m_pendingDialog) {
    case PendingDialog::DataTable:
        if (m_dataFileDialogPending)
            return m_pendingDialog;
        break;
    case PendingDialog::Image:
        if (m_imageDialogPending)
            return m_pendingDialog;
        break;
    case PendingDialog::LoadFile:
        if (m_meter.currentOperation() == MeterOperation::LOAD_FILE)
            return m_pendingDialog;
        break;
    case PendingDialog::RecordFile:
        if (m_meter.currentOperation() == MeterOperation::RECORDING)
            return m_pendingDialog;
        break;
    case PendingDialog::None:
        break;
    }
    // A record-file question asked without naming its kind.
    if (m_meter.currentOperation() == MeterOperation::RECORDING && m_dataFileDialogPending && !m_imageDialogPending)
        return PendingDialog::RecordFile;
    return PendingDialog::None;
}

void FileActions::onSaveFileSelected(const QString &fileName)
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
            m_meter.setOperation(MeterOperation::NONE);
        m_meter.stream().onReadyStop();
        return;
    }
    switch (kind) {
    case PendingDialog::LoadFile:
        setPendingDialog(PendingDialog::None);
        load_data_file(fileName);
        return;
    case PendingDialog::RecordFile:
        setPendingDialog(PendingDialog::None);
        m_meter.stream().onRecordFileSelected(fileName);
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

bool FileActions::saveImg(const QImage &image, bool saveAs)
{
    qCDebug(lcMeter) << "saveImg()";
    emit m_meter.stopTimeout();
    if (image.isNull())
        return false;
    m_meter.plotImage = image;
    const QString name = defaultFileName(2, 0);
    setPendingDialog(PendingDialog::Image);
    if (saveAs) {
        emit m_meter.ready_open_file_dialog(name, false);
        return true;
    }
    const QString shortName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcMeter).noquote() << "ERROR/SAVEIMG: Unable to open file=" << QStringLiteral("\"%1\"").arg(name);
        emit m_meter.setStatus(QStringLiteral("Error saving image ") + shortName);
        return false;
    }
    if (!m_meter.plotImage.save(&file, "PNG", 100)) {
        // The name was a new one: an empty file left under it would take it
        // and look like a saved image.
        file.close();
        file.remove();
        qCWarning(lcMeter) << "ERROR/SAVEIMG: Unable to save file" << name;
        emit m_meter.setStatus(QStringLiteral("Error saving image ") + shortName);
        return false;
    }
    file.close();
    emit m_meter.setStatus(shortName + QStringLiteral(" Saved"));
    setPendingDialog(PendingDialog::None);
    qCDebug(lcMeter) << "STATUS/SAVEIMG: Image saved successfully";
    return true;
}

void FileActions::saveImageAs(const QString &fileName)
{
    // Only a file this save made may go again when the save fails.
    const bool existed = QFileInfo::exists(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setPendingDialog(PendingDialog::None);
        const QFileDevice::Permissions user = QFileDevice::ReadUser | QFileDevice::WriteUser;
        if (file.permissions() & user)
            emit m_meter.setStatus(QStringLiteral("The file ") + fileName
                                   + QStringLiteral(" is in use by another application and cannot be accessed."));
        else
            emit m_meter.setStatus(
                QStringLiteral("You don't currently have permission to access the file or directory"));
        return;
    }
    // The format follows the name's suffix; a suffix no writer knows is PNG.
    QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        format = "PNG";
    if (m_meter.plotImage.save(&file, format.constData(), 100)) {
        file.close();
        setPendingDialog(PendingDialog::None);
        emit m_meter.setDownloadingMessage(fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1)
                                           + QStringLiteral(" Saved"));
        return;
    }
    qCWarning(lcMeter) << "ERROR/SAVEIMG: Unable to save file";
    file.close();
    if (!existed)
        file.remove();
    setPendingDialog(PendingDialog::None);
    emit m_meter.setStatus(QStringLiteral("Error saving image ") + fileName);
}

// ---------------------------------------------------------------------------
// Data table

void FileActions::clearDataViews()
{
    m_meter.meterDataBuffer->showNothing();
    emit m_meter.clear_data();
}

void FileActions::onReadySave()
{
    qCDebug(lcMeter) << "STATUS/METER: onReadySave()";
    emit m_meter.stopTimeout();
    // Only what the table shows is saved (TableContent): not what a
    // transfer, a combine or the manager's save of another set left in the
    // store, nor a set whose copy is gone. A question never asked leaves no
    // answer pending.
    QString gone;
    if (!m_meter.meterDataBuffer->tableHasRecords(&gone)) {
        qCDebug(lcMeter) << "STATUS/METER: Nothing to save";
        emit m_meter.setStatus(nothingToSave(gone));
        return;
    }
    askForFile(PendingDialog::DataTable, defaultFileName(0, 0), false);
}

bool FileActions::saveDataTable(const QString &fileName)
{
    qCDebug(lcMeter).noquote() << "STATUS/SAVING: File = " << QStringLiteral("\"%1\"").arg(fileName);
    // The answer is taken: whatever happens below, no later one is the
    // table's.
    setPendingDialog(PendingDialog::None);
    const QString shown = QFileInfo(fileName).fileName();
    if (m_meter.settings->adcSetting.channelNames.size() < m_meter.settings->adcSetting.numChan)
        qCWarning(lcMeter) << "ERROR/METER/SAVE: Not enough channel name strings for column headers";

    // What the table shows, and nothing else the store holds.
    TableContent::Columns columns;
    qint64 missing = 0;
    QString gone;
    const bool shows = m_meter.meterDataBuffer->tableHasRecords(&gone);
    const QString source = shows ? m_meter.meterDataBuffer->shownRecordsFile(&columns, &missing) : QString();
    if (shows && source.isEmpty()) {
        // Shown, but none of it reached the buffer file (a full disk).
        const QString why = m_meter.meterDataBuffer->unwrittenSummary();
        emit m_meter.setStatus(
            QStringLiteral("Error saving data to data file %1: the samples shown are not in the buffer file%2")
                .arg(shown, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
        return false;
    }
    if (source.isEmpty()) {
        qCWarning(lcMeter) << "ERROR/METER/SAVE: The table shows nothing to save";
        emit m_meter.setStatus(nothingToSave(gone));
        return false;
    }
    QString why;
    if (!m_meter.fileWriter().writeRecordsFile(fileName, source, columns, 0, &why)) {
        emit m_meter.setStatus(QStringLiteral("Error saving data to data file %1: %2").arg(shown, why));
        return false;
    }
    if (missing > 0) {
        // Written as far as the buffer file holds it; the rest never reached it.
        emit m_meter.setStatus(QStringLiteral("Saved file incomplete at %1: %2 samples could not be buffered")
                                   .arg(fileName)
                                   .arg(missing));
        return false;
    }
    qCDebug(lcMeter) << "STATUS/SAVING: File saved = " << fileName;
    emit m_meter.setStatus(QStringLiteral("File saved at ") + fileName);
    return true;
}

// ---------------------------------------------------------------------------
// Loading a data file

void FileActions::ready_load_data_file()
{
    qCDebug(lcMeter) << "STATUS/METER: ready_load_data_file()";
    m_meter.stream().onReadyStop();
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
    m_meter.setOperation(MeterOperation::LOAD_FILE);
    askForFile(PendingDialog::LoadFile, suggestion, true);
    qCDebug(lcMeter) << "STATUS/METER: end of ready_load_data_file()";
}

void FileActions::endFileLoad()
{
    emit m_meter.loadingFile(QString());
    // Hidden, and with nothing of the load left in its text for the next
    // time it shows.
    emit m_meter.setDownloadingMessage(QStringLiteral("%p%"));
    emit m_meter.reset_download_prog_bar();
}

bool FileActions::adoptAdcSettingFromHeaders(const QList<QByteArray> &headerLines)
{
    const int index = LegacyProtocol::adcSettingFromTableHeaders(headerLines.join('\n'), m_meter.properties->meterName);
    if (index >= 0 && index < m_meter.properties->adcSettings.size()) {
        m_meter.settings->varAdc = quint8(index);
        m_meter.settings->adcSetting = m_meter.properties->adcSettings.at(index);
        return true;
    }
    // A meter without a list of ranges (or a header naming one it does not
    // list) reads the file with its table headers.
    if (!m_meter.properties->adcSettings.isEmpty() || m_meter.properties->varAdcSett)
        qCWarning(lcMeter) << "ERROR/METER: The file's range" << index << "is not one of the meter's"
                           << m_meter.properties->adcSettings.size();
    m_meter.settings->varAdc = 0;
    m_meter.settings->adcSetting = m_meter.properties->tableHeaders;
    return false;
}

QDateTime FileActions::relativeTimeOrigin()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
}

void FileActions::load_data_file(const QString &filename)
{
    qCDebug(lcMeter) << "STATUS/METER: load_data_file()";
    m_meter.setOperation(MeterOperation::NONE);
    emit m_meter.setStatus(QStringLiteral("Loading Data Set"));
    const QFileInfo chosen(filename);
    if (!chosen.isFile()) {
        // A pipe or a device would hold the worker in its open, or never
        // end: it is refused unopened, and the status says which and why.
        emit m_meter.setStatus(chosen.exists() ? QStringLiteral("Error Loading File: %1 is not a regular file")
                                                     .arg(chosen.fileName())
                                               : QStringLiteral("Error Loading File"));
        qCDebug(lcMeter) << "STATUS/METER: end of load_data_file()";
        return;
    }
    adoptAdcSettingFromHeaders(m_meter.meterDataBuffer->readFileHeaders(QFileInfo(filename).absoluteFilePath()));

    clearDataViews();
    m_meter.meterDataBuffer->setChannelSettings(m_meter.properties, m_meter.settings);
    m_meter.connectSequence().triggerGUIUpdate(m_meter.properties, m_meter.settings);
    emit m_meter.setStatus(QStringLiteral("Loading Data Set"));
    m_meter.stream().onReadyStop();
    m_meter.meterDataBuffer->clearBuffers();
    emit m_meter.showDataTable();

    // The worker takes no request until the load ends: the panels send none
    // meanwhile (a play would show a stream that is not there, and start
    // one afterwards over what was loaded), and the bar shows the load, not
    // what it showed last.
    const QString name = QFileInfo(filename).fileName();
    emit m_meter.meter_ready(false, QStringLiteral("Busy loading ") + name);
    emit m_meter.loadingFile(name);
    emit m_meter.reset_download_prog_bar();
    emit m_meter.setDownloadingMessage(QStringLiteral("Loading ") + name);
    // The stop reports "Ready"; the load is what the user is waiting for.
    emit m_meter.setStatus(QStringLiteral("Loading Data Set"));
    const bool loaded
        = m_meter.meterDataBuffer->loadDelimitedDataSet(filename, m_meter.dataTableLoader, m_meter.settings);
    // What came before a bad line stays shown.
    if (m_meter.meterDataBuffer->getTotalRecords() > 0)
        m_meter.meterDataBuffer->showCurrentSeries(TableContent::Kind::LoadedFile, QString(),
                                                   QFileInfo(filename).absoluteFilePath());
    endFileLoad();
    // A load that ended at a bad line says so, and where; what came before
    // it stays shown.
    const qint64 stoppedAt = m_meter.meterDataBuffer->loadStoppedAtLine();
    const QString failed = stoppedAt > 0 ? QStringLiteral("Error Loading File: stopped at line %1 of %2")
                                               .arg(stoppedAt)
                                               .arg(QFileInfo(filename).fileName())
                                         : QStringLiteral("Error Loading File");
    if (!loaded) {
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        m_meter.connection().keepLostPanelWaiting();
        emit m_meter.setStatus(failed);
        qCDebug(lcMeter) << "STATUS/METER: end of load_data_file()";
        return;
    }
    m_meter.connectSequence().setOverRange(m_meter.meterDataBuffer->getDecPos());
    m_meter.connectSequence().onSettingsRcvd(*m_meter.settings);
    m_meter.plotTimeOrigin = relativeTimeOrigin();
    emit m_meter.setT0(m_meter.plotTimeOrigin);
    emit m_meter.setPlotAbsTime(m_meter.settings->absoluteTime);
    emit m_meter.ready_plot_all();
    m_meter.connection().keepLostPanelWaiting();
    emit m_meter.setStatus(stoppedAt > 0 ? failed : QStringLiteral("Data Set Loaded"));
    qCDebug(lcMeter) << "STATUS/METER: end of load_data_file()";
}
