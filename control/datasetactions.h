#ifndef DATASETACTIONS_H
#define DATASETACTIONS_H

#include <QList>
#include <QObject>
#include <QtGlobal>

class Meter;

// What the user does with the meter's data sets besides downloading them:
// view one from its copy, delete some or all of them (the meter's whole
// memory erased as one request), and combine copies into one data file.
// Lives in the worker thread with its Meter; the sets it works through are
// the meter's data-set work list.
class DataSetActions : public QObject
{
    Q_OBJECT
public:
    explicit DataSetActions(Meter &meter);

public slots:
    // The data-set manager's requests and the link's answer.
    void onReadyViewSelectedDataSet(QList<qint32> checkedList, quint32 directoryGeneration);
    void onReadyDelete(QList<qint32> checkedList, quint32 directoryGeneration);
    void onDeleteComplete();
    void onReadyCombine(QList<qint32> checkedList, quint32 directoryGeneration);
    // Erases every data set of the meter as one DELETE_ALL operation, with
    // its time-out and retries like any other request.
    void onFormatMeter();

public:
    // The first half of a view: stop, empty the store, take the list and
    // select its first set. A view's transfer, once complete, runs this
    // with the set's index and then showBufferedDataSet().
    bool beginView(const QList<qint32> &checkedList);
    // Shows the current data set from its buffer file in the plot and the
    // data table; the second half of a view.
    bool showBufferedDataSet();

    void requestFileDeletion();
    void requestAllFileDeletion();
    // The retry timer gave a deletion up.
    void onDeleteGivenUp();

    void combineFlashBasedFiles(QList<qint32> checkedList);
    void combineSDBasedFiles(QList<qint32> checkedList);
    // The combine under way, asked for again with its own list.
    void retryCombine();
    bool combining() const { return m_combining; }
    // A combine has run since the last download run.
    bool afterCombine() const { return m_afterCombine; }
    // A download run starts or ends: no combine is under way or just done.
    void endCombine();

    // Records between two progress steps of a load of `size`.
    static uint loadStep(qint64 size);

private:
    // The work list of a combine, the views cleared and the meter stopped;
    // false when there is nothing to combine.
    bool beginCombine(const QList<qint32> &checkedList);
    // Every entry of the directory is in the work list, and the directory
    // held every set the meter announced.
    bool workListCoversWholeDirectory() const;
    void deleteCurrentBufferCopy();

    Meter &m_meter;
    // The range in use before a view, put back when the set does not load.
    quint8 m_adcBeforeView = 0;
    // The position in the work list of the set being deleted.
    int m_deletePosition = 0;
    bool m_combining = false;
    bool m_afterCombine = false;
    // The sets of the combine under way, kept for its retry.
    QList<qint32> m_combineList;
};

#endif // DATASETACTIONS_H
