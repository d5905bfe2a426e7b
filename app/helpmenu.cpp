#include "app/helpmenu.h"

#include "app/helpbrowser.h"
#include "platform/diagnostics.h"
#include "helpcollection.h"
#include "ui_helpmenu.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QSplitter>
#include <QStringListModel>
#include <QTabWidget>

#include <algorithm>

HelpMenu::HelpMenu(QWidget *parent)
    : QDockWidget(parent)
    , ui(std::make_unique<Ui::HelpMenu>())
{
    ui->setupUi(this);
    hide();
    setStyleSheet(QStringLiteral(
        "QTabBar { font-family: Arial; font-size: 12px; font-weight: bold; }"
        "QTabBar::tab { background: #005B99; color: white; border-color: #005B99;"
        " border: 1px solid transparent; border-top-left-radius: 4px; border-top-right-radius: 4px;"
        " border-bottom-left-radius: 0px; border-bottom-right-radius: 0px;"
        " padding: 0px 6px; min-width: 12ex; min-height: 8ex; }"
        "QTabBar::tab:selected { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #037DCF, stop:1 #006BB3); }"
        "QTabBar::tab:!selected { margin-top: 2px; }"
        // The keyboard's place: the panels' amber, outlined in the dark
        // blue that stands out from the grey around the tabs.
        "QTabBar::tab:focus { background: #FFC20E; color: #00182A; border: 2px solid #00182A; }"
        "QDockWidget { border: 1px; titlebar-close-icon: url(:/GUI/icons/close.png);"
        " titlebar-normal-icon: url(:/GUI/icons/float.png); }"
        "QDockWidget::close-button, QDockWidget::normal-button { border: solid black;"
        " background-color: solid red; icon-size: 20px; }"
        // Drawn by the dock itself: under the main window's sheet it would
        // take the window's grey beneath its white title.
        "QDockWidget::title { background: #005B99; padding: 4px; }"));

    // The collection is installed with the program; a missing one is said,
    // not made: the program's own folder is no place to write (on Windows
    // users may not, and beside a test program others read it).
    const QString helpDir = QCoreApplication::applicationDirPath() + QStringLiteral("/help");
    collectionUsable = setUpCollection(helpDir + QStringLiteral("/index.qhc"));
    if (!collectionUsable)
        qCWarning(lcApp).noquote() << "[ * ] ERROR/HELP: index.qhc not found";

    emptyModel = new QStringListModel(this);
    tabs = new QTabWidget;
    // Two tabs of 25ex needed more than 200 pixels: capped there, only one
    // tab showed, behind scroll arrows. The list takes the width of both
    // tabs, the page viewer the rest; the tabs take what their titles need,
    // as the main window's do, so that beside a meter's panels on a laptop
    // screen the page keeps most of the dock.
    tabs->setUsesScrollButtons(false);
    tabs->addTab(helpEngine->contentWidget(), QStringLiteral("Contents"));
    tabs->addTab(helpEngine->indexWidget(), QStringLiteral("Index"));

    helpBrowser = new HelpBrowser(helpEngine);
    helpBrowser->setSource(startPage());

    connect(helpEngine->contentWidget(), &QHelpContentWidget::activated, this, &HelpMenu::testSlot);
    connect(helpEngine->indexWidget(), &QHelpIndexWidget::clicked, this, &HelpMenu::onIndexClick);
    connect(helpEngine->contentWidget(), &QHelpContentWidget::clicked, this, &HelpMenu::onContentClick);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(tabs);
    splitter->addWidget(helpBrowser);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setCollapsible(0, false);
    QWidget *formContents = widget();
    setWidget(splitter);
    delete formContents;
    // With a meter the help shares a tab group with the plot and the tables,
    // beside the control panel (420) and the data-set manager (up to 320):
    // 800 made the window wider than a 1366-pixel laptop screen. The group
    // asks no more than the plot's own 600; the page wraps to what is left
    // beside the contents.
    setMinimumWidth(600);
}

HelpMenu::~HelpMenu() = default;

void HelpMenu::focusContents()
{
    // The keyboard goes where the help is read from: its list of topics.
    QWidget *list = tabs->currentWidget();
    if (list && list->isVisible())
        list->setFocus(Qt::OtherFocusReason);
}

QUrl HelpMenu::startPage()
{
    return QUrl(QStringLiteral("qthelp://" VINTREL_HELP_NAMESPACE "/" VINTREL_HELP_FOLDER "/index.html"));
}

// The engine touches its collection file as soon as it is asked anything and
// creates it when it is missing, calling that a success; an engine without a
// file name has nothing to create. A collection whose documentation file is
// gone sets up without pages, which is no collection either.
bool HelpMenu::setUpCollection(const QString &collectionFile)
{
    if (QFileInfo(collectionFile).isFile()) {
        helpEngine = makeEngine(collectionFile);
        if (helpEngine->setupData()) {
            const QStringList namespaces = helpEngine->registeredDocumentations();
            const bool allPresent = !namespaces.isEmpty()
                && std::all_of(namespaces.begin(), namespaces.end(), [this](const QString &ns) {
                       return QFileInfo(helpEngine->documentationFileName(ns)).isFile();
                   });
            if (allPresent)
                return true;
        }
        delete helpEngine;
    }
    helpEngine = makeEngine(QString());
    return false;
}

QHelpEngine *HelpMenu::makeEngine(const QString &collectionFile)
{
    auto *engine = new QHelpEngine(collectionFile, this);
    // Left alone, the engine rebuilds its contents and index for its stored
    // filter (every page) once it is set up, after setHelpFilter has asked for
    // the meter's; only setHelpFilter builds them here.
    disconnect(engine, &QHelpEngineCore::setupFinished, nullptr, nullptr);
    disconnect(engine, &QHelpEngineCore::currentFilterChanged, nullptr, nullptr);
    engine->setAutoSaveFilter(false);
    return engine;
}

void HelpMenu::setHelpFilter(QString filterName)
{
    filter = filterName;
    QHelpContentWidget *contents = helpEngine->contentWidget();
    QHelpIndexWidget *index = helpEngine->indexWidget();
    if (!collectionUsable || !helpEngine->customFilters().contains(filterName)) {
        contents->setModel(emptyModel);
        index->setModel(emptyModel);
        return;
    }
    contents->setModel(helpEngine->contentModel());
    index->setModel(helpEngine->indexModel());
    helpEngine->contentModel()->createContents(filterName);
    helpEngine->indexModel()->createIndex(filterName);
}

void HelpMenu::testSlot(QModelIndex testIndex)
{
    showContentItem(testIndex);
}

void HelpMenu::onContentClick(QModelIndex testIndex)
{
    showContentItem(testIndex);
}

void HelpMenu::showContentItem(const QModelIndex &index)
{
    // An index of the empty stand-in model has no content item behind it.
    if (index.model() != helpEngine->contentModel())
        return;
    if (QHelpContentItem *item = helpEngine->contentModel()->contentItemAt(index))
        helpBrowser->setSource(item->url());
}

void HelpMenu::onIndexClick(QModelIndex testIndex)
{
    if (testIndex.model() != helpEngine->indexModel())
        return;
    const QString keyword = testIndex.data(Qt::DisplayRole).toString();
    QList<QHelpLink> links = helpEngine->documentsForKeyword(keyword, filter);
    if (links.isEmpty())
        return;
    std::sort(links.begin(), links.end(),
              [](const QHelpLink &a, const QHelpLink &b) { return a.title < b.title; });
    helpBrowser->setSource(links.first().url);
}
