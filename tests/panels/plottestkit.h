#ifndef PLOTTESTKIT_H
#define PLOTTESTKIT_H

// A plot on its own sample store, set up as the meter's panels set it up
// (store, its mutex, the first settings), shown offscreen at 1000 x 500, and
// samples put into the store the way its owner puts them: under the mutex,
// a time and one value per channel.

#include "model/properties.h"
#include "model/settings.h"
#include "data/samplestore.h"
#include "panels/dataplot.h"
#include "panels/plotmagnifier.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QStringList>
#include <QTest>

#include <qwt_plot_canvas.h>
#include <qwt_scale_div.h>

#include <memory>

#include <time.h>

namespace PlotTest {

// 2023-11-14T22:13:20Z.
constexpr qint64 T0Ms = 1700000000000LL;

inline QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

inline void setTimeZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

inline Settings settings(int channels, QStringList headers = {}, bool absoluteTime = false)
{
    Settings s;
    s.absoluteTime = absoluteTime;
    s.adcSetting.numChan = quint8(channels);
    if (headers.isEmpty()) {
        headers << QStringLiteral("Time (s)");
        for (int c = 0; c < channels; ++c)
            headers << QStringLiteral("B%1 (gauss)").arg(c);
    }
    s.adcSetting.channelNames = headers;
    return s;
}

inline void append(SampleStore &store, qint64 ms, const QList<float> &values)
{
    SampleStore::Locked lock = store.lock();
    lock.times().append(at(ms));
    for (int c = 0; c < values.size(); ++c)
        lock.values(c).append(values.at(c));
}

// Samples 0 .. count-1, `stepMs` apart from `fromMs`; channel c of sample i
// holds i + c / 8.
inline void fill(SampleStore &store, int count, int channels, qint64 fromMs = T0Ms, qint64 stepMs = 1000)
{
    for (int i = 0; i < count; ++i) {
        QList<float> values;
        for (int c = 0; c < channels; ++c)
            values << float(i) + c / 8.0f;
        append(store, fromMs + i * stepMs, values);
    }
}

struct Fixture
{
    explicit Fixture(int channels, bool absoluteTime = false)
        : store(QSharedPointer<SampleStore>::create())
    {
        plot.reset(new DataPlot(store));
        plot->setDataMutex(store->mutex());
        plot->resize(1000, 500);
        plot->init(Properties(), settings(channels, {}, absoluteTime));
        plot->setT0(at(T0Ms));
        plot->show();
        exposed = QTest::qWaitForWindowExposed(plot.get());
    }

    QWidget *canvas() const { return plot->canvas(); }
    QwtInterval xAxis() const { return plot->axisScaleDiv(QwtPlot::xBottom).interval(); }
    QwtInterval yAxis() const { return plot->axisScaleDiv(QwtPlot::yLeft).interval(); }
    void setXAxis(double lower, double upper)
    {
        plot->setAxisScale(QwtPlot::xBottom, lower, upper);
        plot->replot();
    }

    QSharedPointer<SampleStore> store;
    std::unique_ptr<DataPlot> plot;
    bool exposed = false; // offscreen, a shown plot is exposed at once
};

// A mouse event on the canvas, seen by the magnifiers and the panner.
inline void mouse(QWidget *canvas, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), canvas->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &event);
}

} // namespace PlotTest

#endif // PLOTTESTKIT_H
