#include "panels/metergui.h"

#include "app/metatypes.h"
#include "model/properties.h"
#include "model/settings.h"
#include "data/meterdatabuffer.h"
#include "data/samplestore.h"
#include "data/storetestsupport.h"
#include "panels/controlwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metertreeview.h"
#include "panels/numdisplay.h"
#include "panels/plotdecimator.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <QLabel>
#include <QTextEdit>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <memory>

// A meter's panels fed the way the meter feeds them: samples go into the
// shared store under its mutex, the texts of the newest sample replace the
// pending ones, and data_rdy follows each; settings arrive as copies.

namespace {

constexpr qint64 T0Ms = 1700000000000LL;

struct Records
{
    Properties properties;
    Settings settings;
};

// A meter with `channels` channels ("Time (s)" first) and the stream period
// `period` seconds; `headers` below channels + 1 makes the settings short of
// column headers.
Records records(float period, int channels = 3, int headers = -1)
{
    Records r;
    r.properties.meterName = QStringLiteral("ORVEL");
    r.properties.avblFreqs = {1, 2, 5, 10};
    r.properties.baseFreq = 0.05f;
    r.settings.meterName = QStringLiteral("ORVEL OG-20417");
    r.settings.streamPeriod = period;
    r.settings.currFreq = 1;
    AdcSettingRecord &adc = r.settings.adcSetting;
    QStringList names{QStringLiteral("Time (s)")};
    for (int c = 0; c < channels; ++c)
        names << QStringLiteral("B%1 (gauss)").arg(c);
    adc.setTableHeaders(names.join(','));
    if (headers >= 0) {
        adc.numChan = quint8(channels);
        adc.channelNames = names.mid(0, headers);
    }
    adc.overRange.intPos.append(8);
    adc.overRange.decPos.append(3);
    for (int c = 0; c < channels; ++c) {
        adc.fieldTypes << QStringLiteral("DC");
        adc.overRange.intPos.append(4);
        adc.overRange.decPos.append(2);
    }
    return r;
}

QString valueText(int sample, int channel) { return QString::number(sample + channel / 10.0, 'f', 2); }

QStringList lines(const DataTable *table)
{
    const QString text = table->findChild<DataTextBox *>(QStringLiteral("dataTextBox"))->toPlainText();
    return text.split('\n', Qt::SkipEmptyParts);
}

QString label(const NumDisplay *display, const char *name)
{
    if (auto *edit = display->findChild<QTextEdit *>(QLatin1String(name)))
        return edit->toPlainText().trimmed();
    return display->findChild<QLabel *>(QLatin1String(name))->text().trimmed();
}

struct Panels
{
    Panels() : store(QSharedPointer<SampleStore>::create()), gui(std::make_unique<MeterGui>())
    {
        gui->init(store);
    }

    void settings(const Records &r) { gui->on_sett_rcvd(r.properties, r.settings); }

    // Sample `i` of `channels` channels, as the meter stores it; data_rdy
    // unless `ready` is false.
    void sample(int i, int channels = 3, bool ready = true)
    {
        {
            SampleStore::Locked lock = store->lock();
            lock.times().append(QDateTime::fromMSecsSinceEpoch(T0Ms + i * 50, Qt::UTC));
            QList<QString> texts{QStringLiteral("%1.000").arg(i)};
            for (int c = 0; c < channels; ++c) {
                lock.values(c).append(float(i) + c / 10.0f);
                texts << valueText(i, c);
            }
            lock.texts() = texts;
            lock.peaks().clear();
        }
        if (ready)
            gui->on_data_rdy();
    }

    void peaks(const QList<QString> &texts)
    {
        SampleStore::Locked lock = store->lock();
        lock.peaks() = texts;
    }

    QList<NumDisplay *> displays() const { return gui->meterTreeView()->numDisplays(); }
    int plotted() const { return gui->dataPlot()->samples().size(); }

    QSharedPointer<SampleStore> store;
    std::unique_ptr<MeterGui> gui;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestMeterGui : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void initBuildsHiddenDocks();
    void settingsReachEveryView();
    void fastStreamShowsTextEveryQuarterSecond();
    void modeByPeriod_data();
    void modeByPeriod();
    void slowStreamWithoutSampleDrawsNothing();
    void switchToFastAtOnce();
    void settingsShortOfHeadersChangeNothing();
    void peaksReachDisplaysAndTable_data();
    void peaksReachDisplaysAndTable();
    void storeOutlivesBufferUntilPanelsGo();
    void showAndClearBeforeInit();
    void clearData();
    void idleTickDrawsNothing();
    void sampleStoredAtRestIsDrawn();
};

void TestMeterGui::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
}

void TestMeterGui::initBuildsHiddenDocks()
{
    MeterGui gui;
    QSignalSpy complete(&gui, &MeterGui::gui_init_complete);
    gui.init(QSharedPointer<SampleStore>::create());
    QCOMPARE(complete.count(), 1);
    QCOMPARE(gui.dataTable()->windowTitle(), QStringLiteral("Data Table"));
    QCOMPARE(gui.peakTable()->windowTitle(), QStringLiteral("Peak Hold Table"));
    QCOMPARE(gui.plotDock()->windowTitle(), QStringLiteral("Data Plot"));
    QCOMPARE(gui.dataPlot()->windowTitle(), QStringLiteral("Plot"));
    QCOMPARE(gui.plotDock()->minimumSize(), QSize(600, 500));
    for (QWidget *dock : std::initializer_list<QWidget *>{gui.dataTable(), gui.peakTable(), gui.plotDock(),
                                                          gui.dataManager(), gui.meterTreeView()})
        QVERIFY(!dock->isVisible());
    QVERIFY(!gui.isSlowStream());

    // A second init builds nothing twice.
    DataPlot *plot = gui.dataPlot();
    gui.init(QSharedPointer<SampleStore>::create());
    QCOMPARE(complete.count(), 1);
    QCOMPARE(gui.dataPlot(), plot);
}

void TestMeterGui::settingsReachEveryView()
{
    Panels p;
    p.settings(records(1.0f, 4));
    QCOMPARE(p.displays().size(), 4);
    QCOMPARE(p.gui->dataTable()->shownColumns(), 5);
    QCOMPARE(p.gui->peakTable()->shownColumns(), 5);
    QCOMPARE(p.gui->dataPlot()->channelCount(), 4);
    QVERIFY(p.gui->isSlowStream());

    p.settings(records(1.0f, 2));
    QCOMPARE(p.displays().size(), 2);
    QCOMPARE(p.gui->dataTable()->shownColumns(), 3);
    QCOMPARE(p.gui->dataPlot()->channelCount(), 2);
}

// A 50 ms stream for two seconds through the real refresh timer: the plot
// takes every sample, the tables about one line per 250 ms, the displays the
// latest sample.
void TestMeterGui::fastStreamShowsTextEveryQuarterSecond()
{
    Panels p;
    p.settings(records(0.05f));
    QVERIFY(!p.gui->isSlowStream());

    int next = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { p.sample(next++); });
    feeder.start(50);
    QTest::qWait(2000);
    feeder.stop();
    const int fed = next;
    const int shown = lines(p.gui->dataTable()).size();
    QVERIFY2(shown >= 4 && shown <= 9, qPrintable(QString("%1 lines for %2 samples").arg(shown).arg(fed)));

    QTRY_COMPARE_WITH_TIMEOUT(p.plotted(), fed, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(label(p.displays().at(2), "dataText"), valueText(fed - 1, 2), 1000);
    QCOMPARE(lines(p.gui->dataTable()).last().simplified(),
             QStringLiteral("%1.000, %2, %3, %4")
                 .arg(fed - 1)
                 .arg(valueText(fed - 1, 0), valueText(fed - 1, 1), valueText(fed - 1, 2)));
}

// Ticks come from refreshdisp directly here, one at a time.
void TestMeterGui::modeByPeriod_data()
{
    QTest::addColumn<float>("period");
    QTest::addColumn<bool>("slow");
    QTest::newRow("0.124 s: fast") << 0.124f << false;
    QTest::newRow("0.125 s: per sample") << 0.125f << true;
    QTest::newRow("no period: per sample") << 0.0f << true;
    QTest::newRow("1 s: per sample") << 1.0f << true;
}

void TestMeterGui::modeByPeriod()
{
    QFETCH(float, period);
    QFETCH(bool, slow);
    Panels p;
    p.settings(records(period));
    QCOMPARE(p.gui->isSlowStream(), slow);

    // A stored sample without data_rdy: the clock shows it, the per-sample
    // mode waits for the signal.
    p.sample(0, 3, false);
    p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), slow ? 0 : 1);
    QCOMPARE(p.plotted(), slow ? 0 : 1);

    // The next sample within 250 ms: per sample it shows at once, by the
    // clock only its point.
    p.sample(1);
    p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), 1);
    QCOMPARE(p.plotted(), 2);
    QCOMPARE(label(p.displays().at(0), "dataText"), valueText(slow ? 1 : 0, 0));
}

void TestMeterGui::slowStreamWithoutSampleDrawsNothing()
{
    Panels p;
    p.settings(records(1.0f));
    p.sample(0);
    p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), 1);
    QCOMPARE(p.plotted(), 1);

    // Points reach the store's view without a new sample signal (a zoom
    // rebuilt it, say): fifty ticks leave the views as they are.
    {
        SampleStore::Locked lock = p.store->lock();
        lock.times().append(QDateTime::fromMSecsSinceEpoch(T0Ms + 5000, Qt::UTC));
        for (int c = 0; c < 3; ++c)
            lock.values(c).append(7.0f);
    }
    const double lastX = p.gui->dataPlot()->lastX();
    for (int tick = 0; tick < 50; ++tick)
        p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), 1);
    QCOMPARE(p.plotted(), 1);
    QCOMPARE(p.gui->dataPlot()->lastX(), lastX);
}

void TestMeterGui::switchToFastAtOnce()
{
    Panels p;
    p.settings(records(1.0f));
    p.sample(0);
    p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), 1);

    p.settings(records(0.05f));
    QVERIFY(!p.gui->isSlowStream());
    p.sample(1, 3, false);
    p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), 2);
    QCOMPARE(p.plotted(), 2);

    p.settings(records(1.0f));
    p.sample(2, 3, false);
    p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), 2);
    QCOMPARE(p.plotted(), 2);
}

void TestMeterGui::settingsShortOfHeadersChangeNothing()
{
    Panels p;
    p.settings(records(1.0f, 2));
    LogCapture log;
    p.settings(records(0.05f, 3, 2));
    QVERIFY(log.contains(QStringLiteral("ERROR/GUI: Not enough settings or properties")));
    QVERIFY(p.gui->isSlowStream());
    QCOMPARE(p.displays().size(), 2);
    QCOMPARE(p.gui->dataTable()->shownColumns(), 3);
    QCOMPARE(p.gui->dataPlot()->channelCount(), 2);
}

// New peaks: the tick that takes them to the peak table shows them on the
// displays too, whether the peak signal comes before it or after.
void TestMeterGui::peaksReachDisplaysAndTable_data()
{
    QTest::addColumn<QList<QString>>("peaks");
    QTest::addColumn<QString>("order"); // of the tick and the peak signal
    QTest::addColumn<QStringList>("shown"); // on displays 0 .. 2

    const QList<QString> set{QStringLiteral("3.000"), QStringLiteral("1.50"), QStringLiteral("-2.50"),
                             QStringLiteral("3.50")};
    QTest::newRow("refresh first") << set << "tick signal" << QStringList{"1.50", "2.50", "3.50"};
    QTest::newRow("signal first") << set << "signal tick" << QStringList{"1.50", "2.50", "3.50"};
    QTest::newRow("the tick alone") << set << "tick" << QStringList{"1.50", "2.50", "3.50"};
    QTest::newRow("one-entry list") << QList<QString>{QStringLiteral("3.000")} << "signal tick"
                                    << QStringList{"0", "0", "0"};
}

void TestMeterGui::peaksReachDisplaysAndTable()
{
    QFETCH(QList<QString>, peaks);
    QFETCH(QString, order);
    QFETCH(QStringList, shown);

    Panels p;
    p.settings(records(1.0f));
    p.sample(3);
    if (peaks.size() > 1)
        p.peaks(peaks);
    for (const QString &step : order.split(' ')) {
        if (step == QLatin1String("tick"))
            p.gui->refreshdisp();
        else
            p.gui->onPeakRCVD(peaks);
    }

    QStringList onDisplays;
    for (NumDisplay *display : p.displays())
        onDisplays << label(display, "peakDataText");
    QCOMPARE(onDisplays, shown);
    QCOMPARE(lines(p.gui->peakTable()).size(), peaks.size() > 1 ? 1 : 0);
    QCOMPARE(label(p.displays().at(1), "peakSignLabel"), QString::fromLatin1(peaks.size() > 1 ? "-" : ""));
}

// The panels hold the store: when the meter's buffer is gone and their own
// deletion is pending, ticks still read a live store.
void TestMeterGui::storeOutlivesBufferUntilPanelsGo()
{
    auto buffer = std::make_unique<MeterDataBuffer>();
    QPointer<MeterGui> gui = new MeterGui;
    gui->init(buffer->sharedStore());
    gui->on_sett_rcvd(records(0.05f).properties, records(0.05f).settings);
    {
        const QSharedPointer<SampleStore> store = buffer->sharedStore();
        SampleStore::Locked lock = store->lock();
        lock.times().append(QDateTime::fromMSecsSinceEpoch(T0Ms, Qt::UTC));
        for (int c = 0; c < 3; ++c)
            lock.values(c).append(1.0f);
        lock.texts() = {QStringLiteral("0.000"), QStringLiteral("1.00"), QStringLiteral("1.00"),
                          QStringLiteral("1.00")};
    }
    buffer.reset();
    gui->refreshdisp();
    gui->deleteLater();
    QTest::qWait(60); // ticks of the refresh timer, then the deletion
    QTRY_VERIFY(gui.isNull());
}

void TestMeterGui::showAndClearBeforeInit()
{
    MeterGui gui;
    LogCapture log;
    gui.show_data_plot();
    gui.show_data_table();
    gui.show_data_set_manager();
    gui.show_meter_tree_view();
    gui.clear_data();
    gui.clear_data_sets();
    gui.refreshdisp();
    gui.onPeakRCVD({QStringLiteral("1"), QStringLiteral("2")});
    QVERIFY(log.contains(QStringLiteral("STATUS/METER_GUI: show_data_plot()")));
    QVERIFY(!log.contains(QStringLiteral("STATUS/METER_GUI: clear_data() completed")));
    QVERIFY(!gui.dataPlot());
}

void TestMeterGui::clearData()
{
    Panels p;
    p.settings(records(1.0f));
    p.sample(5);
    p.peaks({QStringLiteral("0.000"), QStringLiteral("4.00"), QStringLiteral("4.00"), QStringLiteral("4.00")});
    p.gui->refreshdisp();
    QCOMPARE(lines(p.gui->dataTable()).size(), 1);
    QCOMPARE(lines(p.gui->peakTable()).size(), 1);
    QCOMPARE(label(p.displays().at(0), "dataText"), valueText(5, 0));
    QCOMPARE(label(p.displays().at(0), "peakDataText"), QStringLiteral("4.00"));

    p.gui->show_data_plot();
    p.gui->show_data_table();
    QVERIFY(p.gui->plotDock()->isVisible());
    QVERIFY(p.gui->dataTable()->isVisible());
    QVERIFY(p.gui->peakTable()->isVisible());

    p.gui->clear_data();
    QCOMPARE(lines(p.gui->dataTable()).size(), 0);
    QCOMPARE(lines(p.gui->peakTable()).size(), 0);
    QCOMPARE(p.gui->dataPlot()->lastX(), -1.0);
    QCOMPARE(label(p.displays().at(0), "dataText"), QStringLiteral("0"));
    QCOMPARE(label(p.displays().at(0), "peakDataText"), QStringLiteral("0"));
}

void TestMeterGui::idleTickDrawsNothing()
{
    Panels p;
    p.settings(records(0.05f));
    QVERIFY(!p.gui->isSlowStream());
    p.gui->show_data_plot();
    DataPlot *plot = p.gui->dataPlot();
    QVERIFY(QTest::qWaitForWindowExposed(plot));
    for (int i = 0; i < 20; ++i)
        p.sample(i, 3, false);
    p.gui->refreshdisp();
    QCOMPARE(p.plotted(), 20);
    QTest::qWait(50);

    // Ticks that find nothing new: the plot is not drawn at all.
    PaintCounter counter(plot->canvas());
    for (int tick = 0; tick < 30; ++tick) {
        p.gui->refreshdisp();
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    QCOMPARE(counter.paints, 0);

    // One new sample, or a view the store rebuilt: drawn.
    p.sample(20, 3, false);
    p.gui->refreshdisp();
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(p.plotted(), 21);
    counter.paints = 0;
    {
        SampleStore::Locked lock = p.store->lock();
        lock.viewReplaced();
        lock.values(0)[3] = 99.0f;
    }
    p.gui->refreshdisp();
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(plot->samples().y(0, 3), 99.0f);
}

// Panels at rest (their tick stopped) and a sample that only the store
// tells of, as when the meter's own signal is left out because a wake-up is
// already due: the store's change wakes the tick, and the plot draws it.
void TestMeterGui::sampleStoredAtRestIsDrawn()
{
    MeterDataBuffer buffer;
    StoreTest::prepare(buffer, 3, 64);
    MeterGui gui;
    gui.init(buffer.sharedStore());
    const Records r = records(0.05f);
    gui.on_sett_rcvd(r.properties, r.settings);
    gui.show_data_plot();
    QVERIFY(QTest::qWaitForWindowExposed(gui.dataPlot()));
    StoreTest::append(buffer, 0, 5, T0Ms, 50, 3);
    QTRY_COMPARE(gui.dataPlot()->samples().size(), 5);
    QTimer *tick = gui.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(tick);
    QTRY_VERIFY(!tick->isActive());

    StoreTest::append(buffer, 5, 1, T0Ms + 5 * 50, 50, 3);
    QTRY_COMPARE(gui.dataPlot()->samples().size(), 6);
}

QTEST_MAIN(TestMeterGui)
#include "tst_metergui.moc"
