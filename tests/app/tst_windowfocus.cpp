// Where the keyboard is: every control a user reaches with Tab in the meter's
// panels (the control panel, the numeric displays, the data-set manager and
// the plot's controls) shows that it has the focus, with a mark that stands
// out from what it is drawn over. The program runs as main() starts it,
// against the emulator.
#include "app/helpmenu.h"
#include "app/prefwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/numdisplay.h"
#include "panels/plotcontrols.h"
#include "windowlookkit.h"

#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using namespace WindowLook;

namespace {

// The pixels of `after` that stand out by 3:1 or more from the same pixel
// of `before`, as a graphical object must from what is next to it.
int markedPixels(const QImage &before, const QImage &after)
{
    if (before.size() != after.size())
        return -1;
    int marked = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (contrast(QColor(before.pixel(x, y)), QColor(after.pixel(x, y))) >= 3.0)
                ++marked;
        }
    }
    return marked;
}

QString nameOf(const QWidget *w)
{
    QStringList path;
    for (const QWidget *o = w; o && !o->isWindow(); o = o->parentWidget()) {
        const QString name = o->objectName();
        path.prepend(name.isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : name);
    }
    return path.join(QLatin1Char('/'));
}

// Presses Tab from wherever the keyboard is until a stop comes round again;
// the stops in the order they came. Each stop that does not show whole as
// the keyboard reaches it is noted in `cut`.
QList<QWidget *> tabCycle(QWidget *window, QStringList *cut = nullptr)
{
    QList<QWidget *> stops;
    for (int step = 0; step < 80; ++step) {
        QWidget *before = QApplication::focusWidget();
        QTest::keyClick(before ? before : window, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (!now || stops.contains(now))
            break;
        stops << now;
        QCoreApplication::processEvents();
        const QRect shown = now->visibleRegion().boundingRect();
        if (cut && shown != now->rect())
            *cut << QStringLiteral("%1 shows %2x%3 of %4x%5").arg(nameOf(now))
                        .arg(shown.width()).arg(shown.height()).arg(now->width()).arg(now->height());
    }
    return stops;
}

DataTable *tableNamed(QWidget *window, const QString &title)
{
    for (DataTable *t : window->findChildren<DataTable *>()) {
        if (t->windowTitle() == title)
            return t;
    }
    return nullptr;
}

// The docks of the window that show nothing of themselves: behind another
// one of their tab group.
QList<QDockWidget *> docksBehind(QWidget *window)
{
    QList<QDockWidget *> behind;
    for (QDockWidget *dock : window->findChildren<QDockWidget *>()) {
        if (dock->isVisible() && !dock->isFloating() && dock->visibleRegion().isEmpty())
            behind << dock;
    }
    return behind;
}

// How many pixels of `w` (and just around it) stand out by 3:1 from the
// same pixels with the keyboard elsewhere.
int focusMarkOf(QWidget *w)
{
    const QRect area = w->rect().adjusted(-3, -3, 3, 3);
    w->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([w] { return w->hasFocus(); }, 5000))
        return -1;
    QCoreApplication::processEvents();
    const QImage focused = drawnArea(w, area);
    w->clearFocus();
    if (!QTest::qWaitFor([w] { return !w->hasFocus(); }, 5000))
        return -1;
    QCoreApplication::processEvents();
    return markedPixels(drawnArea(w, area), focused);
}

QDockWidget *dockOf(QWidget *w)
{
    while (w && !qobject_cast<QDockWidget *>(w))
        w = w->parentWidget();
    return qobject_cast<QDockWidget *>(w);
}

// Alt+H from `from`, and again on the menu it opened, until the help menu
// shows: "Home" and "Help" share the letter.
bool openHelpMenu(QWidget *from)
{
    QWidget *window = from->window();
    auto *main = qobject_cast<MainWindow *>(window) ? window : nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!main && qobject_cast<MainWindow *>(w))
            main = w;
    }
    auto *help = main ? main->findChild<QMenu *>(QStringLiteral("menu_Help")) : nullptr;
    if (!help)
        return false;
    QWidget *target = from;
    for (int press = 0; press < 3 && !help->isVisible(); ++press) {
        QTest::keyClick(target, Qt::Key_H, Qt::AltModifier);
        QTest::qWaitFor([help] { return QApplication::activePopupWidget() != nullptr; }, 5000);
        if (QApplication::activePopupWidget())
            target = QApplication::activePopupWidget();
    }
    return QTest::qWaitFor([help] { return help->isVisible(); }, 5000);
}

// Brings the plot's dock or the data table to the front with the control
// panel's buttons, as a user does, and waits until it shows.
bool showDock(MainWindow *w, const char *button, QDockWidget *dock)
{
    auto *show = w->findChild<ControlWidget *>()->findChild<QToolButton *>(QLatin1String(button));
    if (!show)
        return false;
    QTest::mouseClick(show, Qt::LeftButton, {}, show->rect().center());
    return QTest::qWaitFor([dock] { return dock->isVisible() && !dock->visibleRegion().isEmpty(); }, 10000);
}

} // namespace

class TestWindowFocus : public QObject
{
    Q_OBJECT
private slots:
    void focusIsSeen_data();
    void focusIsSeen();
    void tabReachesMarkedControls();
    void tabVisitsOnlyWhatIsSeen_data();
    void tabVisitsOnlyWhatIsSeen();
    void keysActOnTheFrontDockOnly();
    void preferencesGiveTheKeyboardBack();
    void helpOpensWithTheKeyboardInItsContents();
};

void TestWindowFocus::focusIsSeen_data()
{
    QTest::addColumn<QString>("profile");
    // A meter with ranges, a remote zero and flash data sets; one with an
    // SD card.
    QTest::newRow("flash-gauss") << "flash-gauss";
    QTest::newRow("sd-card") << "sd-card";
}

void TestWindowFocus::focusIsSeen()
{
    QFETCH(QString, profile);
    LaptopRun run;
    QVERIFY(run.start(meterConfig(profile)));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *panel = w->findChild<ControlWidget *>();
    QVERIFY(panel);
    // The plot's dock, with its controls, in front.
    auto *showPlot = panel->findChild<QToolButton *>(QStringLiteral("showPlot"));
    QVERIFY(showPlot);
    QTest::mouseClick(showPlot, Qt::LeftButton, {}, showPlot->rect().center());
    auto *plotControls = w->findChild<PlotControls *>();
    QVERIFY(plotControls);
    QTRY_VERIFY_WITH_TIMEOUT(plotControls->isVisible() && !plotControls->visibleRegion().isEmpty(), 10000);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::qWait(300);

    QList<QWidget *> panels{panel, plotControls};
    for (NumDisplay *display : w->findChildren<NumDisplay *>())
        panels << display;
    if (auto *manager = w->findChild<DataManagerWidget *>())
        panels << manager;

    QStringList faults;
    int checked = 0;
    for (QWidget *owner : qAsConst(panels)) {
        if (!owner->isVisible())
            continue;
        for (QWidget *control : owner->findChildren<QWidget *>()) {
            if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisible() || !control->isEnabled()
                || control->visibleRegion().isEmpty() || control->focusProxy())
                continue;
            // What a user sees around the control too: a mark may stand
            // just outside it.
            const QRect area = control->rect().adjusted(-3, -3, 3, 3);
            w->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY(!control->hasFocus());
            QCoreApplication::processEvents();
            const QImage before = drawnArea(control, area);
            control->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY2(control->hasFocus(), qPrintable(nameOf(control)));
            QCoreApplication::processEvents();
            const QImage after = drawnArea(control, area);
            ++checked;
            // At least as many pixels as half a one-pixel outline of it.
            const int marked = markedPixels(before, after);
            const int wanted = control->width() + control->height();
            if (marked < wanted)
                faults << QStringLiteral("%1: %2 pixels of the focus stand out, wanted %3")
                              .arg(nameOf(control))
                              .arg(marked)
                              .arg(wanted);
        }
    }
    // The stream, stop, record, save, table and plot buttons, the interval
    // selector, the plot's three buttons and its style selector at least.
    QVERIFY2(checked >= 11, qPrintable(QString::number(checked)));
    QVERIFY2(noFaults(faults), qPrintable(QStringLiteral("%1 faults, the first: ").arg(faults.size()) + faults.value(0)));
}

// As a user goes with Tab round the window: every control the focus lands
// on shows it, the data table's text box too.
void TestWindowFocus::tabReachesMarkedControls()
{
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *panel = w->findChild<ControlWidget *>();
    auto *showPlot = panel->findChild<QToolButton *>(QStringLiteral("showPlot"));
    QTest::mouseClick(showPlot, Qt::LeftButton, {}, showPlot->rect().center());
    auto *plotControls = w->findChild<PlotControls *>();
    QTRY_VERIFY_WITH_TIMEOUT(plotControls && plotControls->isVisible(), 10000);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::qWait(300);

    QStringList faults;
    QSet<QWidget *> seen;
    for (int step = 0; step < 80; ++step) {
        QWidget *before = QApplication::focusWidget();
        QTest::keyClick(before ? before : static_cast<QWidget *>(w), Qt::Key_Tab);
        QTRY_VERIFY(QApplication::focusWidget());
        QWidget *now = QApplication::focusWidget();
        if (seen.contains(now))
            break;
        seen.insert(now);
        const QRect area = now->rect().adjusted(-3, -3, 3, 3);
        const QImage focused = drawnArea(now, area);
        now->clearFocus();
        QTRY_VERIFY(!now->hasFocus());
        QCoreApplication::processEvents();
        const QImage unfocused = drawnArea(now, area);
        now->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(now->hasFocus());
        const int marked = markedPixels(unfocused, focused);
        // A tab bar shows the focus on its current tab.
        QSize markedOn = now->size();
        if (auto *tabs = qobject_cast<QTabBar *>(now))
            markedOn = tabs->tabRect(tabs->currentIndex()).size();
        if (marked < markedOn.width() + markedOn.height())
            faults << QStringLiteral("%1 (%2): %3 pixels of the focus stand out, wanted %4")
                          .arg(nameOf(now), QString::fromLatin1(now->metaObject()->className()))
                          .arg(marked)
                          .arg(markedOn.width() + markedOn.height());
    }
    QVERIFY2(seen.size() >= 20, qPrintable(QString::number(seen.size())));
    QVERIFY2(noFaults(faults), qPrintable(QStringLiteral("%1 faults, the first: ").arg(faults.size()) + faults.value(0)));
}

void TestWindowFocus::tabVisitsOnlyWhatIsSeen_data()
{
    QTest::addColumn<QString>("front");
    // As after every connect; and the plot brought forward.
    QTest::newRow("data table in front") << "showTable";
    QTest::newRow("plot in front") << "showPlot";
}

// Only what is on the screen takes the keyboard, each stop whole in view
// and marked; the docks behind the front one take none.
void TestWindowFocus::tabVisitsOnlyWhatIsSeen()
{
    QFETCH(QString, front);
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    QDockWidget *frontDock = front == QLatin1String("showPlot") ? dockOf(w->findChild<PlotControls *>())
                                                                 : tableNamed(w, QStringLiteral("Data Table"));
    QVERIFY(frontDock);
    QVERIFY(showDock(w, front.toLatin1().constData(), frontDock));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    const QList<QDockWidget *> behind = docksBehind(w);
    QVERIFY(behind.size() >= 2); // the help and the other table or the plot

    QStringList faults;
    const QList<QWidget *> stops = tabCycle(w, &faults);
    bool frontReached = false;
    for (QWidget *stop : stops) {
        frontReached = frontReached || frontDock->isAncestorOf(stop);
        for (QDockWidget *dock : behind) {
            if (dock->isAncestorOf(stop))
                faults << QStringLiteral("%1 is behind the tab \"%2\"").arg(nameOf(stop), dock->windowTitle());
        }
    }
    QVERIFY2(noFaults(faults), qPrintable(QStringLiteral("%1 faults, the first: ").arg(faults.size()) + faults.value(0)));
    QVERIFY(stops.size() >= 10);
    QVERIFY(frontReached);
}

// Space and Return reach only the dock in front: a plot dock sent behind the
// table with the keyboard on its image button saves no image.
void TestWindowFocus::keysActOnTheFrontDockOnly()
{
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = run.window();
    QTRY_VERIFY_WITH_TIMEOUT(run.downloadRunOver(), 30000);
    auto *controls = w->findChild<PlotControls *>();
    QVERIFY(controls);
    QDockWidget *plotDock = dockOf(controls);
    DataTable *table = tableNamed(w, QStringLiteral("Data Table"));
    QVERIFY(plotDock && table);
    QVERIFY(showDock(w, "showPlot", plotDock));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QSignalSpy images(controls, &PlotControls::exportImage);

    auto *exportButton = controls->findChild<QToolButton *>(QStringLiteral("exportButton"));
    QVERIFY(exportButton);
    exportButton->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(exportButton->hasFocus());

    // The table comes to the front; the keyboard leaves the plot with it.
    QVERIFY(showDock(w, "showTable", table));
    QTRY_VERIFY(QApplication::focusWidget() && !plotDock->isAncestorOf(QApplication::focusWidget()));
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(QApplication::focusWidget(), key);
    // Nor does Tab lead back to it.
    for (QWidget *stop : tabCycle(w))
        QVERIFY2(!plotDock->isAncestorOf(stop), qPrintable(nameOf(stop)));
    QCoreApplication::processEvents();
    QCOMPARE(images.count(), 0);
}

// The preferences are a window of their own: their first control shows the
// keyboard, every control is marked as on the panels, Alt and a menu's
// letter opens that menu of the main window, and Escape closes them and
// gives the keyboard back.
void TestWindowFocus::preferencesGiveTheKeyboardBack()
{
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("sd-card"))));
    MainWindow *w = run.window();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    PrefWidget *pane = w->prefWidget();
    w->findChild<QAction *>(QStringLiteral("action_Preferences"))->trigger();
    QTRY_VERIFY(pane->isVisible());
    pane->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(pane));
    QTRY_VERIFY(QApplication::focusWidget() && pane->isAncestorOf(QApplication::focusWidget()));

    // The first control has the keyboard when the pane opens, and shows it.
    QWidget *first = QApplication::focusWidget();
    QCoreApplication::processEvents();
    const QRect firstArea = first->rect().adjusted(-3, -3, 3, 3);
    const QImage opened = drawnArea(first, firstArea);
    // Tab goes round what shows of the pane; each stop is marked.
    QStringList faults;
    const QList<QWidget *> stops = tabCycle(pane, &faults);
    QVERIFY(stops.size() >= 3);
    for (QWidget *control : stops) {
        const int marked = focusMarkOf(control);
        const int wanted = control->width() + control->height();
        if (marked < wanted)
            faults << QStringLiteral("%1: %2 pixels of the focus stand out, wanted %3")
                          .arg(control->objectName()).arg(marked).arg(wanted);
    }
    first->clearFocus();
    QTRY_VERIFY(!first->hasFocus());
    QCoreApplication::processEvents();
    if (markedPixels(drawnArea(first, firstArea), opened) < first->width() + first->height())
        faults << QStringLiteral("the first control shows no focus when the pane opens");
    QVERIFY2(noFaults(faults), qPrintable(faults.value(0)));

    // Alt+H reaches the main window's menus as there: "Home", then "Help".
    first->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(first->hasFocus());
    QVERIFY(openHelpMenu(first));
    auto *helpMenu = w->findChild<QMenu *>(QStringLiteral("menu_Help"));
    QTest::keyClick(helpMenu, Qt::Key_Escape);
    QTRY_VERIFY(!helpMenu->isVisible());

    // Escape closes the pane; the keyboard is the main window's again.
    pane->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(pane));
    QTRY_VERIFY(QApplication::focusWidget() && pane->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!pane->isVisible());
    QTRY_VERIFY(QApplication::activeWindow() == w);
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == w);
}

// Help Topics, chosen from the menu with the keyboard, leaves the keyboard
// in the help's contents, and the contents' tab shows the keyboard clearly.
void TestWindowFocus::helpOpensWithTheKeyboardInItsContents()
{
    LaptopRun run;
    QVERIFY(run.start(meterConfig(QStringLiteral("sd-card"))));
    MainWindow *w = run.window();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    auto *menu = w->findChild<QMenu *>(QStringLiteral("menu_Help"));
    QVERIFY(menu);
    QVERIFY(openHelpMenu(w));
    menu->setActiveAction(w->findChild<QAction *>(QStringLiteral("action_Help_Topics")));
    QTest::keyClick(menu, Qt::Key_Return);
    HelpMenu *help = w->helpMenu();
    QTRY_VERIFY(help->isVisible() && !help->visibleRegion().isEmpty());
    auto *tabs = help->findChild<QTabWidget *>();
    QVERIFY(tabs);
    QTRY_VERIFY(QApplication::focusWidget() == tabs->currentWidget());

    // The contents' tab with the keyboard: marked, and the mark stands out
    // from the grey around the tab by 4.5:1.
    auto *bar = tabs->findChild<QTabBar *>();
    QVERIFY(bar);
    const QRect tab = bar->tabRect(bar->currentIndex());
    bar->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(bar->hasFocus());
    QCoreApplication::processEvents();
    const QImage focused = drawnArea(bar, tab.adjusted(-2, -2, 2, 2));
    bar->clearFocus();
    QTRY_VERIFY(!bar->hasFocus());
    QCoreApplication::processEvents();
    const QImage unfocused = drawnArea(bar, tab.adjusted(-2, -2, 2, 2));
    const int marked = markedPixels(unfocused, focused);
    QVERIFY2(marked >= tab.width() + tab.height(), qPrintable(QString::number(marked)));
    // Inside the tab's left edge against what lies left of it, half way
    // down (left of its title).
    const int y = focused.height() / 2;
    const double edge = contrast(QColor(focused.pixel(6, y)), QColor(focused.pixel(0, y)));
    QVERIFY2(edge >= 4.5, qPrintable(QString::number(edge)));
}

QTEST_MAIN(TestWindowFocus)
#include "tst_windowfocus.moc"
