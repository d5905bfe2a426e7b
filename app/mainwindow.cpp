#include "app/mainwindow.h"

#include "app/exitwarning.h"
#include "app/fileprompt.h"
#include "app/helpmenu.h"
#include "app/mainwindowlook.h"
#include "app/meterdocks.h"
#include "app/prefwidget.h"
#include "app/screenfocus.h"
#include "control/metermanager.h"
#include "platform/diagnostics.h"
#include "panels/datamanagerwidget.h"
#include "panels/metergui.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTimer>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>

namespace {

const char *const pngFilter = "Portable Network Graphics (*.png);;All Files (*)";
const char *const dataFilter = "CSV (*.csv);;Tab delimited(*.tsv);;All Files (*)";

QString threadText()
{
    return QStringLiteral("0x%1").arg(quintptr(QThread::currentThread()), 0, 16);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

MainWindow::MainWindow(AppVersion version, QWidget *parent)
    : QMainWindow(parent)
    , toolkitPrompt(std::make_unique<FilePrompt>())
    , filePrompt(toolkitPrompt.get())
{
    qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: MainWindow()";
    qCDebug(lcApp).noquote() << "Running Vintrel SERIAL";
    versionMajor = quint8(version.major);
    versionMinor = quint8(version.minor);
    versionPatch = quint8(version.patch);

    // Before the form: every dock the window gets is watched.
    docks = new MeterDocks(this);
    ui = new Ui::MainWindow;
    ui->setupUi(this);
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(QStringLiteral("Vintrel"));
    MainWindowLook::applyPalettes(this, ui->dataScreen);

    initStatusBar();

    setAnimated(true);
    setDockNestingEnabled(true);

    helpDock = new HelpMenu(this);
    addDockWidget(Qt::TopDockWidgetArea, helpDock);
    helpDock->setHelpFilter(QStringLiteral("KELDA2"));

    prefPane = new PrefWidget;
    config = new AppConfig;
    prefPane->setAppProperties(config->appProperties());
    // The pane is a window of its own: the menus' keys still reach this
    // window from it, and when it closes the keyboard comes back here.
    prefPane->installEventFilter(this);
    connect(prefPane, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible && isVisible() && !QApplication::activeModalWidget()) {
            raise();
            activateWindow();
        }
    });

    connect(prefPane, &PrefWidget::updateProperties, config, &AppConfig::onUpdatePref);
    connect(config, &AppConfig::updateMeterSettings, this, &MainWindow::onUpdateMeterSettings);
    connect(config, &AppConfig::loadPref, prefPane, &PrefWidget::onLoadPref);
    config->loadConfig();

    exitConfirmation = new ExitWarning;
    exitConfirmation->setWindowTitle(windowTitle());
    connect(exitConfirmation, &ExitWarning::exitChecked, config, &AppConfig::onExit);
    connect(config, &AppConfig::okToExit, this, &MainWindow::onOkToExit);

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks
                   | QMainWindow::AllowTabbedDocks);

    ui->actionConnect->setEnabled(true);
    ui->actionDisconnect->setEnabled(false);
    ui->actionStream->setEnabled(false);
    ui->actionDownload_Data_Sets->setEnabled(false);
    ui->actionStart_Recording->setEnabled(false);
    ui->actionShow_Data_Table->setEnabled(false);
    ui->actionShow_dataplot->setEnabled(false);
    ui->actionControl_Panel_2->setEnabled(false);

    setStyleSheet(MainWindowLook::styleSheet());
    setAutoFillBackground(false);
}

MainWindow::~MainWindow()
{
    // The docks are hidden as the window's base class goes, and their
    // visibility signal would then reach a window that is no longer one.
    delete docks;
    docks = nullptr;
    for (const QPointer<QMessageBox> &box : qAsConst(aboutBoxes))
        delete box.data();
    delete exitConfirmation;
    delete config;
    delete prefPane;
    delete ui;
}

void MainWindow::setFilePrompt(FilePrompt *prompt)
{
    filePrompt = prompt ? prompt : toolkitPrompt.get();
}

void MainWindow::initStatusBar()
{
    qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: init_status_bar()";
    lastStatus = QStringLiteral("Ready to connect");
    statusText = new QLabel(lastStatus);
    // Status texts come from the meter; a name that looks like markup is
    // still only a name.
    statusText->setTextFormat(Qt::PlainText);
    statusText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusText->setIndent(3);
    statusText->setMinimumSize(statusText->sizeHint());
    ui->statusBar->addWidget(statusText, 1);
    qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: end init_status_bar()";
}

void MainWindow::setStatus(QString newStatus)
{
    lastStatus = newStatus;
    if (writeTrouble.isEmpty())
        statusText->setText(newStatus);
}

void MainWindow::setWriteTrouble(QString text)
{
    writeTrouble = text;
    statusText->setText(text.isEmpty() ? lastStatus : text);
    exitConfirmation->setWarning(text.isEmpty() ? QString()
                                                : text + QStringLiteral(". Quitting now loses them."));
}

void MainWindow::hideAction(Properties meter_properties)
{
    const bool hasDirectory = meter_properties.possFileHead;
    const bool inMenu = ui->menu_Meter->actions().contains(ui->actionDownload_Data_Sets);
    qCDebug(lcApp).noquote() << QStringLiteral("****************************hasdir = ") + boolText(hasDirectory);
    qCDebug(lcApp).noquote() << QStringLiteral("****************************has menu item = ") + boolText(inMenu);
    if (!hasDirectory) {
        if (inMenu) {
            qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: Hiding data set manager";
            ui->menu_Meter->removeAction(ui->actionDownload_Data_Sets);
        }
    } else if (!inMenu) {
        ui->menu_Meter->insertAction(ui->actionStream, ui->actionDownload_Data_Sets);
    }
    prefPane->hideFormatMeterButton(!hasDirectory);
}

void MainWindow::enableConnect(bool connect)
{
    qCDebug(lcApp).noquote() << QStringLiteral("STATUS/MAIN_WINDOW: Enabling connect = ") + boolText(connect);
    ui->actionConnect->setEnabled(connect);
    ui->actionDisconnect->setEnabled(!connect);
    meterConnected = !connect;
    enableRunEntries();
    ui->actionDownload_Data_Sets->setEnabled(!connect);
    ui->actionShow_Data_Table->setEnabled(!connect);
    ui->actionShow_dataplot->setEnabled(!connect);
    ui->actionControl_Panel_2->setEnabled(!connect);
}

void MainWindow::onMeterLoading(const QString &fileName)
{
    qCDebug(lcApp).noquote() << QStringLiteral("STATUS/MAINWINDOW: Loading \"") + fileName + QStringLiteral("\"");
    loadingPanel = fileName.isEmpty() ? nullptr : sender();
    enableRunEntries();
}

// The worker takes no request until a load ends: a stream or a record asked
// for meanwhile would wait unseen, then start over what was loaded.
void MainWindow::enableRunEntries()
{
    const bool canRun = meterConnected && loadingPanel.isNull();
    ui->actionStream->setEnabled(canRun);
    ui->actionStart_Recording->setEnabled(canRun);
}

void MainWindow::onNewMeterCreated(NewMeterInfo info)
{
    qCDebug(lcApp).noquote() << QStringLiteral("STATUS/MAINWINDOW: New meter created, thread = ") + threadText();
    // The panels go with their controller: when the meter was replaced while
    // this was on its way, the replacement announces itself in turn.
    if (info.gui.isNull()) {
        qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: end onNewMeterCreated()";
        return;
    }
    enableConnect(false);
    emit update_meter_settings(*config->appProperties());
    helpDock->setHelpFilter(info.meterName);
    docks->place(info, helpDock);
    connectPanels(info);
    emit meter_added();
    qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: end onNewMeterCreated()";
}

void MainWindow::onAddPeakHold(QDockWidget *newPlot, QDockWidget *newTable, QDockWidget *peakTable)
{
    Q_UNUSED(newPlot);
    Q_UNUSED(newTable);
    if (peakTable)
        addDockWidget(Qt::TopDockWidgetArea, peakTable);
}

void MainWindow::onConnectionLost(QString disconnect_window_title, QString disconnect_window_message)
{
    // The meter is found again through Connect; its panels and entries stay.
    ui->actionConnect->setEnabled(true);
    QMessageBox box(QMessageBox::Warning, disconnect_window_title, disconnect_window_message,
                    QMessageBox::NoButton, this);
    // The texts name the meter, which is outside input.
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
    box.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: Showing disconnect dialog";
    box.exec();
}

void MainWindow::show_file_dialog(QString suggested_file_name, bool is_loading)
{
    qCDebug(lcApp).noquote() << QStringLiteral("STATUS/MAINWINDOW: Preparing to show file dialog, thread = ")
                                        + threadText();
    qCDebug(lcApp).noquote() << QStringLiteral("STATUS/MAINWINDOW: Showing file dialog, thread = ")
                                        + threadText();
    QString fileName;
    if (is_loading) {
        fileName = filePrompt->openFileName(this, tr("Open"), suggested_file_name,
                                            QString::fromLatin1(dataFilter));
    } else if (suggested_file_name.endsWith(QLatin1String(".png"), Qt::CaseSensitive)) {
        fileName = filePrompt->saveFileName(this, tr("Save"), suggested_file_name,
                                            QString::fromLatin1(pngFilter));
    } else {
        fileName = filePrompt->saveFileName(this, tr("Save"), suggested_file_name,
                                            QString::fromLatin1(dataFilter));
    }
    qCDebug(lcApp).noquote() << "STATUS/MAINWINDOW: File name selected";
    emit save_file_selected(fileName);
}

void MainWindow::onUpdateMeterSettings(AppProperties *appProp)
{
    if (appProp)
        emit update_meter_settings(*appProp);
}

void MainWindow::onOkToExit()
{
    endProgram();
}

void MainWindow::endProgram()
{
    QCoreApplication::exit(0);
}

// Samples the files did not take are asked about even when the warning is
// switched off: quitting loses them.
void MainWindow::on_action_Exit_triggered()
{
    if (config->appProperties()->suppressExitWarning && writeTrouble.isEmpty()) {
        endProgram();
        return;
    }
    askBeforeExit();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (config->appProperties()->suppressExitWarning && writeTrouble.isEmpty()) {
        event->accept();
        // Closing the last window would not end the program while an About
        // box, the preferences or the confirmation is still open.
        endProgram();
        return;
    }
    event->ignore();
    askBeforeExit();
}

void MainWindow::askBeforeExit()
{
    exitConfirmation->show();
    exitConfirmation->raise();
}

void MainWindow::on_action_Preferences_triggered()
{
    prefPane->show();
    prefPane->raise();
}

void MainWindow::on_action_Help_Topics_triggered()
{
    helpDock->show();
    helpDock->raise();
    // After the menu has given the keyboard back to where it was: the help
    // is read from its topics.
    QTimer::singleShot(0, helpDock, [this] {
        activateWindow();
        helpDock->focusContents();
    });
}

bool MainWindow::focusNextPrevChild(bool next)
{
    return ScreenFocus::moveFocus(this, next) || QMainWindow::focusNextPrevChild(next);
}

void MainWindow::childEvent(QChildEvent *event)
{
    QMainWindow::childEvent(event);
    // Every dock, whenever it comes: one that goes behind another with the
    // keyboard in it would keep the keys acting there unseen.
    if (event->type() != QEvent::ChildAdded && event->type() != QEvent::ChildPolished)
        return;
    auto *dock = qobject_cast<QDockWidget *>(event->child());
    if (dock && docks)
        docks->watch(dock);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Alt and a menu's letter, pressed in the preferences, opens that menu
    // here.
    if (watched == prefPane && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() == Qt::AltModifier && key->key() != Qt::Key_Alt) {
            const QKeySequence pressed(int(Qt::ALT) | key->key());
            for (QAction *menu : menuBar()->actions()) {
                if (menu->isVisible() && menu->isEnabled() && QKeySequence::mnemonic(menu->text()) == pressed) {
                    raise();
                    activateWindow();
                    menuBar()->setActiveAction(menu);
                    return true;
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::on_action_About_triggered()
{
    const QString versionText = QStringLiteral("v%1.%2.%3")
                                    .arg(versionMajor)
                                    .arg(versionMinor)
                                    .arg(versionPatch);
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("About Vintrel"),
                                QStringLiteral("Vintrel %1\nBuilt %2 %3\nCopyright Corvane Inc.")
                                    .arg(versionText, QStringLiteral(__DATE__), QStringLiteral(__TIME__)),
                                QMessageBox::NoButton);
    box->setTextFormat(Qt::PlainText);
    box->addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    aboutBoxes.removeAll(QPointer<QMessageBox>());
    aboutBoxes.append(box);
    box->show();
}

// A meter that completes again (after a lost connection) announces itself
// again with the same panels: each action still reaches them once.
void MainWindow::connectPanels(const NewMeterInfo &info)
{
    MeterGui *gui = info.gui.data();
    connect(ui->actionDownload_Data_Sets, &QAction::triggered, gui, &MeterGui::show_data_set_manager,
            Qt::UniqueConnection);
    connect(ui->actionControl_Panel_2, &QAction::triggered, gui, &MeterGui::show_meter_tree_view,
            Qt::UniqueConnection);
    connect(ui->actionShow_Data_Table, &QAction::triggered, gui, &MeterGui::show_data_table,
            Qt::UniqueConnection);
    connect(ui->actionShow_dataplot, &QAction::triggered, gui, &MeterGui::show_data_plot,
            Qt::UniqueConnection);
    if (DataManagerWidget *manager = gui->dataManager())
        connect(manager, &DataManagerWidget::loadingChanged, this, &MainWindow::onMeterLoading,
                Qt::UniqueConnection);
}

void MainWindow::connectMeterManager(MeterManager *manager)
{
    // The manager lives in the worker thread: every one of these crosses it.
    const auto q = Qt::QueuedConnection;
    connect(ui->actionConnect, &QAction::triggered, manager, &MeterManager::on_ready_detect, q);
    connect(ui->actionDisconnect, &QAction::triggered, manager, &MeterManager::disconnectAll, q);
    connect(ui->actionStart_Recording, &QAction::triggered, manager, &MeterManager::on_start_recording, q);
    connect(ui->actionStream, &QAction::triggered, manager, &MeterManager::on_start_streaming, q);
    connect(prefPane, &PrefWidget::deleteBuffers, manager, &MeterManager::deleteBuffers, q);
    connect(prefPane, &PrefWidget::formatMeter, manager, &MeterManager::formatMeter, q);
    connect(manager, &MeterManager::connectionLost, this, &MainWindow::onConnectionLost, q);
    connect(manager, &MeterManager::meterDisconnected, this, &MainWindow::enableConnect, q);
    connect(manager, &MeterManager::addPeakHold, this, &MainWindow::onAddPeakHold, q);
    // What goes to the current meter passes through the manager, connected
    // once here: the window never holds a controller, and a replaced meter
    // cannot leave a second connection behind. Without a meter the manager
    // does nothing with them.
    connect(this, &MainWindow::save_file_selected, manager, &MeterManager::onSaveFileSelected, q);
    connect(this, &MainWindow::meter_added, manager, &MeterManager::onMeterAdded, q);
    connect(ui->actionLoad_Data_File, &QAction::triggered, manager, &MeterManager::onLoadDataFile, q);
    connect(manager, &MeterManager::ready_open_file_dialog, this, &MainWindow::show_file_dialog, q);
    connect(manager, &MeterManager::writeTroubleChanged, this, &MainWindow::setWriteTrouble, q);
}
