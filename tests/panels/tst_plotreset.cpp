// The plot's Reset against an emulated meter: both axes fit what the plot
// shows, every channel of it, also a fifth and sixth channel whose readings
// lie beyond the first four.

#include "panels/emulatorpanelskit.h"
#include "panels/dataplot.h"
#include "panels/curve.h"
#include "panels/plotcontrols.h"
#include "support/logcapture.h"

#include <qwt_interval.h>

#include <cmath>

using namespace EmulatorPanelsKit;

namespace {

// Why the axes leave part of a curve out, or fit it loosely; empty when
// they fit every curve.
QString axesMiss(DataPlot *plot, int channels)
{
    const QwtInterval x = plot->axisInterval(QwtPlot::xBottom);
    const QwtInterval y = plot->axisInterval(QwtPlot::yLeft);
    double largest = 0.0;
    for (int c = 0; c < channels; ++c) {
        Curve1 *curve = plot->curve(c);
        if (!curve || curve->dataSize() == 0)
            return QStringLiteral("curve %1 has no samples").arg(c + 1);
        for (size_t i = 0; i < curve->dataSize(); ++i) {
            const QPointF p = curve->sample(int(i));
            largest = qMax(largest, std::fabs(p.y()));
            if (p.y() < y.minValue() || p.y() > y.maxValue())
                return QStringLiteral("curve %1 at %2 outside y %3 to %4")
                    .arg(c + 1)
                    .arg(p.y())
                    .arg(y.minValue())
                    .arg(y.maxValue());
            if (p.x() < x.minValue() || p.x() > x.maxValue())
                return QStringLiteral("curve %1 at x %2 outside %3 to %4")
                    .arg(c + 1)
                    .arg(p.x())
                    .arg(x.minValue())
                    .arg(x.maxValue());
        }
    }
    // Fitted, not merely wide: a fifth above the largest magnitude.
    if (y.maxValue() > largest * 1.2 * 1.001)
        return QStringLiteral("y up to %1 for a largest magnitude of %2").arg(y.maxValue()).arg(largest);
    return QString();
}

} // namespace

class TestPlotReset : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resetFitsEveryChannel();
};

void TestPlotReset::initTestCase()
{
    registerMetaTypes();
}

void TestPlotReset::resetFitsEveryChannel()
{
    // Readings that grow with the channel: the sixth is the largest.
    EmulatorConfig config = emulatorConfig(QStringLiteral("six-channel"));
    config.pattern = SampleGenerator::Pattern::Constant;
    PanelRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();

    streamThenStop(run, *store, 10);
    if (QTest::currentTestFailed())
        return;
    DataPlot *plot = run.gui()->dataPlot();
    QTRY_COMPARE(int(plot->curve(MaxChannels - 1)->dataSize()), viewSize(*store));

    LogCapture log;
    auto *reset = run.gui()->plotControls()->findChild<QToolButton *>(QStringLiteral("resetButton"));
    QVERIFY(reset);
    QTest::mouseClick(reset, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("STATUS/PLOT ALL: Complete")), 10000);
    const QString miss = axesMiss(plot, MaxChannels);
    QVERIFY2(miss.isEmpty(), qPrintable(miss));
}

QTEST_MAIN(TestPlotReset)
#include "tst_plotreset.moc"
