/*
 * Checks PlotControls through its widgets: its plot style combo box and tool buttons are driven
 * with keys and clicks, and QSignalSpy records what it emits. Also checks that DataPlotWidget puts
 * a plot above its controls. Each test makes its own widgets on the stack, so nothing is shared
 * between them.
 */
#include "panels/dataplotwidget.h"
#include "panels/plotcontrols.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

class TestPlotControls : public QObject
{
    Q_OBJECT
private slots:
    void styleChosenByKeys();
    void setPlotStyleEmitsNothing();
    void buttonsAlwaysAskWithTrue_data();
    void buttonsAlwaysAskWithTrue();
    void dockStacksPlotAboveControls();
};

void TestPlotControls::styleChosenByKeys()
{
    PlotControls controls;
    controls.show();
    QComboBox *combo = controls.findChild<QComboBox *>(QStringLiteral("plotStyleComboBox"));
    // Three styles, in index order 0 to 2.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("Compressing"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Scrolling"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Free"));
    QSignalSpy changed(&controls, &PlotControls::changePlotStyle);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    // Two Down keys from index 0 emit once per step and end on Free, index 2.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().at(0).toInt(), 2);
    QCOMPARE(controls.selectedPlotStyle(), 2);
    // Home returns to the first style and emits once more.
    QTest::keyClick(combo, Qt::Key_Home);
    QCOMPARE(changed.last().at(0).toInt(), 0);
    QCOMPARE(controls.selectedPlotStyle(), 0);
}

void TestPlotControls::setPlotStyleEmitsNothing()
{
    PlotControls controls;
    QSignalSpy changed(&controls, &PlotControls::changePlotStyle);
    // Setting the style from code moves the combo box but emits no changePlotStyle, as the spy
    // count shows below.
    controls.setPlotStyle(1);
    QCOMPARE(controls.findChild<QComboBox *>(QStringLiteral("plotStyleComboBox"))->currentText(), QStringLiteral("Scrolling"));
    QCOMPARE(controls.selectedPlotStyle(), 1);
    controls.setPlotStyle(7); // past the last item: "Free"
    QCOMPARE(controls.findChild<QComboBox *>(QStringLiteral("plotStyleComboBox"))->currentText(), QStringLiteral("Free"));
    QCOMPARE(changed.count(), 0);
}

void TestPlotControls::buttonsAlwaysAskWithTrue_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("save") << "exportButton";
    QTest::newRow("save as") << "exportAsButton";
}

void TestPlotControls::buttonsAlwaysAskWithTrue()
{
    QFETCH(QString, button);

    PlotControls controls;
    controls.show();
    QSignalSpy image(&controls, &PlotControls::exportImage);
    QSignalSpy imageAs(&controls, &PlotControls::exportImgAs);
    QSignalSpy reset(&controls, &PlotControls::resetZoom);
    auto *tool = controls.findChild<QToolButton *>(button);
    // Both export buttons are checkable, so a second click unchecks them.
    QVERIFY(tool && tool->isCheckable());
    QTest::mouseClick(tool, Qt::LeftButton);
    QTest::mouseClick(tool, Qt::LeftButton); // unchecks it: still an image
    // Picks the spy this button should fire and the one it must leave untouched.
    QSignalSpy &asked = button == QLatin1String("exportButton") ? image : imageAs;
    QSignalSpy &other = button == QLatin1String("exportButton") ? imageAs : image;
    QCOMPARE(asked.count(), 2);
    // Each click asks with true, whether the button ended checked or unchecked.
    QCOMPARE(asked.at(0).at(0).toBool(), true);
    QCOMPARE(asked.at(1).at(0).toBool(), true);
    QCOMPARE(other.count(), 0);

    // Reset zoom is a plain click that emits once.
    QTest::mouseClick(controls.findChild<QToolButton *>(QStringLiteral("resetButton")), Qt::LeftButton);
    QCOMPARE(reset.count(), 1);
}

void TestPlotControls::dockStacksPlotAboveControls()
{
    DataPlotWidget dock;
    QCOMPARE(dock.windowTitle(), QStringLiteral("Data Graph"));
    // No controls exist until add_widgets is called.
    QVERIFY(!dock.controls());
    auto *plot = new QWidget(&dock);
    auto *controls = new PlotControls(&dock);
    // A new PlotControls starts hidden until the dock shows it.
    QVERIFY(controls->isHidden());
    dock.add_widgets(plot, controls);
    QCOMPARE(dock.controls(), controls);
    auto *layout = dock.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    auto *inner = dock.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout_2"));
    QVERIFY(layout && inner);
    // The inner layout comes first, then the plot, with the controls directly below the plot.
    QCOMPARE(layout->indexOf(inner), 0);
    QVERIFY(layout->indexOf(plot) > 0);
    QCOMPARE(layout->indexOf(controls), layout->indexOf(plot) + 1);
}

QTEST_MAIN(TestPlotControls)
#include "tst_plotcontrols.moc"
