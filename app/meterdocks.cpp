/*
 * Places a completed meter's five docks in the main window and moves the keyboard out of docks
 * that go behind others in a tab group. place gives each dock to the window, adds them all to the
 * top area and tabs the plot and both tables with the help dock. When a watched dock hides, a
 * zero-delay timer waits for the layout to run. It then hands focus to the first control of a
 * tabified dock now in front, or else to the next control or the window.
 */
#include "app/meterdocks.h"

#include "app/screenfocus.h"
#include "control/newmeterinfo.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/metergui.h"
#include "panels/metertreeview.h"

#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

MeterDocks::MeterDocks(QMainWindow *mainWindow)
    : QObject(mainWindow)
    , window(mainWindow)
{
}

void MeterDocks::watch(QDockWidget *dock)
{
    // UniqueConnection lets watch be called again for the same dock without running the handler
    // twice.
    connect(dock, &QDockWidget::visibilityChanged, this, &MeterDocks::onVisibilityChanged, Qt::UniqueConnection);
}

void MeterDocks::onVisibilityChanged(bool visible)
{
    auto *dock = qobject_cast<QDockWidget *>(sender());
    // Only hiding matters; a sender that is not a dock is ignored.
    if (visible || !dock)
        return;
    // The tab group shows its new front dock only once its layout has run.
    QTimer::singleShot(0, this, [this, dock = QPointer<QDockWidget>(dock)] {
        QWidget *focus = QApplication::focusWidget();
        // Nothing moves when the dock was deleted before the timer ran, focus is in another
        // window, or the focused widget is still seen.
        if (!dock || !focus || focus->window() != window || ScreenFocus::isSeen(focus))
            return;
        // The dock that came to the front in its place takes the keyboard.
        for (QDockWidget *other : window->tabifiedDockWidgets(dock)) {
            if (!ScreenFocus::isSeen(other))
                continue;
            const QList<QWidget *> order = ScreenFocus::tabOrder(window);
            // The reading order decides which control comes first, so the front dock's
            // topmost-left control takes the keyboard.
            for (QWidget *w : order) {
                if (other->isAncestorOf(w)) {
                    w->setFocus(Qt::OtherFocusReason);
                    return;
                }
            }
        }
        // When no tabbed sibling is seen, focus goes to the next control in reading order, or to
        // the window itself when none takes Tab.
        if (!ScreenFocus::moveFocus(window, true))
            window->setFocus(Qt::OtherFocusReason);
    });
}

void MeterDocks::place(const NewMeterInfo &info, QDockWidget *helpDock)
{
    MeterGui *gui = info.gui.data();
    MeterTreeView *treeView = gui->meterTreeView();
    DataManagerWidget *manager = gui->dataManager();
    DataTable *table = gui->dataTable();
    DataTable *peakTable = gui->peakTable();
    DataPlotWidget *plot = gui->plotDock();
    // A meter lacking any of its five docks is left unplaced.
    if (!treeView || !manager || !table || !peakTable || !plot)
        return;
    for (QDockWidget *dock : {static_cast<QDockWidget *>(table), static_cast<QDockWidget *>(peakTable),
                              static_cast<QDockWidget *>(treeView), static_cast<QDockWidget *>(manager),
                              static_cast<QDockWidget *>(plot)}) {
        if (dock->parent() != window)
            dock->setParent(window);
    }
    window->addDockWidget(Qt::TopDockWidgetArea, treeView);
    window->addDockWidget(Qt::TopDockWidgetArea, manager);
    // The data-set manager is shown only for a meter with a file head or an SD card.
    if (info.possFileHead || info.sdCard)
        manager->show();
    window->addDockWidget(Qt::TopDockWidgetArea, peakTable);
    window->addDockWidget(Qt::TopDockWidgetArea, plot);
    window->addDockWidget(Qt::TopDockWidgetArea, table);
    window->addDockWidget(Qt::TopDockWidgetArea, helpDock);
    // Each call joins helpDock's group, so the help, plot and both tables share one tab group.
    window->tabifyDockWidget(helpDock, plot);
    window->tabifyDockWidget(helpDock, table);
    window->tabifyDockWidget(helpDock, peakTable);
    gui->show_data_plot();
    gui->show_data_table();
    // A dock raised while still hidden keeps its tab behind; raised again
    // now that it is shown, the data table is the tab in front.
    table->raise();
}
