// Docks carry a style sheet, which cuts their contents off the fonts they
// would inherit from the dock: what is left unnamed falls back to the
// application's font. These check, on shown docks, the text the user reads.
#include "panels/datamanagerwidget.h"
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

class TestDockFonts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dockContents_data();
    void dockContents();
};

void TestDockFonts::initTestCase()
{
    Platform::installFontSubstitutes();
    QApplication::setFont(kAppFont);
}

void TestDockFonts::dockContents_data()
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

void TestDockFonts::dockContents()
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

QTEST_MAIN(TestDockFonts)
#include "tst_dockfonts.moc"
