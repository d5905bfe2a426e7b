// The window in the program's own run, against an emulated meter: start,
// end, a lost meter found again, a full disk.

#include "app/appconfig.h"
#include "app/exitwarning.h"
#include "app/fileprompt.h"
#include "app/helpmenu.h"
#include "app/mainwindow.h"
#include "app/metatypes.h"
#include "app/prefwidget.h"
#include "app/programrun.h"
#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "control/meter.h"
#include "control/metermanager.h"
#include "data/meterdatabuffer.h"
#include "meteremulator.h"
#include "metercommands.h"
#include "data/samplestore.h"
#include "panels/curve.h"
#include "panels/datamanagerwidget.h"
#include "panels/dataplot.h"
#include "panels/dataplotwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metergui.h"
#include "panels/controlwidget.h"
#include "panels/metertreeview.h"
#include "mainwindowtestkit.h"
#include "preferencestestkit.h"
#include "support/exitchecks.h"
#include "support/filecontents.h"
#include "support/filesizelimit.h"
#include "support/logcapture.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {

// Ends the program as a user does with Exit, or from outside with SIGTERM;
// the event loop's code.
int endByExitOrSignal(QAction *exitAction, bool bySignal)
{
    return runUntilExit([=] {
        if (bySignal)
            ::raise(SIGTERM);
        else
            exitAction->trigger();
    }, 5000);
}

} // namespace

class TestWindowRun : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void programRunWithoutMeter();
    void programRunConnectsAndEnds_data();
    void programRunConnectsAndEnds();
    void endingWhileStreamingOrRecording_data();
    void endingWhileStreamingOrRecording();
    void reconnectedMeterAsksOnce();
    void idleUnplugIsLostAtOnceAndViewsStayLocal();
    void exitWhileLoadingADataFile();
    void recordFileOnAFullDisk_data();
    void recordFileOnAFullDisk();

private:
    // The program as main() starts it, against `emulator`: no confirmation
    // at Exit, file questions answered by the test's prompt. True once the
    // meter is connected and "Ready".
    bool startProgram(MeterEmulator &emulator, std::unique_ptr<ProgramRun> &run);

    std::unique_ptr<WorkingFolder> m_folder;
    AnsweringPrompt m_prompt;
    UnansweredBoxes m_boxes;
};

void TestWindowRun::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
}

void TestWindowRun::init()
{
    m_folder = std::make_unique<WorkingFolder>();
    QVERIFY(m_folder->entered());
    m_prompt = AnsweringPrompt();
    m_boxes.start();
}

void TestWindowRun::cleanup()
{
    m_boxes.stop();
    m_folder.reset();
    QVERIFY2(m_boxes.texts().isEmpty(), qPrintable(m_boxes.failure()));
}

bool TestWindowRun::startProgram(MeterEmulator &emulator, std::unique_ptr<ProgramRun> &run)
{
    QString error;
    if (!emulator.start(&error)) {
        qWarning() << "emulator did not start:" << error;
        return false;
    }
    run = std::make_unique<ProgramRun>();
    MainWindow *w = run->window();
    w->appConfig()->appProperties()->suppressExitWarning = true;
    w->setFilePrompt(&m_prompt);
    run->start();
    return QTest::qWaitFor([w] { return w->statusLabel()->text() == QLatin1String("Ready"); }, 20000);
}

// Without a meter the program waits, ready to connect; the meter's entries
// that are enabled lead nowhere yet.
void TestWindowRun::programRunWithoutMeter()
{
    LogCapture log;
    ProgramRun run;
    MainWindow *w = run.window();
    w->setFilePrompt(&m_prompt);
    run.start();
    QVERIFY(w->isVisible());
    QTRY_VERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: Detecting connected meters")));
    Form(w).actionLoad_Data_File->trigger();
    QTRY_VERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: onLoadDataFile()")));
    QTest::qWait(300);
    QVERIFY(m_prompt.asked.isEmpty());
    QCOMPARE(w->statusLabel()->text(), QStringLiteral("Ready to connect"));
    QVERIFY(Form(w).actionConnect->isEnabled());
    QVERIFY(run.end());
}

void TestWindowRun::programRunConnectsAndEnds_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("dockTitle");
    QTest::addColumn<bool>("managerShown");
    QTest::addColumn<bool>("menuEntry");
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("flash-gauss, Exit") << "flash-gauss" << "ORVEL" << true << true << false;
    QTest::newRow("sd-card, SIGTERM") << "sd-card" << "BRONVIK II" << true << false << true;
    QTest::newRow("quilma, Exit") << "quilma" << "QUILMA" << false << false << false;
}

// The program's own start-up and end, in this process, against an emulated
// meter announced to the port catalog.
void TestWindowRun::programRunConnectsAndEnds()
{
    QFETCH(QString, profile);
    QFETCH(QString, dockTitle);
    QFETCH(bool, managerShown);
    QFETCH(bool, menuEntry);
    QFETCH(bool, bySignal);
    EmulatorConfig config;
    config.profile = profile;
    MeterEmulator emulator(config);
    LogCapture log;
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    QVERIFY(w->isVisible());
    QVERIFY(log.contains(QStringLiteral("STATUS/MAINWINDOW: end onNewMeterCreated()")));

    Form f(w);
    QVERIFY(!f.actionConnect->isEnabled());
    QVERIFY(f.actionStream->isEnabled());
    QCOMPARE(f.menu_Meter->actions().contains(f.actionDownload_Data_Sets), menuEntry);
    MeterTreeView *treeView = nullptr;
    DataManagerWidget *manager = nullptr;
    for (QDockWidget *dock : w->findChildren<QDockWidget *>()) {
        if (auto *t = qobject_cast<MeterTreeView *>(dock))
            treeView = t;
        if (auto *m = qobject_cast<DataManagerWidget *>(dock))
            manager = m;
    }
    QVERIFY(treeView && manager);
    QTRY_COMPARE(treeView->windowTitle(), dockTitle);
    QCOMPARE(manager->isVisible(), managerShown);

    QVERIFY(meterSettled(run->manager(), emulator, Settled::NothingTimed, 20000));
    const int framesBefore = emulator.frameLog().size();
    QElapsedTimer took;
    took.start();
    QCOMPARE(endByExitOrSignal(f.action_Exit, bySignal), 0);
    QVERIFY(run->end());
    QVERIFY(took.elapsed() < 5000);
    QVERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: Flushed for exit")));
    run.reset();
    // Ending sends the meter nothing.
    QTest::qWait(200);
    QCOMPARE(emulator.frameLog().size(), framesBefore);
}

namespace {

// The gauss meter streaming a sample each tenth of a second.
EmulatorConfig tenthSecondGauss()
{
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.initialFreq = 1;
    return config;
}

// Counts in `stored` each sample the connected meter's link delivers, as it
// delivers it; the meter, or null when none is connected.
Meter *countSamples(MeterManager *manager, QAtomicInt &stored)
{
    Meter *meter = nullptr;
    onWorker(manager, [&] {
        meter = manager->connectedMeterList().value(0);
        if (meter) {
            QObject::connect(meter->link(), &SerialInterface::readyDataSample, meter,
                             [&stored] { stored.ref(); }, Qt::DirectConnection);
        }
    });
    return meter;
}

} // namespace

void TestWindowRun::endingWhileStreamingOrRecording_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("stream, Exit") << false << false;
    QTest::newRow("record, Exit") << true << false;
    QTest::newRow("record, SIGTERM") << true << true;
}

// Ending the program while the meter streams or records: the meter hears
// nothing more, and the record file and the buffer file hold every sample
// the program received.
void TestWindowRun::endingWhileStreamingOrRecording()
{
    QFETCH(bool, recording);
    QFETCH(bool, bySignal);
    MeterEmulator emulator(tenthSecondGauss());
    const QString recordPath = m_folder->path() + QStringLiteral("/record.csv");
    m_prompt.answer = recordPath;
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();

    QAtomicInt stored;
    Meter *meter = countSamples(run->manager(), stored);
    QVERIFY(meter);

    Form f(w);
    (recording ? f.actionStart_Recording : f.actionStream)->trigger();
    if (recording) {
        // The record file is asked for through the window.
        QTRY_COMPARE(m_prompt.asked.size(), 1);
        QVERIFY(!m_prompt.asked.first().opening);
    }
    QTRY_VERIFY_WITH_TIMEOUT(stored.loadAcquire() >= 20, 15000);
    QString bufferPath;
    int channels = 0;
    onWorker(run->manager(), [&] {
        bufferPath = meter->dataBuffer()->copies().bufferPath();
        channels = meter->dataBuffer()->series().channels();
    });

    QCOMPARE(endByExitOrSignal(f.action_Exit, bySignal), 0);
    QVERIFY(run->end());
    run.reset();
    const int samples = stored.loadAcquire();

    if (recording) {
        QCOMPARE(dataLineCount(recordPath), samples);
        QCOMPARE(ExitChecks::bufferFileRecords(bufferPath, channels), qint64(samples));
    }
    // After the stream's start, only the stream's own requests.
    const QStringList others = ExitChecks::commandsAfterStreamStart(emulator.frameLog());
    QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
}

namespace {

// Closes each modal box (the connection-lost message) as a user does, and
// keeps its text.
struct BoxCloser
{
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->buttons().value(0)->click();
            }
        });
        timer.start(50);
    }
    void stop() { timer.stop(); }

    QStringList texts;
    QTimer timer;
};

} // namespace

// A meter that lost its connection and was found again on its port is the
// same meter with the same panels: the window shows the loss once, and each
// later request of the meter still opens one dialog.
void TestWindowRun::reconnectedMeterAsksOnce()
{
    // The meter's retries run out sooner.
    struct FastTimers {
        FastTimers() { eventTimer::setTimeScale(0.3); }
        ~FastTimers() { eventTimer::setTimeScale(1.0); }
    } fast;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.linkPath = dir.filePath(QStringLiteral("bridge"));
    MeterEmulator emulator(config);
    m_prompt.answer = m_folder->path() + QStringLiteral("/record.csv");
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    const int docks = w->findChildren<QDockWidget *>().size();

    // Only a stream notices that the meter is gone.
    Form f(w);
    f.actionStream->trigger();
    QVERIFY(emulator.waitForFrames(MeterCommand::StartStream, 1, 5000));
    BoxCloser closer;
    const QStringList &lostTexts = closer.texts;
    emulator.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!lostTexts.isEmpty(), 20000);
    QVERIFY(emulator.replug(true));
    f.actionConnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.actionConnect->isEnabled() && w->statusLabel()->text() == QLatin1String("Ready"),
                             20000);
    QCOMPARE(lostTexts.size(), 1);
    QCOMPARE(w->findChildren<QDockWidget *>().size(), docks);

    LogCapture log;
    const int streamsBefore = emulator.frameCount(MeterCommand::StartStream);
    f.actionStart_Recording->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_prompt.asked.size(), 1, 5000);
    // The answer starts the recording: samples go into the chosen file.
    QVERIFY(emulator.waitForFrames(MeterCommand::StartStream, streamsBefore + 1, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 5000);
    const qint64 sentAtStart = emulator.streamRecordsSent();
    QTRY_VERIFY_WITH_TIMEOUT(emulator.streamRecordsSent() >= sentAtStart + 5, 10000);
    QCOMPARE(m_prompt.asked.size(), 1);
    QToolButton *stop = nullptr;
    for (QToolButton *b : w->findChildren<QToolButton *>(QStringLiteral("stopButton")))
        stop = b;
    QVERIFY(stop);
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!emulator.isStreaming(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(dataLineCount(m_prompt.answer) >= 5, 5000);
    QVERIFY(!log.contains(QStringLiteral("Save Dialog closed but not in img or txt state")));
    QVERIFY(!log.contains(QStringLiteral("STATUS/MAINWINDOW: New meter created")));

    closer.stop();
    QCOMPARE(runUntilExit([&] { f.action_Exit->trigger(); }, 5000), 0);
    QVERIFY(run->end());
}

namespace {

void clickRowText(QTreeWidget *tree, int row)
{
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->model()->index(row, 1)).center());
}

int textLines(DataTable *table)
{
    auto *box = table->findChild<DataTextBox *>(QStringLiteral("dataTextBox"));
    return box ? box->lineCount() : -1;
}

} // namespace

// A meter unplugged while idle is reported lost at once, once; a data set
// viewed then is shown from its copy and nothing goes to the lost meter;
// Connect finds the meter again, the same meter with its panels.
void TestWindowRun::idleUnplugIsLostAtOnceAndViewsStayLocal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    config.linkPath = dir.filePath(QStringLiteral("bridge"));
    MeterEmulator emulator(config);
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    Form f(w);
    const int docks = w->findChildren<QDockWidget *>().size();
    Meter *meter = nullptr;
    MeterGui *gui = nullptr;
    onWorker(run->manager(), [&] {
        meter = run->manager()->connectedMeterList().value(0);
        gui = meter ? meter->gui() : nullptr;
    });
    QVERIFY(meter && gui);
    QTreeWidget *tree = gui->dataManager()->findChild<QTreeWidget *>(QStringLiteral("datasetTree"));
    QVERIFY(tree);
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(tree->isEnabled(), 10000);
    const int records = int(emulator.flashSets().at(1).size);
    clickRowText(tree, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Data Set Loaded"), 20000);
    QTRY_COMPARE(textLines(gui->dataTable()), records);

    BoxCloser closer;
    const QStringList &lostTexts = closer.texts;
    LogCapture log;
    emulator.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!lostTexts.isEmpty(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Connection Lost"), 2000);
    QVERIFY(f.actionConnect->isEnabled());
    QToolButton *play = gui->meterTreeView()->controlWidget()->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    QVERIFY(play);
    QVERIFY(!play->isChecked());

    // The set again, from its copy: shown, and the list stays.
    clickRowText(tree, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Data Set Loaded"), 10000);
    QTRY_COMPARE(textLines(gui->dataTable()), records);
    QTRY_COMPARE(gui->dataPlot()->samples().size(), records);
    QTest::qWait(500);
    QCOMPARE(textLines(gui->dataTable()), records);
    QCOMPARE(gui->dataPlot()->samples().size(), records);
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(lostTexts.size(), 1);
    QVERIFY(!log.contains(QStringLiteral("STATUS/MAINWINDOW: New meter created")));
    QVERIFY(!log.contains(QStringLiteral("STATUS/METER: Request")));
    QVERIFY(!log.contains(QStringLiteral("STATUS/GETDIR")));

    // Back in, and Connect: the same controller, the same panels.
    QVERIFY(emulator.replug(true));
    f.actionConnect->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!f.actionConnect->isEnabled() && w->statusLabel()->text() == QLatin1String("Ready"),
                             20000);
    Meter *again = nullptr;
    onWorker(run->manager(), [&] { again = run->manager()->connectedMeterList().value(0); });
    QCOMPARE(again, meter);
    QCOMPARE(w->findChildren<QDockWidget *>().size(), docks);
    QCOMPARE(lostTexts.size(), 1);

    closer.stop();
    QCOMPARE(runUntilExit([&] { f.action_Exit->trigger(); }, 5000), 0);
    QVERIFY(run->end());
}

// Exit while a long data file loads into the table: the load stops at its
// next line, the program ends in time, and the file is as it was.
void TestWindowRun::exitWhileLoadingADataFile()
{
    MeterEmulator emulator(tenthSecondGauss());
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    Form f(w);

    // A file of this meter's own making, saved through the control panel,
    // then made long enough to be still loading seconds later.
    f.actionStream->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text() == QLatin1String("Streaming Data"), 10000);
    MeterGui *gui = nullptr;
    onWorker(run->manager(), [&] {
        Meter *meter = run->manager()->connectedMeterList().value(0);
        gui = meter ? meter->gui() : nullptr;
    });
    QVERIFY(gui);
    // A few records to save.
    QTRY_VERIFY_WITH_TIMEOUT(textLines(gui->dataTable()) >= 5, 20000);
    ControlWidget *control = w->findChild<ControlWidget *>();
    QVERIFY(control);
    QAbstractButton *stop = control->findChild<QAbstractButton *>(QStringLiteral("stopButton"));
    QAbstractButton *save = control->findChild<QAbstractButton *>(QStringLiteral("meterSave"));
    QVERIFY(stop && save);
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_COMPARE(w->statusLabel()->text(), QStringLiteral("Ready"));
    const QString saved = m_folder->path() + QStringLiteral("/saved.csv");
    m_prompt.answer = saved;
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text().startsWith(QLatin1String("File saved at ")), 10000);

    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QByteArray header;
    QByteArray records;
    for (const QByteArray &line : savedFile.readAll().split('\n')) {
        if (line.startsWith('#'))
            header += line + '\n';
        else if (!line.trimmed().isEmpty())
            records += line + '\n';
    }
    QVERIFY(!header.isEmpty() && !records.isEmpty());
    QByteArray bytes = header;
    while (bytes.size() < 16 * 1024 * 1024)
        bytes += records;
    const QString big = m_folder->path() + QStringLiteral("/long.csv");
    {
        QFile out(big);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), qint64(bytes.size()));
    }

    LogCapture log;
    m_prompt.answer = big;
    f.actionLoad_Data_File->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("STATUS/LOAD_ASCII")) > 100, 10000);
    QVERIFY(w->statusLabel()->text() != QLatin1String("Data Set Loaded"));

    QElapsedTimer took;
    took.start();
    QCOMPARE(runUntilExit([&] { f.action_Exit->trigger(); }, 5000), 0);
    QVERIFY(run->end());
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    // Stopped part-way, not run to its end.
    QVERIFY(!log.contains(QStringLiteral("Data Set loaded successfully")));
    QVERIFY(log.contains(QStringLiteral("STATUS/METERMANAGER: Flushed for exit")));
    run.reset();

    QFile loaded(big);
    QVERIFY(loaded.open(QIODevice::ReadOnly));
    QCOMPARE(loaded.readAll(), bytes);
}

void TestWindowRun::recordFileOnAFullDisk_data()
{
    QTest::addColumn<bool>("roomBeforeExit");
    QTest::addColumn<bool>("suppressWarning");
    QTest::newRow("still full at Exit") << false << false;
    QTest::newRow("still full, warning off") << false << true;
    QTest::newRow("room again before Exit") << true << false;
}

// The disk fills while recording: the status bar says so over the
// recording's own status until the file takes the samples again; an Exit
// while they wait says how many and where, and the program ends non-zero
// when it could not write them.
void TestWindowRun::recordFileOnAFullDisk()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    QFETCH(bool, roomBeforeExit);
    QFETCH(bool, suppressWarning);
    MeterEmulator emulator(tenthSecondGauss());
    const QString recordPath = m_folder->path() + QStringLiteral("/record.csv");
    m_prompt.answer = recordPath;
    std::unique_ptr<ProgramRun> run;
    QVERIFY(startProgram(emulator, run));
    MainWindow *w = run->window();
    w->appConfig()->appProperties()->suppressExitWarning = suppressWarning;
    QAtomicInt stored;
    QVERIFY(countSamples(run->manager(), stored));

    Form f(w);
    f.actionStart_Recording->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text() == QLatin1String("Streaming Data") && stored.loadAcquire() > 0,
                             10000);
    auto full = std::make_unique<FileSizeLimit>(QFileInfo(recordPath).size());
    const QString troubleStart = QStringLiteral("Cannot write ") + QDir::toNativeSeparators(recordPath);
    QTRY_VERIFY_WITH_TIMEOUT(w->statusLabel()->text().startsWith(troubleStart), 10000);
    QVERIFY2(w->statusLabel()->text().contains(QStringLiteral("samples not written")),
             qPrintable(w->statusLabel()->text()));
    // The stream's own status does not hide it.
    w->setStatus(QStringLiteral("Streaming Data"));
    QVERIFY(w->statusLabel()->text().startsWith(troubleStart));

    if (roomBeforeExit) {
        full.reset();
        // The next try (seconds later) catches up; the status is the recording's again.
        QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 20000);
    }
    ExitWarning *confirmation = w->exitWarning();
    f.action_Exit->trigger();
    // Asked also when the warning is off, while samples wait.
    QCOMPARE(confirmation->isVisible(), !roomBeforeExit || !suppressWarning);
    QCOMPARE(confirmation->warning().startsWith(troubleStart), !roomBeforeExit);
    const int code = runUntilExit([&] {
        if (confirmation->isVisible())
            confirmation->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    }, 5000);
    QCOMPARE(code, 0);
    const int exitCode = run->finish(code);
    full.reset();
    const int samples = stored.loadAcquire();
    if (roomBeforeExit) {
        QCOMPARE(exitCode, 0);
        QCOMPARE(run->unwrittenAtExit(), QString());
        QCOMPARE(dataLineCount(recordPath), samples); // no gap
    } else {
        QCOMPARE(exitCode, 1);
        QVERIFY2(run->unwrittenAtExit().startsWith(troubleStart), qPrintable(run->unwrittenAtExit()));
        QVERIFY(dataLineCount(recordPath) < samples);
    }
    run.reset();
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

QTEST_MAIN(TestWindowRun)
#include "tst_windowrun.moc"
