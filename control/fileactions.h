#ifndef FILEACTIONS_H
#define FILEACTIONS_H

#include "control/meter.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

// What the answer of the file dialog that is open will be used for. Set by
// whoever asks for the dialog (FileActions::askForFile), so an answer never goes
// to another use than the one it was asked for.
enum class PendingDialog : quint8 {
    None = 0,
    DataTable = 1,  // save the data table
    Image = 2,      // save the plot image
    LoadFile = 3,   // load a data file
    RecordFile = 4  // start recording into the file
};

// What the user does with files of one meter: the data folder and the names
// in it, the file dialog and what its answer is for, the plot image, the
// data table's save and the load of a data file. Lives in the worker thread
// with its controller, which signals the panels for it.
class FileActions : public QObject
{
    Q_OBJECT
public:
    explicit FileActions(Meter &meter);

    // --- Folders and names
    // Documents/Vintrel/<meter name>, made when missing (when it can be).
    QDir dataDirectory() const;
    // A name not taken yet in the data folder: `kind` 0 a set's data file,
    // 1 a combine's, 2 a plot image; `number` the set's number.
    QString defaultFileName(int kind, int number) const;
    // `base` with `extension` in place of its own, or with "(n)" before it
    // when that is taken.
    QString uniqueFileName(QString base, QString extension) const;
    // The data folder's file-name prefix: the meter name as one component.
    QString safeMeterName(bool blanksToUnderscores) const;

    // --- The file dialog
    // Asks the main window for a file name for `kind`.
    void askForFile(PendingDialog kind, const QString &suggestion, bool opening);
    void setPendingDialog(PendingDialog kind);
    // A stream's stop or interval change: the answer of a table or image
    // save asked for before it saves nothing.
    void withdrawSaveDialogs();

public slots:
    // The main window's answer to the dialog.
    void onSaveFileSelected(const QString &fileName);
    // The plot's image (DataPlot::readySaveImg) and the panel's Save.
    bool saveImg(const QImage &image, bool saveAs);
    void onReadySave();
    void ready_load_data_file();
    void load_data_file(const QString &filename);

public:
    // --- Plot image and data table
    // The plot and the tables are emptied (clear_data), and the table shows
    // nothing from now on.
    void clearDataViews();

    // --- Loading a data file
    // The ADC setting of a data file's or set's header lines; false (and
    // the table headers with range 0) when the meter lists no such range.
    bool adoptAdcSettingFromHeaders(const QList<QByteArray> &headerLines);
    // The local midnight of 1970-01-01: relative times then show as stored.
    static QDateTime relativeTimeOrigin();

private:
    PendingDialog pendingDialogKind() const;
    void saveImageAs(const QString &fileName);
    // Writes what the table shows (TableContent) as a data file; false on
    // any failure, which leaves an existing file of that name as it was.
    bool saveDataTable(const QString &fileName);
    // A data file's load has ended: the data-set manager takes requests
    // again and its bar shows nothing of the load.
    void endFileLoad();

    Meter &m_meter;
    // The dialog's pending use; the two flags follow it, and a stream's
    // stop clears them alone (withdrawSaveDialogs).
    PendingDialog m_pendingDialog = PendingDialog::None;
    bool m_imageDialogPending = false;
    bool m_dataFileDialogPending = false;
};

#endif // FILEACTIONS_H
