/*
 * Checks PlotDecimator against slow reductions that look at every sample once. The helpers in the
 * anonymous namespace rebuild the expected output: appendGroup keeps up to four samples of one
 * column, reduceByColumns groups time-ordered samples by a column function and adds the neighbours
 * just outside the window, reference uses equal columns of an x range, and pixelReference uses the
 * pixels of a QwtScaleMap. Each test calls reset with a channel mask, then append once per sample,
 * and only then decimate, valueRange, boundingRect or y. The randomised tests seed mt19937 from a
 * row parameter, so each row repeats exactly.
 */
#include "panels/plotdecimator.h"

#include <QtTest>

#include <qwt_scale_map.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

// A number counts as lower than NaN, so a NaN never wins over a number. For ys = NaN, 3, 1 the
// lowest moves to the 3 and then to the 1. Being strict, it keeps the earlier of equal values.
bool lessThan(float a, float b)
{
    return a < b || (std::isnan(b) && !std::isnan(a));
}

// Mirrors lessThan: a number counts as higher than NaN, so the highest also skips NaN. When every
// value is NaN, both lowest and highest stay at `from`.
bool greaterThan(float a, float b)
{
    return a > b || (std::isnan(b) && !std::isnan(a));
}

// Of samples [from, to) of one column: all of them when four or fewer, else
// the first, the lowest, the highest and the last (the first of equal values
// counts), each once.
void appendGroup(const QVector<double> &xs, const QVector<float> &ys, int from, int to, QVector<QPointF> *out)
{
    QVector<int> picks;
    // With four or fewer samples the four picks would not shrink the group, so every sample is
    // kept in order.
    if (to - from <= 4) {
        for (int k = from; k < to; ++k)
            picks.append(k);
    } else {
        int lo = from, hi = from;
        for (int k = from; k < to; ++k) {
            if (lessThan(ys[k], ys[lo]))
                lo = k;
            if (greaterThan(ys[k], ys[hi]))
                hi = k;
        }
        // Sorting lo and hi keeps the picks in time order and non-decreasing, so any repeated
        // index sits next to its twin. For from=0, to=6, lo=0, hi=5 the picks are {0, 0, 5, 5}.
        picks = {from, std::min(lo, hi), std::max(lo, hi), to - 1};
    }
    int previous = -1;
    for (int k : picks) {
        // Skips repeats of the previous index only, which is enough because equal picks are
        // adjacent. In the example above it appends samples 0 and 5.
        if (k != previous)
            out->append(QPointF(xs[k], double(ys[k])));
        previous = k;
    }
}

// The reduction drawn the slow way, every sample looked at once: the time-
// ordered samples grouped by the column `columnOf` puts them in, over columns
// [firstColumn, lastColumn], with the samples just outside them at each end.
QVector<QPointF> reduceByColumns(const QVector<double> &xs, const QVector<float> &ys,
                                 const std::function<double(double)> &columnOf, double firstColumn,
                                 double lastColumn)
{
    QVector<QPointF> out;
    const int n = xs.size();
    // This assumes columnOf never decreases along xs. `first` becomes the first sample in column
    // firstColumn or later, and `end` becomes the first sample past lastColumn.
    int first = 0;
    while (first < n && columnOf(xs[first]) < firstColumn)
        ++first;
    int end = first;
    while (end < n && columnOf(xs[end]) <= lastColumn)
        ++end;
    // The sample just before the window is kept, so the line enters the window from its left edge.
    if (first > 0)
        out.append(QPointF(xs[first - 1], double(ys[first - 1])));
    for (int from = first; from < end;) {
        int to = from;
        // A group is the run of consecutive samples that share one column.
        while (to < end && columnOf(xs[to]) == columnOf(xs[from]))
            ++to;
        appendGroup(xs, ys, from, to, &out);
        from = to;
    }
    // The sample just after the window is kept, so the line leaves through the right edge.
    if (end < n)
        out.append(QPointF(xs[end], double(ys[end])));
    return out;
}

// The reduction over `columns` equal columns of [xMin, xMax]; samples out of
// time order are grouped as they come, each run of one column apart.
QVector<QPointF> reference(const QVector<double> &xs, const QVector<float> &ys, double xMin, double xMax,
                           int columns)
{
    // Columns per x unit. It is zero on a zero-width axis, which puts every in-range x in column
    // 0. For [0, 40] on 1000 columns the scale is 25, so x=10 falls in column 250 and x=40 clamps
    // from 1000 to 999.
    const double scale = xMax > xMin ? columns / (xMax - xMin) : 0.0;
    const auto columnOf = [&](double x) -> double {
        // X values outside the axis map to -1 or to `columns`, just outside the range [0,
        // columns-1] that reduceByColumns keeps.
        if (x < xMin)
            return -1;
        if (x > xMax)
            return columns;
        return std::min(int((x - xMin) * scale), columns - 1);
    };
    if (std::is_sorted(xs.begin(), xs.end()))
        return reduceByColumns(xs, ys, columnOf, 0, columns - 1);
    // For times out of order nothing is trimmed and no neighbours are added. Every sample is kept
    // in runs of one column, and out-of-range samples form runs of column -1 or `columns`.
    QVector<QPointF> out;
    const int n = xs.size();
    int from = 0;
    // The k == n pass flushes the last run. With no samples the loop never runs.
    for (int k = 1; k <= n; ++k) {
        if (k == n || columnOf(xs[k]) != columnOf(xs[from])) {
            appendGroup(xs, ys, from, k, &out);
            from = k;
        }
    }
    return out;
}

bool samePoints(const QVector<QPointF> &a, const QVector<QPointF> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        // X values must match exactly. A NaN y matches only another NaN y, because NaN never
        // equals itself.
        const bool xSame = a[i].x() == b[i].x();
        const bool ySame = a[i].y() == b[i].y() || (std::isnan(a[i].y()) && std::isnan(b[i].y()));
        if (!xSame || !ySame)
            return false;
    }
    return true;
}

// The reduction by the pixels a painter draws at: each sample's x mapped and
// rounded as Qwt rounds it.
QVector<QPointF> pixelReference(const QVector<double> &xs, const QVector<float> &ys, const QwtScaleMap &map,
                                int pixelFrom, int pixelTo)
{
    const auto pixelOf = [&](double x) {
        const double t = map.transform(x);
        // Rounds half away from zero, as Qwt rounds mapped coordinates. For example, 2.5 becomes 3
        // and -2.5 becomes -3.
        return t >= 0.0 ? std::floor(t + 0.5) : std::ceil(t - 0.5);
    };
    return reduceByColumns(xs, ys, pixelOf, pixelFrom, pixelTo);
}

} // namespace

class TestPlotDecimator : public QObject
{
    Q_OBJECT
private slots:
    void matchesEveryPointReduction_data();
    void matchesEveryPointReduction();
    void fewSamplesAreDrawnAsTheyAre();
    void absentChannelHasNoPoints();
    void valueRangeLeavesNanOut();
    void columnsAreThePixelsOfTheMap_data();
    void columnsAreThePixelsOfTheMap();
    void streamMatchesEverySampleReduced_data();
    void streamMatchesEverySampleReduced();
    void infinitiesAreNoValues();
};

void TestPlotDecimator::matchesEveryPointReduction_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("xMin");
    QTest::addColumn<double>("xMax");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("shuffled");
    QTest::addColumn<bool>("withNan");

    // x runs 0, 10, 20, ...: the last sample is at 10 * (samples - 1).
    QTest::newRow("empty") << 0 << 0.0 << 100.0 << 100 << false << false;
    QTest::newRow("one sample, zero-width axis") << 1 << 0.0 << 0.0 << 1000 << false << false;
    QTest::newRow("five samples") << 5 << 0.0 << 40.0 << 1000 << false << false;
    QTest::newRow("10^5 samples on 1000 columns") << 100000 << 0.0 << 999990.0 << 1000 << false << false;
    QTest::newRow("window in the middle") << 100000 << 123456.0 << 654321.0 << 977 << false << false;
    // Only the first sample lies left of the axis: the curve still starts
    // from it at the left edge.
    QTest::newRow("window just after the first") << 100000 << 5.0 << 999990.0 << 1000 << false << false;
    QTest::newRow("window past the newest") << 5000 << 60000.0 << 90000.0 << 500 << false << false;
    QTest::newRow("window before the first") << 5000 << -9000.0 << -10.0 << 500 << false << false;
    QTest::newRow("fewer columns than one block") << 70000 << 0.0 << 699990.0 << 3 << false << false;
    QTest::newRow("values with NaN") << 20000 << 0.0 << 199990.0 << 300 << false << true;
    QTest::newRow("times out of order") << 20000 << 10000.0 << 150000.0 << 300 << true << false;
}

void TestPlotDecimator::matchesEveryPointReduction()
{
    QFETCH(int, samples);
    QFETCH(double, xMin);
    QFETCH(double, xMax);
    QFETCH(int, columns);
    QFETCH(bool, shuffled);
    QFETCH(bool, withNan);

    std::mt19937 random(samples);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    QVector<double> xs;
    QVector<float> ys[2];
    for (int i = 0; i < samples; ++i) {
        xs.append(10.0 * i);
        ys[0].append(std::sin(i / 500.0f) * 100.0f + noise(random));
        ys[1].append(float(i % 7)); // many ties: the first of equal values counts
        if (withNan && i % 13 == 0)
            ys[0].last() = std::numeric_limits<float>::quiet_NaN();
    }
    if (shuffled) {
        // Swaps samples 40 apart every 97 samples, so the times are no longer sorted and isSorted
        // must report false.
        for (int i = 0; i + 40 < samples; i += 97)
            std::swap(xs[i], xs[i + 40]);
    }
    PlotDecimator decimator;
    // Bits 0 and 2 are set, so channel 1 is not in the mask.
    decimator.reset(0b101); // channels 0 and 2
    for (int i = 0; i < samples; ++i) {
        // Channel 1 gets a value that no check ever reads, because channel 1 is not in the mask.
        const float values[PlotDecimator::MaxChannels] = {ys[0][i], -1.0f, ys[1][i]};
        decimator.append(xs[i], values);
    }
    QCOMPARE(decimator.isSorted(), !shuffled);

    for (int c : {0, 2}) {
        QVector<QPointF> points;
        decimator.decimate(c, xMin, xMax, columns, &points);
        const QVector<QPointF> expected = reference(xs, ys[c / 2], xMin, xMax, columns);
        QVERIFY2(samePoints(points, expected),
                 qPrintable(QStringLiteral("channel %1: %2 points, expected %3").arg(c).arg(points.size()).arg(
                     expected.size())));
        if (!shuffled)
            QVERIFY(points.size() <= 4 * columns + 2);
    }
}

void TestPlotDecimator::fewSamplesAreDrawnAsTheyAre()
{
    PlotDecimator decimator;
    decimator.reset(0b1);
    for (int i = 0; i < 30; ++i) {
        // Thirty samples 100 apart on 1000 columns over [0, 2900] land about 34 columns apart.
        // Each column holds at most one sample, so decimate must return all of them unchanged.
        const float value = float(i * i);
        decimator.append(100.0 * i, &value);
    }
    QVector<QPointF> points;
    decimator.decimate(0, 0.0, 2900.0, 1000, &points);
    QCOMPARE(points.size(), 30);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(points[i], QPointF(100.0 * i, double(i * i)));
}

void TestPlotDecimator::absentChannelHasNoPoints()
{
    PlotDecimator decimator;
    decimator.reset(0b1);
    const float values[PlotDecimator::MaxChannels] = {1.0f, 2.0f};
    decimator.append(0.0, values);
    // The output starts non-empty, so the checks show that decimate clears it for channel 1, which
    // is not in the mask, and for channel 7.
    QVector<QPointF> points{QPointF(1, 1)};
    decimator.decimate(1, 0.0, 1.0, 10, &points);
    QVERIFY(points.isEmpty());
    decimator.decimate(7, 0.0, 1.0, 10, &points);
    QVERIFY(points.isEmpty());
    QVERIFY(!decimator.boundingRect(1).isValid());
}

void TestPlotDecimator::valueRangeLeavesNanOut()
{
    PlotDecimator decimator;
    decimator.reset(0b1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float v : {nan, -3.0f, nan, 2.0f}) {
        // Each x is the sample count before the append, which gives 0, 1, 2, 3.
        decimator.append(decimator.size(), &v);
    }
    float lo = 0, hi = 0;
    QVERIFY(decimator.valueRange(0, &lo, &hi));
    QCOMPARE(lo, -3.0f);
    QCOMPARE(hi, 2.0f);

    PlotDecimator onlyNan;
    onlyNan.reset(0b1);
    onlyNan.append(0.0, &nan);
    // When a channel holds only NaN, valueRange returns false.
    QVERIFY(!onlyNan.valueRange(0, &lo, &hi));
}

void TestPlotDecimator::columnsAreThePixelsOfTheMap_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("s1");
    QTest::addColumn<double>("s2");
    QTest::addColumn<double>("p1");
    QTest::addColumn<double>("p2");
    QTest::addColumn<int>("pixelFrom");
    QTest::addColumn<int>("pixelTo");

    // x runs 0, 10, 20, ...: the last sample is at 10 * (samples - 1). The
    // paint interval lies inside the canvas, as the axis's borders leave it.
    QTest::newRow("all samples, 770 px of 826") << 200000 << 0.0 << 1999990.0 << 6.0 << 776.0 << -1 << 828;
    QTest::newRow("window in the middle") << 100000 << 300000.0 << 700000.0 << 6.0 << 776.0 << -1 << 828;
    QTest::newRow("few samples, wide pixels") << 50 << 0.0 << 490.0 << 4.0 << 602.0 << -1 << 640;
    // With 100 x units per pixel, x=50 maps to exactly 0.5 and rounds to pixel 1. This puts a
    // rounding tie at the edge of every pixel.
    QTest::newRow("pixel edges on sample times") << 7701 << 0.0 << 77000.0 << 0.0 << 770.0 << -1 << 771;
    QTest::newRow("zero-width axis") << 1 << 0.0 << 0.0 << 6.0 << 776.0 << -1 << 828;
    QTest::newRow("all samples left of the canvas") << 5000 << 60000.0 << 90000.0 << 6.0 << 776.0 << -1 << 828;
}

void TestPlotDecimator::columnsAreThePixelsOfTheMap()
{
    QFETCH(int, samples);
    QFETCH(double, s1);
    QFETCH(double, s2);
    QFETCH(double, p1);
    QFETCH(double, p2);
    QFETCH(int, pixelFrom);
    QFETCH(int, pixelTo);

    std::mt19937 random{quint32(samples)};
    std::normal_distribution<float> noise(0.0f, 5.0f);
    QVector<double> xs;
    QVector<float> ys;
    PlotDecimator decimator;
    decimator.reset(0b1);
    for (int i = 0; i < samples; ++i) {
        xs.append(10.0 * i);
        // Equal spikes a few samples apart: each pixel keeps its own.
        ys.append(i % 97 < 12 && i % 3 == 0 ? 100.99f : noise(random));
        decimator.append(xs.last(), &ys.last());
    }
    QwtScaleMap map;
    map.setScaleInterval(s1, s2);
    map.setPaintInterval(p1, p2);
    QVector<QPointF> points;
    // This overload groups samples by the rounded pixels of the map between pixelFrom and pixelTo,
    // not by equal columns.
    decimator.decimate(0, map, pixelFrom, pixelTo, &points);
    const QVector<QPointF> expected = pixelReference(xs, ys, map, pixelFrom, pixelTo);
    QVERIFY2(samePoints(points, expected),
             qPrintable(QStringLiteral("%1 points, expected %2").arg(points.size()).arg(expected.size())));
    // The range -1..828 covers 830 pixel columns, so at most 3322 points are allowed.
    QVERIFY(points.size() <= 4 * (pixelTo - pixelFrom + 1) + 2);

    // A map that moved by less than a pixel's width regroups.
    map.setPaintInterval(p1 + 0.5, p2 + 0.5);
    decimator.decimate(0, map, pixelFrom, pixelTo, &points);
    QVERIFY(samePoints(points, pixelReference(xs, ys, map, pixelFrom, pixelTo)));
}

void TestPlotDecimator::streamMatchesEverySampleReduced_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<int>("perStep");

    // The axis as the styles move it while samples come in: its end follows
    // the newest, it stays, it closes in on the middle a little each time
    // (columns lose samples at both ends), or it jumps.
    for (const char *axis : {"follows", "stays", "closes in", "jumps"}) {
        QTest::addRow("%s, 1 sample per drawing", axis) << QString::fromLatin1(axis) << 1;
        QTest::addRow("%s, 37 samples per drawing", axis) << QString::fromLatin1(axis) << 37;
    }
}

void TestPlotDecimator::streamMatchesEverySampleReduced()
{
    QFETCH(QString, axis);
    QFETCH(int, perStep);

    std::mt19937 random{quint32(perStep)};
    std::normal_distribution<float> noise(0.0f, 5.0f);
    QVector<double> xs;
    QVector<float> ys;
    PlotDecimator decimator;
    decimator.reset(0b1);
    const auto add = [&](int count) {
        for (int k = 0; k < count; ++k) {
            // The next index comes from the last x rather than the count. After the halving at
            // step 60, times keep going on from the newest sample on the 10-unit grid.
            const int i = xs.isEmpty() ? 0 : int(xs.last() / 10.0) + 1;
            xs.append(10.0 * i);
            // Equal spikes a few samples apart (the first of them is kept),
            // and gaps.
            const float v = i % 97 < 12 && i % 3 == 0 ? 100.99f : noise(random);
            // Every 1013 indices, a run of five NaN values makes a gap.
            ys.append(i % 1013 < 5 ? std::numeric_limits<float>::quiet_NaN() : v);
            decimator.append(xs.last(), &ys.last());
        }
    };
    add(60000);
    QwtScaleMap map;
    map.setPaintInterval(6.0, 776.0);
    std::uniform_real_distribution<double> where(0.0, 1.0);
    for (int step = 0; step < 120; ++step) {
        if (step == 60) {
            // The view thinned by halving, as the store does: every other
            // sample, all appended again.
            QVector<double> keptX;
            QVector<float> keptY;
            for (int i = 0; i < xs.size(); i += 2) {
                keptX.append(xs.at(i));
                keptY.append(ys.at(i));
            }
            xs = keptX;
            ys = keptY;
            // After reset, re-appending the kept half must give the same result as a decimator
            // that was built from those samples alone.
            decimator.reset(0b1);
            for (int i = 0; i < xs.size(); ++i)
                decimator.append(xs.at(i), &ys.at(i));
        }
        add(perStep);
        const double last = xs.last();
        if (axis == "follows")
            map.setScaleInterval(0.0, last);
        else if (axis == "stays")
            map.setScaleInterval(0.0, 600000.0 + 10000.0);
        else if (axis == "closes in")
            map.setScaleInterval(step * 1000.0, last - step * 1000.0);
        else
            map.setScaleInterval(where(random) * last * 0.5, last * (0.5 + 0.5 * where(random)));
        QVector<QPointF> points;
        decimator.decimate(0, map, -1, 828, &points);
        const QVector<QPointF> expected = pixelReference(xs, ys, map, -1, 828);
        QVERIFY2(samePoints(points, expected), qPrintable(QStringLiteral("drawing %1: %2 points, expected %3")
                                                              .arg(step)
                                                              .arg(points.size())
                                                              .arg(expected.size())));
    }
}

void TestPlotDecimator::infinitiesAreNoValues()
{
    PlotDecimator decimator;
    decimator.reset(0b1);
    const float inf = std::numeric_limits<float>::infinity();
    // The samples get x values 0 to 4. The infinities sit at indices 0 and 2.
    for (float v : {inf, -3.0f, -inf, 2.0f, 3.0e38f}) {
        decimator.append(decimator.size(), &v);
    }
    float lo = 0, hi = 0;
    QVERIFY(decimator.valueRange(0, &lo, &hi));
    QCOMPARE(lo, -3.0f);
    // The finite value 3.0e38 is kept as the highest value, while the infinities count as no
    // value.
    QCOMPARE(hi, 3.0e38f);
    // y() gives back NaN where an infinity was appended.
    QVERIFY(std::isnan(decimator.y(0, 0)));
    QVERIFY(std::isnan(decimator.y(0, 2)));
    // The finite values alone are enough to make the bounding rectangle valid.
    QVERIFY(decimator.boundingRect(0).isValid());
}

QTEST_APPLESS_MAIN(TestPlotDecimator)
#include "tst_plotdecimator.moc"
