// The meter manager, headless, on a worker thread against emulated meters:
// what a connected meter is asked to do through it (streams, preference
// changes, erasing, downloads and the requests refused during them), its
// buffers, its panels, and the program's shutdown under a recording.

#include "support/exitchecks.h"
#include "support/filecontents.h"
#include "data/filecontrol.h"
#include "metermanagertestkit.h"
#include "panels/metergui.h"
#include "panels/meterpanelfactory.h"
#include "panels/metertreeview.h"
#include "control/datafilewriter.h"
#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/streamcontrol.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace MeterManagerTestKit;

namespace {

// Writes the bytes, one "x" by default, over whatever is at the path; the single byte is what the
// size check on beside.buf relies on. If the file cannot be opened, QVERIFY marks the test failed
// but returns only from this helper, so the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each private slot is run by QtTest as a test in declaration order; a slot ending in _data only
// fills the rows that the slot of the same name without the suffix is then run once for.
class TestMeterManager : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test, so the types the tests pass through queued
    // invocations and signals are registered before any of them is used.
    void initTestCase();
    void startStreamingWhileStreamingDoesNothing();
    void preferenceChangeStopsTheStreamAndClearsTheStore_data();
    void preferenceChangeStopsTheStreamAndClearsTheStore();
    void formatMeterRunsTheEraseThroughTheController();
    void refusedDuringADownload_data();
    void refusedDuringADownload();
    void deleteBuffersBeforePropertiesStaysInTheBufferFolder();
    void deleteBuffersTakesTheSetCopies();
    void relaysReachTheCurrentMeter();
    void shutdownDuringARecordingLosesNoSample();
    void panelsAreBuiltInTheGuiThreadAndGoWithTheirMeter();
    void runEndedByAnotherRequestLeavesTheManagerUsable_data();
    void runEndedByAnotherRequestLeavesTheManagerUsable();
};

void TestMeterManager::initTestCase()
{
    registerMetaTypes();
}

void TestMeterManager::startStreamingWhileStreamingDoesNothing()
{
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    QVERIFY(run.startStreaming());
    QVERIFY(emulator.waitForFrames(MeterCommand::StartStream, 1, 3000));
    // The pause lets any frames that follow the first start reach the emulator, so the counts
    // taken next include them and any later growth can only come from the second request.
    QTest::qWait(300);
    const int frames = emulator.frameCount(MeterCommand::StartStream);
    const int settings = emulator.frameCount(MeterCommand::GetSett);

    // Queued, so the slot runs in the manager's own thread as a request from the window would; a
    // second start must send neither another StartStream nor a fresh GetSett.
    QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_streaming, Qt::QueuedConnection);
    QTest::qWait(500);
    QCOMPARE(emulator.frameCount(MeterCommand::StartStream), frames);
    QCOMPARE(emulator.frameCount(MeterCommand::GetSett), settings);
    QCOMPARE(run.operation(), MeterOperation::STREAMING);
}

void TestMeterManager::preferenceChangeStopsTheStreamAndClearsTheStore_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QString>("status");
    // Each row gives whether a recording or a plain stream is running and the status expected once
    // the preference change stops it.
    QTest::newRow("streaming") << false << "Streaming stopped: the preferences were changed";
    QTest::newRow("recording") << true << "Recording stopped: the preferences were changed";
}

// The stop says why the stream or recording ended, not only "Ready".
void TestMeterManager::preferenceChangeStopsTheStreamAndClearsTheStore()
{
    QFETCH(bool, recording);
    QFETCH(QString, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;
    if (recording) {
        // A recording first asks the window for a file; the test waits for that dialog to be
        // relayed and answers it by invoking onSaveFileSelected with a path, as the window would.
        QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_recording, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return !run.dialogs.isEmpty(); }, 3000));
        QMetaObject::invokeMethod(run.manager, "onSaveFileSelected", Qt::QueuedConnection,
                                  Q_ARG(QString, dir.filePath(QStringLiteral("record.csv"))));
    } else {
        QVERIFY(run.startStreaming());
    }
    Meter *meter = run.meter();
    // The store is only read on the worker thread through onWorker; more than two records shows
    // data is flowing before the preferences change.
    QVERIFY(QTest::qWaitFor([&] {
        qint64 n = 0;
        run.onWorker([&] { n = meter->dataBuffer()->getTotalRecords(); });
        return n > 2;
    }, 5000));

    // Passing true to set_meter_settings; the stream must then stop on both sides: the
    // controller's operation falls back to NONE and the emulator stops streaming.
    QMetaObject::invokeMethod(run.manager, "set_meter_settings", Qt::QueuedConnection, Q_ARG(bool, true));
    QVERIFY(run.waitForOperation(MeterOperation::NONE, 3000));
    QVERIFY(QTest::qWaitFor([&] { return !emulator.isStreaming(); }, 3000));
    qint64 records = -1;
    bool absolute = false;
    // The store must be empty after the change, and absolute time must be on in the meter's
    // settings, in its preference and in the recording alike.
    run.onWorker([&] {
        records = meter->dataBuffer()->getTotalRecords();
        absolute = meter->meterSettings()->absoluteTime && meter->absoluteTimePreferred() && meter->dataBuffer()->recording().absoluteTime();
    });
    QCOMPARE(records, qint64(0));
    QVERIFY(absolute);
    // Statuses reach the test through queued signals, so the last one is polled until it matches
    // instead of read once.
    QTRY_COMPARE(run.statuses.last(), status);
    // A recording that was stopped still keeps the lines it wrote before the stop.
    if (recording)
        QVERIFY(dataLineCount(dir.filePath(QStringLiteral("record.csv"))) > 0);
}

void TestMeterManager::formatMeterRunsTheEraseThroughTheController()
{
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    QMetaObject::invokeMethod(run.manager, &MeterManager::formatMeter, Qt::QueuedConnection);
    // The erase is the controller's pending operation, timed like any other.
    QVERIFY(run.waitForOperation(MeterOperation::DELETE_ALL, 3000));
    QVERIFY(emulator.waitForFrames(MeterCommand::DeleteChip, 1, 3000));
    // The erase may take a while on the emulated chip, hence the longer wait; it is over when the
    // operation is no longer DELETE_ALL, and the emulated flash then holds no sets.
    QVERIFY(QTest::qWaitFor([&] { return run.operation() != MeterOperation::DELETE_ALL; }, 10000));
    QVERIFY(emulator.flashSets().isEmpty());
}

void TestMeterManager::refusedDuringADownload_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("status");

    // Each row names a manager slot invoked by its name and the status that refuses it while a
    // download runs.
    QTest::newRow("Delete All Buffers") << "deleteBuffers" << "Delete Buffers After Download Complete";
    QTest::newRow("Format Meter Memory") << "formatMeter" << "Format Meter After Download Complete";
}

void TestMeterManager::refusedDuringADownload()
{
    QFETCH(QString, request);
    QFETCH(QString, status);

    // Sets long enough (seconds at the line's pace) to be still downloading
    // when the request comes.
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    // Two sets of 3000 records each, starting 200 pages apart and with different seeds, so
    // downloading both takes long enough for the request to arrive mid-run.
    QList<FlashDataSet> sets;
    for (int n = 1; n <= 2; ++n) {
        FlashDataSet set;
        set.setNumber = n;
        set.startPage = 1 + (n - 1) * 200;
        set.size = 3000;
        set.seed = quint32(n);
        sets << set;
    }
    config.flashSets = sets;
    ConnectedMeter connected(config);
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    // The directory read is started through the manager; the test then polls the meter's directory
    // on the worker until it reports loaded.
    QMetaObject::invokeMethod(run.manager, &MeterManager::onMeterAdded, Qt::QueuedConnection);
    Meter *meter = run.meter();
    const bool listed = QTest::qWaitFor([&] {
        bool loaded = false;
        run.onWorker([&] { loaded = meter->dataSetDirectory().directoryLoaded(); });
        return loaded;
    }, 5000);
    QVERIFY(listed);
    // The lambda runs in the meter's thread; it asks for both sets by index with the directory's
    // current generation.
    QMetaObject::invokeMethod(meter, [meter] {
        meter->dataSetRun().onReadyDownload(QList<qint32>{0, 1}, meter->dataSetDirectory().directoryGeneration());
    }, Qt::QueuedConnection);
    QVERIFY(run.waitForOperation(MeterOperation::GET_DATASET, 3000));

    // A buffer file is placed before the request, so its survival proves Delete All Buffers
    // removed nothing.
    const QString buffers = MeterManager::bufferFolder();
    QVERIFY(QDir().mkpath(buffers));
    writeFile(buffers + QStringLiteral("/kept.buf"));
    // The baseline erase count; an unchanged count afterwards proves Format Meter sent no erase to
    // the meter.
    const int eraseFrames = emulator.frameCount(MeterCommand::DeleteChip);
    // Only statuses posted after this index count, so an earlier identical status cannot satisfy
    // the wait.
    const int from = run.statuses.size();
    // Invoked by name, so the slot must be invokable through the meta-object system; a misspelt
    // row name makes the call fail and the status wait time out.
    QMetaObject::invokeMethod(run.manager, request.toLatin1().constData(), Qt::QueuedConnection);

    QVERIFY2(run.waitForStatus(status, from, 3000), qPrintable(run.statusText()));
    QVERIFY(QFile::exists(buffers + QStringLiteral("/kept.buf")));
    QCOMPARE(emulator.frameCount(MeterCommand::DeleteChip), eraseFrames);
    // The refused request leaves the download running.
    QCOMPARE(run.operation(), MeterOperation::GET_DATASET);
}

void TestMeterManager::deleteBuffersBeforePropertiesStaysInTheBufferFolder()
{
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString previous = QDir::currentPath();
    // The working directory is moved to a folder holding .buf and .csv files, so a buffer folder
    // resolved against the working directory would reach them.
    QVERIFY(QDir::setCurrent(workDir.path()));
    writeFile(workDir.filePath(QStringLiteral("beside.buf")));
    writeFile(workDir.filePath(QStringLiteral("beside.csv")));

    const QString buffers = MeterManager::bufferFolder();
    QVERIFY(QDir::isAbsolutePath(buffers));
    QVERIFY(QDir().mkpath(buffers));
    // Removed regardless of extension case, including .txt and unfinished .part files; notes.doc,
    // a directory named folder.buf and a symlink named link.buf must all stay.
    const QStringList removed = {QStringLiteral("ORVEL.buf"), QStringLiteral("set_1.csv"),
                                 QStringLiteral("set_2.TSV"), QStringLiteral("set_3.txt"),
                                 QStringLiteral("ORVEL_4.buf.part"), QStringLiteral("DATA_5.CSV.part")};
    for (const QString &name : removed)
        writeFile(buffers + QLatin1Char('/') + name);
    writeFile(buffers + QStringLiteral("/notes.doc"));
    QVERIFY(QDir(buffers).mkdir(QStringLiteral("folder.buf")));
    QVERIFY(QFile::link(workDir.filePath(QStringLiteral("beside.buf")), buffers + QStringLiteral("/link.buf")));

    // A meter that never answers its properties request.
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    // Silence on GetProp keeps the meter without properties, so the deletion runs before the meter
    // has answered.
    config.faults << fault(FaultKind::Silence, MeterCommand::GetProp);
    MeterEmulator emulator(config);
    QVERIFY(emulator.start());
    ManagerRunner run;
    run.announce(0, ("ORVEL," + detectedPortName(emulator)).toUtf8());
    QVERIFY(emulator.waitForFrames(MeterCommand::GetProp, 1, 3000));

    // onWorker runs the call on the worker thread and returns after it has finished, so the file
    // checks below see its result.
    run.onWorker([&run] { run.manager->deleteBuffers(); });

    for (const QString &name : removed)
        QVERIFY2(!QFile::exists(buffers + QLatin1Char('/') + name), qPrintable(name));
    QVERIFY(QFile::exists(buffers + QStringLiteral("/notes.doc")));
    QVERIFY(QFileInfo(buffers + QStringLiteral("/folder.buf")).isDir());
    // The link itself stays and its target keeps its one byte: the deletion neither removes nor
    // follows links.
    QVERIFY(QFileInfo(buffers + QStringLiteral("/link.buf")).isSymLink());
    QVERIFY(QFile::exists(workDir.filePath(QStringLiteral("beside.buf"))));
    QCOMPARE(QFileInfo(workDir.filePath(QStringLiteral("beside.buf"))).size(), qint64(1));
    QVERIFY(QFile::exists(workDir.filePath(QStringLiteral("beside.csv"))));
    // Its statuses have been handed over when onWorker returns.
    QVERIFY(!run.statuses.contains(QStringLiteral("Clear Buffer Error")));

    QVERIFY(run.shutDown());
    QDir::setCurrent(previous);
}

// The copies of a meter's sets lie in a folder of their own inside the
// buffer folder: Delete Buffers takes them too, so a later save of a set
// finds no copy instead of saving a stale one.
void TestMeterManager::deleteBuffersTakesTheSetCopies()
{
    ConnectedMeter connected(announced(QStringLiteral("flash-gauss")));
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    ManagerRunner &run = connected.run;
    Meter *meter = run.meter();
    QString copy;
    run.onWorker([&] {
        // The first part of the returned pair is the path of set 3's copy, named from the meter's
        // name with "_3".
        copy = meter->dataBuffer()->getBuffFilePath(meter->meterSettings()->meterName + QStringLiteral("_3")).first;
    });
    QVERIFY(!copy.isEmpty());
    // The copy's folder must differ from the buffer folder itself, so this test reaches the sets'
    // own folder rather than repeating the previous one.
    QVERIFY2(QDir(QFileInfo(copy).absolutePath()) != QDir(MeterManager::bufferFolder()), qPrintable(copy));
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    writeFile(copy, "a copy from an earlier download");
    const QString beside = QFileInfo(copy).absolutePath() + QStringLiteral("/notes.doc");
    writeFile(beside);

    run.onWorker([&run] { run.manager->deleteBuffers(); });
    QVERIFY(!QFile::exists(copy));
    QVERIFY(QFile::exists(beside)); // not one of the program's kinds
    QVERIFY(!run.statuses.contains(QStringLiteral("Clear Buffer Error")));

    const int from = run.statuses.size();
    // After the deletion a save of set 3 must find no copy and report that the set was not
    // downloaded.
    QMetaObject::invokeMethod(&meter->fileWriter(), "save_buffered_data_set", Qt::QueuedConnection, Q_ARG(uint, 3u),
                              Q_ARG(uint, 50u));
    QVERIFY2(run.waitForStatus(QStringLiteral("Data Set #3 has not been downloaded"), from, 5000),
             qPrintable(run.statusText()));
}

void TestMeterManager::relaysReachTheCurrentMeter()
{
    MeterEmulator emulator(announced(QStringLiteral("flash-gauss")));
    QVERIFY(emulator.start());
    ManagerRunner run;
    // Without a meter the window's requests do nothing.
    QMetaObject::invokeMethod(run.manager, &MeterManager::onLoadDataFile, Qt::QueuedConnection);
    QMetaObject::invokeMethod(run.manager, &MeterManager::onMeterAdded, Qt::QueuedConnection);
    QVERIFY2(connectByDetection(run), qPrintable(run.statusText()));
    QCOMPARE(emulator.frameCount(MeterCommand::GetDir), 0);

    QMetaObject::invokeMethod(run.manager, &MeterManager::onLoadDataFile, Qt::QueuedConnection);
    QVERIFY(QTest::qWaitFor([&] { return !run.dialogs.isEmpty(); }, 3000));
    QCOMPARE(run.dialogs.size(), 1);
    // The dialog's second field is true for this load request and false for the record file in the
    // shutdown test.
    QVERIFY(run.dialogs.first().second);
    // A cancelled dialog: the controller ends the load.
    QMetaObject::invokeMethod(run.manager, "onSaveFileSelected", Qt::QueuedConnection, Q_ARG(QString, QString()));
    QVERIFY(QTest::qWaitFor([&] { return run.operation() == MeterOperation::NONE; }, 3000));
}

void TestMeterManager::shutdownDuringARecordingLosesNoSample()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    config.initialFreq = 1; // a tenth of a second
    ConnectedMeter connected(config);
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    MeterEmulator &emulator = connected.emulator;
    ManagerRunner &run = connected.run;

    // Every sample the link stores, counted as it arrives.
    QAtomicInt stored;
    Meter *meter = run.meter();
    // The connection is made on the worker and is direct, so each sample is counted in the link's
    // thread as it is stored, before any queued handling.
    run.onWorker([&] {
        QObject::connect(meter->link(), &SerialInterface::readyDataSample, meter,
                         [&stored] { stored.ref(); }, Qt::DirectConnection);
    });

    QMetaObject::invokeMethod(run.manager, &MeterManager::on_start_recording, Qt::QueuedConnection);
    // The record file's question reaches the window through the manager.
    QVERIFY(QTest::qWaitFor([&] { return !run.dialogs.isEmpty(); }, 3000));
    QVERIFY(!run.dialogs.first().second);
    const QString recordPath = dir.filePath(QStringLiteral("record.csv"));
    QMetaObject::invokeMethod(run.manager, "onSaveFileSelected", Qt::QueuedConnection, Q_ARG(QString, recordPath));
    // At least 20 samples must be stored before shutdown.
    QVERIFY2(QTest::qWaitFor([&] { return stored.loadAcquire() >= 20; }, 15000), qPrintable(run.statusText()));

    QString bufferPath;
    int channels = 0;
    // The buffer path and channel count are read before shutdown, while the meter still exists.
    run.onWorker([&] {
        bufferPath = meter->dataBuffer()->copies().bufferPath();
        channels = meter->dataBuffer()->series().channels();
    });
    QVERIFY(channels > 0);
    QVERIFY(run.shutDown());
    // Read after shutdown, so it covers every sample the link stored; both the record file and the
    // buffer file must hold exactly that many.
    const int samples = stored.loadAcquire();

    QCOMPARE(dataLineCount(recordPath), samples);
    QCOMPARE(ExitChecks::bufferFileRecords(bufferPath, channels), qint64(samples));
    // The shutdown sent the meter nothing: after the stream's start only the
    // stream's own requests.
    const QStringList others = ExitChecks::commandsAfterStreamStart(emulator.frameLog());
    QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
}

void TestMeterManager::panelsAreBuiltInTheGuiThreadAndGoWithTheirMeter()
{
    MeterEmulator emulator(announced(QStringLiteral("flash-gauss")));
    QVERIFY(emulator.start());
    MeterPanelFactory factory;
    // With a panel factory the manager builds panels for each meter it connects.
    ManagerRunner run(&factory);
    QVERIFY2(connectByDetection(run), qPrintable(run.statusText()));

    QCOMPARE(run.created.size(), 1);
    QPointer<MeterGui> gui = run.created.first().gui;
    QVERIFY(gui);
    // Panels are widgets, so they must live in the test's thread, which acts as the GUI thread,
    // and not in the worker.
    QCOMPARE(gui->thread(), QThread::currentThread());
    QVERIFY(gui->meterTreeView());
    // Built from the store the manager handed over, then wired by the
    // controller once the manager passed on the panels' answer: the
    // meter's channels reached the displays.
    QVERIFY(gui->dataPlot());
    // The displays fill only after the controller has wired the panels, so this is polled.
    QVERIFY(QTest::qWaitFor([&] { return !gui->meterTreeView()->numDisplays().isEmpty(); }, 3000));

    // Another meter: the first one's panels go, the new one gets its own.
    run.announce(0, "KELDA2,pts/9999");
    QVERIFY(QTest::qWaitFor([&] { return gui.isNull(); }, 5000));
    MeterGui *second = nullptr;
    // The second meter's panels are read through the manager's list on the worker.
    run.onWorker([&] { second = run.manager->connectedMeterList().first()->gui(); });
    QVERIFY(second);
    QPointer<MeterGui> secondGuard = second;

    // The exit flush releases the meter in the worker and its panels here.
    QVERIFY(run.shutDown());
    QVERIFY(QTest::qWaitFor([&] { return secondGuard.isNull(); }, 5000));
}

void TestMeterManager::runEndedByAnotherRequestLeavesTheManagerUsable_data()
{
    QTest::addColumn<QString>("request");
    // Each row is a request that must end a running download as a stopped run.
    QTest::newRow("Play") << "play";
    QTest::newRow("Start Streaming") << "on_start_streaming";
    QTest::newRow("preference change") << "set_meter_settings";
}

// A download run that another request replaces ends as a run: the data-set
// manager is usable again, the status says the run stopped, and nothing of
// the unfinished set stays in the buffer folder.
void TestMeterManager::runEndedByAnotherRequestLeavesTheManagerUsable()
{
    QFETCH(QString, request);

    // A set long enough (seconds at the line's pace) to be still on its way
    // when the request comes.
    EmulatorConfig config = announced(QStringLiteral("flash-gauss"));
    // One set of 4000 records, so the download is still running when the request arrives.
    config.flashSets = QList<FlashDataSet>{{1, 0, 1, 1, 4000, 1, 5}};
    ConnectedMeter connected(config);
    QVERIFY2(connected.ok, qPrintable(connected.run.statusText()));
    ManagerRunner &run = connected.run;
    Meter *meter = run.meter();
    // Collects each disable_data_manager value in the test's thread; the last one being false
    // means the data-set manager was enabled again.
    QList<bool> disabled;
    QObject::connect(meter, &Meter::disable_data_manager, &run.receiver, [&](bool d) { disabled << d; },
                     Qt::QueuedConnection);
    quint32 generation = 0;
    QVERIFY(readDirectory(run, meter, &generation));
    QMetaObject::invokeMethod(meter, [meter, generation] {
        meter->dataSetRun().onReadyDownload(QList<qint32>{0}, generation);
    }, Qt::QueuedConnection);
    QVERIFY(run.waitForOperation(MeterOperation::GET_DATASET, 3000));
    QString buffers;
    run.onWorker([&] { buffers = meter->dataBuffer()->setsFolder(); });
    // A .part file in the sets folder shows the download has started writing before the request
    // comes.
    QVERIFY(QTest::qWaitFor([&] { return !QDir(buffers).entryList({QStringLiteral("*.part")}).isEmpty(); }, 3000));

    const int from = run.statuses.size();
    // Play goes to the stream controller with true; set_meter_settings needs its bool, given as
    // false here; the remaining request is invoked by name without arguments.
    if (request == QLatin1String("play"))
        QMetaObject::invokeMethod(&meter->stream(), "onStreaming", Qt::QueuedConnection, Q_ARG(bool, true));
    else if (request == QLatin1String("set_meter_settings"))
        QMetaObject::invokeMethod(run.manager, "set_meter_settings", Qt::QueuedConnection, Q_ARG(bool, false));
    else
        QMetaObject::invokeMethod(run.manager, request.toLatin1().constData(), Qt::QueuedConnection);

    QVERIFY2(run.waitForStatus(QStringLiteral("Download Stopped"), from, 5000), qPrintable(run.statusText()));
    QVERIFY(QTest::qWaitFor([&] { return !disabled.isEmpty() && !disabled.last(); }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return run.operation() != MeterOperation::GET_DATASET; }, 3000));
    // Neither an unfinished .part file nor a finished copy of set 1 may be left behind.
    QCOMPARE(QDir(buffers).entryList({QStringLiteral("*.part")}), QStringList());
    QVERIFY(!QFile::exists(buffers + QStringLiteral("/ORVEL_1.buf")));
}

// QTEST_MAIN provides main, which runs every test slot; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestMeterManager)
#include "tst_metermanager.moc"
