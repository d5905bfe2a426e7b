#ifndef DATAFILEWRITER_H
#define DATAFILEWRITER_H

#include "data/filecontrol.h"
#include "data/tablecontent.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Meter;

// Writes the data files made from the store's binary copies: the records of
// a copy as a data file in the columns of its range, each file written
// beside its target and put in place only once whole; and the manager's
// Save of data sets, whose batch ends on one status naming what was saved
// and what not. The table's save and a combine write through it too.
class DataFileWriter : public QObject
{
    Q_OBJECT
public:
    explicit DataFileWriter(Meter &meter);

public slots:
    // --- The manager's Save of several sets
    // `count` of the two saves below follow, and the last of them ends on
    // one status that names what was saved and what not, and why.
    void onSaveRequestsComing(int count);
    void save_buffered_data_set(uint data_set_number, uint data_set_size);
    void transferBufferedDataSet(const QString &bufferedFileName);

public:
    // --- Writing data files
    // The channel names of a set's header line in range `adcIndex`.
    QList<QString> columnHeadersFor(int adcIndex) const;
    // The columns of a set recorded in range `adcIndex`, as its view shows
    // them; a meter without ranges uses the range in use.
    TableContent::Columns columnsForRange(int adcIndex) const;
    // A file for `target` written beside it (partFileFor), a part an earlier
    // crash left there removed first. False with the system's reason.
    bool openPartFile(const QString &target, FileType kind, FileControl *file, QString *why);
    // The part file, whole and on the disk, put in the place of `target`;
    // removed on any failure, which leaves `target` as it was.
    bool finishPartFile(FileControl *file, const QString &target, QString *why);
    // The records of the binary buffer file `source` as a data file
    // `target`: the column header line of its range, then one table line
    // per record, formatted with `columns`.
    bool writeRecordsFile(const QString &target, const QString &source, const TableContent::Columns &columns,
                          uint step, QString *why);

private:
    // One save of the manager's Save is done: `path` saved, or not for
    // `notSavedWhy`.
    void noteSetSaved(const QString &label, const QString &path, const QString &notSavedWhy);
    void finishSaveBatch();

    struct SaveBatch {
        int expected = 0;
        QStringList saved;
        QStringList notSaved;
        QString folder;
    };

    Meter &m_meter;
    SaveBatch m_saveBatch;
};

#endif // DATAFILEWRITER_H
