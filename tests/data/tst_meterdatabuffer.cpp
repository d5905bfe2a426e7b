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
    resetProcessFlags();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestMeterDataBuffer::sampleAfterFullBlock_data()
{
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
    MeterDataBuffer::isBuffering = buffering;
    MeterDataBuffer::isLoading = loading;

    append(buffer, 0, 4096, BaseMs, 10, 2);
    QCOMPARE(buffer.writeIndex, qint64(4095));
    QCOMPARE(buffer.lastFlushedIndex, qint64(-1));

    append(buffer, 4096, 1, BaseMs + 40960, 10, 2);
    QCOMPARE(buffer.lastFlushedIndex, qint64(4095));
    QCOMPARE(buffer.writeIndex, qint64(0));
    QCOMPARE(buffer.getTotalRecords(), qint64(4097));
    QCOMPARE(buffer.write_time_vector->size(), 1);
    QCOMPARE(buffer.writeVectors[1]->at(0), float(valueOf(4096, 1)));
    QCOMPARE(buffer.t0, at(BaseMs));
    QCOMPARE(QFileInfo(buffer.bufferPath).exists(), fileExpected);
    if (fileExpected)
        QCOMPARE(QFileInfo(buffer.bufferPath).size(), qint64(20 + 4096 * 16));
}

void TestMeterDataBuffer::allDataResFactorDoublesPerBlockPower()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.scrollMode = ScrollMode::Scrolling; // no halving of the view
    // Expected factor after 1, 2, ... 9 full blocks.
    const QList<qint64> expected = {2, 4, 4, 8, 8, 8, 8, 16, 16};
    qint64 next = 0;
    append(buffer, next, 4, BaseMs, 10, 1);
    next += 4;
    for (int blocks = 1; blocks <= expected.size(); ++blocks) {
        append(buffer, next, 4, BaseMs + next * 10, 10, 1); // the first of these flushes a block
        next += 4;
        QCOMPARE(buffer.allDataResFactor, expected.at(blocks - 1));
    }
    buffer.clearBuffers();
    QCOMPARE(buffer.allDataResFactor, qint64(1));
    QCOMPARE(MeterDataBuffer::flushCount, 0);
    append(buffer, 0, 5, BaseMs, 10, 1);
    QCOMPARE(buffer.allDataResFactor, qint64(2));
}

void TestMeterDataBuffer::clampAboveOverRange_data()
{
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
    prepare(buffer, 2, 4096, QStringLiteral("ORVEL"), 99.99f);
    buffer.appendDataPoints(at(BaseMs), {in, 1.0});
    QCOMPARE(buffer.writeVectors[0]->at(0), stored);
    QCOMPARE(buffer.data_vecs->at(0)->at(0), stored);
    QCOMPARE(buffer.writeVectors[1]->at(0), 1.0f);

    buffer.appendDataPoints(at(BaseMs + 10), {std::nan(""), 1.0});
    QVERIFY(std::isnan(buffer.writeVectors[0]->at(1)));
}

void TestMeterDataBuffer::viewAtCapacity_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("viewAfter");
    QTest::addColumn<qint64>("resFactorAfter");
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
    buffer.scrollMode = ScrollMode(mode);
    buffer.zoomEnd = at(BaseMs + 3600 * 1000);
    append(buffer, 0, 4096, BaseMs, 10, 3);
    QCOMPARE(buffer.view_time_vector->size(), 4096);

    append(buffer, 4096, 1, BaseMs + 40960, 10, 3);
    QCOMPARE(buffer.view_time_vector->size(), viewAfter);
    QCOMPARE(buffer.viewIndex, viewAfter - 1);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(buffer.data_vecs->at(c)->size(), viewAfter);
    QCOMPARE(buffer.resFactor, resFactorAfter);
    // The newest sample is always the last one in the view.
    QCOMPARE(buffer.view_time_vector->last(), at(BaseMs + 40960));
    QCOMPARE(buffer.data_vecs->at(2)->last(), float(valueOf(4096, 2)));
    if (mode == 0) {
        QCOMPARE(buffer.view_time_vector->at(1), at(BaseMs + 20)); // former sample 2
        QCOMPARE(buffer.allDataResFactor, qint64(2));
    }
}

void TestMeterDataBuffer::freeStyleKeepsLaterSamplesOutOfView()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4);
    buffer.scrollMode = ScrollMode::Free;
    buffer.zoomEnd = at(BaseMs + 25);
    append(buffer, 0, 10, BaseMs, 10, 1);
    QCOMPARE(buffer.view_time_vector->size(), 3); // 0, 10, 20 ms
    QCOMPARE(buffer.getTotalRecords(), qint64(10));
    QCOMPARE(QFileInfo(buffer.bufferPath).size(), qint64(20 + 8 * 12));
}

void TestMeterDataBuffer::tooFewValuesStoreNothing()
{
    MeterDataBuffer buffer;
    prepare(buffer, 3, 4096);
    {
        LogCapture log;
        buffer.appendDataPoints(at(BaseMs), {1.0, 2.0});
        QVERIFY(log.contains(QStringLiteral("ERROR/BUFFER: Attempting to append points, length =2")));
    }
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(buffer.view_time_vector->isEmpty());

    buffer.appendDataPoints(at(BaseMs), {1.0, 2.0, 3.0, 4.0}); // extra values are ignored
    QCOMPARE(buffer.getTotalRecords(), qint64(1));
    QVERIFY(buffer.writeVectors[3]->isEmpty());
}

void TestMeterDataBuffer::invalidTimeStoresNothing()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    buffer.appendDataPoints(QDateTime(), {1.0});
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(buffer.t0.isNull());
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
    std::unique_ptr<QThread> panel(QThread::create([&] {
        while (!done.loadAcquire()) {
            QMutexLocker lock(buffer.new_data_mutex);
            const QVector<QDateTime> &times = *buffer.view_time_vector;
            for (int c = 0; c < 3; ++c) {
                if (buffer.data_vecs->at(c)->size() != times.size())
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
        while (reads.loadAcquire() <= after && waited.elapsed() < 10000)
            QThread::msleep(1);
        return reads.loadAcquire() > after;
    };
    for (int round = 0; round < 10; ++round) {
        const int before = reads.loadAcquire();
        append(buffer, round * 1000, 1000, BaseMs + round * 10000, 10, 3);
        buffer.zoom(at(BaseMs + round * 5000), buffer.write_time_vector->last(), false);
        QVERIFY2(panelHasRead(before), qPrintable(QStringLiteral("no read after round %1").arg(round)));
    }
    done.storeRelease(1);
    panel->wait();
    QCOMPARE(broken.loadAcquire(), 0);
}

void TestMeterDataBuffer::streamFrequencyFromWholeSeconds()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    append(buffer, 0, 100, BaseMs, 10, 1); // up to 990 ms: no whole second yet
    QCOMPARE(buffer.new_stream_freq, 0.0);
    append(buffer, 100, 101, BaseMs + 1000, 10, 1); // last one at 2000 ms
    QCOMPARE(buffer.new_stream_freq, 100.0);        // 200 samples before it in 2 s
}

// A partial block written on demand (end of a download, before a save) still
// belongs to the series: the count and the zoom estimates must not drop.
void TestMeterDataBuffer::partialFlushKeepsTotal()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    append(buffer, 0, 10, BaseMs, 10, 2);
    buffer.stopBufferingHDD(true);
    QCOMPARE(buffer.getTotalRecords(), qint64(10));
    QCOMPARE(buffer.lastFlushedIndex, qint64(9));
    QCOMPARE(buffer.writeIndex, qint64(-1));
    QCOMPARE(QFileInfo(buffer.bufferPath).size(), qint64(20 + 10 * 16));

    append(buffer, 10, 1, BaseMs + 100, 10, 2);
    QCOMPARE(buffer.getTotalRecords(), qint64(11));
}

void TestMeterDataBuffer::channelCountChangeStartsNewSeries()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4);
    buffer.scrollMode = ScrollMode::Scrolling;
    append(buffer, 0, 10, BaseMs, 10, 2); // two blocks on disk, two samples held
    QCOMPARE(QFileInfo(buffer.bufferPath).size(), qint64(20 + 8 * 16));

    setChannels(buffer, 3);
    // The held samples joined the old series' file; the store starts over.
    QCOMPARE(QFileInfo(buffer.bufferPath).size(), qint64(20 + 10 * 16));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
    QVERIFY(buffer.view_time_vector->isEmpty());
    for (int c = 0; c < MeterDataBuffer::MaxChannels; ++c) {
        QVERIFY(buffer.data_vecs->at(c)->isEmpty());
        QVERIFY(buffer.writeVectors[c]->isEmpty());
    }

    append(buffer, 100, 5, BaseMs + 5000, 10, 3);
    QCOMPARE(buffer.t0, at(BaseMs + 5000));
    QCOMPARE(buffer.view_time_vector->size(), 5);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(buffer.data_vecs->at(c)->size(), 5);
    // The new series has a file of its own, of the new width only.
    const QByteArray bytes = contents(buffer.bufferPath);
    QCOMPARE(bytes.size(), 20 + 4 * 20);
    QCOMPARE(bytes.mid(12, 4), QByteArray::fromHex("00000003"));

    setChannels(buffer, 3); // same count: nothing happens
    QCOMPARE(buffer.getTotalRecords(), qint64(5));
}

void TestMeterDataBuffer::channelCountChangeAfterReplayWritesNothing()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4);
    MeterDataBuffer::isLoading = true;
    append(buffer, 0, 6, BaseMs, 10, 2);
    MeterDataBuffer::isLoading = false;
    setChannels(buffer, 1);
    QVERIFY(!QFileInfo::exists(buffer.bufferPath));
    QCOMPARE(buffer.getTotalRecords(), qint64(0));
}

void TestMeterDataBuffer::channelCountBeyondSixIsBounded()
{
    MeterDataBuffer buffer;
    prepare(buffer, 7, 4096);
    QCOMPARE(buffer.numChan, 6);
    append(buffer, 0, 3, BaseMs, 10, 7);
    QCOMPARE(buffer.writeVectors[5]->size(), 3);
}

void TestMeterDataBuffer::localTimesAreHeldInUtc()
{
    MeterDataBuffer buffer;
    prepare(buffer, 1, 4096);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(BaseMs, Qt::LocalTime);
    buffer.appendDataPoints(local, {1.0});
    QCOMPARE(buffer.write_time_vector->at(0).timeSpec(), Qt::UTC);
    QCOMPARE(buffer.view_time_vector->at(0).timeSpec(), Qt::UTC);
    QCOMPARE(buffer.t0.toMSecsSinceEpoch(), BaseMs);
}

void TestMeterDataBuffer::initPlacesBufferInAppData()
{
    MeterDataBuffer buffer;
    buffer.init(2, 131072, QStringLiteral("BRONVIK II"));
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(buffer.bufferDir.absolutePath(), QDir(appData).absoluteFilePath(QStringLiteral("buffer")));
    QVERIFY(buffer.bufferDir.exists());
    QCOMPARE(buffer.bufferPath, buffer.bufferDir.path() + QStringLiteral("/BRONVIK II.buf"));
    QCOMPARE(buffer.bufferName, QStringLiteral("BRONVIK II"));
    QCOMPARE(buffer.blockSize, 131072);
    QCOMPARE(buffer.viewCapacity, 131072);
}

void TestMeterDataBuffer::initWithZeroCapacityChangesNothing()
{
    MeterDataBuffer buffer;
    buffer.new_data->append(QStringLiteral("kept"));
    buffer.init(2, 0, QStringLiteral("ORVEL"));
    QCOMPARE(buffer.blockSize, 10000);
    QCOMPARE(buffer.viewCapacity, 10000);
    QVERIFY(buffer.bufferPath.isNull());
    QCOMPARE(buffer.new_data->size(), 1);
}

void TestMeterDataBuffer::hostileMeterNameStaysInBufferFolder_data()
{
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
    prepare(buffer, 1, 4, name);
    append(buffer, 0, 5, BaseMs, 10, 1);

    const QFileInfo file(buffer.bufferPath);
    QCOMPARE(file.absoluteDir(), QDir(buffer.bufferDir.absolutePath()));
    QVERIFY(file.exists());
    QVERIFY(!file.fileName().startsWith(QLatin1Char('.')));
    // Nothing but the buffer folder was made in the data location.
    const QDir appData(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QCOMPARE(appData.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"buffer"});
    QCOMPARE(buffer.bufferDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
}

void TestMeterDataBuffer::decPosNeedsOneEntryPerColumn()
{
    MeterDataBuffer buffer;
    prepare(buffer, 2, 4096);
    buffer.setDecPos({3, 2, 1}, {8, 4, 4});
    QCOMPARE(buffer.getDecPos(), QList<uint>({3, 2, 1}));
    buffer.setDecPos({0, 0}, {0, 0}); // one entry per channel only: refused
    QCOMPARE(buffer.getDecPos(), QList<uint>({3, 2, 1}));
    QCOMPARE(buffer.intPos, QList<uint>({8, 4, 4}));
}

void TestMeterDataBuffer::storeOutlivesBuffer()
{
    auto buffer = std::make_unique<MeterDataBuffer>();
    prepare(*buffer, 2, 4096);
    append(*buffer, 0, 3, BaseMs, 10, 2);
    QSharedPointer<SampleStore> store = buffer->sharedStore();
    QVector<QDateTime> *times = buffer->view_time_vector;
    QList<QVector<float> *> *channels = buffer->data_vecs;
    QMutex *mutex = buffer->new_data_mutex;
    double *freq = &buffer->new_stream_freq;
    buffer.reset();

    QMutexLocker lock(mutex);
    QMutexLocker again(mutex); // recursive
    QCOMPARE(times->size(), 3);
    QCOMPARE(channels->at(1)->at(2), float(valueOf(2, 1)));
    QCOMPARE(*freq, store->streamFreq);
}

QTEST_GUILESS_MAIN(TestMeterDataBuffer)
#include "tst_meterdatabuffer.moc"
