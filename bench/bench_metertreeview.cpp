// The numeric displays' share of a refresh: MeterTreeView::update_data with
// one value and one peak per channel, for one to five channels.

#include "benchmain.h"

#include "model/properties.h"
#include "model/settings.h"
#include "panels/metertreeview.h"
#include "platform/fontsubstitutes.h"

#include <QApplication>

namespace {

void updateData(benchmark::State &state)
{
    const int channels = int(state.range(0));
    QStringList headers = {QStringLiteral("Time (s)")};
    for (int c = 0; c < channels; ++c)
        headers.append(QStringLiteral("B%1 (gauss)").arg(c));
    Properties properties;
    properties.meterName = QStringLiteral("ORVEL");
    properties.avblFreqs = {1, 2, 5};
    properties.baseFreq = 0.1f;
    Settings settings;
    settings.currFreq = 1;
    settings.adcSetting.setTableHeaders(headers.join(QLatin1Char(',')));

    MeterTreeView view;
    view.init(properties, settings);

    // Every sample brings new values; a held peak repeats.
    QList<QString> values[2], peaks;
    for (int c = 0; c < channels; ++c) {
        values[0].append(QStringLiteral("-1234.5"));
        values[1].append(QStringLiteral("  987.6"));
        peaks.append(QStringLiteral("+1999.9"));
    }
    int turn = 0;
    for (auto _ : state) {
        view.update_data(values[turn], peaks);
        turn ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * channels);
}

} // namespace

BENCHMARK(updateData)->DenseRange(1, 5, 2)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Platform::installFontSubstitutes();
    return runBenchmarks<QApplication>(argc, argv);
}
