// What the plot puts on the screen: the curves against a plain drawing of
// every sample, pixel column by pixel column, and the time axis (its range
// while a stream comes in, its labels) in several time zones.

#include "panels/curve.h"
#include "panels/plottestkit.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <qwt_date_scale_draw.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>

#include <cmath>
#include <limits>
#include <random>

using namespace PlotTest;

namespace {

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

// The topmost and bottommost red row of every pixel column of `rect`
// (-1 where a column holds no red).
struct Columns
{
    QVector<int> top;
    QVector<int> bottom;
};

Columns redColumns(const QImage &image, const QRect &rect)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Columns columns;
    columns.top.fill(-1, rect.width());
    columns.bottom.fill(-1, rect.width());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (!isRed(line[x]))
                continue;
            const int c = x - rect.left();
            if (columns.top[c] < 0)
                columns.top[c] = y;
            columns.bottom[c] = y;
        }
    }
    return columns;
}

// A plain Qwt curve of every sample, drawn on black with the plot's own maps
// into the canvas's contents, as the canvas draws its items.
// A NaN ends one line and the next number starts another.
QImage everySampleDrawn(DataPlot *plot, const QVector<QPointF> &points)
{
    QWidget *canvas = plot->canvas();
    QImage image(canvas->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QRect rect = canvas->contentsRect();
    painter.setClipRect(rect);
    for (int k = 0; k < points.size();) {
        QVector<QPointF> line;
        for (; k < points.size() && std::isfinite(points.at(k).y()); ++k)
            line.append(points.at(k));
        for (; k < points.size() && !std::isfinite(points.at(k).y()); ++k) {
        }
        QwtPlotCurve curve;
        curve.setStyle(QwtPlotCurve::Lines);
        curve.setPen(QPen(QBrush(Qt::red), 1, Qt::SolidLine));
        curve.setSamples(line);
        curve.draw(&painter, plot->canvasMap(QwtPlot::xBottom), plot->canvasMap(QwtPlot::yLeft), QRectF(rect));
    }
    return image;
}

// The first column whose topmost or bottommost red row lies more than a row
// off the other drawing's, or that is red in only one of them; empty when
// none is.
QString differingColumns(const Columns &plotted, const Columns &every, int *differing)
{
    *differing = 0;
    QString first;
    for (int c = 0; c < plotted.top.size(); ++c) {
        const bool same = (plotted.top[c] < 0) == (every.top[c] < 0) && std::abs(plotted.top[c] - every.top[c]) <= 1
                          && std::abs(plotted.bottom[c] - every.bottom[c]) <= 1;
        if (!same && (*differing)++ == 0)
            first = QStringLiteral("column %1: rows %2-%3, every sample %4-%5")
                        .arg(c)
                        .arg(plotted.top[c])
                        .arg(plotted.bottom[c])
                        .arg(every.top[c])
                        .arg(every.bottom[c]);
    }
    return first;
}

int pixelOf(double transformed)
{
    return int(transformed >= 0.0 ? std::floor(transformed + 0.5) : std::ceil(transformed - 0.5));
}

// Noise with rare spikes, and runs of equal spikes a few samples apart (the
// reading of an over-range channel, or of a coarse one).
QVector<float> noiseWithSpikes(int count, QVector<int> *spikes)
{
    std::mt19937 random{quint32(count)};
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::uniform_int_distribution<int> where(0, count - 1);
    QVector<float> values(count);
    for (int i = 0; i < count; ++i)
        values[i] = noise(random);
    for (int s = 0; s < 24; ++s) {
        const int at = where(random);
        values[at] = s % 2 ? 70.0f + s : -70.0f - s;
        spikes->append(at);
    }
    for (int s = 0; s < 8; ++s) {
        const int at = where(random);
        for (int k = 0; k < 6 && at + 3 * k < count; ++k) {
            values[at + 3 * k] = 100.99f; // the limit 99.99, plus one
            spikes->append(at + 3 * k);
        }
    }
    return values;
}

// Lines the plot paints a column at a time where they are dense: steps
// between neighbouring columns, a wave faster than a column, gaps, and dense
// samples beside sparse ones.
struct Shape
{
    QVector<qint64> ms;
    QVector<float> values;
};

Shape shapeOf(const QByteArray &name)
{
    std::mt19937 random{7};
    std::normal_distribution<float> noise(0.0f, 1.0f);
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    Shape shape;
    const auto add = [&](qint64 ms, float value) {
        shape.ms.append(ms);
        shape.values.append(value);
    };
    if (name == "steps") { // levels far apart, each about as wide as a column
        for (int i = 0; i < 40000; ++i)
            add(i * 10, ((i / 50) % 2 ? 90.0f : -90.0f) + 2.0f * noise(random));
    } else if (name == "wave") {
        for (int i = 0; i < 40000; ++i)
            add(i * 10, float(100.0 * std::sin(i / 7.0)) + float(i % 17) - 8.0f);
    } else if (name == "gaps") { // wide gaps, and gaps inside a column
        for (int i = 0; i < 40000; ++i) {
            const bool gap = (i >= 16000 && i < 18500) || (i >= 30000 && i < 30005 && i != 30002) || i % 997 == 0;
            add(i * 10, gap ? NaN : 20.0f * noise(random));
        }
    } else if (name == "dense beside sparse") {
        for (int i = 0; i < 30000; ++i)
            add(i * 10, 30.0f * noise(random));
        for (int i = 1; i <= 60; ++i)
            add(300000 + i * 2000, float(60.0 * std::sin(i / 5.0)));
    }
    return shape;
}

QStringList tickLabelOverlaps(DataPlot *plot)
{
    QStringList overlaps;
    const QwtScaleWidget *axis = plot->axisWidget(QwtPlot::xBottom);
    const QwtScaleDraw *draw = axis->scaleDraw();
    const QList<double> ticks = draw->scaleDiv().ticks(QwtScaleDiv::MajorTick);
    QRect previous;
    double previousValue = 0.0;
    for (double tick : ticks) {
        if (draw->label(tick).isEmpty())
            continue;
        const QRect rect = draw->boundingLabelRect(axis->font(), tick);
        if (previous.isValid() && rect.left() <= previous.right())
            overlaps << QStringLiteral("%1 / %2").arg(draw->label(previousValue).text(), draw->label(tick).text());
        previous = rect;
        previousValue = tick;
    }
    return overlaps;
}


// The canvas as the window shows it: what every frame painted into it, not
// a painting made afresh for the question.
QImage canvasOnScreen(DataPlot *plot)
{
    QWidget *canvas = plot->canvas();
    const QPoint at = canvas->mapTo(plot->window(), QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(plot->window()->winId(), at.x(), at.y(), canvas->width(), canvas->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The first column where two images of one size differ, -1 where none does.
int firstDifferingColumn(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 0;
    for (int x = 0; x < a.width(); ++x) {
        for (int y = 0; y < a.height(); ++y) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return x;
        }
    }
    return -1;
}

// Two channels: the second is painted over the first. Dense: about twenty
// samples a pixel column, noise with spikes, and a gap; sparse: a sample
// every few columns.
float streamValue(int i, int channel, bool dense)
{
    const double wave = std::sin(i / (dense ? 90.0 : 9.0) + channel) * 60.0;
    const float spike = i % 331 == 7 ? (channel ? -100.0f : 100.0f) : 0.0f;
    const float noise = float((i * 7919 + channel * 104729) % 41) - 20.0f;
    if (dense && i >= 9000 && i < 9040)
        return std::numeric_limits<float>::quiet_NaN();
    return float(wave) + spike + noise;
}

void appendStreamSample(SampleStore &store, int i, bool dense, qint64 stepMs)
{
    QList<float> values;
    for (int c = 0; c < 2; ++c)
        values << streamValue(i, c, dense);
    append(store, T0Ms + i * stepMs, values);
}

} // namespace

class TestPlotDrawing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void curveMatchesEverySampleDrawn_data();
    void curveMatchesEverySampleDrawn();
    void shapesMatchEverySampleDrawn_data();
    void shapesMatchEverySampleDrawn();
    void antialiasedCurveIsStroked();
    void framesOfAStreamMatchAFreshPlot_data();
    void framesOfAStreamMatchAFreshPlot();
    void curveOverAnotherPaintsAsEachAlone_data();
    void curveOverAnotherPaintsAsEachAlone();
    void timeAxisFollowsTheStream_data();
    void timeAxisFollowsTheStream();
    void tickLabelsNeverOverlap_data();
    void tickLabelsNeverOverlap();
    void narrowsAgainAfterAWideDrawing_data();
    void narrowsAgainAfterAWideDrawing();
};

void TestPlotDrawing::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vintrel.*.debug=false"));
    setTimeZone("UTC");
}

void TestPlotDrawing::cleanup()
{
    setTimeZone("UTC");
}

void TestPlotDrawing::curveMatchesEverySampleDrawn_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("style");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("resized");

    const QList<QPair<const char *, int>> styles{{"Compressing", 0}, {"Scrolling", 1}, {"Free", 2}};
    for (int samples : {5000, 40000, 200000}) {
        for (const auto &style : styles) {
            QTest::addRow("%d, %s, 1000x500", samples, style.first)
                << samples << style.second << QSize(1000, 500) << QSize(777, 431);
            QTest::addRow("%d, %s, 640x420", samples, style.first)
                << samples << style.second << QSize(640, 420) << QSize(1213, 600);
        }
    }
}

void TestPlotDrawing::curveMatchesEverySampleDrawn()
{
    QFETCH(int, samples);
    QFETCH(int, style);
    QFETCH(QSize, size);
    QFETCH(QSize, resized);

    Fixture f(1);
    f.plot->resize(size);
    QVector<int> spikes;
    const QVector<float> values = noiseWithSpikes(samples, &spikes);
    constexpr qint64 StepMs = 10;
    {
        SampleStore::Locked lock = f.store->lock();
        for (int i = 0; i < samples; ++i) {
            lock.times().append(at(T0Ms + i * StepMs));
            lock.values(0).append(values.at(i));
        }
    }
    QVector<QPointF> points(samples);
    for (int i = 0; i < samples; ++i)
        points[i] = QPointF(double(i * StepMs), double(values.at(i)));

    const double last = double((samples - 1) * StepMs);
    f.plot->setScrollMode(uchar(style));
    f.plot->setAxisScale(QwtPlot::yLeft, -120.0, 120.0);
    if (style == 1) // a window over the newest two fifths
        f.plot->setAxisScale(QwtPlot::xBottom, 0.6 * last, last);
    else if (style == 2) // a range inside the data: samples beyond both ends
        f.plot->setAxisScale(QwtPlot::xBottom, 0.3 * last, 0.7 * last);
    f.plot->onReadyPlot();
    QVERIFY(f.plot->samples().size() == samples);

    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            f.plot->resize(resized);
            QCoreApplication::processEvents();
        }
        const QRect rect = f.canvas()->contentsRect();
        const Columns plotted = redColumns(f.canvas()->grab().toImage(), rect);
        const Columns every = redColumns(everySampleDrawn(f.plot.get(), points), rect);
        int differing = 0;
        const QString first = differingColumns(plotted, every, &differing);
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("pass %1: %2 of %3 columns differ; %4")
                                                .arg(pass)
                                                .arg(differing)
                                                .arg(rect.width())
                                                .arg(first)));

        // Every spike in view is painted at its row.
        const QwtScaleMap xMap = f.plot->canvasMap(QwtPlot::xBottom);
        const QwtScaleMap yMap = f.plot->canvasMap(QwtPlot::yLeft);
        int missing = 0;
        for (int at : qAsConst(spikes)) {
            const int x = pixelOf(xMap.transform(points.at(at).x())) - rect.left();
            const int y = pixelOf(yMap.transform(points.at(at).y()));
            if (x < 0 || x >= rect.width())
                continue;
            if (plotted.top[x] < 0 || plotted.top[x] > y + 1 || plotted.bottom[x] < y - 1)
                ++missing;
        }
        QVERIFY2(missing == 0, qPrintable(QStringLiteral("pass %1: %2 spikes missing").arg(pass).arg(missing)));
    }
}

void TestPlotDrawing::shapesMatchEverySampleDrawn_data()
{
    QTest::addColumn<QByteArray>("shape");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("exported");

    for (const char *shape : {"steps", "wave", "gaps", "dense beside sparse"}) {
        QTest::addRow("%s, Compressing", shape) << QByteArray(shape) << 0 << false;
        QTest::addRow("%s, Free", shape) << QByteArray(shape) << 2 << false;
        QTest::addRow("%s, Compressing, exported image", shape) << QByteArray(shape) << 0 << true;
    }
}

void TestPlotDrawing::shapesMatchEverySampleDrawn()
{
    QFETCH(QByteArray, shape);
    QFETCH(int, style);
    QFETCH(bool, exported);

    Fixture f(1);
    const Shape data = shapeOf(shape);
    const int samples = data.ms.size();
    {
        SampleStore::Locked lock = f.store->lock();
        for (int i = 0; i < samples; ++i) {
            lock.times().append(at(T0Ms + data.ms.at(i)));
            lock.values(0).append(data.values.at(i));
        }
    }
    QVector<QPointF> points(samples);
    for (int i = 0; i < samples; ++i)
        points[i] = QPointF(double(data.ms.at(i)), double(data.values.at(i)));

    const double last = double(data.ms.last());
    f.plot->setScrollMode(uchar(style));
    f.plot->setAxisScale(QwtPlot::yLeft, -120.0, 120.0);
    if (style == 2)
        f.plot->setAxisScale(QwtPlot::xBottom, 0.3 * last, 0.7 * last);
    f.plot->onReadyPlot();
    QCOMPARE(f.plot->samples().size(), samples);

    QImage image;
    if (exported) {
        // The whole plot as it is saved; its canvas where the canvas sits.
        QSignalSpy images(f.plot.get(), &DataPlot::readySaveImg);
        f.plot->saveImg(false);
        QCOMPARE(images.size(), 1);
        const QImage whole = images.at(0).at(0).value<QImage>();
        image = whole.copy(QRect(f.canvas()->mapTo(f.plot.get(), QPoint(0, 0)), f.canvas()->size()));
    } else {
        image = f.canvas()->grab().toImage();
    }
    const QRect rect = f.canvas()->contentsRect();
    const Columns plotted = redColumns(image, rect);
    const Columns every = redColumns(everySampleDrawn(f.plot.get(), points), rect);
    int differing = 0;
    const QString first = differingColumns(plotted, every, &differing);
    QVERIFY2(differing == 0,
             qPrintable(QStringLiteral("%1 of %2 columns differ; %3").arg(differing).arg(rect.width()).arg(first)));
}

// Antialiased lines have shades of their colour along their edges, which only
// the stroker paints.
void TestPlotDrawing::antialiasedCurveIsStroked()
{
    Fixture f(1);
    const Shape data = shapeOf("wave");
    {
        SampleStore::Locked lock = f.store->lock();
        for (int i = 0; i < data.ms.size(); ++i) {
            lock.times().append(at(T0Ms + data.ms.at(i)));
            lock.values(0).append(data.values.at(i));
        }
    }
    f.plot->setAxisScale(QwtPlot::yLeft, -120.0, 120.0);
    f.plot->onReadyPlot();
    const auto shades = [&] {
        const QImage image = f.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                count += qRed(line[x]) > 40 && qRed(line[x]) < 200 && qGreen(line[x]) < 30 && qBlue(line[x]) < 30;
        }
        return count;
    };
    const int aliased = shades();
    f.plot->curve(0)->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    f.plot->replot();
    const int antialiased = shades();
    QVERIFY2(antialiased > 10 * (aliased + 100), qPrintable(QStringLiteral("%1 shaded pixels, %2 aliased")
                                                                .arg(antialiased)
                                                                .arg(aliased)));
}

void TestPlotDrawing::framesOfAStreamMatchAFreshPlot_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("sliding"); // the time axis slides with each sample
    QTest::addColumn<bool>("dense");
    QTest::addColumn<QByteArray>("between"); // what happens halfway

    const QList<QPair<const char *, int>> styles{{"Compressing", 0}, {"Scrolling", 1}, {"Free", 2}};
    for (const auto &style : styles) {
        for (bool sliding : {false, true}) {
            if (sliding && style.second != 1)
                continue;
            for (bool dense : {true, false}) {
                for (const char *between : {"nothing", "zoom", "resize", "clear"}) {
                    QTest::addRow("%s%s, %s, %s", style.first,
                                  style.second == 1 ? (sliding ? " sliding" : " before the end") : "",
                                  dense ? "dense" : "sparse", between)
                        << style.second << sliding << dense << QByteArray(between);
                }
            }
        }
    }
}

// Every frame of a stream repaints only the columns it changes; what the
// window then shows is what a plot made afresh from the same samples draws,
// pixel for pixel, also after a zoom, a resize or a clear in between.
void TestPlotDrawing::framesOfAStreamMatchAFreshPlot()
{
    QFETCH(int, style);
    QFETCH(bool, sliding);
    QFETCH(bool, dense);
    QFETCH(QByteArray, between);

    const int initial = dense ? 16000 : 120;
    const qint64 stepMs = dense ? 10 : 500;
    Fixture f(2);
    QVERIFY(f.exposed);
    f.plot->setScrollMode(uchar(style));
    f.plot->setAxisScale(QwtPlot::yLeft, -120.0, 120.0);
    int next = 0;
    int first = 0; // the first sample since the last clear
    const auto addSamples = [&](int count) {
        for (int k = 0; k < count; ++k)
            appendStreamSample(*f.store, next++, dense, stepMs);
    };
    addSamples(initial);
    const auto lastX = [&] { return double((next - 1) * stepMs); };
    const auto setWindow = [&] {
        const double span = lastX() - double(first * stepMs);
        if (style == 1 && sliding)
            f.plot->setAxisScale(QwtPlot::xBottom, lastX() - 0.6 * span, lastX());
        else if (style != 0) // new samples come inside the view
            f.plot->setAxisScale(QwtPlot::xBottom, lastX() - 0.7 * span, lastX() + 0.2 * span);
    };
    setWindow();
    f.plot->onReadyPlot();
    QCoreApplication::processEvents();

    const auto check = [&](const char *when) {
        QCoreApplication::processEvents();
        const QImage shown = canvasOnScreen(f.plot.get());
        // The same plot drawn whole, its curves laid out afresh.
        for (int c = 0; c < 2; ++c)
            f.plot->curve(c)->setSource(&f.plot->samples(), c);
        const QImage whole = f.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int column = firstDifferingColumn(shown, whole);
        QVERIFY2(column < 0, qPrintable(QStringLiteral("%1: column %2 differs").arg(QLatin1String(when)).arg(column)));
        // What the next frames compare with is what the window shows.
        f.plot->replot();
        QCoreApplication::processEvents();
    };

    const auto stream = [&](int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            addSamples(1 + frame % 3);
            f.plot->onReadyPlot();
            // Now and then two frames come before the window paints.
            if (frame % 4 != 1)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    };
    stream(40);
    check("after the first frames");

    if (between == "zoom") {
        const double span = f.xAxis().width();
        f.plot->setAxisScale(QwtPlot::xBottom, f.xAxis().minValue() + 0.25 * span, f.xAxis().maxValue());
        f.plot->zoomChanged(QDateTime(), QDateTime());
    } else if (between == "resize") {
        f.plot->resize(777, 431);
        QTRY_COMPARE(f.plot->size(), QSize(777, 431));
    } else if (between == "clear") {
        {
            SampleStore::Locked lock = f.store->lock();
            lock.times().clear();
            for (int c = 0; c < 2; ++c)
                lock.values(c).clear();
            lock.viewReplaced();
        }
        f.plot->clear();
        first = next;
        addSamples(initial);
        setWindow();
    }
    stream(40);
    check("after the second frames");
}

void TestPlotDrawing::curveOverAnotherPaintsAsEachAlone_data()
{
    QTest::addColumn<bool>("dense");
    QTest::newRow("dense") << true;
    QTest::newRow("sparse") << false;
}

// The second curve hides what it paints of the first, which is left out of
// the first's painting: the plot shows each curve as drawn alone, the later
// one on top.
void TestPlotDrawing::curveOverAnotherPaintsAsEachAlone()
{
    QFETCH(bool, dense);
    Fixture f(2);
    for (int i = 0; i < (dense ? 30000 : 150); ++i)
        appendStreamSample(*f.store, i, dense, dense ? 10 : 500);
    f.plot->setAxisScale(QwtPlot::yLeft, -120.0, 120.0);
    f.plot->onReadyPlot();
    const auto drawn = [&](bool first, bool second) {
        f.plot->curve(0)->setVisible(first);
        f.plot->curve(1)->setVisible(second);
        f.plot->replot();
        return f.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage none = drawn(false, false);
    const QImage firstAlone = drawn(true, false);
    const QImage secondAlone = drawn(false, true);
    const QImage both = drawn(true, true);
    QImage expected = firstAlone;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (secondAlone.pixel(x, y) != none.pixel(x, y))
                expected.setPixel(x, y, secondAlone.pixel(x, y));
        }
    }
    QCOMPARE(firstDifferingColumn(both, expected), -1);
}

void TestPlotDrawing::timeAxisFollowsTheStream_data()
{
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<QByteArray>("zone");

    const QList<QPair<const char *, int>> styles{{"Compressing", 0}, {"Scrolling", 1}, {"Free", 2}};
    for (qint64 interval : {100, 500, 1000, 5000, 10000, 30000, 60000}) {
        for (const auto &style : styles) {
            for (bool absolute : {false, true}) {
                for (const char *zone : {"UTC", "Europe/Berlin", "Europe/London", "America/New_York"}) {
                    QTest::addRow("%lld ms, %s, %s, %s", interval, style.first, absolute ? "absolute" : "relative",
                                  zone)
                        << interval << style.second << absolute << QByteArray(zone);
                }
            }
        }
    }
}

void TestPlotDrawing::timeAxisFollowsTheStream()
{
    QFETCH(qint64, intervalMs);
    QFETCH(int, style);
    QFETCH(bool, absolute);
    QFETCH(QByteArray, zone);

    setTimeZone(zone);
    Fixture f(1, absolute);
    f.plot->setScrollMode(uchar(style));
    // A stream start as the meter makes it: the plot cleared, t0 the first
    // sample's time, which comes right after the clear.
    const qint64 startMs = (absolute ? QDateTime::currentMSecsSinceEpoch() : T0Ms) + 777;
    f.plot->clear();
    f.plot->setT0(at(startMs));
    auto *draw = static_cast<QwtDateScaleDraw *>(f.plot->axisScaleDraw(QwtPlot::xBottom));
    if (!absolute)
        QCOMPARE(draw->label(0.0).text(), QStringLiteral("0:00:00.000"));

    constexpr int Samples = 40;
    QwtInterval previous;
    for (int i = 0; i < Samples; ++i) {
        append(*f.store, startMs + i * intervalMs, {float(std::sin(i / 5.0))});
        f.plot->onReadyPlot();
        const QwtInterval axis = f.xAxis();
        const QString where = QStringLiteral("sample %1: axis %2 .. %3")
                                  .arg(i)
                                  .arg(axis.minValue(), 0, 'f', 0)
                                  .arg(axis.maxValue(), 0, 'f', 0);
        const int n = f.plot->samples().size();
        QCOMPARE(n, i + 1);
        const double first = f.plot->samples().x(0);
        const double newest = f.plot->samples().x(n - 1);
        QCOMPARE(newest - first, double(i * intervalMs));
        QVERIFY2(axis.minValue() < axis.maxValue(), qPrintable(where));
        if (style == 2)
            continue;
        // Compressing spans all samples; Scrolling shows the newest and at
        // least the eight before it, and neither end ever goes back.
        QVERIFY2(axis.minValue() <= newest && newest <= axis.maxValue(), qPrintable(where));
        if (style == 0 && n > 1)
            QVERIFY2(axis.minValue() == first && axis.maxValue() == newest, qPrintable(where));
        else
            QVERIFY2(axis.minValue() <= f.plot->samples().x(std::max(0, n - 8)), qPrintable(where));
        // (A single sample's axis is a placeholder second.)
        if (i > 1 || (style == 1 && i > 0)) {
            QVERIFY2(axis.minValue() >= previous.minValue() && axis.maxValue() >= previous.maxValue(),
                     qPrintable(where));
        }
        previous = axis;
    }

    QVERIFY2(tickLabelOverlaps(f.plot.get()).isEmpty(), qPrintable(tickLabelOverlaps(f.plot.get()).join(", ")));
    if (!absolute) {
        QCOMPARE(draw->label(0.0).text(), QStringLiteral("0:00:00.000"));
        if (style == 0) {
            // The axis starts at t0: its first label is zero.
            const QList<double> ticks = draw->scaleDiv().ticks(QwtScaleDiv::MajorTick);
            QVERIFY(!ticks.isEmpty());
            QCOMPARE(ticks.first(), 0.0);
        }
    }
}

void TestPlotDrawing::tickLabelsNeverOverlap_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<bool>("absolute");

    for (int width : {600, 760, 1000, 1400}) {
        for (qint64 span : {700LL, 9000LL, 137000LL, 1020000LL, 10800000LL, 172800000LL, 3456000000LL}) {
            for (bool absolute : {false, true})
                QTest::addRow("%d px, %lld ms, %s", width, span, absolute ? "absolute" : "relative")
                    << width << span << absolute;
        }
    }
}

void TestPlotDrawing::tickLabelsNeverOverlap()
{
    QFETCH(int, width);
    QFETCH(qint64, spanMs);
    QFETCH(bool, absolute);

    setTimeZone("Europe/Berlin");
    Fixture f(1, absolute);
    f.plot->resize(width, 500);
    f.plot->setScrollMode(2);
    fill(*f.store, 3, 1);
    QCoreApplication::processEvents();
    const double from = absolute ? double(T0Ms) : 0.0;
    f.setXAxis(from, from + double(spanMs));
    const QStringList overlaps = tickLabelOverlaps(f.plot.get());
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(", ")));
    // The labels are not thinned to nothing (a month's steps on a narrow
    // axis may leave one in view).
    const int labels = f.plot->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick).size();
    QVERIFY2(labels >= (spanMs <= 172800000LL ? 2 : 1), qPrintable(QString::number(labels)));

    // Also after the plot was made narrower.
    f.plot->resize(width * 2 / 3, 500);
    QCoreApplication::processEvents();
    f.setXAxis(from, from + double(spanMs));
    QVERIFY2(tickLabelOverlaps(f.plot.get()).isEmpty(), qPrintable(tickLabelOverlaps(f.plot.get()).join(", ")));
}

void TestPlotDrawing::narrowsAgainAfterAWideDrawing_data()
{
    QTest::addColumn<bool>("absolute");
    QTest::newRow("relative") << false;
    QTest::newRow("absolute") << true;
}

// Drawn wide, the time axis shows many labels; in a layout, as in its dock,
// the plot still goes back to a laptop's width, its labels apart.
void TestPlotDrawing::narrowsAgainAfterAWideDrawing()
{
    QFETCH(bool, absolute);
    Fixture f(1, absolute);
    f.plot->setScrollMode(2);
    fill(*f.store, 3, 1);
    const double from = absolute ? double(T0Ms) : 0.0;

    QWidget holder;
    auto *layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(f.plot.get());
    // The plot is the fixture's to delete.
    const auto giveBack = qScopeGuard([&f] { f.plot->setParent(nullptr); });
    holder.resize(1600, 500);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    f.setXAxis(from, from + 7000.0);
    QTRY_COMPARE(f.plot->width(), 1600);
    f.setXAxis(from, from + 7000.0);
    const int wideLabels = f.plot->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick).size();
    QVERIFY2(wideLabels >= 6, qPrintable(QString::number(wideLabels)));

    holder.resize(520, 500);
    QTRY_COMPARE(f.plot->width(), 520);
    f.setXAxis(from, from + 7000.0);
    QVERIFY2(tickLabelOverlaps(f.plot.get()).isEmpty(), qPrintable(tickLabelOverlaps(f.plot.get()).join(", ")));
    QVERIFY(f.plot->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick).size() >= 2);
}

QTEST_MAIN(TestPlotDrawing)
#include "tst_plotdrawing.moc"
