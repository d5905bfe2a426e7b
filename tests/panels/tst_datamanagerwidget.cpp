#include "panels/datamanagerwidget.h"

#include "app/metatypes.h"
#include "comm/legacyprotocol.h"
#include "meterstorage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStyleOption>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

// The data-set manager driven as the user and the controller drive it: the
// directory arrives through add_data_set, the user clicks rows, check boxes
// and buttons, and the requests are read off the signals.

namespace {

using Entries = QByteArrayList;
using IndexLists = QList<QList<qint32>>;

QByteArray flash(int setNumber, int dataType, int size, bool badPage = false)
{
    FlashDataSet set;
    set.setNumber = setNumber;
    set.dataType = dataType;
    set.size = size;
    set.startPage = badPage ? 0x8001 : 1 + setNumber;
    return MeterStorage::flashEntry(set);
}

QByteArray sd(const QByteArray &name, qint64 size)
{
    return name + ',' + QByteArray::number(size);
}

// Three flash sets DC, AC, PH and a directory of three SD files.
Entries flashSets() { return {flash(1, 0, 100), flash(2, 1, 200), flash(3, 2, 300)}; }
Entries sdFiles() { return {sd("A.CSV", 999), sd("B.CSV", 1000), sd("C.CSV", 2500)}; }

QList<qint32> indices(const QVariant &v) { return v.value<QList<qint32>>(); }

} // namespace

class TestDataManagerWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void directoryRows_data();
    void directoryRows();
    void rowClicks_data();
    void rowClicks();
    void requestsForCheckedRows_data();
    void requestsForCheckedRows();
    void nothingWhileBuffering();
    void readingTheDirectoryAgain();
    void progressBeyondIntRange_data();
    void progressBeyondIntRange();
    void progressTexts_data();
    void progressTexts();
    void longMessageShownWhole_data();
    void longMessageShownWhole();
    void noStaleProgressText_data();
    void noStaleProgressText();
    void oldManagerDiesAfterTheNewOne();

private:
    QTreeWidget *tree() const { return m->findChild<QTreeWidget *>(QStringLiteral("datasetTree")); }
    QProgressBar *bar() const { return m->findChild<QProgressBar *>(QStringLiteral("downloadProgress")); }
    QToolButton *button(const char *name) const { return m->findChild<QToolButton *>(QLatin1String(name)); }
    void showList(const Entries &entries, LegacyProtocol::headerDataType kind, quint32 generation);
    void clickCheckBox(int row);
    void clickText(int row);
    void clickSelectAll();

    std::unique_ptr<DataManagerWidget> m;
};

void TestDataManagerWidget::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
}

void TestDataManagerWidget::init()
{
    m = std::make_unique<DataManagerWidget>();
}

void TestDataManagerWidget::cleanup()
{
    m.reset();
}

// A directory as the controller delivers it, then the end of the download run
// (the controller enables the list again).
void TestDataManagerWidget::showList(const Entries &entries, LegacyProtocol::headerDataType kind, quint32 generation)
{
    m->add_data_set(entries, kind, generation);
    m->disableView(false);
    m->setBuffering(false);
    m->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.get()));
}

void TestDataManagerWidget::clickCheckBox(int row)
{
    QStyleOptionViewItem option;
    option.initFrom(tree());
    option.rect = tree()->visualRect(tree()->model()->index(row, 0));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = tree()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree());
    const Qt::CheckState before = tree()->topLevelItem(row)->checkState(0);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, box.center());
    QVERIFY2(tree()->topLevelItem(row)->checkState(0) != before, "the click missed the check box");
}

void TestDataManagerWidget::clickText(int row)
{
    const Qt::CheckState before = tree()->topLevelItem(row)->checkState(0);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                      tree()->visualRect(tree()->model()->index(row, 1)).center());
    QCOMPARE(tree()->topLevelItem(row)->checkState(0), before);
}

void TestDataManagerWidget::clickSelectAll()
{
    auto *box = m->findChild<QCheckBox *>(QStringLiteral("selectAllDownload"));
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect hit = box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, hit.center());
    for (int row = 0; row < tree()->topLevelItemCount(); ++row)
        QCOMPARE(tree()->topLevelItem(row)->checkState(0), Qt::Checked);
}

void TestDataManagerWidget::directoryRows_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<LegacyProtocol::headerDataType>("kind");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("rows"); // the row texts, columns joined by "|"
    QTest::addColumn<IndexLists>("downloads");

    const QStringList flashHeaders{"Set Number", "Size", "Data Type"};
    QTest::newRow("flash DC AC PH") << flashSets() << LegacyProtocol::FlashHeader << flashHeaders << 252
                                    << QStringList{"1|100|DC", "2|200|AC", "3|300|PH"}
                                    << IndexLists{{0, 1, 2}};
    QTest::newRow("SD sizes") << sdFiles() << LegacyProtocol::SdCardFile << QStringList{"File Name", "Size (KB)"}
                              << 320 << QStringList{"A.CSV|<1", "B.CSV|1", "C.CSV|2"} << IndexLists{{0, 1, 2}};
    QTest::newRow("first flash entry bad")
        << Entries{flash(1, 0, 100, true), flash(2, 1, 200)} << LegacyProtocol::FlashHeader << flashHeaders << 252
        << QStringList{"2|200|AC"} << IndexLists{{0}};
    QTest::newRow("SD name with markup") << Entries{sd("<b>x</b>.CSV", 5000)} << LegacyProtocol::SdCardFile
                                         << QStringList{"File Name", "Size (KB)"} << 320
                                         << QStringList{"<b>x</b>.CSV|5"} << IndexLists{{0}};
    QTest::newRow("empty") << Entries{} << LegacyProtocol::FlashHeader << flashHeaders << 252 << QStringList{}
                           << IndexLists{};
}

void TestDataManagerWidget::directoryRows()
{
    QFETCH(Entries, entries);
    QFETCH(LegacyProtocol::headerDataType, kind);
    QFETCH(QStringList, headers);
    QFETCH(int, width);
    QFETCH(QStringList, rows);
    QFETCH(IndexLists, downloads);

    QSignalSpy download(m.get(), &DataManagerWidget::readyDownload);
    m->add_data_set(entries, kind, 41);

    QStringList shownHeaders;
    for (int c = 0; c < tree()->columnCount(); ++c)
        shownHeaders << tree()->headerItem()->text(c);
    QCOMPARE(shownHeaders, headers);
    QCOMPARE(m->width(), width);
    QStringList shownRows;
    for (int r = 0; r < tree()->topLevelItemCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < tree()->columnCount(); ++c)
            cells << tree()->topLevelItem(r)->text(c);
        shownRows << cells.join('|');
        QCOMPARE(tree()->topLevelItem(r)->checkState(0), Qt::Unchecked);
    }
    QCOMPARE(shownRows, rows);

    QCOMPARE(download.count(), downloads.size());
    for (int i = 0; i < download.count(); ++i) {
        QCOMPARE(indices(download.at(i).at(0)), downloads.at(i));
        QCOMPARE(download.at(i).at(1).toUInt(), 41u);
    }
    // A run has started: the list is locked until the controller ends it.
    if (!downloads.isEmpty()) {
        QVERIFY(m->isVisible());
        QVERIFY(!tree()->isEnabled());
        QVERIFY(!button("downloadButton")->isEnabled());
        QVERIFY(!button("deleteButton")->isEnabled());
    }
}

// Each step is "box N" (the row's check box), "key N" (Space on row N),
// "return N" and "enter N" (that key on row N), "text N" (the row's size
// column), "all" ("Select All") or "reread" (a new directory of the same sets,
// generation 8).
void TestDataManagerWidget::rowClicks_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<IndexLists>("views");
    QTest::addColumn<int>("barMaximum"); // -1: the bar stays hidden

    QTest::newRow("text of an unchecked row, none checked") << QStringList{"text 1"} << IndexLists{{1}} << -1;
    QTest::newRow("check box of a row") << QStringList{"box 0"} << IndexLists{} << 100;
    QTest::newRow("check boxes of two rows") << QStringList{"box 0", "box 2"} << IndexLists{} << 400;
    QTest::newRow("check box on and off") << QStringList{"box 1", "box 1"} << IndexLists{} << 200;
    QTest::newRow("text of a checked row") << QStringList{"box 0", "text 0"} << IndexLists{{0}} << 100;
    QTest::newRow("Select All, then a row's text") << QStringList{"all", "text 2"} << IndexLists{{2}} << -1;
    QTest::newRow("new directory, text of a row checked before")
        << QStringList{"box 1", "reread", "text 1"} << IndexLists{{1}} << -1;
    // A box toggled with the Space key is a box change as much as a click.
    QTest::newRow("Space on a box, then a box by mouse") << QStringList{"key 0", "box 1"} << IndexLists{} << 300;
    QTest::newRow("Space on a box, then another row's text")
        << QStringList{"key 0", "text 1"} << IndexLists{{1}} << 100;
    QTest::newRow("Space on a box, then its row's text") << QStringList{"key 0", "text 0"} << IndexLists{{0}} << 100;
    QTest::newRow("box by mouse, Space on it, then its text")
        << QStringList{"box 2", "key 2", "text 2"} << IndexLists{{2}} << 300;
    // Return and Enter view the current row as a click on its text does.
    QTest::newRow("Return on a row") << QStringList{"return 1"} << IndexLists{{1}} << -1;
    QTest::newRow("Enter on a row") << QStringList{"enter 2"} << IndexLists{{2}} << -1;
    QTest::newRow("Space on a box, then Return on it")
        << QStringList{"key 0", "return 0"} << IndexLists{{0}} << 100;
    QTest::newRow("box by mouse, then Return on it") << QStringList{"box 1", "return 1"} << IndexLists{{1}} << 200;
}

void TestDataManagerWidget::rowClicks()
{
    QFETCH(QStringList, steps);
    QFETCH(IndexLists, views);
    QFETCH(int, barMaximum);

    quint32 generation = 7;
    showList(flashSets(), LegacyProtocol::FlashHeader, generation);
    QSignalSpy view(m.get(), &DataManagerWidget::readyViewSelectedDataSet);
    for (const QString &step : qAsConst(steps)) {
        const QStringList parts = step.split(' ');
        if (parts.at(0) == "box") {
            clickCheckBox(parts.at(1).toInt());
        } else if (parts.at(0) == "text") {
            clickText(parts.at(1).toInt());
        } else if (parts.at(0) == "key") {
            QTreeWidgetItem *item = tree()->topLevelItem(parts.at(1).toInt());
            const Qt::CheckState before = item->checkState(0);
            tree()->setCurrentItem(item);
            QTest::keyClick(tree(), Qt::Key_Space);
            QVERIFY2(item->checkState(0) != before, "Space did not toggle the box");
        } else if (parts.at(0) == "return" || parts.at(0) == "enter") {
            QTreeWidgetItem *item = tree()->topLevelItem(parts.at(1).toInt());
            const Qt::CheckState before = item->checkState(0);
            tree()->setCurrentItem(item);
            QTest::keyClick(tree(), parts.at(0) == "return" ? Qt::Key_Return : Qt::Key_Enter);
            QCOMPARE(item->checkState(0), before);
        } else if (parts.at(0) == "all") {
            clickSelectAll();
        } else {
            generation = 8;
            showList(flashSets(), LegacyProtocol::FlashHeader, generation);
        }
        if (QTest::currentTestFailed())
            return;
    }

    QCOMPARE(view.count(), views.size());
    for (int i = 0; i < view.count(); ++i) {
        QCOMPARE(indices(view.at(i).at(0)), views.at(i));
        QCOMPARE(view.at(i).at(1).toUInt(), generation);
    }
    QCOMPARE(bar()->isVisible(), barMaximum >= 0);
    if (barMaximum >= 0)
        QCOMPARE(bar()->maximum(), barMaximum);
}

void TestDataManagerWidget::requestsForCheckedRows_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<LegacyProtocol::headerDataType>("kind");
    QTest::addColumn<QStringList>("saves"); // "name" or "number,size"

    QTest::newRow("flash") << flashSets() << LegacyProtocol::FlashHeader << QStringList{"1,100", "3,300"};
    QTest::newRow("SD") << sdFiles() << LegacyProtocol::SdCardFile << QStringList{"A.CSV", "C.CSV"};
}

void TestDataManagerWidget::requestsForCheckedRows()
{
    QFETCH(Entries, entries);
    QFETCH(LegacyProtocol::headerDataType, kind);
    QFETCH(QStringList, saves);

    showList(entries, kind, 3);
    clickCheckBox(0);
    clickCheckBox(2);

    QSignalSpy del(m.get(), &DataManagerWidget::readyDelete);
    QSignalSpy combine(m.get(), &DataManagerWidget::readyCombine);
    QSignalSpy saveFlash(m.get(), &DataManagerWidget::ready_save_data_set);
    QSignalSpy saveFile(m.get(), &DataManagerWidget::readyTransferDataSet);
    QSignalSpy announced(m.get(), &DataManagerWidget::saveRequestsComing);
    QTest::mouseClick(button("deleteButton"), Qt::LeftButton);
    QTest::mouseClick(button("combineButton"), Qt::LeftButton);
    QTest::mouseClick(button("downloadButton"), Qt::LeftButton);

    QCOMPARE(del.count(), 1);
    QCOMPARE(indices(del.at(0).at(0)), (QList<qint32>{0, 2}));
    QCOMPARE(del.at(0).at(1).toUInt(), 3u);
    QCOMPARE(combine.count(), 1);
    QCOMPARE(indices(combine.at(0).at(0)), (QList<qint32>{0, 2}));
    QCOMPARE(combine.at(0).at(1).toUInt(), 3u);
    QStringList saved;
    for (const QList<QVariant> &args : qAsConst(saveFlash))
        saved << QString::number(args.at(0).toUInt()) + ',' + QString::number(args.at(1).toUInt());
    for (const QList<QVariant> &args : qAsConst(saveFile))
        saved << args.at(0).toString();
    QCOMPARE(saved, saves);
    // The saves are announced, counted, so their last can end on one status.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.at(0).at(0).toInt(), saves.size());
}

// From the start of a download run until the controller ends it, the buttons
// and the rows send nothing, whether reached by a click or by their slots.
void TestDataManagerWidget::nothingWhileBuffering()
{
    m->add_data_set(flashSets(), LegacyProtocol::FlashHeader, 1);
    m->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.get()));
    clickSelectAll();

    QSignalSpy del(m.get(), &DataManagerWidget::readyDelete);
    QSignalSpy combine(m.get(), &DataManagerWidget::readyCombine);
    QSignalSpy saveFlash(m.get(), &DataManagerWidget::ready_save_data_set);
    QSignalSpy view(m.get(), &DataManagerWidget::readyViewSelectedDataSet);
    for (const char *name : {"deleteButton", "combineButton", "downloadButton"})
        QTest::mouseClick(button(name), Qt::LeftButton);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(tree()->model()->index(1, 1)).center());
    m->on_deleteButton_clicked();
    m->on_combineButton_clicked();
    m->on_downloadButton_clicked();
    m->on_datasetTree_itemClicked(tree()->topLevelItem(1), 1);

    QCOMPARE(del.count() + combine.count() + saveFlash.count() + view.count(), 0);
}

void TestDataManagerWidget::readingTheDirectoryAgain()
{
    showList(flashSets(), LegacyProtocol::FlashHeader, 1);
    QSignalSpy download(m.get(), &DataManagerWidget::download);
    QTest::mouseClick(button("meterDownload"), Qt::LeftButton);
    QCOMPARE(download.count(), 1);
    QCOMPARE(tree()->topLevelItemCount(), 0);
    QCOMPARE(bar()->format(), QStringLiteral("Downloading Directory %p%"));

    // The new list does not inherit the old one's checked rows.
    QSignalSpy view(m.get(), &DataManagerWidget::readyViewSelectedDataSet);
    showList(sdFiles(), LegacyProtocol::SdCardFile, 2);
    clickText(0);
    QCOMPARE(view.count(), 1);
    QCOMPARE(indices(view.at(0).at(0)), QList<qint32>{0});
    QCOMPARE(view.at(0).at(1).toUInt(), 2u);
}

// Three SD files of 1 GB each pass what an int holds, as counts or as a sum.
void TestDataManagerWidget::progressBeyondIntRange_data()
{
    QTest::addColumn<bool>("byCheckBoxes");
    QTest::addColumn<QString>("text"); // before the percentage
    // Ticked boxes start nothing: the bar names no download that is not
    // running.
    QTest::newRow("maximum from the checked files") << true << "";
    QTest::newRow("maximum from the controller") << false << "Downloading Data Set ";
}

void TestDataManagerWidget::progressBeyondIntRange()
{
    QFETCH(bool, byCheckBoxes);
    QFETCH(QString, text);
    const qint64 gb = 1000000000;
    showList({sd("A.CSV", gb), sd("B.CSV", gb), sd("C.CSV", gb)}, LegacyProtocol::SdCardFile, 1);
    if (byCheckBoxes) {
        for (int row = 0; row < 3; ++row)
            clickCheckBox(row);
    } else {
        m->setProgMax(3 * gb);
    }
    QVERIFY(bar()->isVisible());
    QVERIFY(bar()->maximum() > 0);

    for (int file = 0; file < 3; ++file) {
        for (int chunk = 0; chunk < 4; ++chunk)
            m->incrementProgress(250000000u);
        if (file == 0)
            QCOMPARE(bar()->text(), text + QStringLiteral("33%"));
    }
    QCOMPARE(bar()->value(), bar()->maximum());
    QCOMPARE(bar()->text(), text + QStringLiteral("100%"));

    // Past the maximum the bar keeps what it shows.
    m->incrementProgress(1);
    QCOMPARE(bar()->value(), bar()->maximum());
}

void TestDataManagerWidget::progressTexts_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("template") << "Loading Data Set %p%" << "Loading Data Set 25%";
    QTest::newRow("plain text") << "Meter Memory Blank" << "Meter Memory Blank";
    QTest::newRow("file name with %") << "Deleting 50%p_%v%m.CSV" << "Deleting 50%p_%v%m.CSV";
    QTest::newRow("file name with %%") << "100%%.CSV Saved" << "100%%.CSV Saved";
    QTest::newRow("set number") << QString() << "Downloading Data Set #12 25%";
}

void TestDataManagerWidget::progressTexts()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);

    m->setProgMax(200);
    m->incrementProgress(50);
    if (message.isEmpty())
        m->setProgBarNum(12);
    else
        m->setProgBarMessage(message);
    // What the bar paints: invisible joiners aside, the text as it came.
    QCOMPARE(bar()->text().remove(QChar(0x2060)), shown);
}

void TestDataManagerWidget::longMessageShownWhole_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<LegacyProtocol::headerDataType>("kind");
    QTest::newRow("flash meter") << flashSets() << LegacyProtocol::FlashHeader;
    QTest::newRow("SD meter") << sdFiles() << LegacyProtocol::SdCardFile;
}

// A message wider than the bar, at the width the list gives the dock, is
// shown whole: on the bar when it fits, wrapped over it when not, and
// inside the dock either way. A short message goes back to the bar alone.
void TestDataManagerWidget::longMessageShownWhole()
{
    QFETCH(Entries, entries);
    QFETCH(LegacyProtocol::headerDataType, kind);
    showList(entries, kind, 3);
    const QString message = QStringLiteral("Press Download to list the meter's data sets again");
    m->setProgBarMessage(message);
    QVERIFY(bar()->isVisible());
    auto *over = bar()->findChild<QLabel *>(QStringLiteral("progressMessage"));
    const QFontMetrics barMetrics(bar()->font());
    if (bar()->isTextVisible() && barMetrics.horizontalAdvance(bar()->text()) <= bar()->contentsRect().width()) {
        QVERIFY(!over || !over->isVisible());
    } else {
        QVERIFY(over);
        QTRY_VERIFY(over->isVisible());
        QCOMPARE(over->text(), message);
        QVERIFY(!bar()->isTextVisible());
        // Every line of it inside the label, the label inside the bar, the
        // bar inside the dock.
        const QFontMetrics metrics(over->font());
        const auto fits = [&] {
            return over->contentsRect().contains(
                metrics.boundingRect(over->contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, message));
        };
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("%1x%2 for %3 px of text")
                                            .arg(over->contentsRect().width())
                                            .arg(over->contentsRect().height())
                                            .arg(metrics.horizontalAdvance(message))));
        QVERIFY(bar()->rect().contains(over->geometry()));
        QVERIFY(m->rect().contains(QRect(bar()->mapTo(m.get(), QPoint(0, 0)), bar()->size())));
        // What is painted shows the text: the label's grab is not blank.
        const QImage painted = over->grab().toImage();
        bool lit = false;
        for (int y = 0; y < painted.height() && !lit; ++y)
            for (int x = 0; x < painted.width() && !lit; ++x)
                lit = qGray(painted.pixel(x, y)) > 160;
        QVERIFY(lit);
    }
    m->setProgBarMessage(QStringLiteral("Meter Memory Blank"));
    QVERIFY(bar()->isTextVisible());
    QVERIFY(!over || !over->isVisible());
    QTRY_COMPARE(bar()->height(), bar()->maximumHeight());
}

void TestDataManagerWidget::noStaleProgressText_data()
{
    QTest::addColumn<QString>("before"); // empty: a download run's set number
    QTest::addColumn<bool>("save");      // the save button after the box, or the box alone
    QTest::newRow("box after a download") << QString() << false;
    QTest::newRow("save after a download") << QString() << true;
    QTest::newRow("box after a saved image") << "plot2.png Saved" << false;
}

// The bar shows what goes on now: a ticked box or a save is no download.
void TestDataManagerWidget::noStaleProgressText()
{
    QFETCH(QString, before);
    QFETCH(bool, save);
    m->add_data_set(flashSets(), LegacyProtocol::FlashHeader, 3);
    m->setProgMax(600);
    m->setProgBarNum(1166);
    m->incrementProgress(600);
    showList(flashSets(), LegacyProtocol::FlashHeader, 3);
    if (!before.isEmpty())
        m->setProgBarMessage(before);
    clickCheckBox(1);
    if (save)
        QTest::mouseClick(button("downloadButton"), Qt::LeftButton);
    QVERIFY(bar()->isVisible());
    QCOMPARE(bar()->text(), QStringLiteral("0%"));
}

// Each manager keeps its own spacer: building a second one and then deleting
// the first leaves the second with a working progress row.
void TestDataManagerWidget::oldManagerDiesAfterTheNewOne()
{
    auto old = std::make_unique<DataManagerWidget>();
    old->add_data_set(sdFiles(), LegacyProtocol::SdCardFile, 1);
    auto fresh = std::make_unique<DataManagerWidget>();
    old.reset();

    auto *row = fresh->findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout_3"));
    QSignalSpy download(fresh.get(), &DataManagerWidget::readyDownload);
    fresh->add_data_set(sdFiles(), LegacyProtocol::SdCardFile, 2);
    QCOMPARE(download.count(), 1);
    QCOMPARE(row->count(), 2); // the hidden bar and its spacer
    fresh->setProgMax(10);
    QCOMPARE(row->count(), 1);
    fresh->resetProgress();
    QCOMPARE(row->count(), 2);
    fresh->clearList();
    fresh.reset();
}

QTEST_MAIN(TestDataManagerWidget)
#include "tst_datamanagerwidget.moc"
