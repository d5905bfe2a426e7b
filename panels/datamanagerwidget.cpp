#include "panels/datamanagerwidget.h"

#include "ui_datamanagerwidget.h"

#include "panels/datasetprogress.h"
#include "platform/diagnostics.h"

#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <QStringList>
#include <QThread>
#include <QTreeWidgetItem>

namespace {

const QString kDirectoryFormat = QStringLiteral("Downloading Directory %p%");
const QString kDataSetFormat = QStringLiteral("Downloading Data Set %p%");
// The bar counts what comes next, and says no more.
const QString kPercentOnly = QStringLiteral("%p%");

// The bar's text is the only place some confirmations stay in sight: white,
// over the dark track and over the chunk, whose blue is a shade darker than
// the form's #037DCF so that white reads on it too.
const QString kProgressStyle = QStringLiteral(
    "QProgressBar { border-width: 2px; border-color: solid blue; background-color: #00182A; "
    "border-radius: 0px; color: white; }QProgressBar::chunk {background-color: #0378C6;width: 10px;}");

QFont headerFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(12);
    return font;
}

} // namespace

DataManagerWidget::DataManagerWidget(QWidget *parent)
    : QDockWidget(parent), form(new Ui_DataManagerWidget)
{
    form->setupUi(this);
    progress = new DataSetProgress(form->downloadProgress, form->horizontalLayout_3, kDirectoryFormat, this);

    QHeaderView *header = form->datasetTree->header();
    header->resizeSection(0, 80);
    header->resizeSection(1, 60);
    header->resizeSection(2, 50);
    header->setFont(headerFont());
    form->selectAllDownload->setFont(headerFont());
    header->show();

    QPalette palette = form->dockWidgetContents->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(0x00, 0x18, 0x2A));
        palette.setColor(group, QPalette::Base, QColor(0x00, 0x18, 0x2A));
    }
    form->dockWidgetContents->setPalette(palette);

    disableView(true);

    form->downloadProgress->setStyleSheet(kProgressStyle);
    form->combineButton->setToolTip(QStringLiteral("Combine Data Sets"));
    form->downloadButton->setToolTip(QStringLiteral("Save Data Sets"));
    form->deleteButton->setToolTip(QStringLiteral("Delete Data Sets"));

    // A box is told from the row's text by the change it makes, not by
    // comparing with the rows collected last: a box toggled by a key leaves
    // that list behind, and every click after it would pass for the other.
    connect(form->datasetTree, &QTreeWidget::itemChanged, this, &DataManagerWidget::onRowChanged);
    form->datasetTree->viewport()->installEventFilter(this);
    form->datasetTree->installEventFilter(this);

    hide();
}

bool DataManagerWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == form->datasetTree->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        boxChangedRow = -1;
    // Return and Enter view the current row, as a click on its text does:
    // arrows choose the row and Space ticks it, so this is the keyboard's
    // way to show a set.
    if (watched == form->datasetTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && form->datasetTree->currentItem()) {
            boxChangedRow = -1;
            on_datasetTree_itemClicked(form->datasetTree->currentItem(), form->datasetTree->currentColumn());
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

void DataManagerWidget::onRowChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || settingAllBoxes || !item)
        return;
    const int row = form->datasetTree->indexOfTopLevelItem(item);
    if (row < 0)
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked == lastCheckedList.contains(row))
        return;
    boxChangedRow = row;
    if (!buffering)
        makeCheckedList(&lastCheckedList);
}

DataManagerWidget::~DataManagerWidget()
{
    qCDebug(lcGui) << "Deleting datamanagerwidget";
    clearList();
    // clearList put the spacer back into its layout, which frees it with the
    // contents widget.
    delete form;
    qCDebug(lcGui) << "STATUS/DATA_MANAGER: Deleted datamanagerwidget";
}

void DataManagerWidget::add_data_set(QByteArrayList data_set, LegacyProtocol::headerDataType memType,
                                     quint32 generation)
{
    qCDebug(lcGui) << "STATUS/GET_DIR: Adding data set, thread =" << QThread::currentThread();
    clearList();
    setHeaderLabels(memType);
    directoryGeneration = generation;

    QList<QTreeWidgetItem *> rows;
    rows.reserve(data_set.size());
    headerList.reserve(data_set.size());
    bool twoColumns = false;
    for (const QByteArray &entry : qAsConst(data_set)) {
        DataSetHeader record;
        const bool parsed = memType == LegacyProtocol::FlashHeader ? LegacyProtocol::parseFlashHeader(&record, entry)
                                                                   : LegacyProtocol::parseSdFileEntry(&record, entry);
        if (!parsed)
            continue;

        auto *row = new QTreeWidgetItem;
        if (record.headerType == LegacyProtocol::SdCardFile) {
            row->setText(0, record.fileName);
            row->setText(1, record.setSize >= 1000 ? QString::number(record.setSize / 1000) : QStringLiteral("<1"));
        } else {
            row->setText(0, QString::number(record.setNumber));
            row->setText(1, QString::number(record.setSize));
        }
        if (record.dataType == 3)
            twoColumns = true;
        else
            row->setText(2, LegacyProtocol::dataTypeName(record.dataType));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        headerList.append(record);
        rows.append(row);
    }
    if (twoColumns)
        form->datasetTree->setColumnCount(2);
    // One insertion for the whole directory: an SD card lists thousands of files.
    form->datasetTree->addTopLevelItems(rows);

    qCDebug(lcGui) << "STATUS/DATAMANAGER/ADD_DIR: Headers parsed successfully, setlist size =" << headerList.size();
    if (!headerList.isEmpty())
        downloadAllDataSets();
}

void DataManagerWidget::downloadAllDataSets()
{
    raise();
    show();
    qCDebug(lcGui) << "STATUS/DATAMANAGER: Downloading All Datasets";
    requestList.clear();
    for (int i = 0; i < headerList.size(); ++i)
        requestList.append(i);
    if (!requestList.isEmpty())
        progress->setText(kDataSetFormat);
    disableView(true);
    emit readyDownload(requestList, directoryGeneration);
}

void DataManagerWidget::setWidgetWidth(int width)
{
    setFixedWidth(width);
    form->dockWidgetContents->setFixedWidth(width);
    form->selectAllDownload->setFixedWidth(width - 22);
    form->downloadProgress->setFixedWidth(width - 22);
    form->datasetTree->setFixedWidth(width - 17);
    progress->fitText();
}

void DataManagerWidget::setHeaderLabels(LegacyProtocol::headerDataType kind)
{
    QHeaderView *header = form->datasetTree->header();
    switch (kind) {
    case LegacyProtocol::FlashHeader:
        form->datasetTree->setHeaderLabels(
            {QStringLiteral("Set Number"), QStringLiteral("Size"), QStringLiteral("Data Type")});
        header->resizeSection(0, 80);
        header->resizeSection(1, 60);
        header->resizeSection(2, 50);
        setWidgetWidth(252);
        break;
    case LegacyProtocol::SdCardFile:
        form->datasetTree->setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Size (KB)"), QStringLiteral(" ")});
        header->resizeSection(0, 240);
        setWidgetWidth(320);
        break;
    default:
        break;
    }
}

// ---- progress bar ----

void DataManagerWidget::resetProgress()
{
    qCDebug(lcGui) << "STATUS/DATA_MANAGER: Resetting progress bar, thread= " << QThread::currentThread();
    progress->reset();
    form->selectAllDownload->setChecked(false);
}

void DataManagerWidget::incrementProgress(qulonglong numParsed)
{
    qCDebug(lcGui) << "STATUS/DATA_MANAGER: Incrementing Progress, thread = " << QThread::currentThread();
    progress->add(numParsed);
}

void DataManagerWidget::setProgMax(qulonglong maxVal)
{
    qCDebug(lcGui) << "STATUS/METER: setProgMax()";
    resetProgress();
    progress->start(maxVal);
}

void DataManagerWidget::setProgBarNum(uint setNumber)
{
    qCDebug(lcGui) << "STATUS/DATAMANAGERWIDGET: setProgBarNum()";
    progress->setText(QStringLiteral("Downloading Data Set #") + QString::number(setNumber)
                      + QStringLiteral(" %p%"));
}

void DataManagerWidget::setProgBarMessage(QString message)
{
    qCDebug(lcGui).noquote() << "STATUS/DATAMANAGERWIDGET: setProgBarMessage(\"" + message + "\")";
    progress->showMessage(message);
}

// ---- states of the list ----

void DataManagerWidget::setLoading(const QString &fileName)
{
    qCDebug(lcGui).noquote() << "STATUS/DATAMANAGERWIDGET: setLoading(\"" + fileName + "\")";
    // The contents as a whole: each control keeps its own state for after.
    form->dockWidgetContents->setEnabled(fileName.isEmpty());
    emit loadingChanged(fileName);
}

void DataManagerWidget::setBuffering(bool isBuffering)
{
    qCDebug(lcGui) << "STATUS/METER: setBuffering()";
    buffering = isBuffering;
    form->downloadButton->setDisabled(isBuffering);
    form->deleteButton->setDisabled(isBuffering);
    if (isBuffering) {
        form->downloadButton->setToolTip(QStringLiteral("Download Data Sets To Enable Save"));
        form->deleteButton->setToolTip(QStringLiteral("Download Data Sets To Enable Delete"));
        progress->showBar();
    } else {
        form->downloadButton->setToolTip(QStringLiteral("Save Data Set"));
        form->deleteButton->setToolTip(QStringLiteral("Delete Data Set"));
        form->downloadProgress->hide();
    }
}

void DataManagerWidget::disableView(bool disable)
{
    qCDebug(lcGui) << "STATUS/DATAMANAGERWIDGET: disableView()";
    setBuffering(disable);
    form->datasetTree->setDisabled(disable);
    if (disable) {
        resetProgress();
        form->datasetTree->setToolTip(QStringLiteral("Click Download To View DataSets"));
    } else {
        form->datasetTree->setToolTip(QStringLiteral("View DataSet"));
    }
}

void DataManagerWidget::clearList()
{
    qCDebug(lcGui) << "STATUS/DATAMANAGER: Clearing setList, Thread = " << QThread::currentThread();
    headerList.clear();
    form->datasetTree->clear();
    // The row indices of the old list mean nothing for the next one; a kept
    // lastCheckedList would make a click on the new list pass for a check-box
    // click, or the reverse.
    lastCheckedList.clear();
    requestList.clear();
    resetProgress();
    qCDebug(lcGui) << "STATUS/DATAMANAGER: Setlist Cleared";
}

// ---- buttons and rows ----

void DataManagerWidget::on_meterDownload_clicked()
{
    clearList();
    progress->setText(kDirectoryFormat);
    emit download();
}

void DataManagerWidget::on_selectAllDownload_clicked(bool checked)
{
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    settingAllBoxes = true;
    for (int i = 0; i < form->datasetTree->topLevelItemCount(); ++i)
        form->datasetTree->topLevelItem(i)->setCheckState(0, state);
    settingAllBoxes = false;
    // The next row click compares with the rows checked now, not with those
    // before "Select All".
    collectCheckedRows(&lastCheckedList);
}

quint64 DataManagerWidget::collectCheckedRows(QList<qint32> *list) const
{
    list->clear();
    quint64 total = 0;
    const int rows = qMin(form->datasetTree->topLevelItemCount(), headerList.size());
    for (int i = 0; i < rows; ++i) {
        if (form->datasetTree->topLevelItem(i)->checkState(0) != Qt::Checked)
            continue;
        list->append(i);
        total += quint64(qMax<qint64>(0, headerList.at(i).setSize));
    }
    return total;
}

void DataManagerWidget::makeCheckedList(QList<qint32> *list)
{
    const quint64 total = collectCheckedRows(list);
    if (total == 0)
        return;
    qCDebug(lcGui) << "Download list created";
    resetProgress();
    progress->setMaximum(total);
    // Nothing runs yet: whatever the bar said last (a download's set number,
    // a saved file's name) is no longer true.
    progress->setText(kPercentOnly);
    progress->showBar();
}

void DataManagerWidget::on_downloadButton_clicked()
{
    if (buffering)
        return;
    QList<qint32> checked;
    makeCheckedList(&checked);
    if (!checked.isEmpty())
        emit saveRequestsComing(checked.size());
    for (qint32 index : qAsConst(checked)) {
        const DataSetHeader &record = headerList.at(index);
        if (record.headerType == LegacyProtocol::SdCardFile)
            emit readyTransferDataSet(record.fileName);
        else
            emit ready_save_data_set(uint(record.setNumber), uint(record.setSize));
    }
}

void DataManagerWidget::on_deleteButton_clicked()
{
    if (buffering)
        return;
    qCDebug(lcGui) << "STATUS/DATA_MANAGER: Delete clicked, thread = " << QThread::currentThread();
    makeCheckedList(&lastCheckedList);
    if (!lastCheckedList.isEmpty())
        emit readyDelete(lastCheckedList, directoryGeneration);
}

void DataManagerWidget::on_combineButton_clicked()
{
    if (buffering)
        return;
    collectCheckedRows(&requestList);
    if (!requestList.isEmpty())
        emit readyCombine(requestList, directoryGeneration);
}

void DataManagerWidget::on_datasetTree_itemClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column);
    if (buffering || !item)
        return;
    QTreeWidget *tree = form->datasetTree;
    tree->setCurrentItem(item);
    bool isNumber = false;
    item->text(0).toInt(&isNumber);
    if (!isNumber && !tree->headerItem()->text(0).contains(QLatin1String("Name"))) {
        qCWarning(lcGui) << "ERROR/VIEW: Item set number not found";
        return;
    }
    const int row = tree->indexOfTopLevelItem(item);
    if (row < 0 || row >= headerList.size())
        return;

    requestList = {row};
    QStringList shown;
    for (qint32 index : qAsConst(requestList))
        shown.append(QString::number(index));
    qCDebug(lcGui).noquote() << "STATUS/DATAMANAGER: Ready To View Data Set"
                                 << "(" + shown.join(QStringLiteral(", ")) + ")";

    // The check box toggles before the click arrives; its change has been
    // taken (onRowChanged). Any other click is on the row's text.
    if (row == boxChangedRow) {
        boxChangedRow = -1;
        return;
    }
    emit readyViewSelectedDataSet(requestList, directoryGeneration);
}
