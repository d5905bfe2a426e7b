/*
 * Drives the help window against a help collection copied from the build folder into a "help"
 * folder beside the test program. It checks how the window copes with a missing or partial
 * collection, how a filter name chooses the contents and index entries shown, and that clicking a
 * contents or index entry loads the matching page into its HelpBrowser. init wipes that folder
 * before every test function, so each test installs its own collection before it builds a window.
 * applyFilter sets a filter and blocks until the engine's contents and index models report they
 * are built, so the tree and keyword readers see finished lists.
 */
#include "app/helpbrowser.h"
#include "app/helpmenu.h"
#include "helpcollection.h"
#include "comm/legacyprotocol.h"
#include "support/logcapture.h"

#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>

// The help window over the collection the build makes, copied into the folder
// "help" beside this test program, where the window looks for it (runtest.sh
// runs the program from a folder of its own).
class TestHelpMenu : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so each row starts with no help folder
    // until it installs one.
    void init();
    void cleanupTestCase();
    void collectionMissingOrBroken_data();
    void collectionMissingOrBroken();
    void filterSelectsContents_data();
    void filterSelectsContents();
    void filterPerModel_data();
    void filterPerModel();
    void contentClickShowsPage();
    void indexClick_data();
    void indexClick();

private:
    void installCollection(bool withDocumentation);
    // Sets the filter and waits for the contents and the index it builds.
    void applyFilter(HelpMenu *help, const QString &name);
    static QStringList contentTitles(HelpMenu *help);
    static QStringList keywords(HelpMenu *help);

    QString m_helpDir;
};

void TestHelpMenu::init()
{
    m_helpDir = QCoreApplication::applicationDirPath() + QStringLiteral("/help");
    QDir(m_helpDir).removeRecursively();
}

// init only clears the folder before a test, so this removes what the last row installed.
void TestHelpMenu::cleanupTestCase()
{
    QDir(m_helpDir).removeRecursively();
}

// Creates the help folder and copies index.qhc, plus vintrel.qch when withDocumentation is true;
// false leaves a collection file without the documentation it lists. A failing QVERIFY here
// returns only from this helper, though the test is still marked failed.
void TestHelpMenu::installCollection(bool withDocumentation)
{
    QVERIFY(QDir().mkpath(m_helpDir));
    // The build folder comes from a compile-time macro.
    const QString from = QStringLiteral(VINTREL_HELP_BUILD_DIR);
    QStringList files{QStringLiteral("index.qhc")};
    if (withDocumentation)
        files << QStringLiteral("vintrel.qch");
    for (const QString &file : files)
        QVERIFY2(QFile::copy(from + '/' + file, m_helpDir + '/' + file), qPrintable(file));
}

void TestHelpMenu::applyFilter(HelpMenu *help, const QString &name)
{
    auto *engine = help->findChild<QHelpEngine *>();
    // The spies are attached before setHelpFilter, so signals emitted during that call are still
    // counted; that is why each wait below first checks count() > 0.
    QSignalSpy contents(engine->contentModel(), &QHelpContentModel::contentsCreated);
    QSignalSpy index(engine->indexModel(), &QHelpIndexModel::indexCreated);
    help->setHelpFilter(name);
    // When the contents widget shows some model other than the engine's, neither contentsCreated
    // nor indexCreated is waited for.
    if (help->findChild<QHelpContentWidget *>()->model() != engine->contentModel())
        return; // nothing to build
    // Up to ten seconds for each model.
    QVERIFY(contents.count() > 0 || contents.wait(10000));
    QVERIFY(index.count() > 0 || index.wait(10000));
}

// Collects every title of the contents tree depth first, a parent before its children, by
// recursing from the invisible root. std::function is needed because the lambda calls itself. It
// reads whatever model the widget shows, which need not be the engine's.
QStringList TestHelpMenu::contentTitles(HelpMenu *help)
{
    QStringList titles;
    const QAbstractItemModel *model = help->findChild<QHelpContentWidget *>()->model();
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            titles << index.data().toString();
            walk(index);
        }
    };
    walk(QModelIndex());
    return titles;
}

// Reads only the top-level rows of column 0, the flat keyword list as the index widget shows it.
QStringList TestHelpMenu::keywords(HelpMenu *help)
{
    QStringList words;
    const QAbstractItemModel *model = help->findChild<QHelpIndexWidget *>()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        words << model->index(row, 0).data().toString();
    return words;
}

void TestHelpMenu::collectionMissingOrBroken_data()
{
    QTest::addColumn<int>("installed"); // 0 no folder, 1 empty folder, 2 .qhc alone, 3 both files
    QTest::addColumn<QStringList>("filesAfter");
    QTest::newRow("no help folder") << 0 << QStringList();
    QTest::newRow("empty help folder") << 1 << QStringList();
    // Level 2 leaves index.qhc in place; filesAfter checks that the window neither deletes nor
    // adds files in the help folder.
    QTest::newRow("collection without its documentation") << 2 << QStringList{"index.qhc"};
    QTest::newRow("whole collection") << 3 << QStringList{"index.qhc", "vintrel.qch"};
}

void TestHelpMenu::collectionMissingOrBroken()
{
    QFETCH(int, installed);
    QFETCH(QStringList, filesAfter);
    // The levels build on each other: 1 makes the folder, 2 adds the collection file, and 3 adds
    // the documentation as well.
    if (installed >= 1)
        QVERIFY(QDir().mkpath(m_helpDir));
    if (installed >= 2)
        installCollection(installed == 3);
    const QDir programDir(QCoreApplication::applicationDirPath());
    // Listed before the window exists, so any file or folder the window creates beside the program
    // shows up as a difference.
    const QStringList besideBefore = programDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    LogCapture log;

    HelpMenu help;
    applyFilter(&help, QStringLiteral("KELDA2"));

    const bool whole = installed == 3;
    // Only level 3 counts as whole; level 2 logs the same not-found message as levels 0 and 1,
    // even though index.qhc is there.
    QCOMPARE(log.count(QStringLiteral("[ * ] ERROR/HELP: index.qhc not found")), whole ? 0 : 1);
    // A missing folder is said, not made: nothing is written beside the program.
    QCOMPARE(programDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), besideBefore);
    QCOMPARE(QFileInfo(m_helpDir).isDir(), installed >= 1);
    QCOMPARE(QDir(m_helpDir).entryList(QDir::Files | QDir::Hidden, QDir::Name), filesAfter);
    QCOMPARE(contentTitles(&help).isEmpty(), !whole);
    QCOMPARE(keywords(&help).isEmpty(), !whole);
    auto *browser = help.findChild<HelpBrowser *>();
    // The browser points at the start page in every case; its title is filled only when the
    // collection is whole.
    QCOMPARE(browser->source(), HelpMenu::startPage());
    QCOMPARE(browser->documentTitle(), whole ? QStringLiteral("Vintrel Help") : QString());

    // It opens as a window all the same.
    QVERIFY(help.isHidden());
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QCOMPARE(help.windowTitle(), QStringLiteral("Help Menu"));
    // As wide as the plot's group asks, so that it fits beside a meter's
    // control panel and data-set manager on a laptop screen.
    QCOMPARE(help.minimumWidth(), 600);
    auto *tabs = help.findChild<QTabWidget *>();
    QCOMPARE(tabs->tabText(0), QStringLiteral("Contents"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Index"));
    // Both tabs in sight, without scroll arrows, and either one a click away.
    QTabBar *bar = tabs->tabBar();
    // A tabRect lying wholly inside the bar's rect means neither tab is clipped; the QToolButton
    // children checked next are the bar's scroll arrows.
    for (int i = 0; i < 2; ++i)
        QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(tabs->tabText(i)));
    for (QToolButton *arrow : bar->findChildren<QToolButton *>())
        QVERIFY(!arrow->isVisible());
    // Clicking the centre of tab 1 and then tab 0 checks that each click switches currentIndex.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(tabs->currentIndex(), 1);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    QCOMPARE(tabs->currentIndex(), 0);
}

// Each case runs twice: once as the window's first filter and once after KELDA3 was applied, to
// check that a new filter replaces the earlier lists. otherPage is a title that must not appear.
void TestHelpMenu::filterSelectsContents_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("ownPage"); // empty: nothing is shown
    QTest::addColumn<QString>("otherPage");
    QTest::addColumn<bool>("firstFilter");
    for (bool first : {true, false}) {
        const char *when = first ? "first " : "then ";
        QTest::addRow("%sKELDA2", when) << QStringLiteral("KELDA2") << QStringLiteral("The KELDA2")
                                        << QStringLiteral("The ORVEL") << first;
        QTest::addRow("%sORVEL", when) << QStringLiteral("ORVEL") << QStringLiteral("The ORVEL")
                                       << QStringLiteral("The KELDA2") << first;
        // The collection has no filter for this name; an empty ownPage means contents and index
        // must both end empty, and otherPage is the collection's top title.
        QTest::addRow("%sa model the collection lacks", when)
            << QStringLiteral("VARNO_FLUX_PROBE") << QString() << QStringLiteral("Vintrel Help") << first;
    }
}

void TestHelpMenu::filterSelectsContents()
{
    QFETCH(QString, filter);
    QFETCH(QString, ownPage);
    QFETCH(QString, otherPage);
    installCollection(true);
    QFETCH(bool, firstFilter);
    HelpMenu help;
    // The window is given a filter as soon as it exists, and a new one when a
    // meter connects.
    if (!firstFilter)
        applyFilter(&help, QStringLiteral("KELDA3"));

    applyFilter(&help, filter);
    // Nothing the engine builds on its own later replaces the filtered lists.
    QTest::qWait(100);
    auto *engine = help.findChild<QHelpEngine *>();
    // Polls until neither model is still building, so the lists read below are final.
    QTRY_VERIFY(!engine->contentModel()->isCreatingContents() && !engine->indexModel()->isCreatingIndex());

    const QStringList titles = contentTitles(&help);
    QVERIFY2(!titles.contains(otherPage), qPrintable(titles.join('|')));
    if (ownPage.isEmpty()) {
        QVERIFY2(titles.isEmpty(), qPrintable(titles.join('|')));
        QVERIFY(keywords(&help).isEmpty());
        return;
    }
    QVERIFY2(titles.contains(ownPage), qPrintable(titles.join('|')));
    // Preferences is expected under both model filters.
    QVERIFY(titles.contains(QStringLiteral("Preferences")));
    QVERIFY(keywords(&help).contains(filter));
    // mid(4) drops the leading "The ", so in the KELDA2 row otherPage "The ORVEL" becomes ORVEL, a
    // keyword the index must lack.
    QVERIFY(!keywords(&help).contains(otherPage.mid(4)));
}

void TestHelpMenu::filterPerModel_data()
{
    QTest::addColumn<QString>("model");
    // One row per model name LegacyProtocol gives, so every model it can name needs a custom
    // filter and a page titled "The " plus its name.
    for (const QString &name : LegacyProtocol::modelDisplayNames())
        QTest::newRow(qPrintable(name)) << name;
}

void TestHelpMenu::filterPerModel()
{
    QFETCH(QString, model);
    installCollection(true);
    HelpMenu help;
    // Checked before any filter is applied: the engine must already list the name among its custom
    // filters.
    QVERIFY(help.findChild<QHelpEngine *>()->customFilters().contains(model));
    applyFilter(&help, model);
    const QStringList titles = contentTitles(&help);
    QVERIFY2(titles.contains(QStringLiteral("The ") + model), qPrintable(titles.join('|')));
    QVERIFY(titles.contains(QStringLiteral("Connecting a meter")));
}

void TestHelpMenu::contentClickShowsPage()
{
    installCollection(true);
    HelpMenu help;
    applyFilter(&help, QStringLiteral("ORVEL"));
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    auto *contents = help.findChild<QHelpContentWidget *>();
    // expandAll and the scrollTo below make the Preferences row visible, so visualRect yields a
    // point that a real click in the viewport lands on; MatchRecursive finds the row at any depth.
    contents->expandAll();
    const QModelIndexList hits = contents->model()->match(contents->model()->index(0, 0), Qt::DisplayRole,
                                                          QStringLiteral("Preferences"), 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(hits.size(), 1);
    contents->scrollTo(hits.first());

    QTest::mouseClick(contents->viewport(), Qt::LeftButton, {}, contents->visualRect(hits.first()).center());

    auto *browser = help.findChild<HelpBrowser *>();
    // Only the path is compared; the scheme and the namespace host belong to the qthelp URL.
    QCOMPARE(browser->source().path(), QStringLiteral("/vintrel-0.1/preferences.html"));
    QCOMPARE(browser->documentTitle(), QStringLiteral("Preferences"));
    QVERIFY(browser->toPlainText().contains(QStringLiteral("Show warning on exit")));

    // A page the collection does not hold shows empty.
    browser->setSource(QUrl(QStringLiteral("qthelp://" VINTREL_HELP_NAMESPACE "/vintrel-0.1/nowhere.html")));
    QVERIFY(browser->toPlainText().isEmpty());
}

void TestHelpMenu::indexClick_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("page");
    // One keyword links to a general page and one model keyword links to its model page, both
    // under the ORVEL filter.
    QTest::newRow("keyword with a link") << QStringLiteral("Format Meter Memory")
                                         << QStringLiteral("/vintrel-0.1/preferences.html");
    QTest::newRow("the model's own keyword") << QStringLiteral("ORVEL") << QStringLiteral("/vintrel-0.1/models/orvel.html");
}

void TestHelpMenu::indexClick()
{
    QFETCH(QString, keyword);
    QFETCH(QString, page);
    installCollection(true);
    HelpMenu help;
    applyFilter(&help, QStringLiteral("ORVEL"));
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    // The index widget sits on tab 1; making that tab current shows the list the click is aimed
    // at.
    help.findChild<QTabWidget *>()->setCurrentIndex(1);
    auto *index = help.findChild<QHelpIndexWidget *>();
    // MatchExactly without recursion is enough, since the index list is flat.
    const QModelIndexList hits = index->model()->match(index->model()->index(0, 0), Qt::DisplayRole, keyword, 1,
                                                       Qt::MatchExactly);
    QCOMPARE(hits.size(), 1);
    index->scrollTo(hits.first());

    QTest::mouseClick(index->viewport(), Qt::LeftButton, {}, index->visualRect(hits.first()).center());

    auto *browser = help.findChild<HelpBrowser *>();
    QCOMPARE(browser->source().path(), page);
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
