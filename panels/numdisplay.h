#ifndef NUMDISPLAY_H
#define NUMDISPLAY_H

#include <QColor>
#include <QString>
#include <QWidget>

namespace Ui {
class NumDisplay;
}

// The live reading of one channel in large digits, with its units, name,
// field type, colour bar and peak hold. The texts arrive formatted; the
// display only splits off the sign, pads and places them, always as plain
// text because they come from the meter.
class NumDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit NumDisplay(uint channel, QWidget *parent = nullptr);
    ~NumDisplay() override;

    void setValue(QString value);
    void setFieldType(const QString &text);
    void setAxisLabel(const QString &text);
    void setUnits(const QString &units);
    void resizeNumDisplay(int width, int height);
    void setAxisColor(const QColor &colour);

    uint channel() const { return m_channel; }

public slots:
    void on_toolButtonExt_clicked();
    void onPeakReceived(QString newPeak);
    void clear_data();

private:
    // The width the display's parts are drawn for.
    static constexpr int FormWidth = 420;

    Ui::NumDisplay *ui;
    quint8 m_channel = 0;
};

#endif // NUMDISPLAY_H
