// A connected meter at rest costs nothing: no debug line is formatted under
// the program's default logging rules while its errors are still written,
// one category's lines can be turned on alone, and the panels' refresh tick
// stops while nothing can change and comes back with the next sample or
// view change. End to end: the meter manager on its worker thread with the
// program's panel factory, the panels here, against an emulated meter.

#include "data/samplestore.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"
#include "panels/controlwidget.h"
#include "platform/fontsubstitutes.h"
#include "emulatorpanelskit.h"
#include "support/messagecount.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <qwt_plot_canvas.h>

#include <atomic>
#include <memory>

using namespace EmulatorPanelsKit;

namespace {

// The kit's run that streams a while and shows the panels' refresh tick.
class QuietRun : public PanelRun
{
public:
    using PanelRun::PanelRun;

    // Streams until the store's view holds `samples` more, then stops.
    bool stream(int samples)
    {
        QSharedPointer<SampleStore> s = store();
        const int before = viewSize(*s);
        click("meterPlay");
        const bool enough = QTest::qWaitFor([&] { return viewSize(*s) >= before + samples; }, 60000);
        click("stopButton");
        return QTest::qWaitFor([&] { return !emulator->isStreaming(); }, 10000) && enough;
    }

    QTimer *refreshTimer() const { return panels->findChild<QTimer *>(); }
};

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

EmulatorConfig fastMeter()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.streamPeriodMs = 10;
    return config;
}

// Connected, panels shown, a few samples drawn and the stream stopped; then
// at rest until the refresh timer has stopped.
bool connectAndRest(QuietRun &run)
{
    if (!run.connectMeter())
        return false;
    run.showAll();
    return run.stream(20) && QTest::qWaitFor([&] { return !run.refreshTimer()->isActive(); }, 10000);
}

} // namespace

class TestQuietAtRest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void debugLinesByRule_data();
    void debugLinesByRule();
    void refreshStopsAtRest();
    void sampleAfterRestIsShown();
    void viewChangeAtRestRedraws_data();
    void viewChangeAtRestRedraws();
    void streamTicksOnlyWhenDue();
};

void TestQuietAtRest::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
}

void TestQuietAtRest::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
}

// 200 samples through the link and the panels with one erased record among
// them: the debug lines of the categories the rules turn on, and of no
// other, and the erased record's error line whatever the rules.
void TestQuietAtRest::debugLinesByRule_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("category"); // empty: no debug line at all
    QTest::newRow("default rules") << QString() << QString();
    QTest::newRow("serial on") << "vintrel.serial.debug=true" << "vintrel.serial";
    QTest::newRow("plot on") << "vintrel.plot.debug=true" << "vintrel.plot";
}

void TestQuietAtRest::debugLinesByRule()
{
    QFETCH(QString, rules);
    QFETCH(QString, category);
    QLoggingCategory::setFilterRules(rules);
    EmulatorConfig config = fastMeter();
    InjectedFault erased = fault(FaultKind::RecordFF, MeterCommand::StartStream, -1, 1);
    erased.skip = 50;
    config.faults << erased;

    MessageCount log;
    {
        QuietRun run(config);
        QVERIFY(run.connectMeter());
        run.showAll();
        QVERIFY(run.stream(200));
    }
    const QVector<MessageCount::Message> debug = log.of(QtDebugMsg);
    if (category.isEmpty()) {
        QVERIFY2(debug.isEmpty(), qPrintable(debug.value(0).category + QLatin1String(": ") + debug.value(0).text));
    } else {
        QVERIFY(!debug.isEmpty());
        for (const MessageCount::Message &m : debug)
            QVERIFY2(m.category == category, qPrintable(m.category + QLatin1String(": ") + m.text));
    }
    const QVector<MessageCount::Message> erasedLines =
        log.of(QtWarningMsg, QStringLiteral("vintrel.serial"), QStringLiteral("ERROR/SERIAL DATA: Data = 0xFFFFFFFFFFFF"));
    QCOMPARE(erasedLines.size(), 1);
}

// Two seconds connected at rest: the refresh tick runs a few times at most.
void TestQuietAtRest::refreshStopsAtRest()
{
    QuietRun run(fastMeter());
    QVERIFY(connectAndRest(run));
    QSignalSpy ticks(run.refreshTimer(), &QTimer::timeout);
    QTest::qWait(2000);
    QVERIFY2(ticks.count() <= 3, qPrintable(QString::number(ticks.count())));
    QVERIFY(!run.refreshTimer()->isActive());
}

// The first sample after a rest wakes the tick: the plot shows it. The time
// from the sample's arrival in the store to its drawing is reported; the
// bound asserted is generous, for a loaded machine.
void TestQuietAtRest::sampleAfterRestIsShown()
{
    QuietRun run(fastMeter());
    QVERIFY(connectAndRest(run));
    QTest::qWait(500);
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> storedAt{-1};
    QMetaObject::invokeMethod(run.manager, [&] {
        Meter *meter = run.manager->connectedMeterList().first();
        QObject::connect(meter, &Meter::data_rdy, meter, [&] {
            qint64 none = -1;
            storedAt.compare_exchange_strong(none, clock.elapsed());
        }, Qt::DirectConnection);
    }, Qt::BlockingQueuedConnection);

    DataPlot *plot = run.panels->dataPlot();
    const double before = plot->lastX();
    run.click("meterPlay");
    qint64 shownAt = -1;
    while (clock.elapsed() < 20000) {
        // A new stream clears the plot first (no newest point, -1).
        const double last = plot->lastX();
        if (last != before && last >= 0.0 && storedAt >= 0) {
            shownAt = clock.elapsed();
            break;
        }
        QTest::qWait(1);
    }
    run.click("stopButton");
    QVERIFY2(shownAt >= 0, "the sample was not drawn");
    const qint64 latency = shownAt - storedAt;
    qInfo("first sample after a rest drawn %lld ms after it was stored", latency);
    QVERIFY2(latency < 1000, qPrintable(QString::number(latency)));
}

// A view change at rest is drawn: the canvas is painted, and the tick stops
// again afterwards.
void TestQuietAtRest::viewChangeAtRestRedraws_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("Reset") << "reset";
    QTest::newRow("zoom") << "zoom";
    QTest::newRow("resize") << "resize";
}

void TestQuietAtRest::viewChangeAtRestRedraws()
{
    QFETCH(QString, change);
    QuietRun run(fastMeter());
    QVERIFY(connectAndRest(run));
    QSignalSpy ticks(run.refreshTimer(), &QTimer::timeout);
    DataPlot *plot = run.panels->dataPlot();
    PaintCounter paints(plot->canvas());
    if (change == QLatin1String("reset")) {
        QTest::mouseClick(run.panels->plotDock()->findChild<QToolButton *>(QStringLiteral("resetButton")),
                          Qt::LeftButton);
    } else if (change == QLatin1String("zoom")) {
        QWidget *canvas = plot->canvas();
        QWheelEvent wheel(QPointF(canvas->width() / 2, canvas->height() / 2),
                          canvas->mapToGlobal(QPoint(canvas->width() / 2, canvas->height() / 2)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &wheel);
    } else {
        run.panels->plotDock()->resize(700, 520);
    }
    // The view the worker rebuilds for a Reset reaches the plot by a tick.
    if (change == QLatin1String("reset"))
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() > 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(paints.paints > 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.refreshTimer()->isActive(), 10000);
}

// A stream at the meter's 0.1 s: the refresh ticks for each sample and for
// the texts that wait for their quarter second, not every 16 ms, and the
// views still show what came: every sample in the plot, the newest in the
// table and the displays.
void TestQuietAtRest::streamTicksOnlyWhenDue()
{
    QuietRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.connectMeter());
    run.showAll();
    QSharedPointer<SampleStore> s = run.store();
    run.click("meterPlay");
    QTRY_VERIFY_WITH_TIMEOUT(viewSize(*s) >= 5, 20000);

    QSignalSpy ticks(run.refreshTimer(), &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    const int before = viewSize(*s);
    QTRY_VERIFY_WITH_TIMEOUT(viewSize(*s) >= before + 20, 30000);
    const int samples = viewSize(*s) - before;
    const qint64 elapsed = clock.elapsed();
    const int tickCount = ticks.count();
    run.click("stopButton");
    QTRY_VERIFY_WITH_TIMEOUT(!run.emulator->isStreaming(), 10000);

    // One tick a sample, one for the texts each 250 ms, a few where a
    // sample's two wake-ups fall on either side of a tick; every 16 ms
    // would be more than six a sample.
    const int bound = 2 * samples + int(elapsed / MeterGui::TextIntervalMs) + 4;
    QVERIFY2(tickCount <= bound, qPrintable(QStringLiteral("%1 ticks for %2 samples in %3 ms")
                                                .arg(tickCount).arg(samples).arg(elapsed)));

    // At rest, what the stream stored is drawn: the plot every sample, the
    // table's last line the newest one.
    QTRY_VERIFY_WITH_TIMEOUT(!run.refreshTimer()->isActive(), 10000);
    QTRY_COMPARE(run.panels->dataPlot()->samples().size(), viewSize(*s));
    QList<double> newest;
    {
        SampleStore::Locked lock = s->lock();
        for (int c = 0; c < 4; ++c)
            newest << double(lock.values(c).last());
    }
    DataTextBox *box = run.tableBox(run.panels->dataTable());
    const QStringList fields = box->line(box->lineCount() - 1).split(QLatin1Char(','));
    QCOMPARE(fields.size(), newest.size() + 1);
    for (int c = 0; c < newest.size(); ++c)
        QVERIFY2(qAbs(fields.at(c + 1).trimmed().toDouble() - newest.at(c)) < 0.01, qPrintable(fields.join(',')));
}

QTEST_MAIN(TestQuietAtRest)
#include "tst_quietatrest.moc"
