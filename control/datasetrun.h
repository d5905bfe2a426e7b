#ifndef DATASETRUN_H
#define DATASETRUN_H

#include "comm/legacyprotocol.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Meter;

// The download run over the sets the data-set manager asks for, and the
// transfer of one set for a view: which sets need fetching, the comparison
// of a flash set's first records with its copy, the whole transfers, and the
// range a flash set's records are stored in. Lives in the worker thread with
// its Meter; the sets it works through are the meter's data-set work list.
class DataSetRun : public QObject
{
    Q_OBJECT
public:
    // The data set being transferred, taken from one directory entry.
    struct CurrentDataSet {
        QString name;
        LegacyProtocol::headerDataType kind = LegacyProtocol::FlashHeader;
        int index = -1;
        qint64 number = 0;
        qint64 size = 0;
        qint64 startPage = 0;
        quint8 dataType = 0;
        qint64 requestCount = 0;
    };

    explicit DataSetRun(Meter &meter);

public slots:
    void onReadyDownload(QList<qint32> checkedList, quint32 directoryGeneration);
    void onDownloadComplete(qlonglong num_downloaded);
    // The decimals of the records arriving changed (the serial link's
    // overRangeChanged): a flash set's range holds while it is transferred.
    void onRecordDecimals(QList<quint32> decPosList);

public:
    bool getNextDataSet();
    bool startNextFileDownload();
    void terminateAllFileDownloading();
    // Ends the run (or the view's transfer) that another operation, a stop
    // or a lost connection replaced: the manager is usable again and the
    // status says so. Nothing when no run is under way.
    void endInterruptedRun();
    QList<qint32> filterBufferedFiles(QList<qint32> checkedList);

    const CurrentDataSet &currentDataSet() const { return m_current; }
    bool setCurrentDataSet(int index);
    // Selects the set at `position` of the work list.
    bool selectWorkEntry(int position);
    // The current set is fetched whole, and shown once it has arrived.
    void transferForView();
    // The transfer under way ends by showing its set; anything that replaces
    // it (or gives it up) ends the wait.
    bool viewAfterDownload() const { return m_viewAfterDownload; }
    void dropViewAfterDownload() { m_viewAfterDownload = false; }

    // Whether the next transfer brings a flash set's first records for a
    // comparison with its copy rather than a whole set.
    bool compareFirst() const { return m_compareFirst; }
    void expectComparison(bool compare) { m_compareFirst = compare; }

    // A run or a view's transfer is under way: from its start until it
    // finishes, is given up or is replaced.
    bool runActive() const { return m_runActive; }
    // onDownloadComplete is ending the transfer that has just arrived.
    bool transferArrived() const { return m_transferArrived; }
    // The retry timer is giving the transfer up; it says so itself.
    bool transferGivenUp() const { return m_transferGivenUp; }
    void setTransferGivenUp(bool givenUp) { m_transferGivenUp = givenUp; }

    // The store takes a data set's own range (ADC-setting index): its
    // limits, decimals and integer digits (the time column as a view shows
    // it), and its index for the header of the set's copy. A meter without
    // ranges, or an index it did not list, keeps the range in use.
    void applyDataSetRange(int adcIndex);
    // The store back on the meter's current range.
    void restoreMeterRange();
    // The range a flash set was recorded in: its directory entry's, else the
    // one its copy's header names, else the meter's current one.
    int flashSetRange(qint64 number, const QString &name) const;

    // What the run's end has to tell, once the meter's clock is set after it
    // (whose steps end on "Ready"); "Ready" when it has nothing to tell.
    QString takeStatusAfterClock();

private:
    // What the first request of the current flash set asks for.
    void planFlashRequest();
    // A transfer of the current run or view is under way or being sent.
    bool transferringFlashSet() const;
    // How the status names the current set: an SD file by its name, a flash
    // set by its number.
    QString currentSetLabel() const;

    Meter &m_meter;
    CurrentDataSet m_current;
    bool m_compareFirst = true;
    bool m_viewAfterDownload = false;
    int m_listIndex = 0;
    int m_listCount = 0;
    bool m_runActive = false;
    bool m_transferArrived = false;
    bool m_transferGivenUp = false;
    // SD files of the run left out because they are no data files.
    QStringList m_filesLeftOut;
    // Sets of the run that arrived but got no copy, and why the last did not.
    QStringList m_setsNotCopied;
    QString m_notCopiedReason;
    QString m_statusAfterClock;
};

#endif // DATASETRUN_H
