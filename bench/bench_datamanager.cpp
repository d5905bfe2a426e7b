/*
 * Times DataManagerWidget::add_data_set on two synthetic directories: SD card entries as
 * "name,size" text and 16-byte flash headers. Each iteration passes a new generation number, and
 * throughput is reported as entries handled.
 */
#include "benchmain.h"

#include "comm/legacyprotocol.h"
#include "panels/datamanagerwidget.h"

#include <QByteArrayList>

// A directory as the controller hands it to the data-set manager: the tree is
// rebuilt from scratch (the previous list cleared) on every read.

namespace {

QByteArrayList sdDirectory(int files)
{
    QByteArrayList entries;
    entries.reserve(files);
    for (int i = 0; i < files; ++i)
        entries.append("DATA_" + QByteArray::number(i).rightJustified(5, '0') + ".CSV,"
                       + QByteArray::number(qint64(i) * 4099 + 17));
    return entries;
}

QByteArrayList flashDirectory(int sets)
{
    QByteArrayList entries;
    entries.reserve(sets);
    for (int i = 0; i < sets; ++i) {
        QByteArray e(16, '\0');
        // The low nine bits of i are split across bytes 6 and 7, with i % 3 in bits 4-5 of byte 7.
        // For i = 5, byte 6 is 1 and byte 7 is 0x60.
        const int n = i & 0x1FF;
        e[6] = char(n >> 2);
        e[7] = char(((n & 3) << 6) | ((i % 3) << 4));
        e[10] = char(1 + (i & 0x7F));
        e[12] = char(i & 0xFF);
        e[13] = char(0x40);
        entries.append(e);
    }
    return entries;
}

void addDataSet(benchmark::State &state, const QByteArrayList &entries, LegacyProtocol::headerDataType kind)
{
    DataManagerWidget manager;
    quint32 generation = 0;
    for (auto _ : state)
        manager.add_data_set(entries, kind, ++generation);
    state.SetItemsProcessed(state.iterations() * entries.size());
}

void BM_AddDataSetSd(benchmark::State &state)
{
    addDataSet(state, sdDirectory(int(state.range(0))), LegacyProtocol::SdCardFile);
}
BENCHMARK(BM_AddDataSetSd)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_AddDataSetFlash(benchmark::State &state)
{
    addDataSet(state, flashDirectory(int(state.range(0))), LegacyProtocol::FlashHeader);
}
BENCHMARK(BM_AddDataSetFlash)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
