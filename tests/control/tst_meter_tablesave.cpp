// Saving the data table, against an emulated meter: what the status says
// when the store's buffer file lacks samples, and what a file saved over
// keeps of the one it replaces.

#include "control/datasetopskit.h"
#include "control/fileactions.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QStandardPaths>

using namespace DataSetOpsKit;

namespace {

// Asks for the table's save as the Save button does and answers the dialog
// with `name`.
void saveTableAs(MeterRunner &run, Panels &panels, const QString &name)
{
    const int asked = panels.dialogs.size();
    run.onWorker([&] { run.meter->files().onReadySave(); });
    QTRY_COMPARE(panels.dialogs.size(), asked + 1);
    run.onWorker([&] { run.meter->files().onSaveFileSelected(name); });
}

} // namespace

class TestMeterTableSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void saveFromABufferFileThatLostSamplesSaysSo();
    void tableSavedOverAFileKeepsItsPermissions();
};

void TestMeterTableSave::initTestCase()
{
    registerMetaTypes();
}

void TestMeterTableSave::init()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

// A block of the stream that the buffer file could not take (a full disk,
// given up on at once): the save writes what the file holds and says that
// it is incomplete, never that the file is saved.
void TestMeterTableSave::saveFromABufferFileThatLostSamplesSaysSo()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    // The table shows the stream these samples stand for, as a stream's
    // start makes it.
    clearStore(run);
    const int block = run.state().blockSize;
    run.onWorker([&] { run.meter->dataBuffer()->tuning().setMaxPendingBytes(0); });
    appendSamples(run, block + 10, BaseMs, 100);
    qint64 fileSize = 0;
    run.onWorker([&] { fileSize = QFileInfo(run.meter->dataBuffer()->copies().bufferPath()).size(); });
    QVERIFY(fileSize > 0);
    {
        FileSizeLimit full(fileSize);
        appendSamples(run, block, BaseMs + (block + 10) * 100, 100);
    }
    appendSamples(run, 10, BaseMs + (2 * block + 10) * 100, 100);
    qint64 missing = 0;
    run.onWorker([&] { missing = run.meter->dataBuffer()->samplesMissingFromFile(); });
    QVERIFY2(missing > 0, "the full disk cost no samples");

    const QString name = dataFolder(run) + QStringLiteral("/lost.csv");
    run.statuses.clear();
    saveTableAs(run, panels, name);
    const QString incomplete = QStringLiteral("Saved file incomplete at ") + name;
    QTRY_VERIFY2(run.lastStatus().startsWith(incomplete), qPrintable(run.statuses.join(QStringLiteral(" | "))));
    QVERIFY(run.lastStatus().contains(QString::number(missing) + QStringLiteral(" samples")));
    for (const QString &status : qAsConst(run.statuses))
        QVERIFY2(!status.startsWith(QStringLiteral("File saved at ")), qPrintable(status));
    // What the buffer file holds is in the file all the same.
    QVERIFY(readBytes(name).count('\n') > block);
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

// The chosen file exists with its own permissions (here readable by its
// owner's group, and by nobody else): the table saved over it keeps them.
void TestMeterTableSave::tableSavedOverAFileKeepsItsPermissions()
{
    MeterRunner run(emulatorConfig());
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    clearStore(run);
    appendSamples(run, 40, BaseMs, 100);
    const QString name = dataFolder(run) + QStringLiteral("/shared.csv");
    QVERIFY(writeBytes(name, "an earlier file\n"));
    const QFile::Permissions chosen = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                      | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(name, chosen));
    const QFile::Permissions before = QFile::permissions(name);

    saveTableAs(run, panels, name);
    QTRY_COMPARE(run.lastStatus(), QStringLiteral("File saved at ") + name);
    QVERIFY(readBytes(name).startsWith('#'));
    QCOMPARE(QFile::permissions(name), before);
}

QTEST_GUILESS_MAIN(TestMeterTableSave)
#include "tst_meter_tablesave.moc"
