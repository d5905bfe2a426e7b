// Cost of the serial link's transfer handling as a port hands the bytes over
// in small reads (reported per byte, so that a cost growing with the size of
// the transfer shows as a rising figure):
//  - an SD-card file in 64-byte reads, its pieces written to the set's
//    buffered copy;
//  - a flash directory of n entries in 64-byte reads;
//  - a flash data set of four-channel records in 4000-byte reads (records
//    split across reads), stored in the sample store.

#include "model/properties.h"
#include "comm/serialinterface.h"
#include "model/settings.h"
#include "data/meterdatabuffer.h"

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void prepare(MeterDataBuffer &buffer, int channels)
{
    Properties properties;
    Settings settings;
    settings.adcSetting.numChan = quint8(channels);
    buffer.init(quint8(channels), 10000, QStringLiteral("BENCH"));
    buffer.setChannelSettings(&properties, &settings);
    QList<float> limits;
    for (int c = 0; c < channels; ++c)
        limits << 1.0e9f;
    buffer.setOverRanges(limits, limits);
    buffer.clearBuffers();
}

QByteArray csvText(qint64 size)
{
    QByteArray text;
    text.reserve(int(size) + 32);
    for (int row = 0; text.size() < size; ++row)
        text += QByteArray::number(row) + ",12.5,-3.25\r\n";
    text.truncate(int(size));
    return text;
}

void feed(SerialInterface &link, const QByteArray &bytes, int readSize)
{
    for (int at = 0; at < bytes.size(); at += readSize)
        link.handleBytes(QByteArray::fromRawData(bytes.constData() + at, qMin(readSize, bytes.size() - at)));
}

// A run whose transfers did not all complete measured something else.
void checkCompleted(benchmark::State &state, qint64 completed, const char *failure)
{
    if (completed != qint64(state.iterations()))
        state.SkipWithError(failure);
}

// The cost of a byte beside the throughput, so that a cost growing with the
// size of the transfer shows.
void reportPerByte(benchmark::State &state, qint64 bytes)
{
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["ns_per_byte"] =
        benchmark::Counter(double(bytes) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SdFile(benchmark::State &state)
{
    const qint64 size = state.range(0);
    const QByteArray file = csvText(size);
    qint64 completed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto buffer = std::make_unique<MeterDataBuffer>();
        prepare(*buffer, 2);
        buffer->setBuffFilename(QStringLiteral("BENCH.CSV"), int(size));
        buffer->startBuffering();
        auto link = std::make_unique<SerialInterface>();
        link->init(QString(), buffer.get());
        link->beginTransfer(SerialInterface::ReplyState::SdDataSet, size);
        QObject::connect(link.get(), &SerialInterface::fileDownloadComplete, [&] { ++completed; });
        state.ResumeTiming();
        feed(*link, file, 64);
        state.PauseTiming();
        link.reset();
        buffer.reset();
        state.ResumeTiming();
    }
    checkCompleted(state, completed, "a transfer did not complete");
    reportPerByte(state, size);
}
BENCHMARK(BM_SdFile)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_FlashDirectory(benchmark::State &state)
{
    const int entries = int(state.range(0));
    QByteArray dir;
    dir.append(char(entries >> 8)).append(char(entries & 0xFF));
    for (int i = 0; i < entries; ++i) {
        QByteArray e(16, '\0');
        e[6] = char((i >> 2) & 0x7F);
        e[13] = char(i & 0xFF);
        dir += e;
    }
    const int body = 512 * ((16 * entries + 1 + 511) / 512);
    dir += QByteArray(body - 16 * entries, char(0xFF));
    qint64 completed = 0;
    for (auto _ : state) {
        SerialInterface link;
        link.beginReply(SerialInterface::ReplyState::Directory);
        QObject::connect(&link, &SerialInterface::directoryComplete, [&] { ++completed; });
        feed(link, dir, 64);
    }
    checkCompleted(state, completed, "a directory did not complete");
    reportPerByte(state, dir.size());
}
BENCHMARK(BM_FlashDirectory)->Arg(1000)->Arg(8000)->Arg(60000)->Unit(benchmark::kMillisecond);

QByteArray records(int count)
{
    QByteArray out;
    out.reserve(count * 30);
    for (int i = 0; i < count; ++i) {
        QByteArray r(30, '\0');
        r[0] = char(0x08);
        r[1] = char(0x01);
        r[5] = char(i & 0xFF);
        r[4] = char((i >> 8) & 0xFF);
        for (int g = 1; g < 5; ++g) {
            r[g * 6 + 1] = char(0x01);
            r[g * 6 + 5] = char((i + g) & 0x7F);
        }
        out += r;
    }
    return out;
}

void BM_DataSet(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray bytes = records(count);
    qint64 completed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto buffer = std::make_unique<MeterDataBuffer>();
        prepare(*buffer, 4);
        auto link = std::make_unique<SerialInterface>();
        link->init(QString(), buffer.get());
        link->setNumChan(5);
        link->setOverRanges({ 1, 2, 3, 4 });
        link->beginTransfer(SerialInterface::ReplyState::DataSet, count);
        QObject::connect(link.get(), &SerialInterface::fileDownloadComplete, [&] { ++completed; });
        state.ResumeTiming();
        feed(*link, bytes, 4000);
        state.PauseTiming();
        link.reset();
        buffer.reset();
        state.ResumeTiming();
    }
    checkCompleted(state, completed, "a data set did not complete");
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DataSet)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
