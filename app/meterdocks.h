#ifndef METERDOCKS_H
#define METERDOCKS_H

#include <QObject>

class QDockWidget;
class QMainWindow;
struct NewMeterInfo;

// The main window's dock area: where a completed meter's docks go, and the
// keyboard when a dock goes behind another. A dock in a tab group that goes
// behind another with the keyboard in it would keep the keys acting there
// unseen: every dock of the window is watched, whenever it comes, and such a
// dock hands the keyboard to the one in front in its place. GUI thread; a
// child of the window, deleted first when the window goes.
class MeterDocks : public QObject
{
    Q_OBJECT

public:
    explicit MeterDocks(QMainWindow *window);

    // A dock of the window (from its child events); watched once.
    void watch(QDockWidget *dock);
    // The docks of a completed meter placed in the window: the control panel
    // and the data-set manager on their own, plot and tables in one tab
    // group with the help window, the data table in front.
    void place(const NewMeterInfo &info, QDockWidget *helpDock);

private:
    void onVisibilityChanged(bool visible);

    QMainWindow *window = nullptr;
};

#endif // METERDOCKS_H
