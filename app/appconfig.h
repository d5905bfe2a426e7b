#ifndef APPCONFIG_H
#define APPCONFIG_H

#include <QDialog>
#include <QDir>
#include <QMetaType>
#include <QString>

#include <memory>

// The application preferences. One record lives in AppConfig; the pane, the
// main window and the meter manager reach it by pointer.
struct AppProperties
{
    bool recordAbsoluteTime = false;
    // True means the program quits without asking (stored as Show_Exit_Warning).
    bool suppressExitWarning = false;
    QDir backupDirectory = QDir(QDir::currentPath());
    qint32 backupInterval = 0;
};
Q_DECLARE_METATYPE(AppProperties)
Q_DECLARE_METATYPE(AppProperties *)

// Reads and writes "vintrel_config.xml" in the working directory. A dialog by
// inheritance only; it is never shown.
class AppConfig : public QDialog
{
    Q_OBJECT
public:
    static const char *const fileName;

    explicit AppConfig(QWidget *parent = nullptr);
    ~AppConfig() override;

    AppProperties *appProperties() const { return appProp; }

    void loadConfig();
    bool saveConfig();

signals:
    void okToExit();
    void loadPref(AppProperties *appProp);
    void updateMeterSettings(AppProperties *appProp);

public slots:
    void onExit(bool checked);
    void onUpdatePref(AppProperties *appPref);

private:
    // The record the owner made; appProp points to it unless a caller hands
    // in another record through onUpdatePref.
    std::unique_ptr<AppProperties> ownProp;
    AppProperties *appProp = nullptr;
};

#endif // APPCONFIG_H
