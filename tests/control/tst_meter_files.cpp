// Data files, names and folders: the meter's data folder, default and
// unique names, saving the table and the plot image, loading a data file
// back, and copying or saving buffered sets, against an emulated meter.

#include "control/datafilewriter.h"
#include "control/datasetactions.h"
#include "control/datasetopskit.h"
#include "control/fileactions.h"
#include "control/downloadtestkit.h"
#include "control/meterconnection.h"
#include "control/streamcontrol.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QImage>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace DataSetOpsKit;
using DownloadTestKit::ManagerRecord;

namespace {

// The folder the test expects every meter's data folder to sit in: a Vintrel folder under
// documents(), made absolute so it compares equal to the path dataFolder() returns.
QString programFolder()
{
    return QDir(documents() + QStringLiteral("/Vintrel")).absolutePath();
}

// The meter's name as the meter reported it.
void setMeterName(MeterRunner &run, const QString &name)
{
    run.onWorker([&] {
        // Both the settings and the properties copy get the name, so the name logic sees the same
        // name whichever of the two it reads.
        run.meter->meterSettings()->meterName = name;
        run.meter->meterProperties()->meterName = name;
    });
}

// Returns the controller's default path for a kind and number. The kinds in the tables below are 0
// for a set, 1 for a combine and 2 for a plot image, as the expected names "_set_", "_combine_"
// and "_plot_img_" show.
QString defaultName(MeterRunner &run, int kind, int number)
{
    QString path;
    // The result is copied out of the worker lambda through the captured local and read only after
    // onWorker returns.
    run.onWorker([&] { path = run.meter->files().defaultFileName(kind, number); });
    return path;
}

// A one-byte file is enough to make a name count as taken; the result is whatever writeBytes
// reports.
bool touch(const QString &path)
{
    return writeBytes(path, QByteArray("x"));
}

// Compares the folder part of path with folder, both made absolute. A file in a subfolder of
// folder does not count as inside.
bool inside(const QString &path, const QString &folder)
{
    return QFileInfo(path).absolutePath() == QDir(folder).absolutePath();
}

// A 64×32 image, dark blue with a red diagonal, so a save and reload can be compared pixel for
// pixel rather than only by size.
QImage plotLikeImage()
{
    QImage image(64, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkBlue);
    // Each pixel is at (x, x/2): x runs 0..63, so y runs 0..31 and stays inside the 32-row height.
    for (int x = 0; x < 64; ++x)
        image.setPixel(x, x / 2, qRgb(255, 0, 0));
    return image;
}

} // namespace

// Qt Test runs these slots in declaration order. Each _data slot feeds the case of the same name,
// and init runs before every case.
class TestMeterFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultNames_data();
    void defaultNames();
    void uniqueNames_data();
    void uniqueNames();
    void nullImageAsksNothing();
    void imageSavedUnderItsDefaultName();
    void failedImageSaveIsReported();
    void imageSavedAsTheChosenFile();
    void tableSaveWithNothingToSaveAsksNothing();
    void savedTableLoadsBackWithTheSameValues();
    void tableSavedOverAnExistingFileReplacesIt();
    void loadingSetsTheTimeAxisFromTheFile_data();
    void loadingSetsTheTimeAxisFromTheFile();
    void fileWithoutTheMetersRangesLoads();
    void badLineEndsTheLoadAndSaysWhere_data();
    void badLineEndsTheLoadAndSaysWhere();
    void pipeIsNoDataFile_data();
    void pipeIsNoDataFile();
    void cancelledLoadLeavesNothingPending();
    void tableAnswerDuringARecordingSavesTheTable();
    void bufferedFileCopiedUnderAUniqueName_data();
    void bufferedFileCopiedUnderAUniqueName();
    void bufferedFlashSetSavedWithItsOwnRecords();
    void tableSaveSavesOnlyWhatTheTableShows_data();
    void tableSaveSavesOnlyWhatTheTableShows();
    void failedSaveLeavesNoFile_data();
    void failedSaveLeavesNoFile();
    void saveOfASetWithoutACopyNamesIt_data();
    void saveOfASetWithoutACopyNamesIt();
};

void TestMeterFiles::initTestCase()
{
    registerMetaTypes();
}

void TestMeterFiles::init()
{
    // Every case starts with no program folder and no app-data folder. Default and unique names
    // then start from their first number, and no file left by an earlier case is counted as taken.
    QDir(documents()).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestMeterFiles::defaultNames_data()
{
    QTest::addColumn<QString>("meterName");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("taken"); // names of the same kind and number that exist already
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");

    // The folder is the cleaned meter name, and the file is name_kindword_number, with _n added
    // when n such names already exist. For example, two taken gives ORVEL_set_0_2.csv.
    QTest::newRow("data table") << "ORVEL" << 0 << 0 << 0 << "ORVEL" << "ORVEL_set_0.csv";
    QTest::newRow("data table, two taken") << "ORVEL" << 0 << 0 << 2 << "ORVEL" << "ORVEL_set_0_2.csv";
    QTest::newRow("buffered set") << "ORVEL" << 0 << 12 << 0 << "ORVEL" << "ORVEL_set_12.csv";
    QTest::newRow("combine") << "ORVEL" << 1 << 3 << 0 << "ORVEL" << "ORVEL_combine_3.csv";
    QTest::newRow("image, name with a blank") << "BRONVIK II" << 2 << 0 << 0 << "BRONVIK_II"
                                              << "BRONVIK_II_plot_img_0.png";
    // One image already taken moves the next one to the _1 suffix. The blank in the meter name
    // becomes an underscore in both the folder and the file name.
    QTest::newRow("second image") << "BRONVIK II" << 2 << 0 << 1 << "BRONVIK_II" << "BRONVIK_II_plot_img_0_1.png";
    // Names from the meter never reach outside the program's folder.
    QTest::newRow("parent folders") << "../../evil" << 0 << 0 << 0 << "___.._evil" << "___.._evil_set_0.csv";
    // Each slash becomes an underscore, so /etc/passwd turns into the folder _etc_passwd.
    QTest::newRow("absolute path") << "/etc/passwd" << 2 << 0 << 0 << "_etc_passwd" << "_etc_passwd_plot_img_0.png";
    // The colon and each backslash become underscores: C:\Windows\x gives C__Windows_x.
    QTest::newRow("drive and backslashes") << "C:\\Windows\\x" << 1 << 1 << 0 << "C__Windows_x"
                                           << "C__Windows_x_combine_1.csv";
    // A device name like NUL gets a leading underscore, so the folder is an ordinary name.
    QTest::newRow("device name") << "NUL" << 0 << 0 << 0 << "_NUL" << "_NUL_set_0.csv";
    // An empty meter name falls back to "unnamed".
    QTest::newRow("empty") << "" << 0 << 0 << 0 << "unnamed" << "unnamed_set_0.csv";
}

void TestMeterFiles::defaultNames()
{
    QFETCH(QString, meterName);
    QFETCH(int, kind);
    QFETCH(int, number);
    QFETCH(int, taken);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);

    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    setMeterName(run, meterName);

    // Each pass creates a file under the current default name, so the next request has to move on
    // to the next suffix. After `taken` files, the name asked for afterwards must be a fresh one.
    for (int i = 0; i < taken; ++i)
        QVERIFY(touch(defaultName(run, kind, number)));
    const QString name = defaultName(run, kind, number);

    // The folder must exist once the name has been given, the name must lie directly in it, and no
    // file may yet exist under it.
    const QString expectedFolder = programFolder() + QLatin1Char('/') + folder;
    QCOMPARE(dataFolder(run), expectedFolder);
    QVERIFY(QFileInfo(expectedFolder).isDir());
    QVERIFY(inside(name, expectedFolder));
    QCOMPARE(QFileInfo(name).fileName(), fileName);
    QVERIFY(!QFileInfo::exists(name));
}

void TestMeterFiles::uniqueNames_data()
{
    QTest::addColumn<QString>("base"); // under the data folder
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    // The dots in a.b and c.d must not be taken for an extension; only the file part's suffix
    // counts.
    QTest::newRow("free") << "a.b/c.d/DATA_1.csv" << "csv" << QStringList() << "a.b/c.d/DATA_1.csv";
    // A taken name gets (1) before the extension. If that is taken as well, the next row shows
    // (2).
    QTest::newRow("taken once") << "a.b/c.d/DATA_1.csv" << "csv" << QStringList{"a.b/c.d/DATA_1.csv"}
                                << "a.b/c.d/DATA_1(1).csv";
    // The extension is given here as ".csv" with its dot, and the result must match the undotted
    // form.
    QTest::newRow("taken twice") << "a.b/c.d/DATA_1.csv" << ".csv"
                                 << QStringList{"a.b/c.d/DATA_1.csv", "a.b/c.d/DATA_1(1).csv"}
                                 << "a.b/c.d/DATA_1(2).csv";
    // A base without an extension gets the given extension appended.
    QTest::newRow("no extension in the base") << "x.y/BRONVIK II_combine" << "csv" << QStringList()
                                              << "x.y/BRONVIK II_combine.csv";
    // The base's .TSV gives way to the given "tsv". The existing DATA_2.tsv then counts as taken,
    // so the result is DATA_2(1).tsv.
    QTest::newRow("other extension kept apart") << "DATA_2.TSV" << "tsv" << QStringList{"DATA_2.tsv"}
                                                << "DATA_2(1).tsv";
}

void TestMeterFiles::uniqueNames()
{
    QFETCH(QString, base);
    QFETCH(QString, extension);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);

    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    const QString folder = dataFolder(run);
    // Each existing name's nested folders are created before its one-byte file is written.
    for (const QString &name : existing) {
        QVERIFY(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + name).absolutePath()));
        QVERIFY(touch(folder + QLatin1Char('/') + name));
    }
    QString result;
    // A full path goes in and a full path comes out, so the expected value is prefixed with the
    // folder.
    run.onWorker([&] { result = run.meter->files().uniqueFileName(folder + QLatin1Char('/') + base, extension); });
    QCOMPARE(result, folder + QLatin1Char('/') + expected);
}

void TestMeterFiles::nullImageAsksNothing()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);

    // A null image must be refused with false both for the plain save and for save-as. The result
    // starts true, so a call that never assigned it cannot pass as a refusal.
    for (bool saveAs : {false, true}) {
        bool result = true;
        run.onWorker([&] { result = run.meter->files().saveImg(QImage(), saveAs); });
        QVERIFY(!result);
    }
    // The short wait gives a queued dialog request time to reach the panels before the case checks
    // that none came and that nothing was written.
    QTest::qWait(50);
    QVERIFY(panels.dialogs.isEmpty());
    QCOMPARE(QDir(dataFolder(run)).entryList(QDir::Files), QStringList());
}

void TestMeterFiles::imageSavedUnderItsDefaultName()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    setMeterName(run, QStringLiteral("BRONVIK II"));
    const QImage image = plotLikeImage();

    // The image is saved twice without a dialog. The first save takes the default name, and the
    // second finds it taken and gets the _1 suffix.
    for (const QString &expected : {QStringLiteral("BRONVIK_II_plot_img_0.png"),
                                    QStringLiteral("BRONVIK_II_plot_img_0_1.png")}) {
        bool result = false;
        run.onWorker([&] { result = run.meter->files().saveImg(image, false); });
        QVERIFY(result);
        const QString path = dataFolder(run) + QLatin1Char('/') + expected;
        QImage saved(path, "PNG");
        // The reloaded PNG is converted back to ARGB32 before comparing, since the loader may
        // choose another pixel format.
        QCOMPARE(saved.convertToFormat(QImage::Format_ARGB32), image);
        // The status may arrive later than the save call returns, so it is polled.
        QTRY_COMPARE(run.lastStatus(), expected + QStringLiteral(" Saved"));
    }
}

void TestMeterFiles::failedImageSaveIsReported()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    // The default name is a link into a folder that is not there: no file
    // exists under the name, and none can be made (whoever runs the test).
    const QString name = defaultName(run, 2, 0);
    // The link is left dangling. QFileInfo::exists follows the link and reports false, so the name
    // still counts as free, yet writing through it fails because the target folder is missing.
    QVERIFY(QFile::link(dataFolder(run) + QStringLiteral("/missing/target.png"), name));
    // Where a link counts as a file of its own, the setup proves nothing, so the case is skipped.
    if (QFileInfo::exists(name))
        QSKIP("links here are files of their own");
    // The link must not have moved the default name on; otherwise the save would simply go to
    // another, writable name.
    QCOMPARE(defaultName(run, 2, 0), name);

    bool result = true;
    run.onWorker([&] { result = run.meter->files().saveImg(plotLikeImage(), false); });
    QVERIFY(!result);
    QTRY_VERIFY(run.lastStatus().startsWith(QStringLiteral("Error saving image ")));
    QVERIFY(!run.lastStatus().endsWith(QStringLiteral(" Saved")));
}

void TestMeterFiles::imageSavedAsTheChosenFile()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const QImage image = plotLikeImage();

    // With save-as, saveImg returns true and a single dialog is expected. Its flag must be false
    // (the load dialog's is true) and it must propose the default image name.
    bool result = false;
    run.onWorker([&] { result = run.meter->files().saveImg(image, true); });
    QVERIFY(result);
    QTRY_COMPARE(panels.dialogs.size(), 1);
    QCOMPARE(panels.dialogs.first().second, false);
    QCOMPARE(QFileInfo(panels.dialogs.first().first).fileName(), QStringLiteral("ORVEL_plot_img_0.png"));

    // The user picks another name, in a format of its own.
    const QString chosen = dataFolder(run) + QStringLiteral("/chosen.bmp");
    // The answer is passed straight to onSaveFileSelected. The .bmp suffix decides the format, and
    // the reload must give back the same pixels.
    run.onWorker([&] { run.meter->files().onSaveFileSelected(chosen); });
    QCOMPARE(QImage(chosen).convertToFormat(QImage::Format_ARGB32), image);
    QTRY_COMPARE(panels.progressTexts, QStringList{QStringLiteral("chosen.bmp Saved")});

    // A second answer has no image question to answer.
    const QString again = dataFolder(run) + QStringLiteral("/again.png");
    // The first answer used up the pending image, so a second answer must write nothing.
    run.onWorker([&] { run.meter->files().onSaveFileSelected(again); });
    QVERIFY(!QFileInfo::exists(again));

    // A folder that is not there: the answer is reported, nothing is made.
    run.onWorker([&] { result = run.meter->files().saveImg(image, true); });
    // A fresh save-as puts a new image question in place. Its answer points into a missing folder,
    // and the status must be one of the two refusal texts while no file is made.
    const QString unreachable = dataFolder(run) + QStringLiteral("/missing/plot.png");
    run.onWorker([&] { run.meter->files().onSaveFileSelected(unreachable); });
    QTRY_VERIFY(run.lastStatus().startsWith(QStringLiteral("You don't currently have permission"))
                || run.lastStatus().contains(QStringLiteral("is in use by another application")));
    QVERIFY(!QFileInfo::exists(unreachable));
}

void TestMeterFiles::tableSaveWithNothingToSaveAsksNothing()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);

    // The store was emptied by init, so onReadySave must open no dialog.
    run.onWorker([&] { run.meter->files().onReadySave(); });
    QTest::qWait(50);
    QVERIFY(panels.dialogs.isEmpty());
}

// The chosen file may exist: it is replaced by the whole table, and nothing
// the save wrote on the way stays beside it.
void TestMeterFiles::tableSavedOverAnExistingFileReplacesIt()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const int samples = 40;
    clearStore(run);
    appendSamples(run, samples, BaseMs, 100);
    const QString name = dataFolder(run) + QStringLiteral("/taken.csv");
    // A file with other contents already holds the name before the save.
    QVERIFY(writeBytes(name, "an earlier file\n"));

    run.onWorker([&] { run.meter->files().onReadySave(); });
    QTRY_COMPARE(panels.dialogs.size(), 1);
    run.onWorker([&] { run.meter->files().onSaveFileSelected(name); });
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + name);
    const QList<QByteArray> lines = readBytes(name).split('\n');
    QVERIFY(lines.first().startsWith('#'));
    // 42 pieces after the split: the header, 40 records, and the empty piece after the last
    // newline. Any of the earlier file's text left behind would change the count.
    QCOMPARE(lines.size(), 1 + samples + 1);
    // Hidden files are listed as well, so a temporary file left beside taken.csv would show up in
    // the listing.
    QCOMPARE(QDir(dataFolder(run)).entryList({QStringLiteral("*taken*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("taken.csv")});
}

void TestMeterFiles::savedTableLoadsBackWithTheSameValues()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    // More than a block, so the save reads the buffer file and the block.
    const int samples = run.state().blockSize + 250;
    // blockSize + 250 samples go into a cleared store, so the save must gather the records from
    // beyond the one in-memory block as well.
    clearStore(run);
    appendSamples(run, samples, BaseMs, 100);

    run.onWorker([&] { run.meter->files().onReadySave(); });
    QTRY_COMPARE(panels.dialogs.size(), 1);
    // The proposed name is the first default table name, with the dialog flag false for a save,
    // and that name is accepted as it stands.
    const QString name = panels.dialogs.first().first;
    QCOMPARE(QFileInfo(name).fileName(), QStringLiteral("ORVEL_set_0.csv"));
    QVERIFY(!panels.dialogs.first().second);
    run.onWorker([&] { run.meter->files().onSaveFileSelected(name); });
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + name);

    const QList<QByteArray> lines = readBytes(name).split('\n');
    QVERIFY(lines.first().startsWith('#'));
    QCOMPARE(lines.size(), 1 + samples + 1); // the header, the records, the empty end

    // Loaded back through the load dialog, which proposes the newest file.
    run.onWorker([&] { run.meter->files().ready_load_data_file(); });
    // The load dialog comes second, proposes the file just saved, and carries true. The controller
    // now waits in LOAD_FILE for the answer.
    QTRY_COMPARE(panels.dialogs.size(), 2);
    QCOMPARE(panels.dialogs.last(), qMakePair(name, true));
    QCOMPARE(run.state().operation, MeterOperation::LOAD_FILE);
    // The CountingTable is set only around the answer, so it counts just this load's lines, and
    // the controller holds no loader afterwards.
    CountingTable table;
    run.onWorker([&] {
        run.meter->setDataTableLoader(&table);
        run.meter->files().onSaveFileSelected(name);
        run.meter->setDataTableLoader(nullptr);
    });
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Data Set Loaded"));
    // Each record saved must come back as exactly one table line.
    QCOMPARE(table.lines, qint64(samples));
    // While the lines go in, the status says so, not the stop's "Ready".
    const QStringList during = run.statuses.mid(run.statuses.lastIndexOf(QStringLiteral("Loading Data Set")));
    QVERIFY2(during.size() >= 2 && during.at(1) != QLatin1String("Ready"), qPrintable(during.join(", ")));
    QCOMPARE(during.last(), QStringLiteral("Data Set Loaded"));
    // The file's times are elapsed times, so one relative-axis entry is expected, with midnight 1
    // Jan 1970 local time as the origin.
    QTRY_COMPARE(panels.absTimes, QList<bool>{false});
    QCOMPARE(panels.origins.last(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));

    int channels = 0;
    qint64 total = 0;
    QList<float> lastValues;
    // The last block value of each of the four channels must equal valueOf for the final sample,
    // which checks that the end of the file was read and not only the count.
    run.onWorker([&] {
        MeterDataBuffer *b = run.meter->dataBuffer();
        channels = b->series().channels();
        total = b->getTotalRecords();
        for (int c = 0; c < channels; ++c)
            lastValues << b->series().blockValues(c).last();
    });
    QCOMPARE(total, qint64(samples));
    QCOMPARE(channels, 4);
    for (int c = 0; c < channels; ++c)
        QCOMPARE(lastValues.at(c), float(valueOf(samples - 1, c)));
}

void TestMeterFiles::loadingSetsTheTimeAxisFromTheFile_data()
{
    QTest::addColumn<QByteArray>("firstTime");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<bool>("lost"); // the meter's connection lost before
    // A plain hh:mm:ss.zzz first time must give a relative axis, and a date-and-time first time an
    // absolute one.
    QTest::newRow("elapsed time") << QByteArray("00:00:01.500") << false << false;
    QTest::newRow("date and time") << QByteArray("14 Nov 2023 22:13:20.000") << true << false;
    // Loading sends the meter nothing: a lost meter loads as well.
    QTest::newRow("elapsed time, meter lost") << QByteArray("00:00:01.500") << false << true;
}

void TestMeterFiles::loadingSetsTheTimeAxisFromTheFile()
{
    QFETCH(QByteArray, firstTime);
    QFETCH(bool, absolute);
    QFETCH(bool, lost);

    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const QString file = dataFolder(run) + QStringLiteral("/given.csv");
    QVERIFY(writeBytes(file, "#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)\n" + firstTime
                                 + ",1.000,2.000,3.000,3.742\r\n"));
    if (lost) {
        // The controller's own report when its retries run out.
        run.onWorker([&] { run.meter->connection().onConnectionLost(); });
        // The loss must have reached the runner before the load starts.
        QTRY_COMPARE(run.lost.size(), 1);
    }

    // The load is started and then answered directly. With the meter lost as well, it must still
    // end in "Data Set Loaded".
    run.onWorker([&] { run.meter->files().ready_load_data_file(); });
    run.onWorker([&] { run.meter->files().onSaveFileSelected(file); });
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Data Set Loaded"));
    // absTimes gets one entry for this load, which must be the expected axis kind, followed by
    // exactly one replot of everything.
    QTRY_COMPARE(panels.absTimes, QList<bool>{absolute});
    QTRY_COMPARE(panels.plotAll, 1);
}

void TestMeterFiles::fileWithoutTheMetersRangesLoads()
{
    // A meter that lists no ranges: the file is read with its table headers.
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(connectAndWait(run));
    const QString file = dataFolder(run) + QStringLiteral("/ions.tsv");
    // Tab-separated, with a time column and two value columns, against a profile that lists no
    // ranges.
    QVERIFY(writeBytes(file, "#Time\tPositive Ions (ions/cc)\tNegative Ions (ions/cc)\n"
                             "00:00:00.000\t120\t-80\r\n00:00:01.000\t125\t-82\r\n"));
    run.onWorker([&] { run.meter->files().ready_load_data_file(); });
    run.onWorker([&] { run.meter->files().onSaveFileSelected(file); });
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Data Set Loaded"));
    // The channel count must come from the file's two value columns.
    QCOMPARE(run.state().settings.adcSetting.numChan, quint8(2));
    qint64 total = 0;
    run.onWorker([&] { total = run.meter->dataBuffer()->getTotalRecords(); });
    QCOMPARE(total, qint64(2));
}

namespace {

// Builds count CSV lines numbered from first, each timed i × 100 ms after 00:00; for example, i =
// 21 gives 00:00:02.100. The values are fixed, and 3.742 is the magnitude of (1, 2, 3), √14.
QByteArray gaussLines(int first, int count)
{
    QByteArray lines;
    for (int i = first; i < first + count; ++i)
        lines += QTime(0, 0).addMSecs(i * 100).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1()
                 + ",1.000,2.000,3.000,3.742\r\n";
    return lines;
}

} // namespace

void TestMeterFiles::badLineEndsTheLoadAndSaysWhere_data()
{
    const QByteArray header("#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)\n");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("kept");
    // Line 1 is the header, the first data line line 2.
    QTest::newRow("whole file") << header + gaussLines(0, 40) << "Data Set Loaded" << 40;
    QTest::newRow("tab line") << header + gaussLines(0, 20) + "00:00:02.000\t1.000\t2.000\t3.000\t3.742\r\n"
                                     + gaussLines(21, 19)
                              << "Error Loading File: stopped at line 22 of bad.csv" << 20;
    // One line of the time plus 50000 extra fields.
    QByteArray many("00:00:02.000");
    for (int i = 0; i < 50000; ++i)
        many += ",1.0";
    QTest::newRow("50000 fields") << header + gaussLines(0, 20) + many + "\r\n" + gaussLines(21, 19)
                                  << "Error Loading File: stopped at line 22 of bad.csv" << 20;
    // A line of 300 NUL bytes in place of the 21st record.
    QTest::newRow("NUL bytes") << header + gaussLines(0, 20) + QByteArray(300, '\0') + "\r\n" + gaussLines(21, 19)
                               << "Error Loading File: stopped at line 22 of bad.csv" << 20;
    QTest::newRow("cut last line") << header + gaussLines(0, 40) + "00:00:04.000,1.0"
                                   << "Error Loading File: stopped at line 42 of bad.csv" << 40;
    // Longer than any table line, without a line end: refused unread.
    QTest::newRow("long line") << header + gaussLines(0, 20) + QByteArray(3 * 1024 * 1024, '7')
                               << "Error Loading File: stopped at line 22 of bad.csv" << 20;
    QTest::newRow("long first line") << QByteArray(2 * 1024 * 1024, '#') + "\n" + gaussLines(0, 5)
                                     << "Error Loading File: stopped at line 1 of bad.csv" << 0;
    // A word where the first number belongs, so the load stops at the first data line and keeps
    // nothing.
    QTest::newRow("bad first data line") << header + "00:00:00.000,one,2.000,3.000,3.742\r\n" + gaussLines(1, 5)
                                         << "Error Loading File: stopped at line 2 of bad.csv" << 0;
    // Without a header line the first data line is line 1.
    QTest::newRow("no header line") << gaussLines(0, 20) + "00:00:02.000,x,2.000,3.000,3.742\r\n" + gaussLines(21, 19)
                                    << "Error Loading File: stopped at line 21 of bad.csv" << 20;
    QByteArray comments = header;
    for (int i = 0; i < 200000; ++i)
        comments += "# a comment line of a file that holds nothing else\r\n";
    QTest::newRow("endless header") << comments + gaussLines(0, 5)
                                    << "Error Loading File: stopped at line 1002 of bad.csv" << 0;
}

// A load that meets a bad line ends there, says so and where, and keeps
// what it read before it on show.
void TestMeterFiles::badLineEndsTheLoadAndSaysWhere()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, status);
    QFETCH(int, kept);
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const QString file = dataFolder(run) + QStringLiteral("/bad.csv");
    QVERIFY(writeBytes(file, content));

    run.onWorker([&] { run.meter->files().ready_load_data_file(); });
    run.onWorker([&] { run.meter->files().onSaveFileSelected(file); });
    // Either end status is awaited for up to 10 s, and then the exact text is compared.
    QTRY_VERIFY_WITH_TIMEOUT(run.lastStatus() == QLatin1String("Data Set Loaded")
                                 || run.lastStatus().startsWith(QLatin1String("Error Loading File")),
                             10000);
    QCOMPARE(run.lastStatus(), status);
    qint64 total = -1;
    run.onWorker([&] { total = run.meter->dataBuffer()->getTotalRecords(); });
    // The records read before the bad line stay in the store, and a single replot is expected only
    // when there are some.
    QCOMPARE(total, qint64(kept));
    // What was read is plotted.
    QTRY_COMPARE(panels.plotAll, kept > 0 ? 1 : 0);
}

// A pipe chosen as the data file is refused at once, not waited on.
void TestMeterFiles::pipeIsNoDataFile_data()
{
    // Without the device flag a FIFO is made in the data folder; with it, /dev/null is chosen.
    QTest::addColumn<bool>("device");
    QTest::newRow("a pipe") << false;
    QTest::newRow("a device") << true;
}

// Neither is opened: the status names the file and says why it is none.
void TestMeterFiles::pipeIsNoDataFile()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, device);
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    // The expected status names the file's own name, "null" or "pipe.csv".
    const QString file = device ? QStringLiteral("/dev/null") : dataFolder(run) + QStringLiteral("/pipe.csv");
    // Mode 0600; the FIFO must be created for the pipe row to mean anything.
    if (!device)
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // Should the worker wait in the pipe after all, a writer lets it go.
    struct Release {
        // Empty for the device row, in which case the destructor does nothing.
        QByteArray path;
        ~Release()
        {
            if (path.isEmpty())
                return;
            // Opening the write end without blocking lets go of a reader stuck in open. When no
            // reader waits, the open fails and nothing is closed. The FIFO is then unlinked.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            ::unlink(path.constData());
        }
    } release{device ? QByteArray() : QFile::encodeName(file)};
    run.onWorker([&] { run.meter->files().ready_load_data_file(); });
    QElapsedTimer took;
    took.start();
    // The answer is posted with invokeMethod rather than onWorker, and the timer starts just
    // before, so the case can require the refusal within 2 s.
    run.meter->metaObject()->invokeMethod(run.meter, [&] { run.meter->files().onSaveFileSelected(file); });
    const QString refused = QStringLiteral("Error Loading File: %1 is not a regular file")
                                .arg(device ? QStringLiteral("null") : QStringLiteral("pipe.csv"));
    QTRY_COMPARE_WITH_TIMEOUT(run.lastStatus(), refused, 2000);
    // The refusal must also come quickly, not after a read that waited for a writer.
    QVERIFY(took.elapsed() < 2000);
    qint64 total = -1;
    run.onWorker([&] { total = run.meter->dataBuffer()->getTotalRecords(); });
    QCOMPARE(total, qint64(0));
#else
    QSKIP("pipes and devices in the file system are a Unix thing");
#endif
}

void TestMeterFiles::cancelledLoadLeavesNothingPending()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    run.onWorker([&] { run.meter->files().ready_load_data_file(); });
    // Starting a load sets LOAD_FILE, and an empty answer counts as a cancel, which returns the
    // operation to NONE.
    QCOMPARE(run.state().operation, MeterOperation::LOAD_FILE);
    run.onWorker([&] { run.meter->files().onSaveFileSelected(QString()); });
    QCOMPARE(run.state().operation, MeterOperation::NONE);

    // A name that comes afterwards is nobody's answer: nothing is loaded.
    const QString file = dataFolder(run) + QStringLiteral("/late.csv");
    QVERIFY(writeBytes(file, "#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)\n"
                             "00:00:00.000,1.000,2.000,3.000,3.742\r\n"));
    // With no question pending, a late answer only logs the save-dialog error, and the store stays
    // empty.
    LogCapture log;
    run.onWorker([&] { run.meter->files().onSaveFileSelected(file); });
    QVERIFY(log.contains(QStringLiteral("ERROR/SAVE: Save Dialog closed but not in img or txt state")));
    qint64 total = -1;
    run.onWorker([&] { total = run.meter->dataBuffer()->getTotalRecords(); });
    QCOMPARE(total, qint64(0));
}

void TestMeterFiles::tableAnswerDuringARecordingSavesTheTable()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);

    // A recording under way, into a file of its own.
    QString recordPath;
    // Recording first asks for a file, which is the first dialog. Answering it with a path in the
    // data directory starts RECORDING.
    run.onWorker([&] {
        recordPath = run.meter->files().dataDirectory().filePath(QStringLiteral("recording.csv"));
        run.meter->stream().onReadyRecord(true);
    });
    QTRY_COMPARE(panels.dialogs.size(), 1);
    run.onWorker([&] { run.meter->files().onSaveFileSelected(recordPath); });
    QTRY_COMPARE_WITH_TIMEOUT(run.state().operation, MeterOperation::RECORDING, 15000);
    qint64 shown = 0;
    // Polled by the QTRY macros, this reads the store's record count on the worker on every call.
    const auto recordsShown = [&] {
        run.onWorker([&] { shown = run.meter->dataBuffer()->getTotalRecords(); });
        return shown;
    };
    QTRY_VERIFY_WITH_TIMEOUT(recordsShown() >= 3, 15000);

    // The table is asked for while the recording is the pending operation:
    // the answer is the table's, and the recording goes on.
    run.onWorker([&] { run.meter->files().onReadySave(); });
    // A second dialog comes for the table, proposing a name other than the recording's.
    QTRY_COMPARE(panels.dialogs.size(), 2);
    const QString name = panels.dialogs.last().first;
    QVERIFY(name != recordPath);
    run.onWorker([&] { run.meter->files().onSaveFileSelected(name); });
    QTRY_VERIFY(run.statuses.contains(QStringLiteral("File saved at ") + name));
    QVERIFY(readBytes(name).startsWith("#"));
    // The header line plus at least the three records already on show.
    QVERIFY(readBytes(name).count('\n') >= 1 + 3);
    // The table save must not end the recording, and records must keep arriving after it.
    QCOMPARE(run.state().operation, MeterOperation::RECORDING);
    const qint64 before = recordsShown();
    QTRY_VERIFY_WITH_TIMEOUT(recordsShown() > before, 15000);
}

void TestMeterFiles::bufferedFileCopiedUnderAUniqueName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected"); // after two copies; empty: refused

    QTest::newRow("comma-separated") << "DATA_001.CSV" << QStringList{"DATA_001.CSV", "DATA_001(1).CSV"};
    QTest::newRow("tab-delimited keeps its kind") << "LOG_2.tsv" << QStringList{"LOG_2.tsv", "LOG_2(1).tsv"};
    // A name leading out of the buffer folder gets no copy path, and both transfers are refused,
    // leaving the data folder empty.
    QTest::newRow("parent folders") << "../../outside.csv" << QStringList();
    QTest::newRow("absolute") << "/tmp/outside.csv" << QStringList();
}

void TestMeterFiles::bufferedFileCopiedUnderAUniqueName()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);

    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(connectAndWait(run));
    const QByteArray content("#Time,Positive Ions (ions/cc),Negative Ions (ions/cc)\n0:00:00.000,1,2\r\n");
    // copyPath must be empty exactly when the row expects a refusal, and only a usable path gets a
    // buffered copy.
    const QString copy = copyPath(run, name);
    QCOMPARE(copy.isEmpty(), expected.isEmpty());
    if (!copy.isEmpty())
        QVERIFY(writeBytes(copy, content));

    // Two queued transfers of the same set: the first keeps the plain name, and the second gets
    // the (1) name.
    for (int i = 0; i < 2; ++i)
        QMetaObject::invokeMethod(&run.meter->fileWriter(), "transferBufferedDataSet", Qt::QueuedConnection,
                                  Q_ARG(QString, name));
    // The empty worker call comes after both queued transfers, and the folder is read only after
    // it returns.
    run.onWorker([] {});

    const QString folder = dataFolder(run);
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // The expected names are sorted because the listing is sorted by name. Each copy must hold the
    // buffered bytes unchanged.
    QStringList wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    QCOMPARE(files, wanted);
    for (const QString &file : qAsConst(files))
        QCOMPARE(readBytes(folder + QLatin1Char('/') + file), content);
    if (!expected.isEmpty())
        QTRY_COMPARE(run.lastStatus(), name + QStringLiteral(" saved!"));
    // No numbered copy may appear beside the absolute name either.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/outside(1).csv")));
}

void TestMeterFiles::bufferedFlashSetSavedWithItsOwnRecords()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    // A buffered copy of set 3 is written with 50 records.
    QVERIFY(writeFlashCopy(copyPath(run, flashSetName(run, 3)), 4, 50));
    // Another set is what the store holds at the time.
    appendSamples(run, 20, BaseMs, 100);

    // save_buffered_data_set(3, 50) must read the copy, not the 20 samples in the store. The 50th
    // record is at 49 × 100 ms = 00:00:04.900.
    QMetaObject::invokeMethod(&run.meter->fileWriter(), "save_buffered_data_set", Qt::QueuedConnection, Q_ARG(uint, 3u),
                              Q_ARG(uint, 50u));
    const QString name = dataFolder(run) + QStringLiteral("/ORVEL_set_3.csv");
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + name);
    const QList<QByteArray> lines = readBytes(name).split('\n');
    QCOMPARE(lines.size(), 1 + 50 + 1);
    QVERIFY(lines.first().startsWith("#Time,Bx (gauss)"));
    QVERIFY2(lines.at(50).startsWith("00:00:04.900,"), lines.at(50).constData());
}

void TestMeterFiles::tableSaveSavesOnlyWhatTheTableShows_data()
{
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("viewedThenErased");
    QTest::addColumn<QString>("status");

    QTest::newRow("after a download") << 1 << false << "Nothing to save: the data table is empty";
    QTest::newRow("after a comparison") << 2 << false << "Nothing to save: the data table is empty";
    QTest::newRow("shown set erased")
        << 1 << true << "Nothing to save: the copy of the data shown (ORVEL_3.buf) is gone";
}

// The records a download or a comparison leaves in the store were never
// shown, and a shown set whose copy is gone has nothing to read: Save asks
// for no file, writes none, and says why.
void TestMeterFiles::tableSaveSavesOnlyWhatTheTableShows()
{
    QFETCH(int, runs);
    QFETCH(bool, viewedThenErased);
    QFETCH(QString, status);

    EmulatorConfig config = emulatorConfig();
    config.paced = false;
    // The meter holds one flash set, number 3, with 12 records.
    config.flashSets = QList<FlashDataSet>{{3, 0, 0, 1, 12, 1, 7}};
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(DownloadTestKit::connectWithManager(run, manager));
    Panels panels;
    panels.attach(run);
    // One transfer is logged per run; the second run's is its comparison against the copy.
    for (int i = 0; i < runs; ++i)
        QVERIFY(DownloadTestKit::downloadAll(run, manager));
    QCOMPARE(DownloadTestKit::transferSizes(*run.emulator).size(), runs);
    // The set is viewed, which loads it into the table, and then its buffered copies are deleted,
    // so the table shows a set whose copy is gone.
    if (viewedThenErased) {
        run.statuses.clear();
        QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyViewSelectedDataSet", Qt::QueuedConnection,
                                  Q_ARG(QList<qint32>, QList<qint32>{0}), Q_ARG(quint32, manager.generations.last()));
        QVERIFY(run.waitFor([&] { return run.statuses.contains(QStringLiteral("Data Set Loaded")); }, 15000));
        run.onWorker([&] { run.meter->dataBuffer()->deleteFlashSetCopies(QStringLiteral("ORVEL")); });
    }

    run.statuses.clear();
    run.onWorker([&] { run.meter->files().onReadySave(); });
    QTRY_COMPARE(run.lastStatus(), status);
    QVERIFY(panels.dialogs.isEmpty());
    // No dialog may open and no file, hidden ones included, may be written. The status alone says
    // why.
    QCOMPARE(QDir(dataFolder(run)).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestMeterFiles::failedSaveLeavesNoFile_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("saved");

    // With no room at all, nothing fits.
    QTest::newRow("flash set, no room") << "flash-gauss" << qint64(0)
                                        << "Error saving data to data file ORVEL_set_3.csv: " << "ORVEL_set_3.csv";
    // 300 bytes leave room for the header but not the 50 records.
    QTest::newRow("flash set, room for the header") << "flash-gauss" << qint64(300)
                                                    << "Error saving data to data file ORVEL_set_3.csv: "
                                                    << "ORVEL_set_3.csv";
    // An SD copy of 20 lines with only 100 bytes of room.
    QTest::newRow("sd file") << "sd-card" << qint64(100) << "DATA_001.CSV not saved: " << "DATA_001.CSV";
}

// A save on a full disk leaves no file under the set's name (nor a half
// one beside it), and the status names the file and why; with room again
// the same name is saved whole.
void TestMeterFiles::failedSaveLeavesNoFile()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    QFETCH(QString, profile);
    QFETCH(qint64, room);
    QFETCH(QString, failed);
    QFETCH(QString, saved);

    MeterRunner run(emulatorConfig(profile));
    QVERIFY(connectAndWait(run));
    const bool flash = profile == QLatin1String("flash-gauss");
    // Twenty lines, the SD row's buffered copy, compared byte for byte after the second save.
    QByteArray text = "#Time,Positive Ions (ions/cc),Negative Ions (ions/cc)\n";
    for (int row = 0; row < 20; ++row)
        text += "00:00:" + QByteArray::number(10 + row) + ".000,1,2\r\n";
    if (flash)
        QVERIFY(writeFlashCopy(copyPath(run, flashSetName(run, 3)), 4, 50));
    else
        QVERIFY(writeBytes(copyPath(run, QStringLiteral("DATA_001.CSV")), text));
    const QString folder = dataFolder(run);
    // Clears the statuses, queues the flash or SD save, then waits on an empty worker call so the
    // save has run before anything is checked.
    const auto save = [&] {
        run.statuses.clear();
        if (flash)
            QMetaObject::invokeMethod(&run.meter->fileWriter(), "save_buffered_data_set", Qt::QueuedConnection,
                                      Q_ARG(uint, 3u),
                                      Q_ARG(uint, 50u));
        else
            QMetaObject::invokeMethod(&run.meter->fileWriter(), "transferBufferedDataSet", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("DATA_001.CSV")));
        run.onWorker([] {});
    };

    {
        // The limit holds only inside this block, so the second save below has room.
        FileSizeLimit full(room);
        save();
        QTRY_VERIFY2(run.lastStatus().startsWith(failed), qPrintable(run.statuses.join(QStringLiteral(" | "))));
    }
    // The reason is whatever follows the expected prefix. For the SD copy it must be EFBIG's own
    // text, the error a write past the file-size limit gives.
    const QString why = run.lastStatus().mid(failed.size());
    QVERIFY2(!why.isEmpty() && why != QLatin1String("Unknown error"), qPrintable(run.lastStatus()));
    // The system's own reason, for a copied SD file too.
    if (!flash)
        QCOMPARE(why, QString::fromLocal8Bit(std::strerror(EFBIG)));
    // Hidden files are listed as well, so no partial or temporary file may remain.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());

    // With room again, the same name must be saved whole. The flash status gives the full path and
    // the SD status the name.
    save();
    QTRY_COMPARE(run.lastStatus(), flash ? QStringLiteral("File saved at ") + folder + QLatin1Char('/') + saved
                                         : saved + QStringLiteral(" saved!"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{saved});
    if (!flash)
        QCOMPARE(readBytes(folder + QLatin1Char('/') + saved), text);
    else
        QCOMPARE(readBytes(folder + QLatin1Char('/') + saved).split('\n').size(), 1 + 50 + 1);
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

void TestMeterFiles::saveOfASetWithoutACopyNamesIt_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("name"); // empty: flash set 3
    QTest::addColumn<QString>("status");

    QTest::newRow("flash set") << "flash-gauss" << QString() << "Data Set #3 has not been downloaded";
    QTest::newRow("sd file") << "sd-card" << "LOG002.CSV" << "LOG002.CSV has not been downloaded";
    // Names leading out, absolute names and names with a backslash are refused by name, with the
    // reason.
    QTest::newRow("sd name leading out") << "sd-card" << "../x.csv"
                                         << "../x.csv not saved: its name cannot be used on this computer";
    QTest::newRow("sd absolute name") << "sd-card" << "/abs.csv"
                                      << "/abs.csv not saved: its name cannot be used on this computer";
    QTest::newRow("sd name with a backslash") << "sd-card" << "a\\b.csv"
                                              << "a\\b.csv not saved: its name cannot be used on this computer";
}

// A save of a set that has no copy, also one the download left out for its
// name (the card's hostile names), says which set and why, and writes
// nothing.
void TestMeterFiles::saveOfASetWithoutACopyNamesIt()
{
    QFETCH(QString, profile);
    QFETCH(QString, name);
    QFETCH(QString, status);

    // SD runs use the hostile-names fault so the card lists such names. storedSets is 1, so a
    // single set is stored.
    EmulatorConfig config = profile == QLatin1String("sd-card")
                                ? emulatorConfig(fault(FaultKind::SdHostileNames, 0), profile)
                                : emulatorConfig(profile);
    config.paced = false;
    config.storedSets = 1;
    MeterRunner run(config);
    ManagerRecord manager;
    QVERIFY(DownloadTestKit::connectWithManager(run, manager));
    // One full download runs first. The set each row names is then one the download did not copy.
    QVERIFY(DownloadTestKit::downloadAll(run, manager));
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("Ready"));
    const QString folder = dataFolder(run);

    run.statuses.clear();
    if (name.isEmpty()) {
        // Flash set 3 must have no copy before its save is asked for.
        QVERIFY(!QFileInfo::exists(copyPath(run, flashSetName(run, 3))));
        QMetaObject::invokeMethod(&run.meter->fileWriter(), "save_buffered_data_set", Qt::QueuedConnection,
                                  Q_ARG(uint, 3u),
                                  Q_ARG(uint, 50u));
    } else {
        QMetaObject::invokeMethod(&run.meter->fileWriter(), "transferBufferedDataSet", Qt::QueuedConnection,
                                  Q_ARG(QString, name));
    }
    // The status names the set, and the data folder stays empty.
    QTRY_COMPARE(run.lastStatus(), status);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Runs the cases under a QCoreApplication without a GUI. The moc include supplies the Q_OBJECT
// code for the class declared in this .cpp.
QTEST_GUILESS_MAIN(TestMeterFiles)
#include "tst_meter_files.moc"
