/*
 * Exercises MainWindow inside a throwaway working folder: its menus and enabled actions, the slots
 * called queued from the meter worker, docking of a meter's panels, the exit and About paths, and
 * how preference changes are stored and sent. init builds a fresh WorkingFolder and window for
 * every test and hands the window an AnsweringPrompt in place of a file dialog; cleanup destroys
 * the window before the folder. Panels builds a MeterGui in this thread and wraps a pointer to it
 * in the NewMeterInfo that onNewMeterCreated receives. Most slots are reached through
 * QMetaObject::invokeMethod with Qt::QueuedConnection, so the results are polled with QTRY macros.
 */
#include "app/appconfig.h"
#include "app/exitwarning.h"
#include "app/fileprompt.h"
#include "app/helpmenu.h"
#include "app/mainwindow.h"
#include "app/metatypes.h"
#include "app/prefwidget.h"
#include "app/programrun.h"
#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "control/meter.h"
#include "control/metermanager.h"
#include "data/meterdatabuffer.h"
#include "meteremulator.h"
#include "metercommands.h"
#include "data/samplestore.h"
#include "panels/curve.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metergui.h"
#include "panels/controlwidget.h"
#include "panels/metertreeview.h"
#include "mainwindowtestkit.h"
#include "preferencestestkit.h"
#include "support/exitchecks.h"
#include "support/filesizelimit.h"
#include "support/logcapture.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {

// The image filter is expected only when saving a name ending in lower-case ".png"; a.PNG, and any
// load, get the data filter.
const QString pngFilter = QStringLiteral("Portable Network Graphics (*.png);;All Files (*)");
const QString dataFilter = QStringLiteral("CSV (*.csv);;Tab delimited(*.tsv);;All Files (*)");

// A meter's panels as the manager hands them over, built in this thread.
struct Panels
{
    Panels()
        : gui(new MeterGui)
    {
        // The gui gets its own fresh SampleStore, so its panels exist before they are announced.
        gui->init(QSharedPointer<SampleStore>::create());
    }
    // If the window has already destroyed the gui, the QPointer reads null, and deleting null does
    // nothing.
    ~Panels() { delete gui.data(); }

    // Builds an announcement for meter id 1, named ORVEL, with the storage flags the test chooses.
    // gui is the same object on every call, which completingAgainConnectsOnce relies on.
    NewMeterInfo info(bool possFileHead, bool sdCard) const
    {
        NewMeterInfo i;
        i.meterName = QStringLiteral("ORVEL");
        i.possFileHead = possFileHead;
        i.sdCard = sdCard;
        i.meterId = 1;
        i.gui = gui;
        return i;
    }

    // A QPointer turns null when the MeterGui is destroyed, so the destructor never deletes it
    // twice.
    QPointer<MeterGui> gui;
};

// Properties with only possFileHead set, as hideAction is fed them to remove or restore the
// data-set action.
Properties withFileHeaders(bool possFileHead)
{
    Properties p;
    p.possFileHead = possFileHead;
    return p;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithoutMeter();
    void enableConnect_data();
    void enableConnect();
    void hideActionFollowsFileHeaders();
    void fileDialog_data();
    void fileDialog();
    void newMeterDocksPanels_data();
    void newMeterDocksPanels();
    void completingAgainConnectsOnce();
    void panelsGoneBeforeAnnouncementArrives();
    void meterTextsShowAsText();
    void exitPaths_data();
    void exitPaths();
    void confirmationCancelAndAccept();
    void aboutBoxes();
    void preferencesReachMeterSettingsByValue();

private:
    // cleanup resets the window first, so it is destroyed while this folder still exists.
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    // Records each question in asked and returns its answer field; init reassigns it for each
    // test, so asked starts empty.
    AnsweringPrompt m_prompt;
};

void TestMainWindow::initTestCase()
{
    // Runs once, before any queued invokeMethod carries Properties or NewMeterInfo;
    // Q_INIT_RESOURCE loads the icons resource.
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
}

void TestMainWindow::init()
{
    m_folder = std::make_unique<WorkingFolder>();
    // Must succeed before the window starts, because the window writes vintrel_config.xml into the
    // current folder.
    QVERIFY(m_folder->entered());
    // aboutBoxes expects this version as "v1.2.2".
    m_window = std::make_unique<MainWindow>(AppVersion{1, 2, 2});
    m_prompt = AnsweringPrompt();
    m_window->setFilePrompt(&m_prompt);
}

void TestMainWindow::cleanup()
{
    m_window.reset();
    m_folder.reset();
}

void TestMainWindow::startsWithoutMeter()
{
    MainWindow &w = *m_window;
    Form f(&w);
    Form *ui = &f;
    QCOMPARE(w.windowTitle(), QStringLiteral("Vintrel"));
    QCOMPARE(w.statusLabel()->text(), QStringLiteral("Ready to connect"));
    QCOMPARE(w.contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(w.size(), QSize(800, 600));
    QCOMPARE(ui->menu_Meter->title(), QStringLiteral("&Home"));
    QCOMPARE(ui->menu_Help->title(), QStringLiteral("&Help"));

    QStringList texts;
    // Separators are listed as "-", so the expected list pins the single separator between the
    // Show entries and Load Data File.
    for (QAction *a : ui->menu_Meter->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(texts, QStringList({"Connect", "Disconnect", "Manage Data Sets", "Start Streaming",
                                 "Start Recording", "Show Control Panel", "Show Data Plot",
                                 "Show Data Table", "-", "Load Data File", "&Preferences", "&Exit"}));
    QCOMPARE(ui->actionStream->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));

    // Only these six actions, across both menus, may be enabled before a meter connects; every
    // other non-separator entry must be disabled.
    const QList<QAction *> enabled{ui->actionConnect, ui->actionLoad_Data_File, ui->action_Preferences,
                                   ui->action_Exit, ui->action_Help_Topics, ui->action_About};
    for (QAction *a : ui->menu_Meter->actions() + ui->menu_Help->actions()) {
        if (!a->isSeparator())
            QVERIFY2(a->isEnabled() == enabled.contains(a), qPrintable(a->objectName()));
    }
    // The preferences file is made on first start.
    QVERIFY(QFile::exists(QStringLiteral("vintrel_config.xml")));
}

void TestMainWindow::enableConnect_data()
{
    QTest::addColumn<bool>("connect");
    QTest::newRow("disconnected") << true;
    QTest::newRow("connected") << false;
}

void TestMainWindow::enableConnect()
{
    QFETCH(bool, connect);
    Form f(m_window.get());
    Form *ui = &f;
    LogCapture log;
    // Start from the other state, so each row changes every entry.
    m_window->enableConnect(!connect);
    m_window->enableConnect(connect);
    // The log line ends with the flag written as "true" or "false".
    QVERIFY(log.contains(QStringLiteral("STATUS/MAIN_WINDOW: Enabling connect = ")
                         + (connect ? "true" : "false")));
    QCOMPARE(ui->actionConnect->isEnabled(), connect);
    // These seven follow the opposite of connect, while Load Data File stays enabled in both
    // states.
    for (QAction *a : {ui->actionDisconnect, ui->actionStream, ui->actionDownload_Data_Sets,
                       ui->actionStart_Recording, ui->actionShow_Data_Table, ui->actionShow_dataplot,
                       ui->actionControl_Panel_2})
        QVERIFY2(a->isEnabled() == !connect, qPrintable(a->objectName()));
    QVERIFY(ui->actionLoad_Data_File->isEnabled());
}

// Arrives queued from the worker, as the meter's properties come in.
void TestMainWindow::hideActionFollowsFileHeaders()
{
    Form f(m_window.get());
    Form *ui = &f;
    // pushButton_2 is looked up by object name in the preferences pane; it hides and reappears
    // with the file-headers flag, just as the menu action does.
    QPushButton *format = m_window->prefWidget()->findChild<QPushButton *>(QStringLiteral("pushButton_2"));
    QVERIFY(format);
    m_window->prefWidget()->show();

    // Queued as the worker would call it, so QTRY_VERIFY waits for the event loop to deliver it.
    QMetaObject::invokeMethod(m_window.get(), "hideAction", Qt::QueuedConnection,
                              Q_ARG(Properties, withFileHeaders(false)));
    QTRY_VERIFY(!ui->menu_Meter->actions().contains(ui->actionDownload_Data_Sets));
    QVERIFY(format->isHidden());

    // Twice without: nothing more to remove.
    m_window->hideAction(withFileHeaders(false));
    QVERIFY(!ui->menu_Meter->actions().contains(ui->actionDownload_Data_Sets));

    m_window->hideAction(withFileHeaders(true));
    const QList<QAction *> actions = ui->menu_Meter->actions();
    QCOMPARE(actions.count(ui->actionDownload_Data_Sets), 1);
    // When restored, the action must sit right after Disconnect and before Start Streaming, its
    // place in the starting list.
    QCOMPARE(actions.indexOf(ui->actionDownload_Data_Sets), actions.indexOf(ui->actionDisconnect) + 1);
    QCOMPARE(actions.indexOf(ui->actionStream), actions.indexOf(ui->actionDownload_Data_Sets) + 1);
    QVERIFY(!format->isHidden());

    // Again with: still once.
    m_window->hideAction(withFileHeaders(true));
    QCOMPARE(ui->menu_Meter->actions().count(ui->actionDownload_Data_Sets), 1);
}

void TestMainWindow::fileDialog_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opening");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("filter");
    // opening and title follow loading alone. Only saving a lower-case .png name gets pngFilter;
    // the cancel row answers "" and still expects one signal.
    QTest::newRow("plot image") << "a.png" << false << "/tmp/b.png" << false << "Save" << pngFilter;
    QTest::newRow("upper-case extension") << "a.PNG" << false << "/tmp/b.PNG" << false << "Save"
                                          << dataFilter;
    QTest::newRow("data file") << "a.csv" << false << "/tmp/b.csv" << false << "Save" << dataFilter;
    QTest::newRow("loading") << "a.csv" << true << "/tmp/b.tsv" << true << "Open" << dataFilter;
    QTest::newRow("loading an image name") << "a.png" << true << "/tmp/b.csv" << true << "Open"
                                           << dataFilter;
    QTest::newRow("cancel") << "a.png" << false << "" << false << "Save" << pngFilter;
}

void TestMainWindow::fileDialog()
{
    QFETCH(QString, suggested);
    QFETCH(bool, loading);
    QFETCH(QString, answer);
    QFETCH(bool, opening);
    QFETCH(QString, title);
    QFETCH(QString, filter);
    m_prompt.answer = answer;
    // save_file_selected is emitted for loading as well as saving, carrying the prompt's answer
    // unchanged.
    QSignalSpy selected(m_window.get(), &MainWindow::save_file_selected);

    QMetaObject::invokeMethod(m_window.get(), "show_file_dialog", Qt::QueuedConnection,
                              Q_ARG(QString, suggested), Q_ARG(bool, loading));
    QTRY_COMPARE(selected.count(), 1);
    // A cancelled dialog still answers, with an empty name.
    QCOMPARE(selected.at(0).at(0).toString(), answer);
    // Exactly one question is asked, with the suggested name as its starting name.
    QCOMPARE(m_prompt.asked.size(), 1);
    const AnsweringPrompt::Question q = m_prompt.asked.at(0);
    QCOMPARE(q.opening, opening);
    QCOMPARE(q.title, title);
    QCOMPARE(q.startName, suggested);
    QCOMPARE(q.filter, filter);
}

void TestMainWindow::newMeterDocksPanels_data()
{
    QTest::addColumn<bool>("possFileHead");
    QTest::addColumn<bool>("sdCard");
    QTest::addColumn<bool>("managerShown");
    // The data-set manager is shown when the meter has flash data sets or an SD card, and stays
    // hidden with neither.
    QTest::newRow("flash data sets") << true << false << true;
    QTest::newRow("SD card") << false << true << true;
    QTest::newRow("no storage") << false << false << false;
}

void TestMainWindow::newMeterDocksPanels()
{
    QFETCH(bool, possFileHead);
    QFETCH(bool, sdCard);
    QFETCH(bool, managerShown);
    Panels panels;
    MainWindow &w = *m_window;
    w.show();
    QSignalSpy added(&w, &MainWindow::meter_added);
    QSignalSpy settings(&w, &MainWindow::update_meter_settings);

    QMetaObject::invokeMethod(&w, "onNewMeterCreated", Qt::QueuedConnection,
                              Q_ARG(NewMeterInfo, panels.info(possFileHead, sdCard)));
    // update_meter_settings must already have fired once by the time meter_added is seen.
    QTRY_COMPARE(added.count(), 1);
    QCOMPARE(settings.count(), 1);
    QVERIFY(!Form(&w).actionConnect->isEnabled());
    QVERIFY(Form(&w).actionStream->isEnabled());

    MeterGui *gui = panels.gui;
    // Each of the five panels must be reparented to the window and docked in the top area.
    for (QDockWidget *dock : std::initializer_list<QDockWidget *>{gui->meterTreeView(), gui->dataManager(),
                                                                   gui->dataTable(), gui->peakTable(),
                                                                   gui->plotDock()}) {
        QCOMPARE(dock->parent(), &w);
        QCOMPARE(w.dockWidgetArea(dock), Qt::TopDockWidgetArea);
    }
    QCOMPARE(gui->dataManager()->isVisible(), managerShown);

    // Plot, tables and help in one tab group, the data table in front.
    // (The help window is hidden until Help Topics asks for it.)
    QList<QDockWidget *> group = w.tabifiedDockWidgets(gui->plotDock());
    // tabifiedDockWidgets leaves out the dock asked about, so 3 means plot, help, data table and
    // peak table form a group of four tabs.
    QCOMPARE(group.size(), 3);
    QVERIFY(group.contains(w.helpMenu()));
    QVERIFY(group.contains(gui->dataTable()));
    QVERIFY(group.contains(gui->peakTable()));
    QTabBar *tabs = nullptr;
    // The dock tab bar is found by its "Data Plot" tab and polled until the window's layout has
    // made it.
    QTRY_VERIFY((tabs = [&w]() -> QTabBar * {
        for (QTabBar *bar : w.findChildren<QTabBar *>()) {
            for (int i = 0; i < bar->count(); ++i) {
                if (bar->tabText(i) == QLatin1String("Data Plot"))
                    return bar;
            }
        }
        return nullptr;
    }()));
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Data Table"));
}

// A meter that completes again after a lost connection announces the same
// panels again: every action still opens its panel once.
void TestMainWindow::completingAgainConnectsOnce()
{
    Panels panels;
    MainWindow &w = *m_window;
    QSignalSpy added(&w, &MainWindow::meter_added);
    // Both direct calls carry the same gui, and each must still emit meter_added.
    w.onNewMeterCreated(panels.info(true, false));
    w.onNewMeterCreated(panels.info(true, false));
    QCOMPARE(added.count(), 2);

    Form f(&w);
    Form *ui = &f;
    // Each action is paired with the log text its slot writes; a count of one shows that repeating
    // the announcement did not connect the action twice.
    const QList<QPair<QAction *, QString>> actions{
        {ui->actionShow_Data_Table, QStringLiteral("show_data_table()")},
        {ui->actionShow_dataplot, QStringLiteral("show_data_plot()")},
        {ui->actionDownload_Data_Sets, QStringLiteral("show_data_set_manager()")},
        {ui->actionControl_Panel_2, QStringLiteral("show_meter_tree_view()")}};
    for (const auto &entry : actions) {
        // A fresh LogCapture for each action, so counts do not carry over from one action to the
        // next.
        LogCapture log;
        entry.first->trigger();
        QVERIFY2(log.count(entry.second) == 1, qPrintable(entry.second));
    }
}

// The meter was replaced (its panels deleted) while its announcement was
// still queued: the window docks nothing and touches nothing of it.
void TestMainWindow::panelsGoneBeforeAnnouncementArrives()
{
    // Held by unique_ptr so the panels can be destroyed between queuing and delivery.
    auto panels = std::make_unique<Panels>();
    MainWindow &w = *m_window;
    QSignalSpy added(&w, &MainWindow::meter_added);
    QMetaObject::invokeMethod(&w, "onNewMeterCreated", Qt::QueuedConnection,
                              Q_ARG(NewMeterInfo, panels->info(true, true)));
    // Destroys the MeterGui while the call is still queued; the window must notice that it is
    // gone.
    panels.reset();
    // Created after the reset but before the event loop runs, so it catches the slot's end-of-call
    // message.
    LogCapture log;
    QTRY_VERIFY(log.contains(QStringLiteral("STATUS/MAINWINDOW: end onNewMeterCreated()")));
    QCOMPARE(added.count(), 0);
    QVERIFY(w.findChildren<QDockWidget *>().size() == 1); // the help dock
    QVERIFY(Form(&w).actionConnect->isEnabled());
    // The actions lead nowhere now; triggering them is harmless.
    Form(&w).actionShow_Data_Table->trigger();
}

void TestMainWindow::meterTextsShowAsText()
{
    const QString markup = QStringLiteral("<b>KELDA2</b> lost");
    QMetaObject::invokeMethod(m_window.get(), "setStatus", Qt::QueuedConnection, Q_ARG(QString, markup));
    // Angle-bracket markup stays literal: the label text equals the input and its format is
    // PlainText.
    QTRY_COMPARE(m_window->statusLabel()->text(), markup);
    QCOMPARE(m_window->statusLabel()->textFormat(), Qt::PlainText);

    // The connection-lost box: modal, plain text, one "Close" button.
    bool seen = false;
    // The box is modal, so onConnectionLost blocks in its own event loop; this zero-delay timer
    // fires inside that loop, inspects the active modal widget and clicks Close so the call can
    // return.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A failing QVERIFY returns only from the lambda; seen then stays false, and the check
        // after the call fails.
        QVERIFY(box);
        seen = true;
        // The title and the text keep their markup as literal characters.
        QCOMPARE(box->windowTitle(), QStringLiteral("<i>Title</i>"));
        QCOMPARE(box->text(), markup);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().at(0)->text(), QStringLiteral("Close"));
        box->buttons().at(0)->click();
    });
    LogCapture log;
    m_window->onConnectionLost(QStringLiteral("<i>Title</i>"), markup);
    QVERIFY(seen);
    QVERIFY(log.contains(QStringLiteral("STATUS/MAINWINDOW: Showing disconnect dialog")));
}

void TestMainWindow::exitPaths_data()
{
    QTest::addColumn<bool>("suppressWarning");
    QTest::addColumn<bool>("byClose");
    QTest::addColumn<bool>("aboutOpen");
    QTest::addColumn<int>("code");
    QTest::newRow("Exit, no warning") << true << false << false << 0;
    // Rows that show the warning expect a code other than 0.
    QTest::newRow("Exit, warning") << false << false << false << 99;
    QTest::newRow("close, no warning") << true << true << false << 0;
    QTest::newRow("close, no warning, About open") << true << true << true << 0;
    QTest::newRow("close, warning") << false << true << false << 99;
}

void TestMainWindow::exitPaths()
{
    QFETCH(bool, suppressWarning);
    QFETCH(bool, byClose);
    QFETCH(bool, aboutOpen);
    QFETCH(int, code);
    MainWindow &w = *m_window;
    // Set in memory through appConfig before the exit is triggered.
    w.appConfig()->appProperties()->suppressExitWarning = suppressWarning;
    w.show();
    // An open About box must not stop a warning-free close from exiting.
    if (aboutOpen)
        Form(&w).action_About->trigger();

    // Either the Exit action or a plain close starts the exit; rc is compared with the row's code.
    const int rc = runUntilExit([&] {
        if (byClose)
            w.close();
        else
            Form(&w).action_Exit->trigger();
    });
    QCOMPARE(rc, code);
    // Asking first: the confirmation is up and the window stays.
    QCOMPARE(w.exitWarning()->isVisible(), !suppressWarning);
    if (!suppressWarning)
        QVERIFY(w.isVisible());
}

void TestMainWindow::confirmationCancelAndAccept()
{
    MainWindow &w = *m_window;
    w.show();
    Form(&w).action_Exit->trigger();
    ExitWarning *confirm = w.exitWarning();
    QVERIFY(confirm->isVisible());
    auto *buttons = confirm->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);

    // Cancel hides the dialog, keeps the window open and leaves suppressExitWarning off.
    buttons->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!confirm->isVisible());
    QVERIFY(w.isVisible());
    QVERIFY(!w.appConfig()->appProperties()->suppressExitWarning);

    Form(&w).action_Exit->trigger();
    // A second Exit shows the same dialog, and Ok ends the run with code 0.
    const int rc = runUntilExit([&] { buttons->button(QDialogButtonBox::Ok)->click(); });
    QCOMPARE(rc, 0);
}

void TestMainWindow::aboutBoxes()
{
    // Counts visible top-level message boxes; a box without a parent is a top-level widget.
    auto openBoxes = [] {
        QList<QMessageBox *> boxes;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible())
                boxes << box;
        }
        return boxes;
    };
    // Each trigger opens a new box, so two triggers give two boxes.
    Form(m_window.get()).action_About->trigger();
    Form(m_window.get()).action_About->trigger();
    const QList<QMessageBox *> boxes = openBoxes();
    QCOMPARE(boxes.size(), 2);
    QMessageBox *box = boxes.first();
    QVERIFY(!box->isModal());
    QVERIFY(!box->parent());
    QVERIFY(box->text().contains(QStringLiteral("v1.2.2")));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().at(0)->text(), QStringLiteral("Ok"));
    QCOMPARE(box->buttonRole(box->buttons().at(0)), QMessageBox::AcceptRole);

    QPointer<QMessageBox> closed = box;
    box->buttons().at(0)->click();
    // QTRY waits until the clicked box is destroyed.
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(openBoxes().size(), 1);
    // The other goes with the window.
    QPointer<QMessageBox> left = openBoxes().first();
    // The QPointer is checked straight after reset, so the window's destructor must destroy the
    // parentless box at once.
    m_window.reset();
    QVERIFY(left.isNull());
}

// A change in the pane is stored and reaches the manager as a copy: a later
// change does not alter what was already sent.
void TestMainWindow::preferencesReachMeterSettingsByValue()
{
    QSignalSpy settings(m_window.get(), &MainWindow::update_meter_settings);
    auto *absTime = m_window->prefWidget()->findChild<QCheckBox *>(QStringLiteral("absTimeCheckBox"));
    QVERIFY(absTime);
    m_window->prefWidget()->show();
    // Each click emits update_meter_settings once, carrying an AppProperties value.
    absTime->click();
    QCOMPARE(settings.count(), 1);
    QVERIFY(settings.at(0).at(0).value<AppProperties>().recordAbsoluteTime);
    absTime->click();
    QCOMPARE(settings.count(), 2);
    // Re-reading emission 0 after the second click still shows true, which is what proves the
    // signal carried a copy.
    QVERIFY(settings.at(0).at(0).value<AppProperties>().recordAbsoluteTime);
    QVERIFY(!settings.at(1).at(0).value<AppProperties>().recordAbsoluteTime);
    QFile file(QStringLiteral("vintrel_config.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The stored file holds the latest state, which after two clicks is the attribute at "0".
    QVERIFY(file.readAll().contains("Record_Absolute_Time=\"0\""));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
