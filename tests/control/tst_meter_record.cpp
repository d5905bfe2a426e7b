// Recording of a controller against emulated meters, headless: the record
// file asked for, written, paused, resumed and closed, read back as a
// comma-separated reader reads it.

#include "control/datasetdirectory.h"
#include "control/fileactions.h"
#include "control/streamcontrol.h"
#include "control/streamtestkit.h"
#include "support/filesizelimit.h"
#include "samplegenerator.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

using namespace MeterTestKit;
using namespace StreamTestKit;

class TestMeterRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stopClosesTheFileAndTheNextRecordAsksAgain();
    void recordFileThatCannotBeOpenedStopsTheRecording_data();
    void recordFileThatCannotBeOpenedStopsTheRecording();
    void resumedRecordingWhoseFolderIsGoneStops();
    void recordFileThatFillsTheDiskSaysWhy();
    void thousandSamplesWithAPauseAreOneRowEach();
    void noiseInsideRecordsIsNeverWritten();
    void pausedRecordingSaysSo();
    void rangeChangeWhilePausedStartsANewSeries_data();
    void rangeChangeWhilePausedStartsANewSeries();
    void streamEndedByAnotherRequestShowsItEnded_data();
    void streamEndedByAnotherRequestShowsItEnded();
    void cancelledSaveLeavesTheStreamAsItWas_data();
    void cancelledSaveLeavesTheStreamAsItWas();

private:
    static bool startRecording(StreamRecorder &rec, const QString &path, int samples);
    static bool recordOrPlay(StreamRecorder &rec, bool recording, const QString &path);
    static bool wellFormed(const RecordFile &file, int columns, QString *why);
};

void TestMeterRecord::initTestCase()
{
    registerMetaTypes();
}

// Presses record, answers the file question with `path` and waits for
// `samples` samples.
bool TestMeterRecord::startRecording(StreamRecorder &rec, const QString &path, int samples)
{
    const int asked = rec.dialogs.size();
    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    if (!rec.run.waitFor([&] { return rec.dialogs.size() > asked; }, 5000))
        return false;
    if (!rec.waitForOperation(MeterOperation::RECORDING))
        return false;
    const int seen = rec.dataReady;
    rec.panel([path](Meter *m) { m->files().onSaveFileSelected(path); });
    return rec.run.waitFor([&] { return rec.dataReady >= seen + samples; }, 15000);
}

// Records into `path`, or only streams, until three samples are in.
bool TestMeterRecord::recordOrPlay(StreamRecorder &rec, bool recording, const QString &path)
{
    return recording ? startRecording(rec, path, 3) : rec.play(3);
}

// A header line naming the time and every channel, then rows of exactly
// that many fields whose times never go back.
bool TestMeterRecord::wellFormed(const RecordFile &file, int columns, QString *why)
{
    if (!file.ok)
        return *why = QStringLiteral("not readable"), false;
    if (!file.header.startsWith(QLatin1String("#Time")) || file.header.split(QLatin1Char(',')).size() != columns)
        return *why = QStringLiteral("header ") + file.header, false;
    if (!file.crlf)
        return *why = QStringLiteral("a line without \\r\\n"), false;
    QString previous;
    for (int i = 0; i < file.rows.size(); ++i) {
        const QStringList &row = file.rows.at(i);
        if (row.size() != columns)
            return *why = QStringLiteral("row %1 has %2 fields").arg(i).arg(row.size()), false;
        // "hh:mm:ss.zzz" compares as text in time order within a day.
        if (row.first() < previous)
            return *why = QStringLiteral("row %1 goes back in time").arg(i), false;
        previous = row.first();
    }
    return true;
}

void TestMeterRecord::stopClosesTheFileAndTheNextRecordAsksAgain()
{
    QTemporaryDir dir;
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());

    // The question comes first; nothing is streamed and no timer runs until
    // it is answered.
    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    QVERIFY(run.waitFor([&] { return rec.dialogs.size() == 1; }, 5000));
    QCOMPARE(rec.dialogs.first().second, false);
    QVERIFY(rec.waitForOperation(MeterOperation::RECORDING));
    QVERIFY(!run.state().timerActive);
    QCOMPARE(run.emulator->frameCount(MeterCommand::StartStream), 0);

    const QString path = dir.filePath(QStringLiteral("first.csv"));
    const int seen = rec.dataReady;
    rec.panel([path](Meter *m) { m->files().onSaveFileSelected(path); });
    QVERIFY(run.waitFor([&] { return rec.dataReady >= seen + 8; }, 15000));
    QVERIFY(run.statuses.contains(QStringLiteral("Recording Data")));
    QVERIFY(rec.buttons.contains(qMakePair(false, true)));
    QVERIFY(run.state().timerActive);

    QVERIFY(rec.stop());
    const qint64 stored = rec.totalRecords();
    const RecordFile file = readRecordFile(path);
    QString why;
    QVERIFY2(wellFormed(file, 5, &why), qPrintable(why));
    QCOMPARE(qint64(file.rows.size()), stored);

    // The next record is a new session: it asks for a new file, and a
    // cancelled question ends it with the first file untouched.
    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    QVERIFY(run.waitFor([&] { return rec.dialogs.size() == 2; }, 5000));
    QVERIFY(rec.waitForOperation(MeterOperation::RECORDING));
    rec.panel([](Meter *m) { m->files().onSaveFileSelected(QString()); });
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    QTest::qWait(300);
    QCOMPARE(readRecordFile(path).rows.size(), file.rows.size());
}

void TestMeterRecord::recordFileThatCannotBeOpenedStopsTheRecording_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("streaming"); // when record is pressed
    QTest::newRow("folder gone") << "missing/rec.csv" << false;
    QTest::newRow("not a data file kind") << "rec.txt" << false;
    // Only the recording ends: the stream it started from goes on.
    QTest::newRow("folder gone, while streaming") << "missing/rec.csv" << true;
}

void TestMeterRecord::recordFileThatCannotBeOpenedStopsTheRecording()
{
    QFETCH(QString, name);
    QFETCH(bool, streaming);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    if (streaming)
        QVERIFY(rec.play(3));

    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    QVERIFY(rec.waitForOperation(MeterOperation::RECORDING));
    run.statuses.clear();
    rec.panel([path](Meter *m) { m->files().onSaveFileSelected(path); });
    const QString error = QStringLiteral("Error opening record data file: ") + path;
    if (streaming) {
        // Said, and the stream goes on: its samples keep coming.
        QVERIFY(run.waitFor([&] { return run.statuses.contains(error); }, 5000));
        QVERIFY(rec.waitForOperation(MeterOperation::STREAMING));
        const int seen = rec.dataReady;
        QVERIFY(run.waitFor([&] { return rec.dataReady >= seen + 3; }, 10000));
        QCOMPARE(rec.buttons.last(), qMakePair(true, false));
        // The samples that follow leave the error said.
        QCOMPARE(run.lastStatus(), error);
        QVERIFY(!run.statuses.contains(QStringLiteral("Recording Data")));
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY(run.waitFor([&] { return run.lastStatus() == error; }, 5000));
    QTest::qWait(300);
    QCOMPARE(run.lastStatus(), error);
    QVERIFY(!run.statuses.contains(QStringLiteral("Recording Data")));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(rec.buttons.last(), qMakePair(false, false));
    const MeterRunner::State s = run.state();
    QCOMPARE(s.operation, MeterOperation::NONE);
    QVERIFY(!s.timerActive);
    QCOMPARE(run.emulator->frameCount(MeterCommand::StartStream), 0);
}

void TestMeterRecord::resumedRecordingWhoseFolderIsGoneStops()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString path = dir.filePath(QStringLiteral("sub/rec.csv"));
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(startRecording(rec, path, 3));
    rec.panel([](Meter *m) { m->stream().onReadyRecord(false); });
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    QVERIFY(QDir(dir.filePath(QStringLiteral("sub"))).removeRecursively());

    const int streams = run.emulator->frameCount(MeterCommand::StartStream);
    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    const QString error = QStringLiteral("Error opening record data file: ") + path;
    QVERIFY(run.waitFor([&] { return run.lastStatus() == error; }, 5000));
    // Reading the state on the worker also delivers what it sent before.
    QCOMPARE(run.state().operation, MeterOperation::NONE);
    QCOMPARE(rec.dialogs.size(), 1);
    QCOMPARE(rec.buttons.last(), qMakePair(false, false));
    QCOMPARE(run.emulator->frameCount(MeterCommand::StartStream), streams);
}

// The disk fills part-way through a line: the reason given is the
// system's, from the first failed write on.
void TestMeterRecord::recordFileThatFillsTheDiskSaysWhy()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QStringList troubles;
    QObject::connect(run.meter, &Meter::writeTrouble, &run.receiver, [&](QString text) { troubles << text; },
                     Qt::QueuedConnection);
    QVERIFY(rec.connect());
    run.onWorker([&] { run.meter->dataBuffer()->tuning().setRecordFlushIntervalMs(0); });
    QVERIFY(startRecording(rec, path, 3));
    // Paused, the file holds every line so far; room is left for part of
    // the next one.
    rec.panel([](Meter *m) { m->stream().onReadyRecord(false); });
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    const qint64 size = QFileInfo(path).size();
    QVERIFY(size > 0);
    FileSizeLimit full(size + 10);
    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    QVERIFY(run.waitFor([&] { return !troubles.isEmpty() && !troubles.last().isEmpty(); }, 15000));
    full.lift();
    const QString said = troubles.last();
    QVERIFY2(said.startsWith(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path)
                             + QStringLiteral(" (File too large): ")),
             qPrintable(said));
    rec.panel([](Meter *m) { m->stream().onReadyStop(); });
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

void TestMeterRecord::thousandSamplesWithAPauseAreOneRowEach()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.csv"));
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.paced = false;
    // Records as fast as the link asks for them, not one per interval.
    config.streamPeriodMs = 0;
    MeterRunner run(config);
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());

    QVERIFY(startRecording(rec, path, 1));
    QVERIFY(rec.waitForRecords(500, 60000));
    rec.panel([](Meter *m) { m->stream().onReadyRecord(false); });
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    const qint64 atPause = rec.totalRecords();
    QCOMPARE(qint64(readRecordFile(path).rows.size()), atPause);

    // Resumed: the same file, the budget of a recording.
    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    QVERIFY(rec.waitForRecords(atPause + 3, 10000));
    QCOMPARE(rec.dialogs.size(), 1);
    QCOMPARE(run.state().retriesLeft, 10);
    QVERIFY(rec.waitForRecords(1000, 60000));
    QVERIFY(rec.stop());

    const qint64 stored = rec.totalRecords();
    QVERIFY(stored >= 1000);
    const RecordFile file = readRecordFile(path);
    QString why;
    QVERIFY2(wellFormed(file, 5, &why), qPrintable(why));
    QCOMPARE(file.header, QStringLiteral("#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)"));
    QCOMPARE(qint64(file.rows.size()), stored);
}

void TestMeterRecord::noiseInsideRecordsIsNeverWritten()
{
    // Five bytes of noise in the middle of every tenth record at 0.1 s: the
    // record they shift is dropped and said, and every other record the
    // meter sent is written as it sent it, the one after the noise too.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("noise.csv"));
    EmulatorConfig config = emulatorConfig(QStringLiteral("flash-gauss"));
    config.pattern = SampleGenerator::Pattern::Ramp;
    InjectedFault noise = fault(FaultKind::RecordJunk, MeterCommand::StartStream, 5);
    noise.every = 10;
    config.faults << noise;
    MeterRunner run(config);
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    LogCapture log;
    QVERIFY(startRecording(rec, path, 1));
    QVERIFY(run.waitFor([&] { return run.emulator->streamRecordsSent() >= 42; }, 30000));
    // The meter forgets its count when it stops; what it sent before, at
    // least, is in the file.
    const qint64 sent = run.emulator->streamRecordsSent();
    QVERIFY(rec.stop());

    const SampleGenerator generator(run.emulator->profile(), config.pattern, config.seed);
    const int range = run.emulator->currentRange();
    // The records sent whole, in order: every tenth carries the noise.
    QList<qint64> kept;
    int keptBeforeStop = 0;
    for (qint64 i = 0; i < sent + 20; ++i) {
        if ((i + 1) % 10 == 0)
            continue;
        kept << i;
        if (i < sent)
            ++keptBeforeStop;
    }
    const RecordFile file = readRecordFile(path);
    QString why;
    QVERIFY2(wellFormed(file, 5, &why), qPrintable(why));
    // The last record may have been on its way when the stream stopped.
    QVERIFY2(file.rows.size() >= keptBeforeStop - 1 && file.rows.size() <= kept.size(),
             qPrintable(QStringLiteral("%1 rows, %2 records sent whole").arg(file.rows.size()).arg(keptBeforeStop)));
    for (int row = 0; row < file.rows.size(); ++row) {
        const QList<double> values = generator.values(kept.at(row), range);
        const QList<int> decimals = generator.decimalsFor(values, range);
        QStringList sent;
        for (int c = 0; c < values.size(); ++c) {
            double scale = 1.0;
            for (int d = 0; d < decimals.at(c); ++d)
                scale *= 10.0;
            const double magnitude = double(std::llround(std::fabs(values.at(c)) * scale));
            const double value = (values.at(c) < 0.0 && magnitude != 0.0 ? -magnitude : magnitude) / scale;
            sent << QString::number(value, 'f', decimals.at(c));
        }
        QStringList written;
        for (int c = 1; c < file.rows.at(row).size(); ++c)
            written << file.rows.at(row).at(c).trimmed();
        QVERIFY2(written == sent, qPrintable(QStringLiteral("row %1 (record %2): %3, sent %4")
                                                 .arg(row)
                                                 .arg(kept.at(row))
                                                 .arg(written.join(QLatin1Char(',')), sent.join(QLatin1Char(',')))));
    }
    QVERIFY(log.contains(QStringLiteral("ERROR/SERIAL: Misframed stream unit dropped")));
}

void TestMeterRecord::pausedRecordingSaysSo()
{
    // Nothing streams while a recording is paused: the status must not go
    // on saying the stream's last word.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("paused.csv"));
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(startRecording(rec, path, 3));
    rec.panel([](Meter *m) { m->stream().onReadyRecord(false); });
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Recording paused"));
    QCOMPARE(qint64(readRecordFile(path).rows.size()), rec.totalRecords());

    // Resumed, it records into the same file again.
    const qint64 atPause = rec.totalRecords();
    rec.panel([](Meter *m) { m->stream().onReadyRecord(true); });
    QVERIFY(rec.waitForRecords(atPause + 2));
    QVERIFY(run.lastStatus() != QLatin1String("Recording paused"));
}

void TestMeterRecord::rangeChangeWhilePausedStartsANewSeries_data()
{
    QTest::addColumn<bool>("recording");
    QTest::newRow("streaming") << false;
    QTest::newRow("recording") << true;
}

void TestMeterRecord::rangeChangeWhilePausedStartsANewSeries()
{
    QFETCH(bool, recording);
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.csv"));
    const QString second = dir.filePath(QStringLiteral("second.csv"));
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());

    if (recording) {
        QVERIFY(startRecording(rec, first, 6));
        rec.panel([](Meter *m) { m->stream().onReadyRecord(false); });
    } else {
        QVERIFY(rec.play(6));
        rec.panel([](Meter *m) { m->stream().onStreaming(false); });
    }
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    const qint64 held = rec.totalRecords();
    const int clears = rec.clears;
    const int origins = rec.origins.size();

    const int released = run.ready.size();
    rec.panel([](Meter *m) { m->stream().onSetADC(2); });
    QVERIFY(run.waitFor([&] { return run.ready.size() > released; }, 5000));
    QCOMPARE(int(run.state().settings.varAdc), 2);

    if (recording) {
        // Another range is another file: the resume asks for one.
        QVERIFY(startRecording(rec, second, 4));
        QCOMPARE(rec.dialogs.size(), 2);
    } else {
        QVERIFY(rec.play(4));
    }
    QVERIFY(rec.stop());
    QTRY_COMPARE(rec.clears, clears + 1);
    QTRY_COMPARE(rec.origins.size(), origins + 1);
    const qint64 now = rec.totalRecords();
    QVERIFY2(now < held + 4, qPrintable(QStringLiteral("%1 then %2").arg(held).arg(now)));

    if (recording) {
        QString why;
        const RecordFile a = readRecordFile(first);
        QVERIFY2(wellFormed(a, 5, &why), qPrintable(why));
        QCOMPARE(qint64(a.rows.size()), held);
        const RecordFile b = readRecordFile(second);
        QVERIFY2(wellFormed(b, 5, &why), qPrintable(why));
        QCOMPARE(qint64(b.rows.size()), now);
        // Each file holds the decimals of its own range.
        QVERIFY(a.rows.first().at(1).section(QLatin1Char('.'), 1).size()
                != b.rows.first().at(1).section(QLatin1Char('.'), 1).size());
    }
}

void TestMeterRecord::streamEndedByAnotherRequestShowsItEnded_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("status"); // the last status once it is answered

    QTest::newRow("interval while streaming")
        << false << "interval" << "Streaming paused: the recording interval was changed";
    QTest::newRow("interval while recording")
        << true << "interval" << "Recording paused: the recording interval was changed";
    QTest::newRow("range while streaming") << false << "range" << "Streaming stopped: the range was changed";
    QTest::newRow("range while recording") << true << "range" << "Recording stopped: the range was changed";
    QTest::newRow("directory while recording") << true << "directory" << "Downloading Data Sets";
}

void TestMeterRecord::streamEndedByAnotherRequestShowsItEnded()
{
    // The panel may ask for another interval, range or the directory while
    // the meter streams or records; that request ends the stream. The
    // buttons and the status must then say that nothing is streamed or
    // recorded any more, and what was recorded stays in the file.
    QFETCH(bool, recording);
    QFETCH(QString, request);
    QFETCH(QString, status);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(recordOrPlay(rec, recording, path));
    QVERIFY(run.waitFor([&] { return rec.buttons.last() == qMakePair(!recording, recording); }, 2000));

    const int from = run.statuses.size();
    if (request == QLatin1String("interval"))
        rec.panel([](Meter *m) { m->stream().onSetStreamPeriod(2); });
    else if (request == QLatin1String("range"))
        rec.panel([](Meter *m) { m->stream().onSetADC(2); });
    else
        rec.panel([](Meter *m) { m->dataSetDirectory().onGetDirectory(); });
    QVERIFY(run.waitFor([&] { return run.statuses.size() > from && run.lastStatus() == status; }, 10000));
    QVERIFY(rec.waitForOperation(MeterOperation::NONE));
    QCOMPARE(rec.buttons.last(), qMakePair(false, false));

    // Nothing more arrives; what arrived is in the record file.
    const qint64 held = rec.totalRecords();
    QTest::qWait(400);
    QCOMPARE(run.lastStatus(), status);
    QCOMPARE(rec.totalRecords(), held);
    if (recording) {
        QString why;
        const RecordFile file = readRecordFile(path);
        QVERIFY2(wellFormed(file, 5, &why), qPrintable(why));
        QCOMPARE(qint64(file.rows.size()), held);
    }

    // Said once: a later settings read (a data file loaded) does not say it
    // again.
    const QString given = dir.filePath(QStringLiteral("given.csv"));
    QFile data(given);
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write("#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)\n00:00:01.500,1.000,2.000,3.000,3.742\r\n");
    data.close();
    const int shown = run.statuses.size();
    rec.panel([](Meter *m) { m->files().ready_load_data_file(); });
    rec.panel([given](Meter *m) { m->files().onSaveFileSelected(given); });
    QVERIFY(run.waitFor([&] { return run.lastStatus() == QLatin1String("Data Set Loaded"); }, 10000));
    QVERIFY2(!run.statuses.mid(shown).contains(status), qPrintable(run.statuses.mid(shown).join(", ")));
}

void TestMeterRecord::cancelledSaveLeavesTheStreamAsItWas_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("image"); // the plot image, else the data table

    QTest::newRow("image while recording") << "recording" << true;
    QTest::newRow("table while streaming") << "streaming" << false;
    QTest::newRow("table while paused") << "paused" << false;
}

void TestMeterRecord::cancelledSaveLeavesTheStreamAsItWas()
{
    // A save of the plot image or the table, asked for and then cancelled,
    // is no stop: a stream or recording goes on, and a paused stream played
    // again continues its series instead of starting afresh.
    QFETCH(QString, state);
    QFETCH(bool, image);
    const bool recording = state == QLatin1String("recording");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    MeterRunner run(emulatorConfig(QStringLiteral("flash-gauss")));
    QVERIFY(run.ok());
    StreamRecorder rec(run);
    QVERIFY(rec.connect());
    QVERIFY(recordOrPlay(rec, recording, path));
    if (state == QLatin1String("paused"))
        QVERIFY(rec.pause());
    const int clears = rec.clears;

    const int asked = rec.dialogs.size();
    if (image) {
        rec.panel([](Meter *m) {
            QImage picture(16, 8, QImage::Format_ARGB32);
            picture.fill(Qt::darkBlue);
            m->files().saveImg(picture, true);
        });
    } else {
        rec.panel([](Meter *m) { m->files().onReadySave(); });
    }
    QVERIFY(run.waitFor([&] { return rec.dialogs.size() > asked; }, 5000));
    rec.panel([](Meter *m) { m->files().onSaveFileSelected(QString()); });

    if (state == QLatin1String("paused")) {
        QVERIFY(rec.play(3));
    } else {
        const int seen = rec.dataReady;
        QVERIFY(run.waitFor([&] { return rec.dataReady >= seen + 3; }, 10000));
    }
    QCOMPARE(run.state().operation, recording ? MeterOperation::RECORDING : MeterOperation::STREAMING);
    QCOMPARE(rec.clears, clears);
    QCOMPARE(rec.buttons.last(), qMakePair(!recording, recording));
    if (recording) {
        QVERIFY(rec.stop());
        QString why;
        const RecordFile file = readRecordFile(path);
        QVERIFY2(wellFormed(file, 5, &why), qPrintable(why));
        QCOMPARE(qint64(file.rows.size()), rec.totalRecords());
    }
}

QTEST_MAIN(TestMeterRecord)
#include "tst_meter_record.moc"
