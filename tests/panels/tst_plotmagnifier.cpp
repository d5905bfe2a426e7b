/*
 * Drives a plot's drag magnifier with synthetic presses, moves and releases on the canvas of a
 * one-channel fixture, then checks the resulting axis intervals and the onZoomChanged signals. The
 * scroll mode is chosen by number: in mode 1 each step moves only the lower x edge, mode 2 zooms x
 * about its centre, and mode 0 changes only y. Each spy is created after the axes are set, so only
 * the drag itself is counted.
 */
#include "panels/plotmagnifier.h"
#include "panels/plottestkit.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using namespace PlotTest;

class TestPlotMagnifier : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void scrollingStepsFromThePressPoint();
    void tooSmallRangeStaysAndIsNotReported_data();
    void tooSmallRangeStaysAndIsNotReported();
    void zoomOutStopsAtT0_data();
    void zoomOutStopsAtT0();
    void freeZoomsAroundTheCentre();
    void compressingZoomsOnlyY();
    void anyReleaseEndsTheDrag();
};

void TestPlotMagnifier::initTestCase()
{
    // A fixed zone keeps the date-times built by at() and those carried by the signal comparable
    // on any machine.
    setTimeZone("UTC");
}

void TestPlotMagnifier::scrollingStepsFromThePressPoint()
{
    Fixture f(1);
    f.plot->setScrollMode(1);
    f.setXAxis(0.0, 60000.0);
    QSignalSpy zoom(f.plot.get(), &DataPlot::onZoomChanged);
    const QPoint press = f.canvas()->rect().center();
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press);
    // Each one-pixel move left is one step: the width is multiplied by 0.99 five times, 60000 to
    // about 57059.4, with the right edge held at 60000.
    for (int i = 1; i <= 5; ++i)
        mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, press - QPoint(i, 0));
    mouse(f.canvas(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, press - QPoint(5, 0));

    QCOMPARE(zoom.count(), 5);
    const QwtInterval axis = f.xAxis();
    QCOMPARE(axis.maxValue(), 60000.0);
    QVERIFY(std::fabs(axis.width() - 60000.0 * std::pow(0.99, 5)) < 1e-6);
    // In scrolling mode the third signal argument is true for every step.
    for (const QList<QVariant> &args : zoom)
        QCOMPARE(args.at(2).toBool(), true);
    // The signal reports the new range as date-times: T0Ms plus the axis values in milliseconds.
    QCOMPARE(zoom.last().at(0).toDateTime(), at(T0Ms + qint64(axis.minValue())));
    QCOMPARE(zoom.last().at(1).toDateTime(), at(T0Ms + 60000));
}

void TestPlotMagnifier::tooSmallRangeStaysAndIsNotReported_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("range");

    QTest::newRow("Scrolling, 100 ms") << 1 << 100.0;
    QTest::newRow("Free, 10.5 ms") << 2 << 10.5; // the step to 9.975 ms is undone
}

void TestPlotMagnifier::tooSmallRangeStaysAndIsNotReported()
{
    QFETCH(int, mode);
    QFETCH(double, range);

    Fixture f(1);
    f.plot->setScrollMode(uchar(mode));
    f.setXAxis(1000.0, 1000.0 + range);
    QSignalSpy zoom(f.plot.get(), &DataPlot::onZoomChanged);
    const QPoint press = f.canvas()->rect().center();
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press);
    for (int i = 1; i <= 3; ++i)
        mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, press - QPoint(i, 0));
    // Three moves left would narrow each range further, yet neither edge changes and no signal is
    // sent.
    QCOMPARE(zoom.count(), 0);
    QCOMPARE(f.xAxis().minValue(), 1000.0);
    QCOMPARE(f.xAxis().maxValue(), 1000.0 + range);
}

void TestPlotMagnifier::zoomOutStopsAtT0_data()
{
    QTest::addColumn<bool>("absoluteTime");
    QTest::newRow("relative time") << false;
    QTest::newRow("absolute time") << true;
}

void TestPlotMagnifier::zoomOutStopsAtT0()
{
    QFETCH(bool, absoluteTime);

    Fixture f(1, absoluteTime);
    f.plot->setScrollMode(1);
    // With absolute time the axis holds T0Ms-based values, so the lowest allowed value is T0Ms
    // instead of 0.
    const double origin = absoluteTime ? double(T0Ms) : 0.0;
    f.setXAxis(origin + 100.0, origin + 60000.0);
    QSignalSpy zoom(f.plot.get(), &DataPlot::onZoomChanged);
    const QPoint press = f.canvas()->rect().center();
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press);
    // Moving right widens the range, which would push the lower edge below the origin, so it stops
    // there; the signal then reports T0 to T0 plus 60 s in both time modes.
    mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, press + QPoint(4, 0));
    QCOMPARE(zoom.count(), 1);
    QCOMPARE(f.xAxis().minValue(), origin);
    QCOMPARE(zoom.at(0).at(0).toDateTime(), at(T0Ms));
    QCOMPARE(zoom.at(0).at(1).toDateTime(), at(T0Ms + 60000));
}

void TestPlotMagnifier::freeZoomsAroundTheCentre()
{
    Fixture f(1);
    f.plot->setScrollMode(2);
    f.setXAxis(0.0, 10000.0);
    QSignalSpy zoom(f.plot.get(), &DataPlot::onZoomChanged);
    const QPoint press = f.canvas()->rect().center();
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press);
    mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, press + QPoint(3, 0));
    // Moved right: wider by 1/0.95 (the drag factor is a float) around the centre.
    QVERIFY(std::fabs(f.xAxis().width() - 10000.0 / double(0.95f)) < 1e-6);
    // The midpoint stays at 5000 while the width grows.
    QVERIFY(std::fabs((f.xAxis().minValue() + f.xAxis().maxValue()) / 2 - 5000.0) < 1e-6);
    // The next move is measured from the last one: left again narrows it back.
    mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, press + QPoint(2, 0));
    // 10000 / 0.95 * 0.95 gives back 10000, so the change follows each move's offset from the
    // previous one.
    QVERIFY(std::fabs(f.xAxis().width() - 10000.0) < 1e-6);
    QCOMPARE(zoom.count(), 2);
}

void TestPlotMagnifier::compressingZoomsOnlyY()
{
    Fixture f(1);
    f.plot->setScrollMode(0);
    f.setXAxis(0.0, 10000.0);
    f.plot->setAxisScale(QwtPlot::yLeft, -1000.0, 1000.0);
    f.plot->replot();
    QSignalSpy zoom(f.plot.get(), &DataPlot::onZoomChanged);
    const QPoint press = f.canvas()->rect().center();
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press);
    // The move is both left and down; in mode 0 only the vertical part counts.
    mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, press + QPoint(-10, 10));
    mouse(f.canvas(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, press + QPoint(-10, 10));
    // The y-only change sends no onZoomChanged, and x keeps 0 to 10000.
    QCOMPARE(zoom.count(), 0);
    QCOMPARE(f.xAxis().minValue(), 0.0);
    QCOMPARE(f.xAxis().maxValue(), 10000.0);
    // Downwards: the y range grows by 1/0.95.
    QVERIFY(std::fabs(f.yAxis().width() - 2000.0 / 0.95) < 1e-6);
}

void TestPlotMagnifier::anyReleaseEndsTheDrag()
{
    Fixture f(1);
    f.plot->setScrollMode(1);
    f.setXAxis(0.0, 60000.0);
    QSignalSpy zoom(f.plot.get(), &DataPlot::onZoomChanged);
    const QPoint press = f.canvas()->rect().center();
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press);
    // The press alone starts the drag, before any move.
    QVERIFY(f.plot->dragMagnifier()->isDragging());
    QVERIFY(f.canvas()->hasMouseTracking()); // so that every move arrives
    // Releasing the right button while the left is still reported held still ends the drag.
    mouse(f.canvas(), QEvent::MouseButtonRelease, Qt::RightButton, Qt::LeftButton, press);
    QVERIFY(!f.plot->dragMagnifier()->isDragging());
    // After the release a move that would otherwise narrow x changes nothing.
    mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, press - QPoint(5, 0));
    QCOMPARE(zoom.count(), 0);
}

QTEST_MAIN(TestPlotMagnifier)
#include "tst_plotmagnifier.moc"
