// A combined file of an SD meter's data sets, as the program writes it,
// loaded back through the load dialog: the table and the plot get the times
// the file holds, each set from its own beginning.

#include "control/datasetactions.h"
#include "control/datasetopskit.h"
#include "control/fileactions.h"
#include "data/samplestore.h"

#include <QMutexLocker>
#include <QTime>

using namespace DataSetOpsKit;

namespace {

// A table that keeps the time field of every line it is given.
class TimeFieldTable : public TableFormatter
{
public:
    void setTextBuffer(QString *) override {}
    void setTimeFieldWidth(quint32) override {}
    void addLineToTable(QList<QString> fields) override { times << (fields.isEmpty() ? QString() : fields.first()); }
    bool checkStream() override { return true; }
    void flushStream() override {}

    QStringList times;
};

// The elapsed time of each row of a delimited text, as it stands in the
// file; an empty list when a row's time is no elapsed time.
QList<QTime> rowTimes(const QByteArray &text)
{
    QList<QTime> times;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QTime t = QTime::fromString(QString::fromLatin1(line.left(line.indexOf(','))),
                                          QStringLiteral("hh:mm:ss.zzz"));
        if (!t.isValid())
            return {};
        times << t;
    }
    return times;
}

} // namespace

class TestMeterLoadCombined : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMetaTypes(); }
    void combinedSdFileLoadsWithTheTimesItHolds();
};

void TestMeterLoadCombined::combinedSdFileLoadsWithTheTimesItHolds()
{
    MeterRunner run(emulatorConfig(QStringLiteral("sd-card")));
    QVERIFY(connectAndWait(run));
    Panels panels;
    panels.attach(run);
    const quint32 generation = loadDirectory(run);
    QVERIFY(canSelectSets(run));
    // The sets' copies as a download leaves them: the card's bytes.
    const QList<SdCardFile> files = run.emulator->sdFiles();
    QVERIFY(files.size() >= 3);
    for (int i : {0, 2})
        QVERIFY(writeBytes(copyPath(run, QString::fromLatin1(files.at(i).name)), files.at(i).content));

    const QString complete = QStringLiteral("Combine Complete file = ");
    QMetaObject::invokeMethod(&run.meter->dataSetActions(), "onReadyCombine", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, (QList<qint32>{0, 2})), Q_ARG(quint32, generation));
    QTRY_VERIFY_WITH_TIMEOUT(run.lastStatus().startsWith(complete), 20000);
    const QString combined = run.lastStatus().mid(complete.size());
    const QByteArray text = readBytes(combined);
    const QList<QTime> written = rowTimes(text);
    const QList<QTime> first = rowTimes(files.at(0).content);
    const QList<QTime> second = rowTimes(files.at(2).content);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QCOMPARE(written, first + second);
    // The second set starts again from its own beginning.
    QVERIFY(second.first() < first.last());

    run.onWorker([&] { run.meter->files().ready_load_data_file(); });
    QTRY_VERIFY(!panels.dialogs.isEmpty() && panels.dialogs.last().second);
    TimeFieldTable table;
    run.onWorker([&] {
        run.meter->setDataTableLoader(&table);
        run.meter->files().onSaveFileSelected(combined);
        run.meter->setDataTableLoader(nullptr);
    });
    QTRY_COMPARE_WITH_TIMEOUT(run.lastStatus(), QStringLiteral("Data Set Loaded"), 20000);

    // The table shows every row's time as the file holds it.
    QCOMPARE(table.times.size(), written.size());
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(table.times.at(i), written.at(i).toString(QStringLiteral("h:mm:ss.zzz")));

    // The plot gets the same times, from the origin its loaded file set.
    QTRY_VERIFY(!panels.origins.isEmpty());
    const QDateTime origin = panels.origins.last();
    QCOMPARE(origin, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
    QVector<QDateTime> plotted;
    const QSharedPointer<SampleStore> store = run.meter->dataBuffer()->sharedStore();
    {
        SampleStore::Locked lock = store->lock();
        plotted = lock.times();
    }
    QCOMPARE(plotted.size(), written.size());
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(origin.msecsTo(plotted.at(i)), qint64(written.at(i).msecsSinceStartOfDay()));
}

QTEST_GUILESS_MAIN(TestMeterLoadCombined)
#include "tst_meter_loadcombined.moc"
