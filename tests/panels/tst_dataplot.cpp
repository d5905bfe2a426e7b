/*
 * Tests for DataPlot, mostly driven through a plot-test-kit Fixture that pairs a plot with a
 * shared sample store. Samples go into the store, either with the kit's helpers or by hand under
 * SampleStore::Locked. onReadyPlot or plotAll then copies them into the plot. The checks read back
 * axis intervals, the plot's own sample copy, curve data, legend labels and grabbed canvas pixels.
 * Several checks work by colour: hiding curve 0 removes every pure-red pixel, so red pixels show
 * whether that curve was drawn. cleanup restores UTC and the default logging rules, so a test that
 * changes either does not affect the next one.
 */
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "panels/curve.h"
#include "panels/plottestkit.h"
#include "support/logcapture.h"

#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <qwt_date_scale_draw.h>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_scale_map.h>

#include <cmath>
#include <limits>

using namespace PlotTest;

namespace {

// Reports whether any pixel is close to pure red. It uses thresholds rather than exact equality,
// so blended edge pixels of a red line still count.
bool hasPureRed(const QImage &image)
{
    // After conversion every pixel is a 32-bit QRgb, which the reinterpret_cast of each scan line
    // below relies on.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (qRed(line[x]) > 200 && qGreen(line[x]) < 60 && qBlue(line[x]) < 60)
                return true;
        }
    }
    return false;
}

// Maps the plot item to its legend info and asks the legend for that entry's widget. qobject_cast
// returns null when there is no such widget, so callers use a null result to mean "no legend
// entry".
QwtLegendLabel *legendLabel(DataPlot *plot, QwtPlotItem *item)
{
    return qobject_cast<QwtLegendLabel *>(plot->plotLegend()->legendWidget(plot->itemToInfo(item)));
}

} // namespace

class TestDataPlot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void axisFollowsStyle_data();
    void axisFollowsStyle();
    void plotAllFitsBothAxes_data();
    void plotAllFitsBothAxes();
    void plotAllStopsAtAnEmptyChannel();
    void nonFiniteValuesAreLeftOut_data();
    void nonFiniteValuesAreLeftOut();
    void relativeTimeStartsAtT0_data();
    void relativeTimeStartsAtT0();
    void titlesArePlainText_data();
    void titlesArePlainText();
    void droppedChannelLeavesLegend();
    void timeColumnIsKnownByPosition();
    void legendBoxHidesChannel();
    void legendMarksOnlyTheFocusedEntry();
    void moreChannelsThanCurves();
    void curveHoldsTheViewsPoints();
    void denseViewIsReducedPerColumn();
    void copyFollowsTheStore();
    void copyFollowsTheBuffersThinning();
    void panReportsConvertedRange();
    void styleChoiceCarriesConvertedAxisEnd();
    void savesImageOfThePlot();
    void nothingHappensBeforeInit();
};

void TestDataPlot::initTestCase()
{
    // Expected labels and times are computed in UTC unless a test changes the zone itself.
    setTimeZone("UTC");
}

void TestDataPlot::cleanup()
{
    // relativeTimeStartsAtT0 switches zones per row, and log captures may change filter rules;
    // both are put back after every test.
    setTimeZone("UTC");
    QLoggingCategory::setFilterRules(QString());
}

void TestDataPlot::axisFollowsStyle_data()
{
    // 0 is Compressing, 1 Scrolling and 2 Free, as the row names show.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");

    // Samples are 1 s apart from t0, so x = 1000 i; clear() leaves [0, 12500].
    // A date axis of no width would fall back to 1970: one second instead.
    QTest::newRow("Compressing, one sample") << 0 << 1 << 0.0 << 1000.0;
    // Five samples at 0 to 4 s: Compressing spans exactly the first to the last, so the range is
    // [0, 4000].
    QTest::newRow("Compressing, five") << 0 << 5 << 0.0 << 4000.0;
    // Ten samples end at 9000, still inside the cleared window, so Scrolling leaves [0, 12500]
    // alone.
    QTest::newRow("Scrolling, not yet at the right end") << 1 << 10 << 0.0 << 12500.0;
    // The first slide after clear keeps the window's 12.5 s and ends it at
    // the newest sample.
    QTest::newRow("Scrolling after clear, 20") << 1 << 20 << 6500.0 << 19000.0;
    // In Free mode neither clear nor new data moves the axis.
    QTest::newRow("Free: the axis stays") << 2 << 20 << 0.0 << 12500.0;
}

void TestDataPlot::axisFollowsStyle()
{
    QFETCH(int, mode);
    QFETCH(int, samples);
    QFETCH(double, lower);
    QFETCH(double, upper);

    Fixture f(2);
    f.plot->setScrollMode(uchar(mode));
    f.plot->clear();
    QCOMPARE(f.xAxis().minValue(), 0.0);
    QCOMPARE(f.xAxis().maxValue(), 12500.0);
    fill(*f.store, samples, 2);
    f.plot->onReadyPlot();
    QCOMPARE(f.xAxis().minValue(), lower);
    QCOMPARE(f.xAxis().maxValue(), upper);
    // lastX is the newest sample's x: with 20 samples, (20 - 1) * 1000 = 19000.
    QCOMPARE(f.plot->lastX(), 1000.0 * (samples - 1));

    // Only the Scrolling row that has already slid: the next sample lands at 20000. That is 1000
    // past 19000, so both ends move by 1000 to [7500, 20000].
    if (mode == 1 && samples == 20) {
        // Later slides move by what the newest sample moved.
        fill(*f.store, 1, 2, T0Ms + 20000);
        f.plot->onReadyPlot();
        QCOMPARE(f.xAxis().minValue(), 7500.0);
        QCOMPARE(f.xAxis().maxValue(), 20000.0);
    }
}

void TestDataPlot::plotAllFitsBothAxes_data()
{
    QTest::addColumn<float>("first");
    QTest::addColumn<float>("second");
    QTest::addColumn<double>("minY");
    QTest::addColumn<double>("maxY");

    // The y range is symmetric about zero at 1.2 times the largest magnitude. For 3, that is ±3.6,
    // computed in float, hence double(3.6f). With every value zero, the range opens to [0, 0.001f]
    // instead.
    QTest::newRow("-3 and 2") << -3.0f << 2.0f << double(-3.6f) << double(3.6f);
    QTest::newRow("all zero") << 0.0f << 0.0f << 0.0 << double(0.001f);
}

void TestDataPlot::plotAllFitsBothAxes()
{
    QFETCH(float, first);
    QFETCH(float, second);
    QFETCH(double, minY);
    QFETCH(double, maxY);

    Fixture f(2);
    f.plot->setScrollMode(2); // Compressing would span first to last again
    // Each channel has its extreme in a different sample, so both samples and both channels must
    // be read for the range to come out right.
    append(*f.store, T0Ms + 500, {0.0f, second});
    append(*f.store, T0Ms + 1500, {first, 0.0f});
    f.plot->plotAll();
    QCOMPARE(f.yAxis().minValue(), minY);
    QCOMPARE(f.yAxis().maxValue(), maxY);
    // Relative time: from t0 to the newest sample.
    QCOMPARE(f.xAxis().minValue(), 0.0);
    QCOMPARE(f.xAxis().maxValue(), 1500.0);
}

void TestDataPlot::plotAllStopsAtAnEmptyChannel()
{
    Fixture f(3);
    // Kept so the y axis can be shown unchanged after the failed plotAll.
    const QwtInterval before = f.yAxis();
    {
        // The block releases the store lock before plotAll reads the store. Channel 1 gets no
        // value while channels 0 and 2 get one each.
        SampleStore::Locked lock = f.store->lock();
        lock.times().append(at(T0Ms));
        lock.values(0).append(5.0f);
        lock.values(2).append(7.0f);
    }
    LogCapture log;
    f.plot->plotAll();
    // plotAll logs the empty channel and leaves the y axis as it was.
    QVERIFY(log.contains(QStringLiteral("2Empty")));
    QCOMPARE(f.yAxis(), before);
}

void TestDataPlot::nonFiniteValuesAreLeftOut_data()
{
    QTest::addColumn<float>("odd");
    QTest::addColumn<double>("maxY");

    // The three non-finite rows are dropped from the range, leaving 1, 2 and -3, so the range is
    // ±3.6 as in the plain case.
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("infinity") << inf << double(3.6f);
    QTest::newRow("minus infinity") << -inf << double(3.6f);
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << double(3.6f);
    // Finite, but a fifth more runs past the largest float.
    QTest::newRow("3e38") << 3.0e38f << double(3.0e38f) * 1.2;
    // 3.4e38 times 1.2 exceeds the largest float, so the expected end is computed in double; the
    // axis must not overflow to infinity.
    QTest::newRow("largest float") << std::numeric_limits<float>::max()
                                   << double(std::numeric_limits<float>::max()) * 1.2;
}

void TestDataPlot::nonFiniteValuesAreLeftOut()
{
    QFETCH(float, odd);
    QFETCH(double, maxY);

    Fixture f(2);
    f.plot->setScrollMode(0);
    // Channel 0: 1, 2, odd, -3, 1; channel 1 plain.
    const float values[] = {1.0f, 2.0f, odd, -3.0f, 1.0f};
    for (int i = 0; i < 5; ++i)
        append(*f.store, T0Ms + 1000 * i, {values[i], 0.5f});
    f.plot->plotAll();
    QCOMPARE(f.yAxis().minValue(), -maxY);
    QCOMPARE(f.yAxis().maxValue(), maxY);
    QCOMPARE(f.xAxis().minValue(), 0.0);
    QCOMPARE(f.xAxis().maxValue(), 4000.0);
    // Finite values are drawn like any other; only non-finite ones are expected to leave a gap.
    if (std::isfinite(odd))
        return;

    // Drawn as a gap: no red between the samples either side of it.
    f.plot->setAxisScale(QwtPlot::yLeft, -5.0, 5.0);
    f.plot->replot();
    const QImage image = f.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QwtScaleMap xMap = f.plot->canvasMap(QwtPlot::xBottom);
    // The pixel columns of the samples at 1 s and 3 s, moved 2 px inward so the segments ending at
    // those samples are not counted as gap.
    const int from = int(std::lround(xMap.transform(1000.0))) + 2;
    const int to = int(std::lround(xMap.transform(3000.0))) - 2;
    int redInGap = 0;
    int redElsewhere = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60)
                ++(x > from && x < to ? redInGap : redElsewhere);
        }
    }
    QCOMPARE(redInGap, 0);
    // Red elsewhere shows the curve was painted at all, so zero red in the gap is meaningful.
    QVERIFY(redElsewhere > 0);
}

void TestDataPlot::relativeTimeStartsAtT0_data()
{
    QTest::addColumn<QByteArray>("zone");

    // London and Lisbon kept summer time all through 1970.
    for (const char *zone : {"UTC", "Europe/Berlin", "Europe/London", "Europe/Lisbon", "America/New_York"})
        QTest::newRow(zone) << QByteArray(zone);
}

void TestDataPlot::relativeTimeStartsAtT0()
{
    QFETCH(QByteArray, zone);

    // Set before the fixture is built, so the plot and its scale draw start in this zone.
    setTimeZone(zone);
    Fixture f(1);
    append(*f.store, T0Ms + 1500, {1.0f});
    f.plot->onReadyPlot();
    QCOMPARE(f.plot->samples().x(0), 1500.0);
    auto *draw = static_cast<QwtDateScaleDraw *>(f.plot->axisScaleDraw(QwtPlot::xBottom));
    // Relative time labels read h:mm:ss.zzz counted from zero, with hours past 59 minutes rolling
    // over: 3600000 ms is 1:00:00.000.
    QCOMPARE(draw->label(0.0).text(), QStringLiteral("0:00:00.000"));
    QCOMPARE(draw->label(f.plot->samples().x(0)).text(), QStringLiteral("0:00:01.500"));
    QCOMPARE(draw->label(3599999.0).text(), QStringLiteral("0:59:59.999"));
    QCOMPARE(draw->label(3600000.0).text(), QStringLiteral("1:00:00.000"));
    // The magnifier converts x back to a date-time by adding t0, so x = 1500 gives t0 plus 1.5 s.
    QCOMPARE(f.plot->dragMagnifier()->toDateTime(f.plot->samples().x(0)), at(T0Ms + 1500));

    // A loaded file's elapsed times start at midnight of 1 January 1970,
    // local time: its plot reads what its table reads.
    const QDateTime origin(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
    f.plot->setT0(origin);
    f.plot->setScrollMode(0);
    // clear plus viewReplaced makes the next onReadyPlot copy the store whole, with x measured
    // from the new t0.
    f.plot->clear();
    {
        SampleStore::Locked lock = f.store->lock();
        lock.viewReplaced();
        lock.times() = {QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0, 500), Qt::LocalTime)};
        lock.values(0) = {2.0f};
    }
    f.plot->onReadyPlot();
    QCOMPARE(draw->label(f.plot->samples().x(0)).text(), QStringLiteral("0:00:00.500"));

    // Absolute time is local time.
    f.plot->set_abs_time(true);
    const QDateTime local = at(T0Ms).toLocalTime();
    // startsWith because the absolute label may carry more after the time of day.
    QVERIFY(draw->label(double(T0Ms)).text().startsWith(local.toString(QStringLiteral("h:mm:ss.zzz"))));
}

void TestDataPlot::titlesArePlainText_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("yTitle");

    // The y title is built from the first channel's header. Headers with "gauss" in any case
    // become "Field (gauss)", words before "Ions" are dropped, and markup is kept as written.
    QTest::newRow("gauss") << "Bx (gauss)" << "Field (gauss)";
    QTest::newRow("Gauss inside") << "Total Gauss" << "Field (gauss)";
    QTest::newRow("words before Ions") << "Positive Ions (ions/cc)" << "Ions (ions/cc)";
    QTest::newRow("markup") << "<i>V</i>" << "<i>V</i>";
}

void TestDataPlot::titlesArePlainText()
{
    QFETCH(QString, header);
    QFETCH(QString, yTitle);

    Fixture f(1);
    f.plot->reconfigure(settings(1, {QStringLiteral("Time (s)"), header}));
    const QwtText axis = f.plot->axisTitle(QwtPlot::yLeft);
    QCOMPARE(axis.text(), yTitle);
    // Laid out as the literal text: markup would measure as its rendering.
    const QFont font;
    // Equal sizes show the title is laid out as plain text; rich text would measure the rendered
    // markup instead.
    QCOMPARE(axis.textSize(font), QwtText(yTitle, QwtText::PlainText).textSize(font));
    const QwtText legend = f.plot->curve(0)->title();
    // Legend entries carry the header with one leading space.
    QCOMPARE(legend.text(), QStringLiteral(" ") + header);
    QwtText literal(QStringLiteral(" ") + header, QwtText::PlainText);
    literal.setFont(legend.font());
    QCOMPARE(legend.textSize(font), literal.textSize(font));
    QCOMPARE(f.plot->axisTitle(QwtPlot::xBottom).text(), QStringLiteral("Time (s)"));

    // Fewer than two headers: the fallback titles.
    f.plot->reconfigure(settings(1, {QStringLiteral("Time")}));
    QCOMPARE(f.plot->axisTitle(QwtPlot::yLeft).text(), QStringLiteral("channel_name_error"));
    QCOMPARE(f.plot->axisTitle(QwtPlot::xBottom).text(), QStringLiteral("Time (s)"));
}

void TestDataPlot::droppedChannelLeavesLegend()
{
    // Four channels, so four curves with legend entries to start with.
    Fixture f(4);
    Curve1 *fourth = f.plot->curve(3);
    QVERIFY(fourth && fourth->plot() && legendLabel(f.plot.get(), fourth));

    // Re-initialised with three channels: the fourth curve stays the same object but is hidden,
    // has no legend entry and is detached from the plot.
    f.plot->init(Properties(), settings(3));
    QCOMPARE(f.plot->curve(3), fourth); // never deleted before the plot
    QVERIFY(!fourth->isVisible());
    QVERIFY(!fourth->testItemAttribute(QwtPlotItem::Legend));
    QVERIFY(!fourth->plot());
    QVERIFY(f.plot->curve(2)->isVisible());

    // Settings that bring the channel back show it again.
    f.plot->init(Properties(), settings(4));
    QVERIFY(fourth->plot());
    QVERIFY(fourth->isVisible());
    QwtLegendLabel *label = legendLabel(f.plot.get(), fourth);
    QVERIFY(label);
    // A returning channel comes back unchecked, that is, shown.
    QVERIFY(!label->isChecked());
}

void TestDataPlot::timeColumnIsKnownByPosition()
{
    Fixture f(3);
    // Only the first header is the time column: "Rise time" and "TIMER count" are ordinary
    // channels even though they contain "time".
    f.plot->init(Properties(), settings(3, {QStringLiteral("Time (s)"), QStringLiteral("Rise time (ms)"),
                                            QStringLiteral("Voltage (V)"), QStringLiteral("TIMER count")}));
    const QStringList titles{QStringLiteral(" Rise time (ms)"), QStringLiteral(" Voltage (V)"),
                             QStringLiteral(" TIMER count")};
    for (int c = 0; c < 3; ++c) {
        Curve1 *curve = f.plot->curve(c);
        QCOMPARE(curve->title().text(), titles.at(c));
        QVERIFY(curve->isVisible());
        QVERIFY(curve->testItemAttribute(QwtPlotItem::Legend));
        QVERIFY(legendLabel(f.plot.get(), curve));
    }
    QCOMPARE(f.plot->axisTitle(QwtPlot::yLeft).text(), QStringLiteral("Rise time (ms)"));
}

void TestDataPlot::legendBoxHidesChannel()
{
    Fixture f(2);
    // fill puts channel c's sample i at i + c/8, so 50 samples span about 0 to 49.1, inside the
    // -10 to 60 scale set next.
    fill(*f.store, 50, 2);
    f.plot->setAxisScale(QwtPlot::yLeft, -10, 60);
    f.plot->onReadyPlot();
    QVERIFY(hasPureRed(f.canvas()->grab().toImage()));

    QwtLegendLabel *label = legendLabel(f.plot.get(), f.plot->curve(0));
    QVERIFY(label);
    // Clicking checks the legend box, and a checked box hides that channel; curve 1 stays visible.
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(label->isChecked());
    QVERIFY(!f.plot->curve(0)->isVisible());
    QVERIFY(f.plot->curve(1)->isVisible());
    QVERIFY(!hasPureRed(f.canvas()->grab().toImage()));

    // The box survives new settings of the same channels, checked as before.
    f.plot->init(Properties(), settings(2));
    QVERIFY(!f.plot->curve(0)->isVisible());
    label = legendLabel(f.plot.get(), f.plot->curve(0));
    QVERIFY(label && label->isChecked());

    QSignalSpy checked(f.plot->plotLegend(), &QwtLegend::checked);
    // showAllDataLines unchecks every box without emitting QwtLegend::checked, yet the curve still
    // comes back.
    f.plot->showAllDataLines();
    QCOMPARE(checked.count(), 0);
    QVERIFY(!label->isChecked());
    QVERIFY(f.plot->curve(0)->isVisible());
    QVERIFY(hasPureRed(f.canvas()->grab().toImage()));
}

// With the keyboard on one legend entry, that entry is marked and no other:
// the entries without the focus look as a plain legend entry of the same
// curve does, the one with it stands out from that.
void TestDataPlot::legendMarksOnlyTheFocusedEntry()
{
    // Key focus needs an exposed, active window; the QTRY checks below would otherwise time out.
    Fixture f(3);
    QVERIFY(f.exposed);
    f.plot->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.plot.get()));
    QList<QwtLegendLabel *> labels;
    QList<QImage> plain;
    for (int c = 0; c < 3; ++c) {
        QwtLegendLabel *label = legendLabel(f.plot.get(), f.plot->curve(c));
        QVERIFY(label);
        labels << label;
        // The toolkit's own entry, beside it under the same parent.
        QwtLegendLabel unmarked(label->parentWidget());
        unmarked.setItemMode(label->itemMode());
        unmarked.setData(f.plot->curve(c)->legendData().value(0));
        unmarked.setChecked(label->isChecked());
        unmarked.setGeometry(label->geometry());
        unmarked.show();
        plain << unmarked.grab().toImage();
    }
    // Counts differing pixels between two grabs. Differing sizes give -1, so those fail both the
    // == 0 and the threshold checks.
    const auto standingOut = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size())
            return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        return n;
    };

    // The focus elsewhere in the window: the plot's canvas.
    f.canvas()->setFocusPolicy(Qt::StrongFocus);
    f.canvas()->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(f.canvas()->hasFocus());
    for (int i = 0; i < labels.size(); ++i)
        QVERIFY2(standingOut(labels.at(i)->grab().toImage(), plain.at(i)) == 0,
                 qPrintable(QStringLiteral("entry %1 is marked without the focus").arg(i)));

    // Tab focus on the middle entry; the other two must still match their plain references
    // exactly.
    QwtLegendLabel *focused = labels.at(1);
    focused->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(focused->hasFocus());
    for (int i = 0; i < labels.size(); ++i) {
        const int marked = standingOut(labels.at(i)->grab().toImage(), plain.at(i));
        if (labels.at(i) == focused)
            // At least half a one-pixel outline of the entry.
            QVERIFY2(marked >= focused->width() + focused->height(), qPrintable(QString::number(marked)));
        else
            QVERIFY2(marked == 0, qPrintable(QStringLiteral("entry %1 is marked without the focus").arg(i)));
    }
}

void TestDataPlot::moreChannelsThanCurves()
{
    // One curve for each channel the program carries, none beyond.
    QCOMPARE(DataPlot::CurveCount, MaxChannels);
    Fixture f(3);
    // One channel more than there are curves: channelCount reports it, but curve() returns null
    // past CurveCount.
    f.plot->reconfigure(settings(MaxChannels + 1));
    QCOMPARE(f.plot->channelCount(), MaxChannels + 1);
    for (int i = 0; i < DataPlot::CurveCount; ++i)
        QVERIFY(f.plot->curve(i));
    QVERIFY(!f.plot->curve(DataPlot::CurveCount));

    f.plot->clear();
    f.plot->showAllDataLines();
    // Three of MaxChannels + 1 channels get samples; the curves of the rest stay empty.
    fill(*f.store, 10, 3); // the store filled three of the six
    f.plot->onReadyPlot();
    f.plot->plotAll();
    // The curves reduce the copy when they are painted.
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE(f.plot->curve(i)->dataSize(), size_t(10));
    for (int i = 3; i < DataPlot::CurveCount; ++i)
        QCOMPARE(f.plot->curve(i)->dataSize(), size_t(0));

    // Settings that promise far more channels than they name.
    f.plot->init(Properties(), settings(255, {QStringLiteral("Time")}));
    f.plot->onReadyPlot();
    f.plot->plotAll();
    QCOMPARE(f.plot->axisTitle(QwtPlot::yLeft).text(), QStringLiteral("channel_name_error"));
    QVERIFY(f.plot->curve(0)->isVisible());
    // With only a time header, the y title falls back to "channel_name_error". Curve 0 still
    // shows, and unnamed channels beyond it are hidden.
    QVERIFY(!f.plot->curve(1)->isVisible()); // no name, no legend entry
}

void TestDataPlot::curveHoldsTheViewsPoints()
{
    Fixture f(2);
    // A 100 ms step, so sample i sits at x = 100 i with y = i + c/8, computed in float as the
    // expected value is.
    fill(*f.store, 30, 2, T0Ms, 100);
    f.plot->onReadyPlot();
    for (int c = 0; c < 2; ++c) {
        Curve1 *curve = f.plot->curve(c);
        QTRY_COMPARE(curve->dataSize(), size_t(30));
        for (int i = 0; i < 30; ++i)
            QCOMPARE(curve->sample(size_t(i)), QPointF(100.0 * i, double(float(i) + c / 8.0f)));
    }
}

void TestDataPlot::denseViewIsReducedPerColumn()
{
    Fixture f(1);
    // 100000 samples 1 ms apart, far more than the canvas has pixel columns. Values stay between
    // -500 and 499 except for the two spikes set below.
    const int n = 100000;
    {
        SampleStore::Locked lock = f.store->lock();
        for (int i = 0; i < n; ++i) {
            lock.times().append(at(T0Ms + i));
            lock.values(0).append(float((i * 7919) % 1000) - 500.0f);
        }
        lock.values(0)[77777] = 9999.0f;
        lock.values(0)[33333] = -9999.0f;
    }
    f.plot->onReadyPlot();
    Curve1 *curve = f.plot->curve(0);
    const int columns = f.canvas()->contentsRect().width();
    QVERIFY(columns > 100);
    QTRY_VERIFY(curve->dataSize() > size_t(columns));
    // Reduction keeps at most four points per pixel column plus two, and more than one per column.
    QVERIFY(curve->dataSize() <= size_t(4 * columns + 2));
    // Nothing that sticks out is lost.
    QCOMPARE(curve->maxYValue(), 9999.0);
    // The spikes at ±9999 must survive, so each column's extremes are kept.
    QCOMPARE(curve->minYValue(), -9999.0);
}

void TestDataPlot::copyFollowsTheStore()
{
    Fixture f(2);
    fill(*f.store, 10, 2);
    f.plot->onReadyPlot();
    // After the second fill, 10 + 5 = 15 samples. The newest is the second fill's i = 4 at 10 s +
    // 4 s, giving x = 14000 and channel 1's value 4 + 1/8 = 4.125.
    QCOMPARE(f.plot->samples().size(), 10);

    fill(*f.store, 5, 2, T0Ms + 10000);
    f.plot->onReadyPlot();
    QCOMPARE(f.plot->samples().size(), 15);
    QCOMPARE(f.plot->samples().x(14), 14000.0);
    QCOMPARE(f.plot->samples().y(1, 14), 4.125f);

    // A rebuilt view (a zoom, say) is copied whole.
    {
        SampleStore::Locked lock = f.store->lock();
        lock.viewReplaced();
        lock.times() = {at(T0Ms + 100), at(T0Ms + 200)};
        lock.values(0) = {7.0f, 8.0f};
        lock.values(1) = {9.0f, 10.0f};
    }
    f.plot->onReadyPlot();
    QCOMPARE(f.plot->samples().size(), 2);
    QCOMPARE(f.plot->samples().x(1), 200.0);
    QCOMPARE(f.plot->samples().y(1, 1), 10.0f);

    // Rebuilt with the same times (another thinning of the same range): only
    // the generation tells.
    {
        SampleStore::Locked lock = f.store->lock();
        lock.viewReplaced();
        lock.values(0) = {-7.0f, -8.0f};
    }
    f.plot->onReadyPlot();
    QCOMPARE(f.plot->samples().y(0, 0), -7.0f);

    // A channel the store filled less far is drawn no further than it reaches.
    {
        SampleStore::Locked lock = f.store->lock();
        // Channel 0 and the times grow to three but channel 1 stays at two, so the copy stops at
        // two.
        lock.times().append(at(T0Ms + 300));
        lock.values(0).append(1.0f);
    }
    f.plot->onReadyPlot();
    QCOMPARE(f.plot->samples().size(), 2);

    // A new t0 moves every x.
    f.plot->setT0(at(T0Ms + 100));
    f.plot->onReadyPlot();
    // The first time is t0 + 100 ms; with t0 moved there, its x becomes 0.
    QCOMPARE(f.plot->samples().x(0), 0.0);
}

void TestDataPlot::copyFollowsTheBuffersThinning()
{
    StoreTest::quietLogs();
    MeterDataBuffer buffer;
    StoreTest::prepare(buffer, 2, 64);
    // Compressing with a store of 64 makes the buffer thin its view as 300 samples arrive. The
    // clearView at 150 and the zoom at 250 both rebuild the view mid-run.
    buffer.zoomView().setScrollMode(ScrollMode::Compressing);
    DataPlot plot(buffer.sharedStore());
    plot.resize(1000, 500);
    plot.init(Properties(), settings(2));
    plot.setT0(at(StoreTest::BaseMs));
    for (int i = 0; i < 300; ++i) {
        StoreTest::append(buffer, i, 1, StoreTest::BaseMs + i * 10, 10, 2);
        // The plot copies after every append, so it must follow appends, thinning and rebuilds
        // incrementally.
        plot.onReadyPlot();
        if (i == 150)
            buffer.clearView();
        if (i == 250) // a rebuild for a zoom at full resolution
            QVERIFY(buffer.zoom(at(StoreTest::BaseMs + 2000), buffer.series().blockTimes().last(), false));
    }
    // The store's mutex is held while reading, so nothing changes between the size and the
    // per-sample comparisons.
    QMutexLocker lock(buffer.sampleStore()->mutex());
    const int n = buffer.sampleStore()->lock().times().size();
    QVERIFY(n > 0 && n < 300);
    QCOMPARE(plot.samples().size(), n);
    for (int k = 0; k < n; ++k) {
        QCOMPARE(plot.samples().x(k), double(buffer.sampleStore()->lock().times().at(k).toMSecsSinceEpoch() - StoreTest::BaseMs));
        QCOMPARE(plot.samples().y(1, k), buffer.sampleStore()->lock().values(1).at(k));
    }
    lock.unlock();
    // The buffer is given the application data location as its place on disk; removing it keeps
    // runs independent.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestDataPlot::panReportsConvertedRange()
{
    Fixture f(1);
    // Only Free mode pans the time axis on a right-drag; Compressing is checked below to ignore
    // it.
    f.plot->setScrollMode(2);
    f.setXAxis(0.0, 10000.0);
    QSignalSpy zoom(f.plot.get(), &DataPlot::onZoomChanged);
    const QPoint from = f.canvas()->rect().center();
    // Right press, move 100 px left, release: one drag gives one onZoomChanged.
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, from);
    mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::RightButton, from - QPoint(100, 0));
    mouse(f.canvas(), QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, from - QPoint(100, 0));
    QCOMPARE(zoom.count(), 1);
    const QwtInterval axis = f.xAxis();
    QVERIFY(axis.minValue() > 0.0); // dragged left: later times come into view
    // The reported range is the axis ends converted from milliseconds after t0 into date-times,
    // not raw axis values.
    QCOMPARE(zoom.at(0).at(0).toDateTime(), at(T0Ms + qint64(axis.minValue())));
    QCOMPARE(zoom.at(0).at(1).toDateTime(), at(T0Ms + qint64(axis.maxValue())));
    // The third argument is false for a pan.
    QCOMPARE(zoom.at(0).at(2).toBool(), false);

    // In Compressing the time axis does not pan.
    f.plot->setScrollMode(0);
    f.setXAxis(0.0, 10000.0);
    mouse(f.canvas(), QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, from);
    mouse(f.canvas(), QEvent::MouseMove, Qt::NoButton, Qt::RightButton, from - QPoint(100, 0));
    mouse(f.canvas(), QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, from - QPoint(100, 0));
    QCOMPARE(f.xAxis().minValue(), 0.0);
    QCOMPARE(f.xAxis().maxValue(), 10000.0);
}

void TestDataPlot::styleChoiceCarriesConvertedAxisEnd()
{
    // Scrolling in relative time, then "Free": the end handed over is t0 +
    // 12.5 s, not an instant in 1970.
    Fixture f(1);
    f.plot->setScrollMode(1);
    f.plot->clear();
    QSignalSpy chosen(f.plot.get(), &DataPlot::plotStyleChosen);
    // Choosing Free emits the mode and the axis end, converted through t0, and stores the same end
    // as timeAxisEnd.
    f.plot->choosePlotStyle(2);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toInt(), 2);
    QCOMPARE(chosen.at(0).at(1).toDateTime(), at(T0Ms + 12500));
    QCOMPARE(f.plot->timeAxisEnd(), at(T0Ms + 12500));
}

void TestDataPlot::savesImageOfThePlot()
{
    Fixture f(1);
    QSignalSpy images(f.plot.get(), &DataPlot::readySaveImg);
    // Each call emits readySaveImg once with a grab the size of the plot. The flag is false for
    // saveImg and true for saveImgAs.
    f.plot->saveImg(false);
    f.plot->saveImgAs(false);
    QCOMPARE(images.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const QImage image = images.at(i).at(0).value<QImage>();
        QCOMPARE(image.size(), f.plot->size());
        QCOMPARE(images.at(i).at(1).toBool(), i == 1);
    }
}

void TestDataPlot::nothingHappensBeforeInit()
{
    auto store = QSharedPointer<SampleStore>::create();
    fill(*store, 5, 2);
    // Without init the plot has no magnifier. The calls below only log an error, create no curves
    // and copy no samples, even though the store holds five.
    DataPlot plot(store);
    LogCapture log;
    plot.onReadyPlot();
    plot.plotAll();
    plot.clear();
    plot.setT0(at(T0Ms));
    plot.showAllDataLines();
    plot.set_abs_time(true);
    QVERIFY(log.contains(QStringLiteral("ERROR/DATAPLOT: Plot Magnifier not initialized")));
    QVERIFY(!plot.curve(0));
    QCOMPARE(plot.samples().size(), 0);
}

QTEST_MAIN(TestDataPlot)
#include "tst_dataplot.moc"
