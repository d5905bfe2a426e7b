// The hand-over of a load's lines to a table in another thread: a load
// that stops leaves nothing of itself for the next load through the same
// table.

#include "model/settings.h"
#include "data/crossthreadtableformatter.h"
#include "data/loadbatch.h"
#include "data/loadhandover.h"
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "data/tableformatter.h"
#include "textfiletestkit.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

using namespace StoreTest;
using TextFileTest::runInWorker;

namespace {

// Formats as the data table does, into the loader's buffer, taking its time
// over each line (a busy GUI thread); its stream goes bad once `badAfter`
// lines are formatted, as a table's stream can fail.
class FormattingTable : public TableFormatter
{
public:
    void setTextBuffer(QString *b) override { buffer = b; }
    void setTimeFieldWidth(quint32) override {}
    void addLineToTable(QList<QString> fields) override
    {
        ++formatted;
        if (slow)
            QThread::usleep(500);
        if (buffer)
            *buffer += QStringList(fields).join(QLatin1Char(','));
    }
    bool checkStream() override { return badAfter < 0 || formatted < badAfter; }
    void flushStream() override {}

    QString *buffer = nullptr;
    int formatted = 0;
    int badAfter = -1;
    bool slow = true;
};

QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(bytes);
    return path;
}

// A one-channel data file of `rows` lines, row i at i × 10 ms with the
// value first + i.
QByteArray numberedRows(int rows, int first)
{
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < rows; ++i)
        text += QTime::fromMSecsSinceStartOfDay(i * 10).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ','
                + QByteArray::number(first + i) + "\r\n";
    return text;
}

} // namespace

class TestLoadHandOver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadAfterABadStreamShowsOnlyItsOwnLines_data();
    void loadAfterABadStreamShowsOnlyItsOwnLines();
};

void TestLoadHandOver::initTestCase()
{
    quietLogs();
}

void TestLoadHandOver::loadAfterABadStreamShowsOnlyItsOwnLines_data()
{
    QTest::addColumn<int>("badAfter");
    const int n = LoadBatch::MaxRecords;
    QTest::newRow("inside the second batch") << n + n / 2;
    QTest::newRow("a later batch") << 3 * n + 7;
}

// The table's stream goes bad while later batches of the load are still
// out: the load stops there, and the next load through the same table shows
// its own lines, all of them, and only those.
void TestLoadHandOver::loadAfterABadStreamShowsOnlyItsOwnLines()
{
    QFETCH(int, badAfter);
    const int rows = (LoadHandOver::MaxBatchesOut + 6) * LoadBatch::MaxRecords;
    const QString first = writeFile(QStringLiteral("first.csv"), numberedRows(rows, 0));
    const QString second = writeFile(QStringLiteral("second.csv"), numberedRows(10, 100000));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.zoomView().setCapacity(1 << 16);
    buffer.tuning().setLoadPauseMs(0);
    Settings settings;
    settings.adcSetting.numChan = 1;
    FormattingTable table;
    table.badAfter = badAfter;
    QObject tableContext;
    CrossThreadTableFormatter loader(&table, &tableContext);
    QStringList lines;
    connect(&buffer, &MeterDataBuffer::print_table_lines, this, [&](const QStringList &l) { lines << l; });

    QVERIFY(runInWorker([&] { buffer.loadDelimitedDataSet(first, &loader, &settings); }));
    QCOMPARE(lines.size(), badAfter);
    QCOMPARE(buffer.getTotalRecords(), qint64(badAfter));

    // The table's stream is good again for the next load.
    table.badAfter = -1;
    table.slow = false;
    lines.clear();
    buffer.clearBuffers();
    bool loaded = false;
    QVERIFY(runInWorker([&] { loaded = buffer.loadDelimitedDataSet(second, &loader, &settings); }));
    QVERIFY(loaded);
    QCOMPARE(lines.size(), 10);
    QVERIFY2(lines.first().endsWith(QLatin1String(",100000")) && lines.last().endsWith(QLatin1String(",100009")),
             qPrintable(lines.join(QLatin1String(" | "))));
    QCOMPARE(buffer.getTotalRecords(), qint64(10));
}

QTEST_MAIN(TestLoadHandOver)
#include "tst_loadhandover.moc"
