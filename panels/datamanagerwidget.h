#ifndef DATAMANAGERWIDGET_H
#define DATAMANAGERWIDGET_H

#include "model/datasetheader.h"
#include "comm/legacyprotocol.h"

#include <QByteArrayList>
#include <QDockWidget>
#include <QList>
#include <QString>

class DataSetProgress;
class QTreeWidgetItem;
class Ui_DataManagerWidget;

// The dock that lists one meter's stored data sets (flash sets or SD-card
// files), shows the progress of directory reads, downloads, loads and
// combines, and sends the user's requests to the meter's controller.
//
// Row i shows entry i of the directory the controller last handed over. Every
// request that names rows carries the generation of that directory, so the
// controller can refuse a request that was made against a list it has since
// replaced: a late click must never act on other sets than the ones shown.
class DataManagerWidget : public QDockWidget
{
    Q_OBJECT
public:
    explicit DataManagerWidget(QWidget *parent = nullptr);
    ~DataManagerWidget() override;

signals:
    void readyDownload(QList<qint32> checkedList, quint32 directoryGeneration);
    void readyViewSelectedDataSet(QList<qint32> checkedList, quint32 directoryGeneration);
    void readyDelete(QList<qint32> checkedList, quint32 directoryGeneration);
    void readyCombine(QList<qint32> checkedList, quint32 directoryGeneration);
    void download();
    void ready_save_data_set(uint index, uint data_set_size);
    void readyTransferDataSet(QString filePath);
    // The save button: `count` of the two requests above follow.
    void saveRequestsComing(int count);
    // The load setLoading was told of, for the window's own entries.
    void loadingChanged(QString fileName);

public slots:
    void add_data_set(QByteArrayList data_set, LegacyProtocol::headerDataType memType, quint32 directoryGeneration);
    // Counts are 64-bit: an SD card's files easily pass 2^31 bytes together.
    void incrementProgress(qulonglong numParsed);
    void setProgMax(qulonglong maxVal = 0);
    void resetProgress();
    void disableView(bool disable);
    void setBuffering(bool isBuffering);
    void clearList();
    void setProgBarNum(uint setNumber);
    void setProgBarMessage(QString message);
    // A data file is being loaded (its name), or no more (empty). Meanwhile
    // the list and its buttons take nothing: a request would wait unseen
    // behind the load, and its set would replace what the load shows.
    void setLoading(const QString &fileName);

    void on_meterDownload_clicked();
    void on_downloadButton_clicked();
    void on_combineButton_clicked();
    void on_deleteButton_clicked();
    void on_selectAllDownload_clicked(bool checked);
    void on_datasetTree_itemClicked(QTreeWidgetItem *item, int column);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onRowChanged(QTreeWidgetItem *item, int column);
    void setWidgetWidth(int width);
    void setHeaderLabels(LegacyProtocol::headerDataType kind);
    void downloadAllDataSets();
    void makeCheckedList(QList<qint32> *list);

    // The checked rows in row order; returns the sum of their sizes.
    quint64 collectCheckedRows(QList<qint32> *list) const;

    Ui_DataManagerWidget *form;
    DataSetProgress *progress = nullptr;
    bool buffering = false;
    QList<DataSetHeader> headerList;
    QList<qint32> requestList;
    QList<qint32> lastCheckedList;
    quint32 directoryGeneration = 0;
    // The row whose check box the current mouse click (or a key before it)
    // changed: the click that follows is the box's, not a request to view.
    int boxChangedRow = -1;
    bool settingAllBoxes = false;
};

#endif // DATAMANAGERWIDGET_H
