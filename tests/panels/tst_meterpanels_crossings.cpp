// Where one operation meets another: a reconnection after a cut download, a
// preference change during a download, a data file's load with requests made
// during it, a pause and an interval change under held peaks, another meter
// on a lost meter's port. The meter manager on its worker thread with the
// program's panel factory, the panels here (the GUI thread), offscreen,
// driven by clicks as a user drives them; the meter is the emulator.

#include "control/downloadtestkit.h"
#include "data/meterdatabuffer.h"
#include "panels/controlwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"
#include "panels/numdisplay.h"
#include "platform/fontsubstitutes.h"
#include "support/filecontents.h"
#include "emulatorpanelskit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

using namespace EmulatorPanelsKit;

namespace {

// The kit's run with the three panels a crossing is watched through, and
// the looks at the meter and its panels the crossings need.
class CrossingRun : public PanelRun
{
public:
    using PanelRun::PanelRun;

    // Announced, its panels built, then "Ready" and live.
    bool connectMeter()
    {
        if (!buildPanels() || !waitForStatus(QStringLiteral("Ready"), 0, 15000))
            return false;
        panels->show_meter_tree_view();
        panels->show_data_table();
        panels->show_data_set_manager();
        return QTest::qWaitFor([this] { return live(); }, 10000);
    }

    // The main window's first word to a new meter: its directory is read
    // and every set downloaded; true once that run is over.
    bool connectTimeRun(int ms = 30000)
    {
        const int from = statuses.size();
        onWorker([this] { manager->onMeterAdded(); });
        return waitForStatus(QStringLiteral("Download Finished"), from, ms)
               && QTest::qWaitFor([this] { return dataSets()->isEnabled() && dataSets()->topLevelItemCount() > 0; },
                                  10000);
    }

    qint64 storedRecords()
    {
        qint64 n = -1;
        onWorker([this, &n] {
            if (!manager->connectedMeterList().isEmpty())
                n = manager->connectedMeterList().first()->dataBuffer()->getTotalRecords();
        });
        return n;
    }

    QProgressBar *progressBar() const
    {
        return panels->dataManager()->findChild<QProgressBar *>(QStringLiteral("downloadProgress"));
    }
    QStringList tableLines() const { return tableBox(panels->dataTable())->lines(); }

    // The peak text of every numeric display, sign included.
    QStringList peakTexts() const
    {
        QStringList texts;
        for (NumDisplay *d : panels->meterTreeView()->numDisplays()) {
            texts << d->findChild<QTextEdit *>(QStringLiteral("peakSignLabel"))->toPlainText().trimmed()
                         + d->findChild<QTextEdit *>(QStringLiteral("peakDataText"))->toPlainText().trimmed();
        }
        return texts;
    }
};

// Set 2 takes about two seconds on the line; sets 1 and 3 are short.
QList<FlashDataSet> setsWithALongOne()
{
    return {{1, 0, 1, 1, 12, 1, 11}, {2, 0, 1, 2, 800, 1, 12}, {3, 0, 1, 30, 12, 1, 13}};
}

// Waits until the long set is well on its way from the meter.
bool longTransferUnderWay(MeterEmulator &emulator)
{
    if (!QTest::qWaitFor([&] { return DownloadTestKit::transferSizes(emulator).contains(800); }, 30000))
        return false;
    const quint64 atRequest = emulator.bytesSent();
    return QTest::qWaitFor([&] { return emulator.bytesSent() > atRequest + 200 * 30; }, 10000);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestMeterPanelsCrossings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void reconnectionReadsTheListAgain();
    void preferenceChangeDuringADownloadSaysItStopped();
    void loadShowsItsOwnProgress();
    void requestsDuringALoadAreRefused();
    void heldPeaksOutlastPauseAndIntervalChange();
    void anotherMeterOnThePortStaysSaid();

private:
    // Load Data File answered with `path`, as the main window answers.
    static void startLoad(CrossingRun &run, const QString &path);
};

void TestMeterPanelsCrossings::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
}

void TestMeterPanelsCrossings::init()
{
    DownloadTestKit::removeBufferedCopies();
}

void TestMeterPanelsCrossings::startLoad(CrossingRun &run, const QString &path)
{
    const int asked = run.dialogs.size();
    QMetaObject::invokeMethod(run.manager, [&run] { run.manager->onLoadDataFile(); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(run.dialogs.size() > asked, 10000);
    QMetaObject::invokeMethod(run.manager, [&run, path] { run.manager->onSaveFileSelected(path); },
                              Qt::QueuedConnection);
}

// The cable goes during the connect-time download and the same meter is
// found again on its port: the list chosen from before is not left to
// refuse every click; once read again, a click on a set views it.
void TestMeterPanelsCrossings::reconnectionReadsTheListAgain()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.linkPath = dir.filePath(QStringLiteral("ttyBRIDGE"));
    config.flashSets = setsWithALongOne();
    CrossingRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    QMetaObject::invokeMethod(run.manager, [&run] { run.manager->onMeterAdded(); }, Qt::QueuedConnection);
    QVERIFY(longTransferUnderWay(*run.emulator));

    run.emulator->unplug();
    QVERIFY2(run.waitForStatus(QStringLiteral("Connection Lost"), 0, 10000), qPrintable(run.statusText()));
    QVERIFY(run.emulator->replug(true));
    const int from = run.statuses.size();
    run.announce();
    QVERIFY2(run.waitForStatus(QStringLiteral("Ready"), from, 15000), qPrintable(run.statusText()));
    // The list of before the unplug goes; the manager says how to have the
    // meter's own.
    QTRY_COMPARE(run.dataSets()->topLevelItemCount(), 0);
    QTRY_COMPARE(run.progressBar()->text(), QStringLiteral("Press Download to list the meter's data sets again"));
    QVERIFY(!run.progressBar()->isHidden());

    const int readFrom = run.statuses.size();
    QTest::mouseClick(run.panels->dataManager()->findChild<QAbstractButton *>(QStringLiteral("meterDownload")),
                      Qt::LeftButton);
    QVERIFY2(run.waitForStatus(QStringLiteral("Download Finished"), readFrom, 30000), qPrintable(run.statusText()));
    QTRY_VERIFY_WITH_TIMEOUT(run.dataSets()->isEnabled() && run.operation() == MeterOperation::NONE, 15000);
    QCOMPARE(run.dataSets()->topLevelItemCount(), 3);

    const int viewFrom = run.statuses.size();
    clickRowText(run.dataSets(), 1);
    QVERIFY2(QTest::qWaitFor([&] {
        const QStringList seen = run.statuses.mid(viewFrom);
        return seen.contains(QStringLiteral("Data Set Loaded"))
               || seen.contains(QStringLiteral("Data set list changed, select again"));
    }, 20000), qPrintable(run.statusText()));
    QVERIFY2(!run.statuses.mid(viewFrom).contains(QStringLiteral("Data set list changed, select again")),
             qPrintable(run.statusText()));
    QCOMPARE(run.lastStatus(), QStringLiteral("Data Set Loaded"));
    QTRY_COMPARE(run.tableLines().size(), 800);
}

// The absolute-time preference changed while the long set is on its way:
// the run ends, and the status says so.
void TestMeterPanelsCrossings::preferenceChangeDuringADownloadSaysItStopped()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.flashSets = setsWithALongOne();
    CrossingRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    QMetaObject::invokeMethod(run.manager, [&run] { run.manager->onMeterAdded(); }, Qt::QueuedConnection);
    QVERIFY(longTransferUnderWay(*run.emulator));

    const int from = run.statuses.size();
    QMetaObject::invokeMethod(run.manager, [&run] { run.manager->set_meter_settings(true); }, Qt::QueuedConnection);
    QVERIFY2(run.waitForStatus(QStringLiteral("Download Stopped"), from, 10000), qPrintable(run.statusText()));
    QCOMPARE(run.operation(), MeterOperation::NONE);
    QCOMPARE(run.lastStatus(), QStringLiteral("Download Stopped"));
    QTRY_VERIFY(run.dataSets()->isEnabled());
    QTest::qWait(300);
    QCOMPARE(run.lastStatus(), QStringLiteral("Download Stopped"));
}

// After a download the bar showed "Downloading Data Set #3"; during a load
// it shows the load, and nothing once it has ended.
void TestMeterPanelsCrossings::loadShowsItsOwnProgress()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CrossingRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    QVERIFY2(run.connectTimeRun(), qPrintable(run.statusText()));
    const QString path = dir.filePath(QStringLiteral("long.csv"));
    QVERIFY(writeFile(path, gaussFile(300)));

    // What the bar says each time the table takes lines of the load.
    QStringList shown;
    Meter *meter = run.meter();
    QObject::connect(meter->dataBuffer(), &MeterDataBuffer::print_table_lines, &run.receiver, [&] {
        QProgressBar *bar = run.progressBar();
        shown << (bar->isHidden() ? QStringLiteral("(hidden)") : bar->text());
    }, Qt::QueuedConnection);
    const int from = run.statuses.size();
    startLoad(run, path);
    QVERIFY2(run.waitForStatus(QStringLiteral("Data Set Loaded"), from, 30000), qPrintable(run.statusText()));
    QTRY_COMPARE(run.tableLines().size(), 300);

    QVERIFY(shown.size() > 2);
    // The first lines may come before the bar's text; from then on it is the load's.
    for (const QString &text : shown.mid(1))
        QCOMPARE(text, QStringLiteral("Loading long.csv"));
    QTRY_VERIFY(run.progressBar()->isHidden());
    QVERIFY(!run.progressBar()->text().contains(QStringLiteral("Downloading")));
}

// Play and a click on a set while a data file loads: neither waits unseen
// behind the load, nor replaces what it loaded once it has ended.
void TestMeterPanelsCrossings::requestsDuringALoadAreRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CrossingRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    QVERIFY2(run.connectTimeRun(), qPrintable(run.statusText()));
    const int rows = 400; // two seconds of loading
    const QString path = dir.filePath(QStringLiteral("long.csv"));
    QVERIFY(writeFile(path, gaussFile(rows)));
    run.emulator->clearFrameLog();

    QSignalSpy plays(run.control(), &ControlWidget::readyPlay);
    QSignalSpy views(run.panels->dataManager(), &DataManagerWidget::readyViewSelectedDataSet);
    int batches = 0;
    bool playShownDuringLoad = true;
    QString busyTip;
    Meter *meter = run.meter();
    QObject::connect(meter->dataBuffer(), &MeterDataBuffer::print_table_lines, &run.receiver, [&] {
        // The second batch: the load is well under way.
        if (++batches != 2)
            return;
        QTest::mouseClick(run.button("meterPlay"), Qt::LeftButton);
        playShownDuringLoad = run.button("meterPlay")->isChecked();
        busyTip = run.button("meterPlay")->toolTip();
        clickRowText(run.dataSets(), 1);
    }, Qt::QueuedConnection);
    const int from = run.statuses.size();
    startLoad(run, path);
    QVERIFY2(run.waitForStatus(QStringLiteral("Data Set Loaded"), from, 30000), qPrintable(run.statusText()));
    QVERIFY(batches >= 2);
    QVERIFY(!playShownDuringLoad);
    QCOMPARE(busyTip, QStringLiteral("Busy loading long.csv"));

    // Whatever the worker had queued is handled by now.
    QCOMPARE(run.operation(), MeterOperation::NONE);
    QTest::qWait(500);
    QCOMPARE(run.operation(), MeterOperation::NONE);
    QCOMPARE(run.lastStatus(), QStringLiteral("Data Set Loaded"));
    QVERIFY(!run.button("meterPlay")->isChecked());
    QCOMPARE(plays.count(), 0);
    QCOMPARE(views.count(), 0);
    QCOMPARE(run.emulator->frameCount(MeterCommand::StartStream), 0);
    QCOMPARE(run.storedRecords(), qint64(rows));
    QTRY_COMPARE(run.tableLines().size(), rows);
    // Afterwards the panels take requests again.
    QTRY_VERIFY(run.live() && run.dataSets()->isEnabled());
}

// Held peaks of a steady reading: a pause and a resume (which reads the
// settings again), then an interval change, leave them as the controller
// keeps them.
void TestMeterPanelsCrossings::heldPeaksOutlastPauseAndIntervalChange()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.pattern = SampleGenerator::Pattern::Constant;
    config.streamPeriodMs = 100;
    CrossingRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));

    QTest::mouseClick(run.button("meterPlay"), Qt::LeftButton);
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(run.peakTexts().size() == 4 && !run.peakTexts().contains(QStringLiteral("0"))
                                 && !run.peakTexts().contains(QString()),
                             10000);
    const QStringList held = run.peakTexts();

    // Pause, and play again.
    QTest::mouseClick(run.button("meterPlay"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!run.emulator->isStreaming() && run.operation() == MeterOperation::NONE, 10000);
    int lines = run.tableLines().size();
    QTest::mouseClick(run.button("meterPlay"), Qt::LeftButton);
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 2, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(run.tableLines().size() >= lines + 3, 10000);
    QCOMPARE(run.peakTexts(), held);

    // Paused again, another interval, and play.
    QTest::mouseClick(run.button("meterPlay"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!run.emulator->isStreaming() && run.operation() == MeterOperation::NONE, 10000);
    auto *freq = run.control()->findChild<QComboBox *>(QStringLiteral("streamFreqComboBox"));
    const int from = run.statuses.size();
    choose(freq, freq->findText(QStringLiteral("0.2 s")));
    QVERIFY(run.emulator->waitForFrames(MeterCommand::SetSettings, 1, 5000));
    QVERIFY2(QTest::qWaitFor([&] { return run.live() && run.lastStatus() == QLatin1String("Ready"); }, 15000)
                 && run.statuses.size() > from,
             qPrintable(run.statusText()));
    QCOMPARE(run.peakTexts(), held);
    lines = run.tableLines().size();
    QTest::mouseClick(run.button("meterPlay"), Qt::LeftButton);
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 3, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(run.tableLines().size() >= lines + 2, 10000);
    QCOMPARE(run.peakTexts(), held);
}

// A lost meter's port answers as another meter: the status says so, and
// neither the lost meter's stop on its way out nor the new meter's connection
// and first directory run replace it with a plain "Ready".
void TestMeterPanelsCrossings::anotherMeterOnThePortStaysSaid()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.linkPath = dir.filePath(QStringLiteral("ttyBRIDGE"));
    CrossingRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.emulator->unplug();
    QVERIFY2(run.waitForStatus(QStringLiteral("Connection Lost"), 0, 10000), qPrintable(run.statusText()));

    // The same model with another serial number behind the same port.
    run.emulator.reset();
    EmulatorConfig other = config;
    other.serial = QStringLiteral("OG-99999");
    run.emulator = SerialTestKit::startEmulator(other);
    QVERIFY(run.emulator);
    const int from = run.statuses.size();
    run.announce();
    QVERIFY2(QTest::qWaitFor([&] { return run.created.size() == 2; }, 15000), qPrintable(run.statusText()));
    QVERIFY2(run.waitForStatus(QStringLiteral("Another meter found"), from, 15000), qPrintable(run.statusText()));
    const QString note = QStringLiteral("Another meter found: ORVEL OG-99999");
    QVERIFY2(QTest::qWaitFor([&] { return run.lastStatus() == note; }, 15000), qPrintable(run.statusText()));
    run.panels = run.created.last().gui;
    QCOMPARE(run.meter()->meterProperties()->serialNumber, QStringLiteral("OG-99999"));

    // The window's first word to the new meter: its directory and download
    // run end on the note too.
    QVERIFY2(run.connectTimeRun(), qPrintable(run.statusText()));
    QVERIFY2(QTest::qWaitFor([&] { return run.lastStatus() == note && run.operation() == MeterOperation::NONE; },
                             15000),
             qPrintable(run.statusText()));
    const QStringList seen = run.statuses.mid(from);
    const int found = seen.indexOf(QStringLiteral("Another meter found"));
    QVERIFY2(found >= 0, qPrintable(run.statusText()));
    // Next comes the new meter's own connection.
    QVERIFY2(found + 1 < seen.size(), qPrintable(run.statusText()));
    QCOMPARE(seen.at(found + 1), QStringLiteral("Requesting Properties"));
    QVERIFY2(!seen.mid(found).contains(QStringLiteral("Ready")), qPrintable(run.statusText()));
}

QTEST_MAIN(TestMeterPanelsCrossings)
#include "tst_meterpanels_crossings.moc"
