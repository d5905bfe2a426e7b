/*
 * Tests MeterDataBuffer end to end. Samples go in through appendDataPoints or the append helper
 * and fill the series' current block. Each sample past a full block flushes that block to a binary
 * buffer file, while the view in the shared SampleStore is trimmed, halved or grown according to
 * the scroll mode. Each test prepares a fresh buffer with a channel count and block size, and init
 * wipes the writable data location first, so file sizes and folder listings start from nothing.
 * The file sizes checked fit a 20-byte header plus, per record, 8 bytes and 4 per channel: 12, 16
 * and 20 bytes for one, two and three channels.
 */
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace StoreTest;

class TestMeterDataBuffer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void sampleAfterFullBlock_data();
    void sampleAfterFullBlock();
    void allDataResFactorDoublesPerBlockPower();
    void clampAboveOverRange_data();
    void clampAboveOverRange();
    void viewAtCapacity_data();
    void viewAtCapacity();
    void freeStyleKeepsLaterSamplesOutOfView();
    void tooFewValuesStoreNothing();
    void invalidTimeStoresNothing();
    void panelSeesWholeViewWhileStoring();
    void streamFrequencyFromWholeSeconds();
    void partialFlushKeepsTotal();
    void channelCountChangeStartsNewSeries();
    void channelCountChangeAfterReplayWritesNothing();
    void channelCountBeyondSixIsBounded();
    void localTimesAreHeldInUtc();
    void initPlacesBufferInAppData();
    void initWithZeroCapacityChangesNothing();
    void hostileMeterNameStaysInBufferFolder_data();
    void hostileMeterNameStaysInBufferFolder();
    void decPosNeedsOneEntryPerColumn();
    void storeOutlivesBuffer();
};

void TestMeterDataBuffer::initTestCase()
{
    quietLogs();
}

void TestMeterDataBuffer::init()
{
    // Removing the whole data location before every test keeps buffer files from an earlier test
    // out of the size checks and out of the folder listings compared further down.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestMeterDataBuffer::sampleAfterFullBlock_data()
{
    // Only the replay row expects no buffer file after the flush; live and downloaded samples are
    // both written.
    QTest::addColumn<bool>("buffering");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("fileExpected");
    QTest::newRow("live stream") << false << false << true;
    QTest::newRow("download buffered") << true << false << true;
    QTest::newRow("replayed from a file") << false << true << false;
}

void TestMeterDataBuffer::sampleAfterFullBlock()
{
    QFETCH(bool, buffering);
    QFETCH(bool, loading);
    QFETCH(bool, fileExpected);
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    buffer.files().setBuffering(buffering);
    buffer.files().setLoading(loading);

    // 4096 samples at a 10 ms step exactly fill the block of 4096. A block is flushed only when
    // the next sample arrives, so nothing is on disk yet and lastFlushedIndex is still -1.
    append(buffer, 0, 4096, BaseMs, 10, 2);
    QCOMPARE(buffer.series().newestIndex(), qint64(4095));
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(-1));

    // The 4097th sample, at 40960 ms, flushes indices 0 to 4095 and becomes index 0 of the new
    // block. The total keeps counting across blocks: 4096 + 1 = 4097.
    append(buffer, 4096, 1, BaseMs + 40960, 10, 2);
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(4095));
    QCOMPARE(buffer.series().newestIndex(), qint64(0));
    QCOMPARE(buffer.getTotalRecords(), qint64(4097));
    QCOMPARE(buffer.series().blockTimes().size(), 1);
    QCOMPARE(buffer.series().blockValues(1).at(0), float(valueOf(4096, 1)));
    QCOMPARE(buffer.series().origin(), at(BaseMs));
    QCOMPARE(QFileInfo(buffer.copies().bufferPath()).exists(), fileExpected);
    // With two channels each record is 16 bytes, so the flushed block makes 20 + 4096 * 16 = 65556
    // bytes.
    if (fileExpected)
        QCOMPARE(QFileInfo(buffer.copies().bufferPath()).size(), qint64(20 + 4096 * 16));
}

void TestMeterDataBuffer::allDataResFactorDoublesPerBlockPower()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling); // no halving of the view
    // Expected factor after 1, 2, ... 9 full blocks.
    const QList<qint64> expected = {2, 4, 4, 8, 8, 8, 8, 16, 16};
    // The list fits a factor that is the smallest power of two above the number of flushed blocks:
    // 1 block gives 2, 3 give 4, 4 give 8 and 8 give 16.
    qint64 next = 0;
    // These first four samples fill block 0 without flushing it, so after loop pass n exactly n
    // blocks are on disk.
    append(buffer, next, 4, BaseMs, 10, 1);
    next += 4;
    for (int blocks = 1; blocks <= expected.size(); ++blocks) {
        append(buffer, next, 4, BaseMs + next * 10, 10, 1); // the first of these flushes a block
        next += 4;
        QCOMPARE(buffer.series().allDataResFactor(), expected.at(blocks - 1));
    }
    // clearBuffers resets the factor to 1 and the flush count to 0. Five samples into blocks of 4
    // then flush one block, which again gives 2.
    buffer.clearBuffers();
    QCOMPARE(buffer.series().allDataResFactor(), qint64(1));
    QCOMPARE(buffer.series().flushCount(), 0);
    append(buffer, 0, 5, BaseMs, 10, 1);
    QCOMPARE(buffer.series().allDataResFactor(), qint64(2));
}

void TestMeterDataBuffer::clampAboveOverRange_data()
{
    // Values beyond ±99.99 are stored with the limit moved one further out (150 -> 100.99, -150 ->
    // -100.99); values at or inside the limit are stored as given.
    QTest::addColumn<double>("in");
    QTest::addColumn<float>("stored");
    QTest::newRow("above") << 150.0 << 100.99f;
    QTest::newRow("below") << -150.0 << -100.99f;
    QTest::newRow("at the limit") << 99.99 << 99.99f;
    QTest::newRow("negative limit") << -99.99 << -99.99f;
    QTest::newRow("inside") << 12.5 << 12.5f;
}

void TestMeterDataBuffer::clampAboveOverRange()
{
    QFETCH(double, in);
    QFETCH(float, stored);
    MeterDataBuffer buffer;
    // The clamp must show alike in the series block and in the view, and channel 1 with its 1.0 is
    // left alone.
    prepare(buffer, 2, 4096, QStringLiteral("ORVEL"), 99.99f);
    buffer.appendDataPoints(at(BaseMs), {in, 1.0});
    QCOMPARE(buffer.series().blockValues(0).at(0), stored);
    QCOMPARE(buffer.sampleStore()->lock().values(0).at(0), stored);
    QCOMPARE(buffer.series().blockValues(1).at(0), 1.0f);

    // NaN is not clamped: it reaches the block as NaN.
    buffer.appendDataPoints(at(BaseMs + 10), {std::nan(""), 1.0});
    QVERIFY(std::isnan(buffer.series().blockValues(0).at(1)));
}

void TestMeterDataBuffer::viewAtCapacity_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("viewAfter");
    QTest::addColumn<qint64>("resFactorAfter");
    // Compressing keeps every second of the 4096 view samples and adds the new one, 2048 + 1 =
    // 2049 at factor 2. The other two modes keep all 4096 and add one.
    QTest::newRow("compressing halves") << 0 << 2049 << qint64(2);
    QTest::newRow("scrolling grows") << 1 << 4097 << qint64(1);
    QTest::newRow("free grows before zoomEnd") << 2 << 4097 << qint64(1);
}

void TestMeterDataBuffer::viewAtCapacity()
{
    QFETCH(int, mode);
    QFETCH(int, viewAfter);
    QFETCH(qint64, resFactorAfter);
    MeterDataBuffer buffer;
    prepare(buffer, 3, 4096);
    buffer.zoomView().setScrollMode(ScrollMode(mode));
    // The axis end lies an hour past the data, so in free mode no sample falls after it and the
    // view keeps growing.
    buffer.zoomView().setAxisEnd(at(BaseMs + 3600 * 1000));
    append(buffer, 0, 4096, BaseMs, 10, 3);
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 4096);

    append(buffer, 4096, 1, BaseMs + 40960, 10, 3);
    QCOMPARE(buffer.sampleStore()->lock().times().size(), viewAfter);
    QCOMPARE(buffer.zoomView().viewIndex(), viewAfter - 1);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(buffer.sampleStore()->lock().values(c).size(), viewAfter);
    QCOMPARE(buffer.zoomView().resFactor(), resFactorAfter);
    // The newest sample is always the last one in the view.
    QCOMPARE(buffer.sampleStore()->lock().times().last(), at(BaseMs + 40960));
    QCOMPARE(buffer.sampleStore()->lock().values(2).last(), float(valueOf(4096, 2)));
    // After halving, view index 1 is the sample at 20 ms, which was at index 2 before; the
    // all-data factor moves to 2 as well.
    if (mode == 0) {
        QCOMPARE(buffer.sampleStore()->lock().times().at(1), at(BaseMs + 20)); // former sample 2
        QCOMPARE(buffer.series().allDataResFactor(), qint64(2));
    }
}

void TestMeterDataBuffer::freeStyleKeepsLaterSamplesOutOfView()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.zoomView().setScrollMode(ScrollMode::Free);
    // With the axis ending at 25 ms only the samples at 0, 10 and 20 ms enter the view, while all
    // ten are still counted and written.
    buffer.zoomView().setAxisEnd(at(BaseMs + 25));
    append(buffer, 0, 10, BaseMs, 10, 1);
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 3); // 0, 10, 20 ms
    QCOMPARE(buffer.getTotalRecords(), qint64(10));
    // Blocks of 4 flush twice for ten samples, and the third block still holds two, so 8
    // one-channel records of 12 bytes follow the header.
    QCOMPARE(QFileInfo(buffer.copies().bufferPath()).size(), qint64(20 + 8 * 12));
}

void TestMeterDataBuffer::tooFewValuesStoreNothing()
{
    MeterDataBuffer buffer;
    prepare(buffer, 3, 4096);
    {
        LogCapture log;
        // Three channels need at least three values: two are refused with an error log and nothing
        // is stored.
        buffer.appendDataPoints(at(BaseMs), {1.0, 2.0});
        QVERIFY(log.contains(QStringLiteral("ERROR/BUFFER: Attempting to append points, length =2")));
    }
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(buffer.sampleStore()->lock().times().isEmpty());

    buffer.appendDataPoints(at(BaseMs), {1.0, 2.0, 3.0, 4.0}); // extra values are ignored
    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    // Index 3 would be a fourth channel the buffer was not set up for, so its block stays empty.
    QVERIFY(buffer.series().blockValues(3).isEmpty());
}

void TestMeterDataBuffer::invalidTimeStoresNothing()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    // A default QDateTime is invalid: the sample is dropped and the series gets no origin.
    buffer.appendDataPoints(QDateTime(), {1.0});
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(buffer.series().origin().isNull());
}

// The panels read the view from the GUI thread under the store's mutex; at
// no moment may they find a half-built view (vectors of unequal length or
// times out of order), whether samples arrive, the view halves or a zoom
// rebuilds it.
void TestMeterDataBuffer::panelSeesWholeViewWhileStoring()
{
    MeterDataBuffer buffer;
    prepare(buffer, 3, 512);
    QAtomicInt done(0);
    QAtomicInt reads(0);
    QAtomicInt broken(0);
    // The reader thread plays the panel. Each pass locks the store, checks that every channel
    // vector has as many entries as times and that times never go backwards, and flags any break.
    std::unique_ptr<QThread> panel(QThread::create([&] {
        while (!done.loadAcquire()) {
            const SampleStore::Locked view = buffer.sampleStore()->lock();
            const QVector<QDateTime> &times = view.times();
            for (int c = 0; c < 3; ++c) {
                if (view.values(c).size() != times.size())
                    broken.storeRelease(1);
            }
            for (int i = 1; i < times.size(); ++i) {
                if (times.at(i) < times.at(i - 1))
                    broken.storeRelease(1);
            }
            reads.fetchAndAddRelaxed(1);
        }
    }));
    panel->start();
    // StopPanel stops and joins the reader on every way out of the test, including the early
    // return of a failed QVERIFY2. The lambda therefore never runs on after buffer and the atomics
    // are gone.
    struct StopPanel
    {
        QAtomicInt &done;
        QThread &thread;
        ~StopPanel()
        {
            done.storeRelease(1);
            thread.wait();
        }
    } stop{done, *panel};
    // However the scheduler treats the panel's thread, its reads must fall
    // among the rounds: each round waits (bounded) until the panel has
    // finished a read since the round began.
    const auto panelHasRead = [&](int after) {
        QElapsedTimer waited;
        waited.start();
        // Polls every millisecond for at most 10 s; the result says whether the read count passed
        // the value taken before the round.
        while (reads.loadAcquire() <= after && waited.elapsed() < 10000)
            QThread::msleep(1);
        return reads.loadAcquire() > after;
    };
    // Each round appends 1000 samples into a view of capacity 512, which forces halving, then
    // zooms up to the newest block time. The reader thus meets appends, halvings and rebuilds.
    for (int round = 0; round < 10; ++round) {
        const int before = reads.loadAcquire();
        append(buffer, round * 1000, 1000, BaseMs + round * 10000, 10, 3);
        buffer.zoom(at(BaseMs + round * 5000), buffer.series().blockTimes().last(), false);
        QVERIFY2(panelHasRead(before), qPrintable(QStringLiteral("no read after round %1").arg(round)));
    }
    // Storing done again and waiting here is harmless when StopPanel repeats it, because waiting
    // on a finished thread returns at once.
    done.storeRelease(1);
    panel->wait();
    QCOMPARE(broken.loadAcquire(), 0);
}

void TestMeterDataBuffer::streamFrequencyFromWholeSeconds()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    append(buffer, 0, 100, BaseMs, 10, 1); // up to 990 ms: no whole second yet
    QCOMPARE(buffer.sampleStore()->lock().streamFreq(), 0.0);
    append(buffer, 100, 101, BaseMs + 1000, 10, 1); // last one at 2000 ms
    QCOMPARE(buffer.sampleStore()->lock().streamFreq(), 100.0);        // 200 samples before it in 2 s
}

// A partial block written on demand (end of a download, before a save) still
// belongs to the series: the count and the zoom estimates must not drop.
void TestMeterDataBuffer::partialFlushKeepsTotal()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    append(buffer, 0, 10, BaseMs, 10, 2);
    // stopBufferingHDD(true) writes the ten held samples as a partial block. lastFlushedIndex
    // moves to 9, no sample stays held (newestIndex -1), and the file gets 10 two-channel records
    // of 16 bytes.
    buffer.stopBufferingHDD(true);
    QCOMPARE(buffer.getTotalRecords(), qint64(10));
    QCOMPARE(buffer.series().lastFlushedIndex(), qint64(9));
    QCOMPARE(buffer.series().newestIndex(), qint64(-1));
    QCOMPARE(QFileInfo(buffer.copies().bufferPath()).size(), qint64(20 + 10 * 16));

    // The next sample continues the count at 11 rather than starting over after the partial write.
    append(buffer, 10, 1, BaseMs + 100, 10, 2);
    QCOMPARE(buffer.getTotalRecords(), qint64(11));
}

void TestMeterDataBuffer::channelCountChangeStartsNewSeries()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4);
    buffer.zoomView().setScrollMode(ScrollMode::Scrolling);
    append(buffer, 0, 10, BaseMs, 10, 2); // two blocks on disk, two samples held
    // 8 records of 16 bytes: the two full blocks of 4.
    QCOMPARE(QFileInfo(buffer.copies().bufferPath()).size(), qint64(20 + 8 * 16));

    // Going from two to three channels closes the old series, whose two held samples reach its
    // file: 8 + 2 = 10 records.
    setChannels(buffer, 3);
    // The held samples joined the old series' file; the store starts over.
    QCOMPARE(QFileInfo(buffer.copies().bufferPath()).size(), qint64(20 + 10 * 16));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(buffer.sampleStore()->lock().times().isEmpty());
    // Every MaxChannels slot is checked, not just the three now in use, so nothing from the old
    // channels may remain.
    for (int c = 0; c < MeterDataBuffer::MaxChannels; ++c) {
        QVERIFY(buffer.sampleStore()->lock().values(c).isEmpty());
        QVERIFY(buffer.series().blockValues(c).isEmpty());
    }

    // The new series' origin is its own first sample at 5000 ms, not the old series' start.
    append(buffer, 100, 5, BaseMs + 5000, 10, 3);
    QCOMPARE(buffer.series().origin(), at(BaseMs + 5000));
    QCOMPARE(buffer.sampleStore()->lock().times().size(), 5);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(buffer.sampleStore()->lock().values(c).size(), 5);
    // The new series has a file of its own, of the new width only.
    const QByteArray bytes = contents(buffer.copies().bufferPath());
    // Five samples in blocks of 4 flush one block: 4 records of 8 + 3 * 4 = 20 bytes after the
    // 20-byte header.
    QCOMPARE(bytes.size(), 20 + 4 * 20);
    // The four bytes at offset 12 of the header read as the channel count 3, most significant byte
    // first.
    QCOMPARE(bytes.mid(12, 4), QByteArray::fromHex("00000003"));

    setChannels(buffer, 3); // same count: nothing happens
    QCOMPARE(buffer.getTotalRecords(), qint64(5));
}

void TestMeterDataBuffer::channelCountChangeAfterReplayWritesNothing()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4);
    // Samples appended while loading give no buffer file. The later channel change has no file to
    // add to, yet it still resets the count.
    buffer.files().setLoading(true);
    append(buffer, 0, 6, BaseMs, 10, 2);
    buffer.files().setLoading(false);
    setChannels(buffer, 1);
    QVERIFY(!QFileInfo::exists(buffer.copies().bufferPath()));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
}

void TestMeterDataBuffer::channelCountBeyondSixIsBounded()
{
    MeterDataBuffer buffer;
    // Seven channels are asked for and the series keeps six; channel index 5, the last kept, still
    // gets its three values.
    prepare(buffer, 7, 4096);
    QCOMPARE(buffer.series().channels(), 6);
    append(buffer, 0, 3, BaseMs, 10, 7);
    QCOMPARE(buffer.series().blockValues(5).size(), 3);
}

void TestMeterDataBuffer::localTimesAreHeldInUtc()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    // A local-time stamp is turned into UTC both in the block and in the view, and the instant,
    // compared as milliseconds since the epoch, is unchanged.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(BaseMs, Qt::LocalTime);
    buffer.appendDataPoints(local, {1.0});
    QCOMPARE(buffer.series().blockTimes().at(0).timeSpec(), Qt::UTC);
    QCOMPARE(buffer.sampleStore()->lock().times().at(0).timeSpec(), Qt::UTC);
    QCOMPARE(buffer.series().origin().toMSecsSinceEpoch(), BaseMs);
}

void TestMeterDataBuffer::initPlacesBufferInAppData()
{
    MeterDataBuffer buffer;
    // 131072 becomes both the block size and the view capacity. The meter name keeps its blank in
    // the file name, under a buffer folder in the data location.
    buffer.init(2, 131072, QStringLiteral("BRONVIK II"));
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(buffer.copies().bufferDir().absolutePath(), QDir(appData).absoluteFilePath(QStringLiteral("buffer")));
    QVERIFY(buffer.copies().bufferDir().exists());
    QCOMPARE(buffer.copies().bufferPath(), buffer.copies().bufferDir().path() + QStringLiteral("/BRONVIK II.buf"));
    QCOMPARE(buffer.copies().bufferName(), QStringLiteral("BRONVIK II"));
    QCOMPARE(buffer.series().blockSize(), 131072);
    QCOMPARE(buffer.zoomView().capacity(), 131072);
}

void TestMeterDataBuffer::initWithZeroCapacityChangesNothing()
{
    MeterDataBuffer buffer;
    // A text put into the store before init must survive. Capacity 0 leaves the sizes at their
    // 10000 defaults, sets no buffer path and clears nothing.
    buffer.sampleStore()->lock().texts().append(QStringLiteral("kept"));
    buffer.init(2, 0, QStringLiteral("ORVEL"));
    QCOMPARE(buffer.series().blockSize(), 10000);
    QCOMPARE(buffer.zoomView().capacity(), 10000);
    QVERIFY(buffer.copies().bufferPath().isNull());
    QCOMPARE(buffer.sampleStore()->lock().texts().size(), 1);
}

void TestMeterDataBuffer::hostileMeterNameStaysInBufferFolder_data()
{
    // Each row is a meter name that, used as it stands, would leave the buffer folder, start with
    // a dot, hold characters file systems refuse, be empty or be a reserved device name.
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folders") << "../../evil";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("absolute") << "/tmp/evil";
    QTest::newRow("windows path") << "C:\\Windows\\evil";
    QTest::newRow("control characters") << QString::fromLatin1("a\nb\x01");
    QTest::newRow("empty") << "";
    QTest::newRow("device") << "CON";
}

void TestMeterDataBuffer::hostileMeterNameStaysInBufferFolder()
{
    QFETCH(QString, name);
    MeterDataBuffer buffer;
    // Five samples into blocks of 4 flush one block, so a buffer file must exist by the time of
    // the checks.
    prepare(buffer, 1, 4, name);
    append(buffer, 0, 5, BaseMs, 10, 1);

    const QFileInfo file(buffer.copies().bufferPath());
    // The file must sit directly in the buffer folder, its name must not start with a dot, and
    // that folder must hold exactly one entry.
    QCOMPARE(file.absoluteDir(), QDir(buffer.copies().bufferDir().absolutePath()));
    QVERIFY(file.exists());
    QVERIFY(!file.fileName().startsWith(QLatin1Char('.')));
    // Nothing but the buffer folder was made in the data location.
    const QDir appData(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // Hidden entries are listed too, so a dot file or any extra folder made beside buffer would
    // show here.
    QCOMPARE(appData.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"buffer"});
    QCOMPARE(buffer.copies().bufferDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
}

void TestMeterDataBuffer::decPosNeedsOneEntryPerColumn()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    // Two channels take three entries per list, one more than the channel count; the lists are
    // read back through getDecPos and lines().intPos().
    buffer.setDecPos({3, 2, 1}, {8, 4, 4});
    QCOMPARE(buffer.getDecPos(), QList<uint>({3, 2, 1}));
    buffer.setDecPos({0, 0}, {0, 0}); // one entry per channel only: refused
    QCOMPARE(buffer.getDecPos(), QList<uint>({3, 2, 1}));
    // The refused call changed neither list.
    QCOMPARE(buffer.lines().intPos(), QList<uint>({8, 4, 4}));
}

void TestMeterDataBuffer::storeOutlivesBuffer()
{
    auto buffer = std::make_unique<MeterDataBuffer>();
    prepare(*buffer, 2, 4096);
    append(*buffer, 0, 3, BaseMs, 10, 2);
    // sharedStore hands out shared ownership, so resetting the buffer leaves the store alive with
    // its three samples and its stream frequency.
    QSharedPointer<SampleStore> store = buffer->sharedStore();
    const double freq = store->lock().streamFreq();
    buffer.reset();

    SampleStore::Locked view = store->lock();
    // Taking the mutex a second time in the same thread, while view still holds it, would deadlock
    // if the mutex were not recursive.
    QMutexLocker again(store->mutex()); // recursive
    QCOMPARE(view.times().size(), 3);
    QCOMPARE(view.values(1).at(2), float(valueOf(2, 1)));
    QCOMPARE(view.streamFreq(), freq);
}

QTEST_GUILESS_MAIN(TestMeterDataBuffer)
#include "tst_meterdatabuffer.moc"
