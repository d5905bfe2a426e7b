#ifndef METERTREEVIEW_H
#define METERTREEVIEW_H

#include "model/adcsettingrecord.h"
#include "model/properties.h"
#include "model/settings.h"

#include <QDockWidget>
#include <QList>
#include <QString>

class ControlWidget;
class NumDisplay;
class QListWidget;
class QListWidgetItem;
class QScrollArea;

// The meter at a glance: one numeric display per channel of the current
// range, with the control panel as the last row of the list.
class MeterTreeView : public QDockWidget
{
    Q_OBJECT

public:
    explicit MeterTreeView(QWidget *parent = nullptr);
    ~MeterTreeView() override;

    void refreshNumDispList(AdcSettingRecord setting);
    void refreshSize();
    void addNumDisplay(NumDisplay *display);
    void delNumDisplay(NumDisplay *display);
    void delNumDisplay(int index);

    ControlWidget *controlWidget() const { return m_control; }
    QList<NumDisplay *> numDisplays() const { return m_displays; }
    QListWidget *listWidget() const { return m_list; }

public slots:
    // By value: the worker keeps rewriting its own records.
    void init(Properties properties, Settings settings);
    void update_data(QList<QString> new_data, QList<QString> new_peaks);
    void clear_data();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The rows' width with no scroll bar beside them.
    static constexpr int RowWidth = 420;
    void fitRowsToViewport();
    void fitRowWidths(int totalHeight);

    ControlWidget *m_control = nullptr;
    QListWidgetItem *m_controlItem = nullptr;
    QList<NumDisplay *> m_displays;
    QWidget *m_contents = nullptr;
    QListWidget *m_list = nullptr;
    QScrollArea *m_scroller = nullptr;
    int m_rowWidth = RowWidth;
    // What the displays' values were read in: the range last applied, its
    // channels and units.
    QString m_shownRange;
};

#endif // METERTREEVIEW_H
