#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "app/appconfig.h"
#include "app/appversion.h"
#include "model/properties.h"
#include "control/newmeterinfo.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class ExitWarning;
class FilePrompt;
class HelpMenu;
class MeterDocks;
class MeterManager;
class PrefWidget;
class QDockWidget;
class QLabel;
class QMessageBox;

namespace Ui {
class MainWindow;
}

// The program's only main window: the menus, the status bar, the dock area
// for the connected meter's panels and the help dock. It owns the
// preferences and the exit confirmation, asks for file names on the meter's
// behalf and decides how the program ends. It reaches the meter manager only
// through signals and slots and never holds a controller.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(AppVersion version, QWidget *parent = nullptr);
    ~MainWindow() override;

    void connectMeterManager(MeterManager *manager);

    // Where file names are asked for; null brings back the toolkit's
    // dialogs. Not owned.
    void setFilePrompt(FilePrompt *prompt);

    // For the start-up and the tests: the preferences this window works
    // with, and its parts.
    AppConfig *appConfig() const { return config; }
    PrefWidget *prefWidget() const { return prefPane; }
    ExitWarning *exitWarning() const { return exitConfirmation; }
    HelpMenu *helpMenu() const { return helpDock; }
    QLabel *statusLabel() const { return statusText; }

signals:
    void update_meter_settings(AppProperties app_prop);
    void meter_added();
    void save_file_selected(QString save_file_name);

public slots:
    void setStatus(QString newStatus);
    // While the meter's files take no samples the status bar says so, over
    // any other status, and Exit asks first; an empty text ends that.
    void setWriteTrouble(QString text);
    void hideAction(Properties meter_properties);
    void enableConnect(bool connect);
    // The current meter's data file load (its name), or its end (empty).
    void onMeterLoading(const QString &fileName);
    void onNewMeterCreated(NewMeterInfo info);
    void onAddPeakHold(QDockWidget *newPlot, QDockWidget *newTable, QDockWidget *peakTable);
    void onConnectionLost(QString disconnect_window_title, QString disconnect_window_message);
    void show_file_dialog(QString suggested_file_name, bool is_loading);
    void onUpdateMeterSettings(AppProperties *appProp);
    void onOkToExit();
    void on_action_Exit_triggered();
    void on_action_Preferences_triggered();
    void on_action_Help_Topics_triggered();
    void on_action_About_triggered();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initStatusBar();
    void connectPanels(const NewMeterInfo &info);
    // Start Streaming and Start Recording: only with a meter connected and
    // no data file loading into its panels.
    void enableRunEntries();
    // Ends the event loop, whatever other windows of the program are open.
    void endProgram();
    void askBeforeExit();

    quint8 versionMajor = 0;
    quint8 versionMinor = 0;
    quint8 versionPatch = 0;
    PrefWidget *prefPane = nullptr;
    AppConfig *config = nullptr;
    Ui::MainWindow *ui = nullptr;
    QLabel *statusText = nullptr;
    QString lastStatus;
    QString writeTrouble;
    ExitWarning *exitConfirmation = nullptr;
    HelpMenu *helpDock = nullptr;
    MeterDocks *docks = nullptr;
    bool meterConnected = false;
    // The data manager of the meter whose file is loading; a load whose
    // panels are gone holds nothing back.
    QPointer<QObject> loadingPanel;

    std::unique_ptr<FilePrompt> toolkitPrompt;
    FilePrompt *filePrompt = nullptr;
    // About boxes have no parent; the ones still open go with the window.
    QList<QPointer<QMessageBox>> aboutBoxes;
};

#endif // MAINWINDOW_H
