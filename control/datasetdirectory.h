#ifndef DATASETDIRECTORY_H
#define DATASETDIRECTORY_H

#include "model/datasetheader.h"

#include <QList>
#include <QObject>
#include <QtGlobal>

class Meter;

// The meter's list of data sets and its clock: reads the directory, keeps
// the entries the data-set manager lists (index i here is row i there) and
// the generation its requests must name, and sets the meter's time and date
// after a directory or a run. Lives in the worker thread with its Meter.
class DataSetDirectory : public QObject
{
    Q_OBJECT
public:
    explicit DataSetDirectory(Meter &meter);

    void requestDirectory();
    bool setMeterTime();
    bool setMeterDate();

public slots:
    void onGetDirectory();
    void onDirSizeRcvd(qlonglong len);
    void onDirectoryRcvd(int len);
    // A new directory generation: row indices chosen from any list handed
    // out before are refused from now on.
    void startNewDirectoryGeneration();
    void onSetTimeComplete(bool success);
    void onSetDateComplete(bool success);

public:

    const QList<DataSetHeader> &directoryEntries() const { return m_entries; }
    // Bumped for every directory parsed; the manager's row-index requests
    // carry the number of the list they index.
    quint32 directoryGeneration() const { return m_generation; }
    // True when the last directory read parsed every entry it announced (no
    // entry short or refused): only then may "every set selected" erase the
    // whole memory.
    bool directoryWhole() const { return m_whole; }
    // A directory with sets was read and its run has not ended yet.
    bool directoryLoaded() const { return m_loaded; }
    // The entries held from now on, and whether they are every set the
    // meter announced; the generation is left as it is.
    void setEntries(const QList<DataSetHeader> &entries, bool whole);
    // The run over the list has ended (or never started).
    void endListRun() { m_loaded = false; }

private:
    Meter &m_meter;
    QList<DataSetHeader> m_entries;
    quint32 m_generation = 0;
    bool m_whole = false;
    bool m_loaded = false;
};

#endif // DATASETDIRECTORY_H
