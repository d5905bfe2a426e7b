// Where the keyboard is: every control a user reaches with Tab in the meter's
// panels (the control panel, the numeric displays, the data-set manager and
// the plot's controls) shows that it has the focus, with a mark that stands
// out from what it is drawn over. The program runs as main() starts it,
// against the emulator.
#include "panels/datamanagerwidget.h"
#include "panels/datatextbox.h"
#include "panels/numdisplay.h"
#include "panels/plotcontrols.h"
#include "windowlookkit.h"

#include <QDockWidget>
#include <QTabBar>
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

} // namespace

class TestWindowFocus : public QObject
{
    Q_OBJECT
private slots:
    void focusIsSeen_data();
    void focusIsSeen();
    void tabReachesMarkedControls();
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
// on shows it. The data table's text box shows the focus in its own way
// (its cursor and selection), and is left to its own tests.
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
        if (qobject_cast<DataTextBox *>(now))
            continue;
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

QTEST_MAIN(TestWindowFocus)
#include "tst_windowfocus.moc"
