#ifndef DATAVIEW_H
#define DATAVIEW_H

#include <QDockWidget>

namespace Ui {
class DataView;
}

// A dock that gathers plot widgets as tabs, growing to the largest one.
class DataView : public QDockWidget
{
    Q_OBJECT

public:
    explicit DataView(QWidget *parent = nullptr);
    ~DataView() override;

    void addPlot(QWidget *plot);

private:
    Ui::DataView *ui;
};

#endif // DATAVIEW_H
