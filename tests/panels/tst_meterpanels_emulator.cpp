// The program's panels against an emulated meter, end to end: the meter
// manager on its worker thread with the program's panel factory, the panels
// in this (the GUI) thread, offscreen, driven by keys and clicks as a user
// drives them, the meter's side read from the emulator's frame log.

#include "control/streamtestkit.h"
#include "model/channellimit.h"
#include "panels/channelcolors.h"
#include "data/meterdatabuffer.h"
#include "data/samplestore.h"
#include "model/protocolvalues.h"
#include "panels/controlwidget.h"
#include "panels/curve.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"
#include "panels/numdisplay.h"
#include "panels/plotcontrols.h"
#include "panels/plotmagnifier.h"
#include "platform/fontsubstitutes.h"
#include "emulatorpanelskit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QScreen>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <qwt_plot_canvas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

using namespace EmulatorPanelsKit;

namespace {

QStringList lines(DataTextBox *box)
{
    return box->lines();
}

QList<double> lineValues(const QString &line)
{
    QList<double> values;
    const QStringList fields = line.split(QLatin1Char(','));
    for (int i = 1; i < fields.size(); ++i)
        values << fields.at(i).trimmed().toDouble();
    return values;
}

QList<double> newestViewSample(SampleStore &store)
{
    SampleStore::Locked lock = store.lock();
    QList<double> values;
    if (lock.times().isEmpty())
        return values;
    for (int c = 0; c < MaxChannels; ++c) {
        const QVector<float> &channel = lock.values(c);
        if (!channel.isEmpty())
            values << double(channel.last());
    }
    return values;
}

// The table lines of the records the store holds, each made as a streamed
// sample's line is: its local time of day and every value in its column's
// reading text, through the table's own line.
QStringList recordLines(PanelRun &run, DataTable *table)
{
    QList<uint> decPos;
    QList<uint> intPos;
    QList<float> limits;
    run.onWorker([&] {
        const TableLines &columns = run.manager->connectedMeterList().first()->dataBuffer()->lines();
        decPos = columns.decPos();
        intPos = columns.intPos();
        for (int c = 0; c < MaxChannels; ++c)
            limits << columns.maxRange(c);
    });
    QSharedPointer<SampleStore> store = run.store();
    SampleStore::Locked lock = store->lock();
    QStringList lines;
    for (int i = 0; i < lock.times().size(); ++i) {
        QList<QString> fields{
            QLocale::c().toString(lock.times().at(i).toLocalTime().time(), QStringLiteral("h:mm:ss.zzz"))};
        for (int c = 0; c < MaxChannels && !lock.values(c).isEmpty(); ++c)
            fields << ProtocolValues::formatValue(lock.values(c).at(i), int(decPos.value(c + 1)),
                                                  int(intPos.value(c + 1)), limits.at(c));
        lines << table->get_table_line(fields);
    }
    return lines;
}

void clickRowCheckBox(QTreeWidget *tree, int row)
{
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = tree->visualRect(tree->model()->index(row, 0));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
}

} // namespace

class TestMeterPanelsEmulator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void controlPanelFollowsTheMeter_data();
    void controlPanelFollowsTheMeter();
    void sixChannelMeterConnects();
    void rangeChangedAtTheMeterWhileRecording();
    void otherRangeShowsNoOldReading();
    void streamFillsPlotTableAndDisplays();
    void flashDataSetsListViewAndDelete();
    void sdCardFilesListed();
    void fastStreamWithPeaks();
    void fastStreamWakesPanelsOncePerTick();
    void peakRecordsAreNoReadings();
};

void TestMeterPanelsEmulator::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
}

void TestMeterPanelsEmulator::controlPanelFollowsTheMeter_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("finalStatus");
    QTest::newRow("taken") << false << "1 s" << "Ready";
    QTest::newRow("refused") << true << "0.1 s" << "Recording interval not changed";
}

void TestMeterPanelsEmulator::controlPanelFollowsTheMeter()
{
    QFETCH(bool, refused);
    QFETCH(QString, shown);
    QFETCH(QString, finalStatus);

    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    if (refused)
        config.faults << fault(FaultKind::RefuseSettings, MeterCommand::SetSettings);
    PanelRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();

    MeterTreeView *tree = run.gui()->meterTreeView();
    QTRY_COMPARE(tree->numDisplays().size(), 4);
    const QStringList names = run.emulator->profile().channelNames;
    for (int i = 0; i < 4; ++i) {
        auto *label = tree->numDisplays().at(i)->findChild<QLabel *>(QStringLiteral("axisLabel"));
        QCOMPARE(label->text(), names.at(i));
    }
    auto *freq = run.controlChild<QComboBox>("streamFreqComboBox");
    QTRY_VERIFY(run.live());
    QCOMPARE(freq->currentText(), QStringLiteral("0.1 s"));

    const int from = run.statuses.size();
    choose(freq, freq->findText(QStringLiteral("1 s")));
    QVERIFY(run.emulator->waitForFrames(MeterCommand::SetSettings, 1, 5000));
    QVERIFY2(QTest::qWaitFor([&] { return run.live() && run.statuses.mid(from).contains(finalStatus); }, 20000),
             qPrintable(run.statusText()));
    QTRY_COMPARE(freq->currentText(), shown);
    const int sends = run.emulator->frameCount(MeterCommand::SetSettings);
    QTest::qWait(500);
    QCOMPARE(run.emulator->frameCount(MeterCommand::SetSettings), sends);
    QCOMPARE(freq->currentText(), shown);
    QVERIFY(run.live());
    // The meter took the change: it was asked once. A refusal is asked
    // again within the controller's retry budget, then given up.
    if (!refused)
        QCOMPARE(sends, 1);
    else
        QVERIFY2(sends >= 1 && sends <= 10, qPrintable(QString::number(sends)));
}

// The range knob turned during a recording: the recording stops, the status
// says why, and the range selector shows the meter's new range.
void TestMeterPanelsEmulator::rangeChangedAtTheMeterWhileRecording()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    InjectedFault knob = fault(FaultKind::RangeChanged, MeterCommand::StartStream, -1, 1);
    knob.skip = 5;
    config.faults << knob;
    PanelRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    auto *range = run.controlChild<QComboBox>("adcSettingsComboBox");
    QTRY_VERIFY(run.live());
    const int before = range->currentIndex();
    QVERIFY(before >= 0);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("knob.csv"));
    QObject::connect(run.manager, &MeterManager::ready_open_file_dialog, &run.receiver,
                     [&run, path](QString, bool) {
                         QMetaObject::invokeMethod(run.manager, [&run, path] { run.manager->onSaveFileSelected(path); });
                     },
                     Qt::QueuedConnection);
    const int from = run.statuses.size();
    run.click("meterRecord");
    const QString why = QStringLiteral("Recording stopped: the range was changed at the meter");
    QVERIFY2(QTest::qWaitFor([&] { return run.statuses.mid(from).contains(QStringLiteral("Recording Data")); }, 10000),
             qPrintable(run.statusText()));
    QVERIFY2(QTest::qWaitFor([&] { return run.live() && run.statuses.last() == why; }, 15000),
             qPrintable(run.statusText()));
    const int now = run.emulator->currentRange();
    QVERIFY(now != before);
    QTRY_COMPARE(range->currentIndex(), now);
    // Still so a moment later: nothing puts the old range back.
    QTest::qWait(300);
    QCOMPARE(range->currentIndex(), now);
    QCOMPARE(run.statuses.last(), why);
    QVERIFY(QFile::exists(path));
}

// The last readings of a stream stay in the displays after it stops; once
// the meter has taken another range they are no readings of it.
void TestMeterPanelsEmulator::otherRangeShowsNoOldReading()
{
    PanelRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    MeterTreeView *tree = run.gui()->meterTreeView();
    const auto shown = [tree](int channel, const char *label) {
        return tree->numDisplays().at(channel)->findChild<QLabel *>(QLatin1String(label))->text().trimmed();
    };

    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(!shown(0, "dataText").isEmpty() && shown(0, "dataText") != QLatin1String("0"), 10000);
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());
    QTRY_VERIFY(run.live());
    QTest::qWait(300);
    const QString reading = shown(0, "dataText");
    QVERIFY2(!reading.isEmpty() && reading != QLatin1String("0"), qPrintable(reading + QLatin1String(" / ") + run.statusText()));

    auto *range = run.controlChild<QComboBox>("adcSettingsComboBox");
    const int before = range->currentIndex();
    QVERIFY(before >= 0 && range->count() > 1);
    const int target = before == 0 ? 1 : 0;
    const int from = run.statuses.size();
    choose(range, target);
    QVERIFY2(QTest::qWaitFor([&] { return run.emulator->currentRange() == target && run.live()
                                          && range->currentIndex() == target
                                          && run.statuses.mid(from).contains(QStringLiteral("Ready")); },
                             20000),
             qPrintable(run.statusText()));
    for (int c = 0; c < tree->numDisplays().size(); ++c) {
        QTRY_COMPARE(shown(c, "dataText"), QString());
        QCOMPARE(shown(c, "signLabel"), QString());
    }
    // Nothing brings the old reading back.
    QTest::qWait(300);
    QCOMPARE(shown(0, "dataText"), QString());
}

void TestMeterPanelsEmulator::sixChannelMeterConnects()
{
    // As many channels as the program carries: every one of them reaches
    // the displays, the table's headers and lines, and the plot.
    PanelRun run(emulatorConfig(QStringLiteral("six-channel")));
    const QStringList names = run.emulator->profile().channelNames;
    QCOMPARE(names.size(), MaxChannels);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();

    streamThenStop(run, *store, 10);
    if (QTest::currentTestFailed())
        return;
    // Records on their way at the stop may still land: the views are
    // compared with the store once it holds still.
    QVERIFY(storeHoldsStill(*store));
    const QList<double> newest = newestViewSample(*store);
    QCOMPARE(newest.size(), MaxChannels);

    const QList<NumDisplay *> displays = run.gui()->meterTreeView()->numDisplays();
    QCOMPARE(displays.size(), MaxChannels);
    for (int c = 0; c < MaxChannels; ++c)
        QCOMPARE(displays.at(c)->findChild<QLabel *>(QStringLiteral("axisLabel"))->text(), names.at(c));
    auto *value = displays.last()->findChild<QLabel *>(QStringLiteral("dataText"));
    auto *sign = displays.last()->findChild<QLabel *>(QStringLiteral("signLabel"));
    // Shown to the channel's decimals: within half of its last digit.
    QTRY_VERIFY2(std::fabs((sign->text().trimmed() + value->text().trimmed()).toDouble() - newest.last()) <= 0.5,
                 qPrintable(value->text()));

    DataTable *table = run.gui()->dataTable();
    QTRY_COMPARE(table->shownColumns(), MaxChannels + 1);
    for (int c = 0; c < MaxChannels; ++c) {
        QVERIFY2(table->headerLabel(c + 1) && table->separator(c + 1), qPrintable(names.at(c)));
        QCOMPARE(table->headerLabel(c + 1)->text(), names.at(c));
        QVERIFY(!table->separator(c + 1)->isHidden());
    }
    DataTextBox *box = run.tableBox(table);
    QTRY_VERIFY(!lines(box).isEmpty());
    QTRY_VERIFY2(SerialTestKit::near(lineValues(lines(box).last()), newest, 0.5),
                 qPrintable(lines(box).last() + QLatin1String(" / ") + SerialTestKit::valuesText(newest)));

    DataPlot *plot = run.gui()->dataPlot();
    const int samples = viewSize(*store);
    for (int c = 0; c < MaxChannels; ++c) {
        QVERIFY2(plot->curve(c) && plot->curve(c)->plot() == plot, qPrintable(QString::number(c)));
        QVERIFY(plot->curve(c)->isVisible());
        QTRY_COMPARE(int(plot->curve(c)->dataSize()), samples);
    }
    const QImage image = plot->canvas()->grab().toImage();
    const QList<QColor> colours = channelColors();
    QCOMPARE(colours.size(), MaxChannels);
    for (const QColor &colour : colours)
        QVERIFY2(hasColour(image, colour), qPrintable(colour.name()));
}

void TestMeterPanelsEmulator::streamFillsPlotTableAndDisplays()
{
    PanelRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();

    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTest::qWait(3000);
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());
    QVERIFY(storeHoldsStill(*store));

    DataPlot *plot = run.gui()->dataPlot();
    const int samples = viewSize(*store);
    QVERIFY2(samples >= 20 && samples <= 40, qPrintable(QString::number(samples)));
    QTRY_COMPARE(int(plot->curve(0)->dataSize()), samples);

    const QImage image = plot->canvas()->grab().toImage();
    const QList<QColor> colours = channelColors();
    for (int c = 0; c < 4; ++c)
        QVERIFY2(hasColour(image, colours.at(c)), qPrintable(colours.at(c).name()));

    const QList<double> newest = newestViewSample(*store);
    QCOMPARE(newest.size(), 4);
    DataTextBox *box = run.tableBox(run.gui()->dataTable());
    QTRY_VERIFY(!lines(box).isEmpty());
    QTRY_VERIFY2(SerialTestKit::near(lineValues(lines(box).last()), newest, 0.01),
                 qPrintable(lines(box).last() + QLatin1String(" / ") + SerialTestKit::valuesText(newest)));
    // The displays show the same sample.
    auto *value = run.gui()->meterTreeView()->numDisplays().at(0)->findChild<QLabel *>(QStringLiteral("dataText"));
    auto *sign = run.gui()->meterTreeView()->numDisplays().at(0)->findChild<QLabel *>(QStringLiteral("signLabel"));
    const double shownValue = (sign->text().trimmed() + value->text().trimmed()).toDouble();
    QVERIFY2(std::fabs(shownValue - newest.at(0)) < 0.01, qPrintable(value->text()));
}

void TestMeterPanelsEmulator::flashDataSetsListViewAndDelete()
{
    PanelRun run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    run.gui()->show_data_set_manager();
    QTRY_VERIFY(run.live());
    QTreeWidget *tree = run.dataSets();

    // Directory, then every set downloaded, then the list is open again.
    int from = run.statuses.size();
    run.click("meterDownload");
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);
    QVERIFY(run.emulator->waitForFrames(MeterCommand::GetDataSet, 3, 20000));
    QVERIFY2(run.waitForReady(from, 20000), qPrintable(run.statusText()));
    QTRY_VERIFY(tree->isEnabled());
    QTest::qWait(200);
    QCOMPARE(run.emulator->frameCount(MeterCommand::GetDataSet), 3);

    // The text of row 1 shows that set.
    from = run.statuses.size();
    clickRowText(tree, 1);
    QVERIFY2(run.waitForStatus(QStringLiteral("Data Set Loaded"), from, 20000), qPrintable(run.statusText()));
    const int records = int(run.emulator->flashSets().at(1).size);
    QTRY_COMPARE(lines(run.tableBox(run.gui()->dataTable())).size(), records);
    QTRY_COMPARE(int(run.gui()->dataPlot()->curve(0)->dataSize()), records);
    // Line by line the set's records, as the store holds them.
    QCOMPARE(run.store()->lock().times().size(), records);
    QCOMPARE(lines(run.tableBox(run.gui()->dataTable())), recordLines(run, run.gui()->dataTable()));

    // Return on row 2 shows that set, as a click on its text would.
    QTRY_VERIFY(tree->isEnabled());
    from = run.statuses.size();
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(2));
    QTest::keyClick(tree, Qt::Key_Return);
    QVERIFY2(run.waitForStatus(QStringLiteral("Data Set Loaded"), from, 20000), qPrintable(run.statusText()));
    const int records2 = int(run.emulator->flashSets().at(2).size);
    QVERIFY(records2 != records);
    QTRY_COMPARE(lines(run.tableBox(run.gui()->dataTable())).size(), records2);
    QTRY_COMPARE(int(run.gui()->dataPlot()->curve(0)->dataSize()), records2);

    // Rows 0 and 2 deleted, and the list read again.
    clickRowCheckBox(tree, 0);
    clickRowCheckBox(tree, 2);
    from = run.statuses.size();
    QTest::mouseClick(run.gui()->dataManager()->findChild<QAbstractButton *>(QStringLiteral("deleteButton")),
                      Qt::LeftButton);
    QVERIFY(run.emulator->waitForFrames(MeterCommand::DeleteDataSet, 2, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 1, 10000);
    QVERIFY2(run.waitForReady(from, 20000), qPrintable(run.statusText()));
    QCOMPARE(run.emulator->frameCount(MeterCommand::DeleteDataSet), 2);
    QCOMPARE(run.emulator->flashSets().size(), 1);
}

void TestMeterPanelsEmulator::sdCardFilesListed()
{
    PanelRun run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    run.gui()->show_data_set_manager();
    QTRY_VERIFY(run.live());
    QTreeWidget *tree = run.dataSets();

    const QList<SdCardFile> files = run.emulator->sdFiles();
    QVERIFY(!files.isEmpty());
    run.click("meterDownload");
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), files.size(), 10000);
    QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Size (KB)"));
    for (int i = 0; i < files.size(); ++i) {
        const qint64 size = files.at(i).content.size();
        QCOMPARE(tree->topLevelItem(i)->text(0), QString::fromLatin1(files.at(i).name));
        QCOMPARE(tree->topLevelItem(i)->text(1), size < 1000 ? QStringLiteral("<1") : QString::number(size / 1000));
    }
}

void TestMeterPanelsEmulator::fastStreamWithPeaks()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.streamPeriodMs = 50;
    config.peakEvery = 5;
    PanelRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    DataTextBox *box = run.tableBox(run.gui()->dataTable());

    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY(!lines(box).isEmpty());
    const int before = lines(box).size();
    const qint64 sentBefore = run.emulator->streamRecordsSent();
    QTest::qWait(2000);
    const int shown = lines(box).size() - before;
    const qint64 sent = run.emulator->streamRecordsSent() - sentBefore;
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());

    // About one line every 250 ms, far fewer than the samples.
    QVERIFY2(shown >= 4 && shown <= 12, qPrintable(QStringLiteral("%1 lines, %2 records").arg(shown).arg(sent)));
    QVERIFY(sent >= 25);

    NumDisplay *display = run.gui()->meterTreeView()->numDisplays().at(0);
    QTRY_VERIFY(!lines(run.tableBox(run.gui()->peakTable())).isEmpty());
    auto *value = display->findChild<QLabel *>(QStringLiteral("dataText"));
    auto *peak = display->findChild<QTextEdit *>(QStringLiteral("peakDataText"));
    QVERIFY(value->text() != QStringLiteral("1----.--"));
    QVERIFY2(peak->toPlainText() != QStringLiteral("----.--") && !peak->toPlainText().trimmed().isEmpty(),
             qPrintable(peak->toPlainText()));
    // The displays' peak is the peak table's newest, once both have shown
    // the last peak record: the table takes its lines in at its own pace.
    auto *peakSign = display->findChild<QTextEdit *>(QStringLiteral("peakSignLabel"));
    DataTextBox *peakBox = run.tableBox(run.gui()->peakTable());
    const auto shownPeak = [&] {
        QString signText = peakSign->toPlainText().trimmed();
        if (signText != QLatin1String("-"))
            signText.clear();
        return (signText + peak->toPlainText().trimmed()).toDouble();
    };
    QTRY_COMPARE(shownPeak(), lineValues(lines(peakBox).last()).value(0));
}

// A fast stream wakes the GUI thread at most once per refresh tick, not once
// per sample: while this thread is busy (no tick runs), the samples that
// arrive signal the panels once at most; when it runs again the panels show
// the newest sample.
void TestMeterPanelsEmulator::fastStreamWakesPanelsOncePerTick()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.streamPeriodMs = 20;
    PanelRun run(config);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();
    std::atomic<int> wakeUps{0};
    QMetaObject::invokeMethod(run.manager, [&] {
        Meter *meter = run.manager->connectedMeterList().first();
        QObject::connect(meter, &Meter::data_rdy, meter, [&wakeUps] { ++wakeUps; }, Qt::DirectConnection);
    }, Qt::BlockingQueuedConnection);

    run.click("meterPlay");
    QVERIFY(run.emulator->waitForFrames(MeterCommand::StartStream, 1, 5000));
    QTRY_VERIFY(viewSize(*store) > 2);

    // Busy: no event of this thread runs until eight more samples are in.
    const int wakeUpsBefore = wakeUps;
    const int samplesBefore = viewSize(*store);
    QElapsedTimer busy;
    busy.start();
    while (viewSize(*store) < samplesBefore + 8 && busy.elapsed() < 10000)
        QThread::msleep(10);
    const int wakeUpsWhileBusy = wakeUps - wakeUpsBefore;
    QVERIFY2(viewSize(*store) >= samplesBefore + 8, "the stream did not go on");
    QVERIFY2(wakeUpsWhileBusy <= 1, qPrintable(QString::number(wakeUpsWhileBusy)));

    // Ticking again, the table and the displays follow the stream.
    QTRY_VERIFY(wakeUps > wakeUpsBefore + 1);
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());
    QVERIFY(storeHoldsStill(*store));
    const QList<double> newest = newestViewSample(*store);
    DataTextBox *box = run.tableBox(run.gui()->dataTable());
    QTRY_VERIFY2(!lines(box).isEmpty() && SerialTestKit::near(lineValues(lines(box).last()), newest, 0.01),
                 qPrintable(lines(box).value(lines(box).size() - 1) + QLatin1String(" / ")
                            + SerialTestKit::valuesText(newest)));
}

// A recording of a meter that sends a peak record every third record, each
// holding the peaks since the one before: the store, the record file and the
// data table hold the readings alone, and the peak-hold table shows peaks
// that only grow, until the meter resets its peak hold.
void TestMeterPanelsEmulator::peakRecordsAreNoReadings()
{
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.initialFreq = 1; // a tenth of a second
    config.peakEvery = 3;
    config.peaksSinceLast = true;
    InjectedFault reset = fault(FaultKind::ZeroPeaks, MeterCommand::StartStream, -1, 1);
    reset.skip = 5;
    config.faults << reset;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString recordPath = folder.filePath(QStringLiteral("peaks.csv"));
    PanelRun run(config);
    QObject::connect(run.manager, &MeterManager::ready_open_file_dialog, &run.receiver, [&](QString, bool) {
        QMetaObject::invokeMethod(run.manager, [&run, recordPath] { run.manager->onSaveFileSelected(recordPath); },
                                  Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    QVERIFY2(run.connectMeter(), qPrintable(run.statusText()));
    run.showAll();
    QTRY_VERIFY(run.live());
    QSharedPointer<SampleStore> store = run.store();

    run.click("meterRecord");
    // The file question is answered in this thread's event loop.
    QTRY_VERIFY_WITH_TIMEOUT(run.emulator->frameCount(MeterCommand::StartStream) >= 1, 10000);
    // Past the peak reset (the sixth peak record, the eighteenth record).
    QTRY_VERIFY_WITH_TIMEOUT(run.emulator->streamRecordsSent() >= 27, 15000);
    // The meter forgets its count at the stop; a few more may come meanwhile.
    const qint64 sentAtStop = run.emulator->streamRecordsSent();
    run.click("stopButton");
    QTRY_VERIFY(!run.emulator->isStreaming());
    QVERIFY(storeHoldsStill(*store));

    // What the meter sent as readings, in order.
    const SampleGenerator generator(run.emulator->profile(), config.pattern, config.seed);
    const int range = run.emulator->currentRange();
    QList<QList<double>> readings;
    int readingsAtStop = 0;
    for (qint64 k = 0; k < sentAtStop + 6; ++k) {
        if (k % config.peakEvery != config.peakEvery - 1) {
            readings << generator.values(k, range);
            if (k < sentAtStop)
                ++readingsAtStop;
        }
    }
    const auto isReading = [&](const QList<double> &values) {
        for (const QList<double> &r : qAsConst(readings)) {
            if (SerialTestKit::near(values, r, 0.011))
                return true;
        }
        return false;
    };

    // The store: the readings, one after the other.
    int stored = 0;
    {
        SampleStore::Locked lock = store->lock();
        stored = lock.times().size();
        QVERIFY2(stored >= readingsAtStop - 1 && stored <= readings.size(),
                 qPrintable(QStringLiteral("%1 stored, %2 readings sent").arg(stored).arg(readingsAtStop)));
        for (int i = 0; i < stored; ++i) {
            QList<double> values;
            for (int c = 0; c < readings.at(i).size() && c < MaxChannels; ++c)
                values << double(lock.values(c).at(i));
            QVERIFY2(SerialTestKit::near(values, readings.at(i), 0.011),
                     qPrintable(QString::number(i) + QLatin1String(": ") + SerialTestKit::valuesText(values)));
        }
    }

    // The record file: the same readings.
    const StreamTestKit::RecordFile file = StreamTestKit::readRecordFile(recordPath);
    QVERIFY(file.ok);
    QCOMPARE(file.rows.size(), stored);
    for (int i = 0; i < file.rows.size(); ++i) {
        QList<double> values;
        for (int c = 1; c < file.rows.at(i).size(); ++c)
            values << file.rows.at(i).at(c).toDouble();
        QVERIFY2(SerialTestKit::near(values, readings.at(i), 0.011),
                 qPrintable(QString::number(i) + QLatin1String(": ") + file.rows.at(i).join(QLatin1Char(','))));
    }

    // The data table: readings only.
    const QStringList tableLines = lines(run.tableBox(run.gui()->dataTable()));
    QVERIFY(!tableLines.isEmpty());
    for (const QString &line : tableLines)
        QVERIFY2(isReading(lineValues(line)), qPrintable(line));

    // The peak-hold table: held peaks never go down by absolute value; the
    // meter's reset zeroes them all, and they grow again from there. The
    // table takes the newest peak line at each refresh, so the reset shows
    // as its zero line or, when a later line replaced it first, as the one
    // step down.
    const QStringList peakLines = lines(run.tableBox(run.gui()->peakTable()));
    QVERIFY(peakLines.size() >= 3);
    QList<double> held;
    int resets = 0;
    for (const QString &line : peakLines) {
        const QList<double> values = lineValues(line);
        QCOMPARE(values.size(), 4);
        bool lower = std::all_of(values.cbegin(), values.cend(), [](double v) { return v == 0.0; });
        for (int c = 0; c < held.size(); ++c)
            lower = lower || std::fabs(values.at(c)) < std::fabs(held.at(c));
        if (lower)
            ++resets;
        QVERIFY2(resets <= 1, qPrintable(line + QLatin1String(" after ") + SerialTestKit::valuesText(held)));
        held = values;
    }
}

QTEST_MAIN(TestMeterPanelsEmulator)
#include "tst_meterpanels_emulator.moc"
