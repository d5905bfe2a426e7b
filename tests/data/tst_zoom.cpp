/*
 * Checks how MeterDataBuffer rebuilds its view on zoom. Records flushed to the buffer file in
 * blocks are read from the record at or before the range start and thinned by a resolution factor,
 * then joined with the samples still held in the write block. Each test starts from an empty app
 * data directory, fills a buffer with StoreTest's prepare and append, and calls zoom(min, max,
 * flag). It then inspects the sample store under lock(), zoomView()'s resFactor and viewIndex, and
 * series(). Other cases cover refusals that must leave the view untouched, deres thinning of the
 * held samples, and estimateIndex's linear guess of a record index from a time.
 */
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

using namespace StoreTest;

class TestZoom : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void resetOverThreeBlocksUsesAllDataFactor();
    void shortRangeReadsFromRecordAtOrBeforeMin_data();
    void shortRangeReadsFromRecordAtOrBeforeMin();
    void minAfterEveryRecordStartsAtLastRecord();
    void searchFindsRecordAcrossPause_data();
    void searchFindsRecordAcrossPause();
    void noBlockWrittenUsesWriteBlockOnly();
    void zoomIntoRecentSamples_data();
    void zoomIntoRecentSamples();
    void emptyWriteBlockRefuses();
    void seriesOnDiskZoomsAfterSave();
    void missingFileLeavesViewUnchanged();
    void allSamplesInOneMillisecond();
    void replayedSetAppearsOnce();
    void textBufferFileIsNotReadAsRecords();
    void deres_data();
    void deres();
    void estimateIndex_data();
    void estimateIndex();

private:
    // 100 s at 100 samples a second, block size 4096: two blocks on disk.
    static void hundredSeconds(MeterDataBuffer &buffer)
    {
        prepare(buffer, 2, 4096);
        buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
        append(buffer, 0, 10000, BaseMs, 10, 2);
    }
};

void TestZoom::initTestCase()
{
    quietLogs();
}

void TestZoom::init()
{
    // Buffers write their files under the app data location, so each test starts with none left
    // from the one before.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestZoom::resetOverThreeBlocksUsesAllDataFactor()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling); // the view is never halved
    const int total = 3 * 4096 + 101;           // three blocks on disk, 101 held
    append(buffer, 0, total, BaseMs, 10, 2);
    // Blocks are flushed as each one fills. lastFlushedIndex is the last sample in the file, 3 ×
    // 4096 − 1 = 12287, and samples 12288 to 12388 are still held.
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(3 * 4096 - 1));

    QVERIFY(buffer.zoom(buffer.series().origin(), buffer.series().blockTimes().last(), false));
    // With a view of 4096 samples, the 13389 samples need ceil(13389 / 4096) = 4.
    QCOMPARE(buffer.zoomView().resFactor(), qint64(4));
    // Every 4th record of the file, then every 4th sample of the block.
    const int expected = 3 * 4096 / 4 + 26;
    QCOMPARE(buffer.sampleStore()->lock().times().size(), expected);
    // viewIndex points at the last sample in the view.
    QCOMPARE(buffer.zoomView().viewIndex(), expected - 1);
    for (int k = 0; k < expected; ++k) {
        // k below 3072 is file sample 4k. Past that, thinning restarts at the block's first
        // sample: k = 3073 is sample 12288 + 4 = 12292.
        const int sample = k < 3072 ? 4 * k : 3 * 4096 + 4 * (k - 3072);
        QCOMPARE(buffer.sampleStore()->lock().times().at(k), at(BaseMs + sample * 10));
        QCOMPARE(buffer.sampleStore()->lock().values(1).at(k), float(valueOf(sample, 1)));
    }
    QCOMPARE(buffer.sampleStore()->lock().values(0).size(), expected);
}

void TestZoom::shortRangeReadsFromRecordAtOrBeforeMin_data()
{
    QTest::addColumn<qint64>("minOffset");
    QTest::addColumn<int>("firstSample");
    // Samples are 10 ms apart and reading starts at the sample at or before min, so offsets 50000
    // to 50009 all start at sample 5000.
    QTest::newRow("on a sample") << qint64(50000) << 5000;
    QTest::newRow("between samples") << qint64(50005) << 5000;
    QTest::newRow("just before a sample") << qint64(50009) << 5000;
    // 5 ms starts at sample 0, and a min at or before the first sample starts there too.
    QTest::newRow("first record") << qint64(5) << 0;
    QTest::newRow("before t0") << qint64(-5000) << 0;
    QTest::newRow("at t0") << qint64(0) << 0;
}

void TestZoom::shortRangeReadsFromRecordAtOrBeforeMin()
{
    QFETCH(qint64, minOffset);
    QFETCH(int, firstSample);
    MeterDataBuffer buffer;
    hundredSeconds(buffer);
    QVERIFY(buffer.zoom(at(BaseMs + minOffset), at(BaseMs + minOffset + 1000), true));
    QCOMPARE(buffer.zoomView().resFactor(), qint64(1)); // ceil(100 / 4096)
    QCOMPARE(buffer.sampleStore()->lock().times().first(), at(BaseMs + firstSample * 10));
    // From there every record, up to the view's capacity or the file's end;
    // the write block stays out of a zoomed range.
    const int expected = qMin(4096, 8192 - firstSample);
    QCOMPARE(buffer.sampleStore()->lock().times().size(), expected);
    QCOMPARE(buffer.sampleStore()->lock().times().last(), at(BaseMs + (firstSample + expected - 1) * 10));
    QCOMPARE(buffer.sampleStore()->lock().values(0).last(), float(valueOf(firstSample + expected - 1, 0)));
}

void TestZoom::minAfterEveryRecordStartsAtLastRecord()
{
    MeterDataBuffer buffer;
    hundredSeconds(buffer);
    const QDateTime min = at(BaseMs + 90000); // the file ends at sample 8191 (81.91 s)
    QVERIFY(buffer.zoom(min, at(BaseMs + 99990), false));
    QCOMPARE(buffer.sampleStore()->lock().times().first(), at(BaseMs + 8191 * 10));
    // Then the write block (samples 8192..9999) from its start.
    QCOMPARE(buffer.sampleStore()->lock().times().at(1), at(BaseMs + 8192 * 10));
    // 1809 in all: the last file record followed by the block's 1808 samples.
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 1 + 1808);
}

void TestZoom::searchFindsRecordAcrossPause_data()
{
    QTest::addColumn<qint64>("minOffset");
    QTest::addColumn<int>("firstSample");
    // Samples 0..4999 every 10 ms, an hour's pause, then 5000..12999.
    QTest::newRow("after the pause") << qint64(3600000 + 60000) << 6000;
    // Inside the pause the record at or before min is the last one before it, 4999.
    QTest::newRow("inside the pause") << qint64(1800000) << 4999;
    QTest::newRow("first after the pause") << qint64(3600000 + 50000) << 5000;
    QTest::newRow("before the pause") << qint64(20000) << 2000;
}

void TestZoom::searchFindsRecordAcrossPause()
{
    QFETCH(qint64, minOffset);
    QFETCH(int, firstSample);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
    append(buffer, 0, 5000, BaseMs, 10, 1);
    append(buffer, 5000, 8000, BaseMs + 3600000 + 50000, 10, 1);
    // 13000 samples in blocks of 4096 put indexes up to 12287 in the file, so every range tested
    // here lies in the file.
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(3 * 4096 - 1));

    QVERIFY(buffer.zoom(at(BaseMs + minOffset), at(BaseMs + minOffset + 500), true));
    // The expected time follows the real times, which the pause spreads unevenly over the indexes.
    const qint64 expectedMs =
        firstSample < 5000 ? BaseMs + firstSample * 10 : BaseMs + 3600000 + 50000 + (firstSample - 5000) * 10;
    QCOMPARE(buffer.sampleStore()->lock().times().first(), at(expectedMs));
    QCOMPARE(buffer.sampleStore()->lock().values(0).first(), float(valueOf(firstSample, 0)));
}

void TestZoom::noBlockWrittenUsesWriteBlockOnly()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    append(buffer, 0, 100, BaseMs, 10, 2);
    // 100 samples do not fill a block of 4096, so no buffer file exists yet.
    QVERIFY(buffer.files().file() == nullptr);

    QVERIFY(buffer.zoom(buffer.series().origin(), buffer.series().blockTimes().last(), false));
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 100);
    QCOMPARE(buffer.zoomView().resFactor(), qint64(1));

    QVERIFY(buffer.zoom(at(BaseMs + 200), at(BaseMs + 300), true));
    // Only the held samples inside the range are kept, ends included: 200 to 300 ms is samples 20
    // to 30.
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 11); // samples 20 to 30
    QCOMPARE(buffer.sampleStore()->lock().times().first(), at(BaseMs + 200));
    QCOMPARE(buffer.sampleStore()->lock().times().last(), at(BaseMs + 300));
    QCOMPARE(buffer.zoomView().viewIndex(), 10);
}

// A drag zoom into the newest samples, which are still in the write block
// (on an SD meter that is over an hour at 1 Hz), shows them.
void TestZoom::zoomIntoRecentSamples_data()
{
    QTest::addColumn<qint64>("minMs"); // from the first sample
    QTest::addColumn<qint64>("maxMs");
    QTest::addColumn<int>("first");    // first sample in the view
    QTest::addColumn<int>("last");
    // Samples 9000 to 9100, all in the write block.
    QTest::newRow("inside the write block") << qint64(90000) << qint64(91000) << 9000 << 9100;
    // The range crosses the file's end: 8100 to 8191 come from the file and 8192 to 8300 from the
    // block.
    QTest::newRow("across the file's end") << qint64(81000) << qint64(83000) << 8100 << 8300;
    // The file pass fills the view from min on, whatever lies beyond max.
    QTest::newRow("before the write block") << qint64(10000) << qint64(11000) << 1000 << 1000 + 4096 - 1;
}

void TestZoom::zoomIntoRecentSamples()
{
    QFETCH(qint64, minMs);
    QFETCH(qint64, maxMs);
    QFETCH(int, first);
    QFETCH(int, last);
    MeterDataBuffer buffer;
    hundredSeconds(buffer); // samples 8192 to 9999 are in the write block
    QVERIFY(buffer.zoom(at(BaseMs + minMs), at(BaseMs + maxMs), true));
    QCOMPARE(buffer.zoomView().resFactor(), qint64(1));
    const QVector<QDateTime> times = buffer.sampleStore()->lock().times();
    QCOMPARE(times.size(), last - first + 1);
    QCOMPARE(times.first(), at(BaseMs + first * 10));
    QCOMPARE(times.last(), at(BaseMs + last * 10));
    QCOMPARE(buffer.sampleStore()->lock().values(1).last(), float(valueOf(last, 1)));
    QCOMPARE(buffer.sampleStore()->lock().values(0).size(), times.size());
}

void TestZoom::emptyWriteBlockRefuses()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    // With nothing appended, zoom is refused and estimateIndex has no span to work from.
    QVERIFY(!buffer.zoom(at(BaseMs), at(BaseMs + 1000), false));
    QCOMPARE(buffer.estimateIndex(at(BaseMs)), qint64(-1));
}

// A save of a stopped stream writes the block to the file first: the whole
// series is on disk, and zoom finds its end there.
void TestZoom::seriesOnDiskZoomsAfterSave()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
    append(buffer, 0, 101, BaseMs, 10, 2);
    buffer.stopBufferingHDD(true); // the block is on disk now, and empty
    QVERIFY(buffer.series().blockTimes().isEmpty());
    // The estimate now comes from the file alone: 500 ms at 10 ms per sample is record 50.
    QCOMPARE(buffer.estimateIndex(at(BaseMs + 500)), qint64(50));
    QVERIFY(buffer.zoom(at(BaseMs + 200), at(BaseMs + 400), true));
    QCOMPARE(buffer.sampleStore()->lock().times().first(), at(BaseMs + 200));
    // From the origin to 1000 ms gives all 101 samples, 0 to 100, read from the file.
    QVERIFY(buffer.zoom(buffer.series().origin(), at(BaseMs + 1000), false));
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 101);
    QCOMPARE(buffer.sampleStore()->lock().times().last(), at(BaseMs + 1000));
}

void TestZoom::missingFileLeavesViewUnchanged()
{
    MeterDataBuffer buffer;
    // Block size 4: 9 samples flush two blocks, so the buffer file exists before it is replaced.
    prepare(buffer, 2, 4);
    append(buffer, 0, 9, BaseMs, 10, 2);
    const QVector<QDateTime> before = buffer.sampleStore()->lock().times();
    QVERIFY(QFile::remove(buffer.copies().bufferPath()));
    QVERIFY(QDir().mkpath(buffer.copies().bufferPath())); // cannot be opened as a file
    QVERIFY(!buffer.zoom(buffer.series().origin(), buffer.series().blockTimes().last(), false));
    // The refused zoom leaves the held view exactly as it was, not empty.
    QCOMPARE(buffer.sampleStore()->lock().times(), before);
}

void TestZoom::allSamplesInOneMillisecond()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
    // A step of 0 puts all nine samples at BaseMs, so the span is zero.
    append(buffer, 0, 9, BaseMs, 0, 1);
    // A zero span gives −1, as too few samples do.
    QCOMPARE(buffer.estimateIndex(at(BaseMs)), qint64(-1));
    QVERIFY(buffer.zoom(at(BaseMs), at(BaseMs), false));
    // A zero-length range uses the factor for all data.
    QCOMPARE(buffer.zoomView().resFactor(), buffer.series().allDataResFactor());
    QVERIFY(buffer.zoom(at(BaseMs + 5), at(BaseMs + 1), true)); // a reversed range
    // All times equal BaseMs, so the reversed range still starts at sample 0.
    QCOMPARE(buffer.sampleStore()->lock().times().first(), at(BaseMs + 0));
}

// While a buffered set is replayed its file holds every sample, the ones
// still in the write block included.
void TestZoom::replayedSetAppearsOnce()
{
    QString setPath;
    {
        MeterDataBuffer download;
        prepare(download, 2, 4);
        append(download, 0, 10, BaseMs, 10, 2);
        // Stopping with true writes the last block, so the set's file holds all 10 samples.
        download.stopBufferingHDD(true);
        setPath = download.copies().bufferPath();
    }
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4);
    // A capacity of 64 holds the 10 samples at factor 1.
    buffer.zoomView().setCapacity(64);
    // The set is replayed from its file while loading, so the appends refill the write block with
    // samples the file already holds.
    buffer.files().readFrom(setPath, FileType::BUF);
    buffer.files().setLoading(true);
    append(buffer, 0, 10, BaseMs, 10, 2);
    buffer.files().setLoading(false);
    // Block size 4: indexes 0 to 7 count as flushed, and 8 and 9 are both in the block and in the
    // file.
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(7));

    QVERIFY(buffer.zoom(buffer.series().origin(), at(BaseMs + 30), false));
    // 10, not 12: samples 8 and 9 appear once, and the file pass fills the view beyond the range's
    // max.
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 10);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(buffer.sampleStore()->lock().times().at(i), at(BaseMs + i * 10));
}

void TestZoom::textBufferFileIsNotReadAsRecords()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    // A text data file placed where buffer files live.
    const QString path = buffer.copies().bufferDir().filePath(QStringLiteral("log001.csv"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#Time,Bx (gauss)\r\n00:00:00.000,1.0\r\n00:00:00.010,2.0\r\n");
    }
    // Marked as CSV, the file must not be read as binary records, so zoom refuses and the view
    // stays as it was.
    buffer.files().readFrom(path, FileType::CSV);
    buffer.files().setLoading(true);
    append(buffer, 0, 6, BaseMs, 10, 1);
    buffer.files().setLoading(false);
    const QVector<QDateTime> before = buffer.sampleStore()->lock().times();
    QVERIFY(!buffer.zoom(buffer.series().origin(), buffer.series().blockTimes().last(), false));
    QCOMPARE(buffer.sampleStore()->lock().times(), before);
}

void TestZoom::deres_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("kept");
    // deres keeps floor(samples / z) samples at 0, z, 2z, …: 10 by 3 keeps 0, 3 and 6 and drops 9,
    // and 3 by 5 keeps none.
    QTest::newRow("halve 4096") << 4096 << 2 << 2048;
    QTest::newRow("thirds of 10") << 10 << 3 << 3;
    QTest::newRow("by one") << 7 << 1 << 7;
    QTest::newRow("more than held") << 3 << 5 << 0;
}

void TestZoom::deres()
{
    QFETCH(int, samples);
    QFETCH(int, z);
    QFETCH(int, kept);
    MeterDataBuffer buffer;
    prepare(buffer, 2, 8192);
    append(buffer, 0, samples, BaseMs, 10, 2);
    QVERIFY(buffer.deres(quint64(z)));
    QCOMPARE(buffer.sampleStore()->lock().times().size(), kept);
    // viewIndex is the last kept index, −1 when none is kept.
    QCOMPARE(buffer.zoomView().viewIndex(), kept - 1);
    for (int c = 0; c < 2; ++c)
        QCOMPARE(buffer.sampleStore()->lock().values(c).size(), kept);
    for (int k = 0; k < kept; ++k) {
        QCOMPARE(buffer.sampleStore()->lock().times().at(k), at(BaseMs + k * z * 10));
        QCOMPARE(buffer.sampleStore()->lock().values(1).at(k), float(valueOf(k * z, 1)));
    }
    // A factor of 0 is refused and changes nothing.
    QVERIFY(!buffer.deres(0));
    QCOMPARE(buffer.sampleStore()->lock().times().size(), kept);
}

void TestZoom::estimateIndex_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<qint64>("tOffset");
    QTest::addColumn<qint64>("expected");
    // 11 samples 0..100 ms: span 100 ms, 11 records.
    QTest::newRow("middle") << 11 << qint64(50) << qint64(5);
    // 100 × 11 / 100 gives 11, one past the last index.
    QTest::newRow("end") << 11 << qint64(100) << qint64(11);
    // −50 × 11 / 100 = −5.5 gives −5.
    QTest::newRow("before t0") << 11 << qint64(-50) << qint64(-5);
    QTest::newRow("near t0") << 11 << qint64(1) << qint64(0);
    // Fewer than two samples give no span, so −1.
    QTest::newRow("one sample") << 1 << qint64(0) << qint64(-1);
    QTest::newRow("none") << 0 << qint64(0) << qint64(-1);
}

void TestZoom::estimateIndex()
{
    QFETCH(int, samples);
    QFETCH(qint64, tOffset);
    QFETCH(qint64, expected);
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    append(buffer, 0, samples, BaseMs, 10, 1);
    QCOMPARE(buffer.estimateIndex(at(BaseMs + tOffset)), expected);
    // Far outside any series: bounded, never undefined.
    QVERIFY(buffer.estimateIndex(QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() / 2, Qt::UTC))
            >= -1);
}

QTEST_GUILESS_MAIN(TestZoom)
#include "tst_zoom.moc"
