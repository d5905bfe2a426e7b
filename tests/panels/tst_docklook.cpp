// Docks carry a style sheet, and so does the main window they live in. A
// sheet cuts the dock's contents off the fonts they would inherit, so what is
// left unnamed falls back to the application's font, and it stops the dock
// filling its own background, so its title bar takes the window's grey under
// the white title. These check, on shown docks, what the user reads.
#include "app/helpmenu.h"
#include "app/mainwindow.h"
#include "app/meterlist.h"
#include "app/metatypes.h"
#include "app/preferencestestkit.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplotwidget.h"
#include "panels/dataview.h"
#include "panels/datatable.h"
#include "panels/metertreeview.h"
#include "panels/controlwidget.h"
#include "platform/fontsubstitutes.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

namespace {

// An application font unlike every panel font, so that a fallback shows.
const QFont kAppFont(QStringLiteral("Courier New"), 15);

void showAndPolish(QWidget *w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
}

} // namespace

class TestDockLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dockContents_data();
    void dockContents();
    void titleBarIsBlue_data();
    void titleBarIsBlue();
};

void TestDockLook::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
    QApplication::setFont(kAppFont);
}

void TestDockLook::dockContents_data()
{
    QTest::addColumn<QString>("dock");
    QTest::addColumn<QString>("child");
    QTest::addColumn<int>("points");

    QTest::newRow("data table: header row") << "DataTable" << "fieldLabel" << 10;
    QTest::newRow("data table: contents") << "DataTable" << "dockWidgetContents" << 10;
    QTest::newRow("data-set manager: progress") << "DataManagerWidget" << "downloadProgress" << 10;
    QTest::newRow("tree view: interval list") << "MeterTreeView" << "streamFreqComboBox" << 10;
    QTest::newRow("tree view: range list") << "MeterTreeView" << "adcSettingsComboBox" << 10;
}

void TestDockLook::dockContents()
{
    QFETCH(QString, dock);
    QFETCH(QString, child);
    QFETCH(int, points);

    std::unique_ptr<QWidget> widget;
    if (dock == QLatin1String("DataTable"))
        widget.reset(new DataTable);
    else if (dock == QLatin1String("DataManagerWidget"))
        widget.reset(new DataManagerWidget);
    else
        widget.reset(new MeterTreeView);
    showAndPolish(widget.get());

    QWidget *target = widget->findChild<QWidget *>(child);
    QVERIFY(target);
    // A selector is judged by its pop-up list, which the dock's sheet reaches.
    if (auto *box = qobject_cast<QComboBox *>(target)) {
        box->showPopup();
        QCoreApplication::processEvents();
        target = box->view();
    }
    const QFont font = target->font();
    QVERIFY2(font.family() == QLatin1String("Arial"), qPrintable(font.toString()));
    QCOMPARE(font.pointSize(), points);
    QVERIFY(font.bold());
}

void TestDockLook::titleBarIsBlue_data()
{
    QTest::addColumn<QString>("dock");
    // The preferences pane is left out: it is a window of its own, never
    // docked, and its frame is the system's.
    for (const char *name : {"DataTable", "DataPlotWidget", "DataManagerWidget", "MeterTreeView", "DataView",
                             "HelpMenu", "MeterList"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestDockLook::titleBarIsBlue()
{
    QFETCH(QString, dock);

    WorkingFolder folder;
    QVERIFY(folder.entered());
    MainWindow window(AppVersion{1, 2, 2});
    QDockWidget *panel = nullptr;
    if (dock == QLatin1String("DataTable"))
        panel = new DataTable;
    else if (dock == QLatin1String("DataPlotWidget"))
        panel = new DataPlotWidget;
    else if (dock == QLatin1String("DataManagerWidget"))
        panel = new DataManagerWidget;
    else if (dock == QLatin1String("MeterTreeView"))
        panel = new MeterTreeView;
    else if (dock == QLatin1String("HelpMenu"))
        panel = new HelpMenu;
    else if (dock == QLatin1String("MeterList"))
        panel = new MeterList;
    else
        panel = new DataView;
    // Docked as the window docks a meter's panels.
    panel->setParent(&window);
    window.addDockWidget(Qt::TopDockWidgetArea, panel);
    panel->setWindowTitle(QStringLiteral("Title"));
    panel->show();
    window.resize(1200, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    const QImage shot = window.grab().toImage();
    // Right of the title text, left of the title-bar buttons.
    const QPoint inTitle = panel->mapTo(&window, QPoint(panel->width() / 2, 4));
    QCOMPARE(shot.pixelColor(inTitle).name(), QStringLiteral("#005b99"));
}

QTEST_MAIN(TestDockLook)
#include "tst_docklook.moc"
