/*
 * Checks that DataView starts as an empty 400x300 dock and that addPlot puts a widget into a new
 * tab titled with the widget's window title, with the tab widget and dock sized after the plot. It
 * also checks that a null widget adds no tab, keeps the size and logs an error.
 */
#include "panels/dataview.h"
#include "support/logcapture.h"

#include <QTabWidget>
#include <QtTest>

class TestDataView : public QObject
{
    Q_OBJECT

private slots:
    void addPlot_data();
    void addPlot();
    void nullPlotIsRefused();
};

void TestDataView::addPlot_data()
{
    QTest::addColumn<QSize>("plot");
    QTest::addColumn<QSize>("tabs");
    QTest::addColumn<QSize>("dock");
    QTest::addColumn<QSize>("minimum");

    // A dimension in which the plot outgrows the default gains a minimum and the other stays 0.
    // For example, "taller only" (300x400) gives a minimum of 0x461, while "smaller" (200x150)
    // pins nothing.
    QTest::newRow("larger both ways") << QSize(600, 500) << QSize(600, 550) << QSize(600, 561) << QSize(600, 561);
    QTest::newRow("smaller") << QSize(200, 150) << QSize(411, 281) << QSize(400, 300) << QSize(0, 0);
    QTest::newRow("wider only") << QSize(500, 200) << QSize(500, 281) << QSize(500, 281) << QSize(500, 0);
    QTest::newRow("taller only") << QSize(300, 400) << QSize(411, 450) << QSize(411, 461) << QSize(0, 461);
}

void TestDataView::addPlot()
{
    QFETCH(QSize, plot);
    QFETCH(QSize, tabs);
    QFETCH(QSize, dock);
    QFETCH(QSize, minimum);

    DataView view;
    auto *tabWidget = view.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QCOMPARE(tabWidget->count(), 0);
    QCOMPARE(view.size(), QSize(400, 300));

    auto *widget = new QWidget;
    widget->setWindowTitle(QStringLiteral("Plot <b>1</b>"));
    widget->resize(plot);
    view.addPlot(widget);

    QCOMPARE(tabWidget->count(), 1);
    QCOMPARE(tabWidget->tabText(0), QStringLiteral("Plot <b>1</b>"));
    QCOMPARE(tabWidget->size(), tabs);
    QCOMPARE(view.size(), dock);
    QCOMPARE(view.minimumSize(), minimum);
}

void TestDataView::nullPlotIsRefused()
{
    DataView view;
    LogCapture log;
    // The refusal is seen only in the log, so the capture must exist before the call.
    view.addPlot(nullptr);
    QCOMPARE(view.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->count(), 0);
    QCOMPARE(view.size(), QSize(400, 300));
    QVERIFY(log.contains(QStringLiteral("ERROR/DATAVIEW")));
}

QTEST_MAIN(TestDataView)
#include "tst_dataview.moc"
