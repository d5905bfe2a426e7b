#ifndef PREFWIDGET_H
#define PREFWIDGET_H

#include <QDockWidget>

#include <memory>

struct AppProperties;

namespace Ui {
class PrefWidget;
}

// The preferences pane. Every click changes the shared record and asks for it
// to be stored at once.
class PrefWidget : public QDockWidget
{
    Q_OBJECT
public:
    explicit PrefWidget(QWidget *parent = nullptr);
    ~PrefWidget() override;

    // The record the pane changes: the owner's, handed over by the main
    // window right after both exist, and again by each load.
    void setAppProperties(AppProperties *appPref) { appProp = appPref; }

    void hideFormatMeterButton(bool hide);

signals:
    void updateProperties(AppProperties *appPref);
    void deleteBuffers();
    void formatMeter();

public slots:
    void onLoadPref(AppProperties *appPref);
    void on_exitWarningCheckBox_clicked(bool checked);
    void on_absTimeCheckBox_clicked(bool checked);
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool takeBackupLocation();
    void fitToFonts();

    std::unique_ptr<Ui::PrefWidget> ui;
    AppProperties *appProp = nullptr;
};

#endif // PREFWIDGET_H
