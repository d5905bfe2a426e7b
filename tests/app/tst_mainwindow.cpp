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

// The meter awaits no answer and has been asked nothing for a while: what
// follows its connect sequence (a directory read, the clock) is over.
bool meterSettled(ProgramRun &run, const MeterEmulator &emulator, int ms = 20000)
{
    int frames = -1;
    QElapsedTimer quiet;
    quiet.start();
    return QTest::qWaitFor([&] {
        bool atRest = false;
        MeterManager *manager = run.manager();
        QMetaObject::invokeMethod(manager, [&] {
            Meter *meter = manager->connectedMeterList.value(0);
            // A meter without storage keeps its directory request pending
            // with nothing sent and nothing timed.
            atRest = meter && !meter->retryTimer->isActive();
        }, Qt::BlockingQueuedConnection);
        const int now = emulator.frameLog().size();
        if (!atRest || now != frames) {
            frames = now;
            quiet.restart();
            return false;
        }
        return quiet.elapsed() >= 500;
    }, ms);
}

// Answers the window's file questions in place of a user.
class AnsweringPrompt : public FilePrompt
{
public:
    struct Question
    {
        bool opening = false;
        QString title;
        QString startName;
        QString filter;
    };

    QString saveFileName(QWidget *, const QString &title, const QString &startName,
                         const QString &filter) override
    {
        asked.append({false, title, startName, filter});
        return answer;
    }
    QString openFileName(QWidget *, const QString &title, const QString &startName,
                         const QString &filter) override
    {
        asked.append({true, title, startName, filter});
        return answer;
    }

    QString answer;
    QList<Question> asked;
};

const QString pngFilter = QStringLiteral("Portable Network Graphics (*.png);;All Files (*)");
const QString dataFilter = QStringLiteral("CSV (*.csv);;Tab delimited(*.tsv);;All Files (*)");

// Runs the program's event loop until the program ends it; 99 when it does
// not within `ms`.
int runUntilExit(const std::function<void()> &trigger, int ms = 1500)
{
    QObject context;
    QTimer::singleShot(0, &context, trigger);
    QTimer::singleShot(ms, &context, [] { QCoreApplication::exit(99); });
    return QCoreApplication::exec();
}

// A meter's panels as the manager hands them over, built in this thread.
struct Panels
{
    Panels()
        : gui(new MeterGui)
    {
        gui->init(QSharedPointer<SampleStore>::create());
    }
    ~Panels() { delete gui.data(); }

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

    QPointer<MeterGui> gui;
};

// The window's form objects, found by name as a user's tools would.
struct Form
{
    explicit Form(MainWindow *w)
    {
        for (QAction *a : w->findChildren<QAction *>()) {
            if (!a->objectName().isEmpty())
                actions.insert(a->objectName(), a);
        }
        menu_Meter = w->findChild<QMenu *>(QStringLiteral("menu_Meter"));
        menu_Help = w->findChild<QMenu *>(QStringLiteral("menu_Help"));
        actionConnect = actions.value(QStringLiteral("actionConnect"));
        actionDisconnect = actions.value(QStringLiteral("actionDisconnect"));
        actionDownload_Data_Sets = actions.value(QStringLiteral("actionDownload_Data_Sets"));
        actionStream = actions.value(QStringLiteral("actionStream"));
        actionStart_Recording = actions.value(QStringLiteral("actionStart_Recording"));
        actionControl_Panel_2 = actions.value(QStringLiteral("actionControl_Panel_2"));
        actionShow_dataplot = actions.value(QStringLiteral("actionShow_dataplot"));
        actionShow_Data_Table = actions.value(QStringLiteral("actionShow_Data_Table"));
        actionLoad_Data_File = actions.value(QStringLiteral("actionLoad_Data_File"));
        action_Preferences = actions.value(QStringLiteral("action_Preferences"));
        action_Exit = actions.value(QStringLiteral("action_Exit"));
        action_Help_Topics = actions.value(QStringLiteral("action_Help_Topics"));
        action_About = actions.value(QStringLiteral("action_About"));
    }
    QHash<QString, QAction *> actions;
    QMenu *menu_Meter = nullptr;
    QMenu *menu_Help = nullptr;
    QAction *actionConnect = nullptr;
    QAction *actionDisconnect = nullptr;
    QAction *actionDownload_Data_Sets = nullptr;
    QAction *actionStream = nullptr;
    QAction *actionStart_Recording = nullptr;
    QAction *actionControl_Panel_2 = nullptr;
    QAction *actionShow_dataplot = nullptr;
    QAction *actionShow_Data_Table = nullptr;
    QAction *actionLoad_Data_File = nullptr;
    QAction *action_Preferences = nullptr;
    QAction *action_Exit = nullptr;
    QAction *action_Help_Topics = nullptr;
    QAction *action_About = nullptr;
};

// Ends the program as a user does with Exit, or from outside with SIGTERM;
// the event loop's code.
int endByExitOrSignal(QAction *exitAction, bool bySignal)
{
    return runUntilExit([=] {
        if (bySignal)
            ::raise(SIGTERM);
        else
            exitAction->trigger();
    }, 5000);
}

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
    void programRunWithoutMeter();
    void programRunConnectsAndEnds_data();
    void programRunConnectsAndEnds();
    void endingWhileStreamingOrRecording_data();
    void endingWhileStreamingOrRecording();
    void reconnectedMeterAsksOnce();
    void idleUnplugIsLostAtOnceAndViewsStayLocal();
    void exitWhileLoadingADataFile();
    void recordFileOnAFullDisk_data();
    void recordFileOnAFullDisk();

private:
    // The program as main() starts it, against `emulator`: no confirmation
    // at Exit, file questions answered by the test's prompt. True once the
    // meter is connected and "Ready".
    bool startProgram(MeterEmulator &emulator, std::unique_ptr<ProgramRun> &run);

    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
    AnsweringPrompt m_prompt;
};

void TestMainWindow::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
}

void TestMainWindow::init()
{
    m_folder = std::make_unique<WorkingFolder>();
    QVERIFY(m_folder->entered());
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
    for (QAction *a : ui->menu_Meter->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(texts, QStringList({"Connect", "Disconnect", "Manage Data Sets", "Start Streaming",
                                 "Start Recording", "Show Control Panel", "Show Data Plot",
                                 "Show Data Table", "-", "Load Data File", "&Preferences", "&Exit"}));
    QCOMPARE(ui->actionStream->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));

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
    QVERIFY(log.contains(QStringLiteral("STATUS/MAIN_WINDOW: Enabling connect = ")
                         + (connect ? "true" : "false")));
    QCOMPARE(ui->actionConnect->isEnabled(), connect);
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
    QPushButton *format = m_window->prefWidget()->findChild<QPushButton *>(QStringLiteral("pushButton_2"));
    QVERIFY(format);
    m_window->prefWidget()->show();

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
    QSignalSpy selected(m_window.get(), &MainWindow::save_file_selected);

    QMetaObject::invokeMethod(m_window.get(), "show_file_dialog", Qt::QueuedConnection,
                              Q_ARG(QString, suggested), Q_ARG(bool, loading));
    QTRY_COMPARE(selected.count(), 1);
    // A cancelled dialog still answers, with an empty name.
    QCOMPARE(selected.at(0).at(0).toString(), answer);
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
    QTRY_COMPARE(added.count(), 1);
    QCOMPARE(settings.count(), 1);
    QVERIFY(!Form(&w).actionConnect->isEnabled());
    QVERIFY(Form(&w).actionStream->isEnabled());

    MeterGui *gui = panels.gui;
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
    QCOMPARE(group.size(), 3);
    QVERIFY(group.contains(w.helpMenu()));
    QVERIFY(group.contains(gui->dataTable()));
    QVERIFY(group.contains(gui->peakTable()));
    QTabBar *tabs = nullptr;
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
    w.onNewMeterCreated(panels.info(true, false));
    w.onNewMeterCreated(panels.info(true, false));
    QCOMPARE(added.count(), 2);

    Form f(&w);
    Form *ui = &f;
    const QList<QPair<QAction *, QString>> actions{
        {ui->actionShow_Data_Table, QStringLiteral("show_data_table()")},
        {ui->actionShow_dataplot, QStringLiteral("show_data_plot()")},
        {ui->actionDownload_Data_Sets, QStringLiteral("show_data_set_manager()")},
        {ui->actionControl_Panel_2, QStringLiteral("show_meter_tree_view()")}};
    for (const auto &entry : actions) {
        LogCapture log;
        entry.first->trigger();
        QVERIFY2(log.count(entry.second) == 1, qPrintable(entry.second));
    }
}

// The meter was replaced (its panels deleted) while its announcement was
// still queued: the window docks nothing and touches nothing of it.
void TestMainWindow::panelsGoneBeforeAnnouncementArrives()
{
    auto panels = std::make_unique<Panels>();
    MainWindow &w = *m_window;
    QSignalSpy added(&w, &MainWindow::meter_added);
    QMetaObject::invokeMethod(&w, "onNewMeterCreated", Qt::QueuedConnection,
                              Q_ARG(NewMeterInfo, panels->info(true, true)));
    panels.reset();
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
    QTRY_COMPARE(m_window->statusLabel()->text(), markup);
    QCOMPARE(m_window->statusLabel()->textFormat(), Qt::PlainText);

    // The connection-lost box: modal, plain text, one "Close" button.
    bool seen = false;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        seen = true;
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
    w.appConfig()->appProperties()->suppressExitWarning = suppressWarning;
    w.show();
    if (aboutOpen)
        Form(&w).action_About->trigger();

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

    buttons->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!confirm->isVisible());
    QVERIFY(w.isVisible());
    QVERIFY(!w.appConfig()->appProperties()->suppressExitWarning);

    Form(&w).action_Exit->trigger();
    const int rc = runUntilExit([&] { buttons->button(QDialogButtonBox::Ok)->click(); });
    QCOMPARE(rc, 0);
}

void TestMainWindow::aboutBoxes()
{
    auto openBoxes = [] {
        QList<QMessageBox *> boxes;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible())
                boxes << box;
        }
        return boxes;
    };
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
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(openBoxes().size(), 1);
    // The other goes with the window.
    QPointer<QMessageBox> left = openBoxes().first();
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
    absTime->click();
    QCOMPARE(settings.count(), 1);
    QVERIFY(settings.at(0).at(0).value<AppProperties>().recordAbsoluteTime);
    absTime->click();
    QCOMPARE(settings.count(), 2);
    QVERIFY(settings.at(0).at(0).value<AppProperties>().recordAbsoluteTime);
    QVERIFY(!settings.at(1).at(0).value<AppProperties>().recordAbsoluteTime);
    QFile file(QStringLiteral("vintrel_config.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Record_Absolute_Time=\"0\""));
}

bool TestMainWindow::startProgram(MeterEmulator &emulator, std::unique_ptr<ProgramRun> &run)
{
    m_window.reset();
    QString error;
    if (!emulator.start(&error)) {
        qWarning() << "emulator did not start:" << error;
        return false;
    }
    run = std::make_unique<ProgramRun>();
    MainWindow *w = run->window();
    w->appConfig()->appProperties()->suppressExitWarning = true;
    w->setFilePrompt(&m_prompt);
    run->start();
    return QTest::qWaitFor([w] { return w->statusLabel()->text() == QLatin1String("Ready"); }, 20000);
}

// Without a meter the program waits, ready to connect; the meter's entries
// that are enabled lead nowhere yet.
void TestMainWindow::programRunWithoutMeter()
{
    m_window.reset();
    LogCapture log;
    ProgramRun run;
    MainWindow *w = run.window();
    w->setFilePrompt(&m_prompt);
    run.start();
    QVERIFY(w->isVisible());
    QTRY_VERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: Detecting connected meters")));
    Form(w).actionLoad_Data_File->trigger();
    QTRY_VERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: onLoadDataFile()")));
    QTest::qWait(300);
    QVERIFY(m_prompt.asked.isEmpty());
    QCOMPARE(w->statusLabel()->text(), QStringLiteral("Ready to connect"));
    QVERIFY(Form(w).actionConnect->isEnabled());
    QVERIFY(run.end());
}

void TestMainWindow::programRunConnectsAndEnds_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("dockTitle");
    QTest::addColumn<bool>("managerShown");
    QTest::addColumn<bool>("menuEntry");
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("flash-gauss, Exit") << "flash-gauss" << "ORVEL" << true << true << false;
    QTest::newRow("sd-card, SIGTERM") << "sd-card" << "BRONVIK II" << true << false << true;
    QTest::newRow("quilma, Exit") << "quilma" << "QUILMA" << false << false << false;
}

// The program's own start-up and end, in this process, against an emulated
// meter announced to the port catalog.
void TestMainWindow::programRunConnectsAndEnds()
{
    QFETCH(QString, profile);
    QFETCH(QString, dockTitle);
    QFETCH(bool, managerShown);
    QFETCH(bool, menuEntry);
    QFETCH(bool, bySignal);
    EmulatorConfig config;
    config.profile = profile;
    MeterEmulator emulator(config);
    LogCapture log;
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    QVERIFY(w->isVisible());
    QVERIFY(log.contains(QStringLiteral("STATUS/MAINWINDOW: end onNewMeterCreated()")));

    Form f(w);
    QVERIFY(!f.actionConnect->isEnabled());
    QVERIFY(f.actionStream->isEnabled());
    QCOMPARE(f.menu_Meter->actions().contains(f.actionDownload_Data_Sets), menuEntry);
    MeterTreeView *treeView = nullptr;
    DataManagerWidget *manager = nullptr;
    for (QDockWidget *dock : w->findChildren<QDockWidget *>()) {
        if (auto *t = qobject_cast<MeterTreeView *>(dock))
            treeView = t;
        if (auto *m = qobject_cast<DataManagerWidget *>(dock))
            manager = m;
    }
    QVERIFY(treeView && manager);
    QTRY_COMPARE(treeView->windowTitle(), dockTitle);
    QCOMPARE(manager->isVisible(), managerShown);

    QVERIFY(meterSettled(*run, emulator));
    const int framesBefore = emulator.frameLog().size();
    QElapsedTimer took;
    took.start();
    QCOMPARE(endByExitOrSignal(f.action_Exit, bySignal), 0);
    QVERIFY(run->end());
    QVERIFY(took.elapsed() < 5000);
    QVERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: Flushed for exit")));
    run.reset();
    // Ending sends the meter nothing.
    QTest::qWait(200);
    QCOMPARE(emulator.frameLog().size(), framesBefore);
}

namespace {

int dataLineCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            ++n;
    }
    return n;
}

// Runs f in the worker thread, between two of its events, and waits for it.
void onWorker(MeterManager *manager, const std::function<void()> &f)
{
    QMetaObject::invokeMethod(manager, f, Qt::BlockingQueuedConnection);
}

} // namespace

void TestMainWindow::endingWhileStreamingOrRecording_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("stream, Exit") << false << false;
    QTest::newRow("record, Exit") << true << false;
    QTest::newRow("record, SIGTERM") << true << true;
}

// Ending the program while the meter streams or records: the meter hears
// nothing more, and the record file and the buffer file hold every sample
// the program received.
void TestMainWindow::endingWhileStreamingOrRecording()
{
    QFETCH(bool, recording);
    QFETCH(bool, bySignal);
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.initialFreq = 1; // a tenth of a second
    MeterEmulator emulator(config);
    const QString recordPath = m_folder->path() + QStringLiteral("/record.csv");
    m_prompt.answer = recordPath;
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();

    QAtomicInt stored;
    Meter *meter = nullptr;
    onWorker(run->manager(), [&] {
        meter = run->manager()->connectedMeterList.value(0);
        if (meter) {
            QObject::connect(meter->serialInterface, &SerialInterface::readyDataSample, meter,
                             [&stored] { stored.ref(); }, Qt::DirectConnection);
        }
    });
    QVERIFY(meter);

    Form f(w);
    (recording ? f.actionStart_Recording : f.actionStream)->trigger();
    if (recording) {
        // The record file is asked for through the window.
        QTRY_COMPARE(m_prompt.asked.size(), 1);
        QVERIFY(!m_prompt.asked.first().opening);
    }
    QTRY_VERIFY_WITH_TIMEOUT(stored.loadAcquire() >= 20, 15000);
    QString bufferPath;
    int channels = 0;
    onWorker(run->manager(), [&] {
        bufferPath = meter->meterDataBuffer->bufferPath;
        channels = meter->meterDataBuffer->numChan;
    });

    QCOMPARE(endByExitOrSignal(f.action_Exit, bySignal), 0);
    QVERIFY(run->end());
    run.reset();
    const int samples = stored.loadAcquire();

    if (recording) {
        QCOMPARE(dataLineCount(recordPath), samples);
        QCOMPARE(ExitChecks::bufferFileRecords(bufferPath, channels), qint64(samples));
    }
    // After the stream's start, only the stream's own requests.
    const QStringList others = ExitChecks::commandsAfterStreamStart(emulator.frameLog());
    QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
}

namespace {

// Closes each modal box (the connection-lost message) as a user does, and
// keeps its text.
struct BoxCloser
{
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->buttons().value(0)->click();
            }
        });
        timer.start(50);
    }
    void stop() { timer.stop(); }

    QStringList texts;
    QTimer timer;
};

} // namespace

// A meter that lost its connection and was found again on its port is the
// same meter with the same panels: the window shows the loss once, and each
// later request of the meter still opens one dialog.
void TestMainWindow::reconnectedMeterAsksOnce()
{
    // The meter's retries run out sooner.
    struct FastTimers {
        FastTimers() { eventTimer::setTimeScale(0.3); }
        ~FastTimers() { eventTimer::setTimeScale(1.0); }
    } fast;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.linkPath = dir.filePath(QStringLiteral("bridge"));
    MeterEmulator emulator(config);
    m_prompt.answer = m_folder->path() + QStringLiteral("/record.csv");
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    const int docks = w->findChildren<QDockWidget *>().size();

    // Only a stream notices that the meter is gone.
    Form f(w);
    f.actionStream->trigger();
    QVERIFY(emulator.waitForFrames(MeterCommand::StartStream, 1, 5000));
    BoxCloser closer;
    const QStringList &lostTexts = closer.texts;
    emulator.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!lostTexts.isEmpty(), 20000);
    QVERIFY(emulator.replug(true));
    f.actionConnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.actionConnect->isEnabled() && w->statusLabel()->text() == QLatin1String("Ready"),
                             20000);
    QCOMPARE(lostTexts.size(), 1);
    QCOMPARE(w->findChildren<QDockWidget *>().size(), docks);

    LogCapture log;
    const int streamsBefore = emulator.frameCount(MeterCommand::StartStream);
    f.actionStart_Recording->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.asked.size(), 1, 5000);
    // The answer starts the recording: samples go into the chosen file.
    QVERIFY(emulator.waitForFrames(MeterCommand::StartStream, streamsBefore + 1, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 5000);
    const qint64 sentAtStart = emulator.streamRecordsSent();
    QTRY_VERIFY_WITH_TIMEOUT(emulator.streamRecordsSent() >= sentAtStart + 5, 10000);
    QCOMPARE(m_prompt.asked.size(), 1);
    QToolButton *stop = nullptr;
    for (QToolButton *b : w->findChildren<QToolButton *>(QStringLiteral("stopButton")))
        stop = b;
    QVERIFY(stop);
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!emulator.isStreaming(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(dataLineCount(m_prompt.answer) >= 5, 5000);
    QVERIFY(!log.contains(QStringLiteral("Save Dialog closed but not in img or txt state")));
    QVERIFY(!log.contains(QStringLiteral("STATUS/MAINWINDOW: New meter created")));

    closer.stop();
    QCOMPARE(runUntilExit([&] { f.action_Exit->trigger(); }, 5000), 0);
    QVERIFY(run->end());
}

namespace {

void clickRowText(QTreeWidget *tree, int row)
{
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->model()->index(row, 1)).center());
}

int textLines(DataTable *table)
{
    auto *box = table->findChild<DataTextBox *>(QStringLiteral("dataTextBox"));
    return box ? box->lineCount() : -1;
}

} // namespace

// A meter unplugged while idle is reported lost at once, once; a data set
// viewed then is shown from its copy and nothing goes to the lost meter;
// Connect finds the meter again, the same meter with its panels.
void TestMainWindow::idleUnplugIsLostAtOnceAndViewsStayLocal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.linkPath = dir.filePath(QStringLiteral("bridge"));
    MeterEmulator emulator(config);
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    Form f(w);
    const int docks = w->findChildren<QDockWidget *>().size();
    Meter *meter = nullptr;
    MeterGui *gui = nullptr;
    onWorker(run->manager(), [&] {
        meter = run->manager()->connectedMeterList.value(0);
        gui = meter ? meter->meterGui : nullptr;
    });
    QVERIFY(meter && gui);
    QTreeWidget *tree = gui->dataManager()->findChild<QTreeWidget *>(QStringLiteral("datasetTree"));
    QVERIFY(tree);
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(tree->isEnabled(), 10000);
    const int records = int(emulator.flashSets().at(1).size);
    clickRowText(tree, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Data Set Loaded"), 20000);
    QTRY_COMPARE(textLines(gui->dataTable()), records);

    BoxCloser closer;
    const QStringList &lostTexts = closer.texts;
    LogCapture log;
    emulator.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!lostTexts.isEmpty(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Connection Lost"), 2000);
    QVERIFY(f.actionConnect->isEnabled());
    QToolButton *play = gui->meterTreeView()->controlWidget()->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    QVERIFY(play);
    QVERIFY(!play->isChecked());

    // The set again, from its copy: shown, and the list stays.
    clickRowText(tree, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Data Set Loaded"), 10000);
    QTRY_COMPARE(textLines(gui->dataTable()), records);
    QTRY_COMPARE(gui->dataPlot()->samples().size(), records);
    QTest::qWait(500);
    QCOMPARE(textLines(gui->dataTable()), records);
    QCOMPARE(gui->dataPlot()->samples().size(), records);
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(lostTexts.size(), 1);
    QVERIFY(!log.contains(QStringLiteral("STATUS/MAINWINDOW: New meter created")));
    QVERIFY(!log.contains(QStringLiteral("STATUS/METER: Request")));
    QVERIFY(!log.contains(QStringLiteral("STATUS/GETDIR")));

    // Back in, and Connect: the same controller, the same panels.
    QVERIFY(emulator.replug(true));
    f.actionConnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.actionConnect->isEnabled() && w->statusLabel()->text() == QLatin1String("Ready"),
                             20000);
    Meter *again = nullptr;
    onWorker(run->manager(), [&] { again = run->manager()->connectedMeterList.value(0); });
    QCOMPARE(again, meter);
    QCOMPARE(w->findChildren<QDockWidget *>().size(), docks);
    QCOMPARE(lostTexts.size(), 1);

    closer.stop();
    QCOMPARE(runUntilExit([&] { f.action_Exit->trigger(); }, 5000), 0);
    QVERIFY(run->end());
}

// Exit while a long data file loads into the table: the load stops at its
// next line, the program ends in time, and the file is as it was.
void TestMainWindow::exitWhileLoadingADataFile()
{
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.initialFreq = 1; // a tenth of a second
    MeterEmulator emulator(config);
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    Form f(w);

    // A file of this meter's own making, saved through the control panel,
    // then made long enough to be still loading seconds later.
    f.actionStream->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text() == QLatin1String("Streaming Data"), 10000);
    QTest::qWait(1000);
    ControlWidget *control = w->findChild<ControlWidget *>();
    QVERIFY(control);
    QAbstractButton *stop = control->findChild<QAbstractButton *>(QStringLiteral("stopButton"));
    QAbstractButton *save = control->findChild<QAbstractButton *>(QStringLiteral("meterSave"));
    QVERIFY(stop && save);
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_COMPARE(w->statusLabel()->text(), QStringLiteral("Ready"));
    const QString saved = m_folder->path() + QStringLiteral("/saved.csv");
    m_prompt.answer = saved;
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text().startsWith(QLatin1String("File saved at ")), 10000);

    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QByteArray header;
    QByteArray records;
    for (const QByteArray &line : savedFile.readAll().split('\n')) {
        if (line.startsWith('#'))
            header += line + '\n';
        else if (!line.trimmed().isEmpty())
            records += line + '\n';
    }
    QVERIFY(!header.isEmpty() && !records.isEmpty());
    QByteArray bytes = header;
    while (bytes.size() < 16 * 1024 * 1024)
        bytes += records;
    const QString big = m_folder->path() + QStringLiteral("/long.csv");
    {
        QFile out(big);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), qint64(bytes.size()));
    }

    LogCapture log;
    m_prompt.answer = big;
    f.actionLoad_Data_File->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("STATUS/LOAD_ASCII")) > 100, 10000);
    QVERIFY(w->statusLabel()->text() != QLatin1String("Data Set Loaded"));

    QElapsedTimer took;
    took.start();
    QCOMPARE(runUntilExit([&] { f.action_Exit->trigger(); }, 5000), 0);
    QVERIFY(run->end());
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    // Stopped part-way, not run to its end.
    QVERIFY(!log.contains(QStringLiteral("Data Set loaded successfully")));
    QVERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: Flushed for exit")));
    run.reset();

    QFile loaded(big);
    QVERIFY(loaded.open(QIODevice::ReadOnly));
    QCOMPARE(loaded.readAll(), bytes);
}

void TestMainWindow::recordFileOnAFullDisk_data()
{
    QTest::addColumn<bool>("roomBeforeExit");
    QTest::addColumn<bool>("suppressWarning");
    QTest::newRow("still full at Exit") << false << false;
    QTest::newRow("still full, warning off") << false << true;
    QTest::newRow("room again before Exit") << true << false;
}

// The disk fills while recording: the status bar says so over the
// recording's own status until the file takes the samples again; an Exit
// while they wait says how many and where, and the program ends non-zero
// when it could not write them.
void TestMainWindow::recordFileOnAFullDisk()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    QFETCH(bool, roomBeforeExit);
    QFETCH(bool, suppressWarning);
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.initialFreq = 1; // a tenth of a second
    MeterEmulator emulator(config);
    const QString recordPath = m_folder->path() + QStringLiteral("/record.csv");
    m_prompt.answer = recordPath;
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    w->appConfig()->appProperties()->suppressExitWarning = suppressWarning;
    QAtomicInt stored;
    onWorker(run->manager(), [&] {
        Meter *meter = run->manager()->connectedMeterList.value(0);
        QObject::connect(meter->serialInterface, &SerialInterface::readyDataSample, meter,
                         [&stored] { stored.ref(); }, Qt::DirectConnection);
    });

    Form f(w);
    f.actionStart_Recording->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text() == QLatin1String("Streaming Data") && stored.loadAcquire() > 0,
                             10000);
    auto full = std::make_unique<FileSizeLimit>(QFileInfo(recordPath).size());
    const QString troubleStart = QStringLiteral("Cannot write ") + QDir::toNativeSeparators(recordPath);
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text().startsWith(troubleStart), 10000);
    QVERIFY2(w->statusLabel()->text().contains(QStringLiteral("samples not written")),
             qPrintable(w->statusLabel()->text()));
    // The stream's own status does not hide it.
    w->setStatus(QStringLiteral("Streaming Data"));
    QVERIFY(w->statusLabel()->text().startsWith(troubleStart));

    if (roomBeforeExit) {
        full.reset();
        // The next try (seconds later) catches up; the status is the recording's again.
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 20000);
    }
    ExitWarning *confirmation = w->exitWarning();
    f.action_Exit->trigger();
    // Asked also when the warning is off, while samples wait.
    QCOMPARE(confirmation->isVisible(), !roomBeforeExit || !suppressWarning);
    QCOMPARE(confirmation->warning().startsWith(troubleStart), !roomBeforeExit);
    const int code = runUntilExit([&] {
        if (confirmation->isVisible())
            confirmation->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    }, 5000);
    QCOMPARE(code, 0);
    const int exitCode = run->finish(code);
    full.reset();
    const int samples = stored.loadAcquire();
    if (roomBeforeExit) {
        QCOMPARE(exitCode, 0);
        QCOMPARE(run->unwrittenAtExit(), QString());
        QCOMPARE(dataLineCount(recordPath), samples); // no gap
    } else {
        QCOMPARE(exitCode, 1);
        QVERIFY2(run->unwrittenAtExit().startsWith(troubleStart), qPrintable(run->unwrittenAtExit()));
        QVERIFY(dataLineCount(recordPath) < samples);
    }
    run.reset();
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
