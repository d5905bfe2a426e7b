#ifndef CONTROLWIDGET_H
#define CONTROLWIDGET_H

#include "panels/confirmedselector.h"

#include <QFrame>
#include <QString>
#include <QStringList>

class Properties;
class Settings;
class QAbstractButton;

namespace Ui {
class ControlWidget;
}

// The control panel of the connected meter: eight buttons and the interval
// and range selectors. A busy panel blocks its controls' signals instead of
// disabling them, so it keeps its look but sends nothing.
class ControlWidget : public QFrame
{
    Q_OBJECT

public:
    explicit ControlWidget(QWidget *parent = nullptr);
    ~ControlWidget() override;

    // The records are copies: the worker keeps rewriting its own.
    void init(const Properties &properties, const Settings &settings);
    void setAvblFreqs(const QStringList &avbl_freqs);
    bool setFreq(float period);
    void setLayout();

    void setMeterName(const QString &name);

signals:
    void readyRecord(bool ready);
    void readyPlay(bool ready);
    void readySave(uint startingIndex, uint dataSetNumber = 0, bool saveAs = true);
    void reZero();
    void download();
    void readySetFreq(int streamFreqIndex);
    void readySetAdc(ushort index);
    void showTable();
    void showPlot();
    void stop();

public slots:
    // The meter controller's range labels, queued from the worker.
    void setAdcSettings(const QStringList &labels);
    void set_buttons_state(bool is_stream_paused, bool is_record_paused);
    void setAdcSetting(uchar index);
    void enableButtons(bool enable, const QString &toolTip = QString());

private slots:
    void on_adcSettingsComboBox_activated(int index);
    void on_streamFreqComboBox_activated(int index);
    void on_meterSave_clicked();
    void on_meterDownload_clicked();
    void on_rezeroButton_clicked();
    void on_meterRecord_clicked(bool checked);
    void on_meterPlay_clicked(bool checked);
    void on_showTable_clicked();
    void on_showPlot_clicked();
    void on_stopButton_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

    static constexpr int ButtonSize = 48;
    static constexpr int ButtonGap = 5;

private:
    QList<QWidget *> controls() const;
    void setStandardToolTips();

    Ui::ControlWidget *ui;
    // The recording interval and measurement range selectors.
    ConfirmedSelector interval;
    ConfirmedSelector range;
    bool m_showRange = false;
    bool m_showDownload = false;
    bool m_showZero = false;
};

#endif // CONTROLWIDGET_H
