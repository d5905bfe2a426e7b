#ifndef STREAMTESTKIT_H
#define STREAMTESTKIT_H

// What a streaming controller hands to its panels, recorded in the test's
// thread (queued, as the panels get it), and the store's pending texts read
// as the panels read them: under the store's mutex.

#include "control/metertestkit.h"
#include "control/streamcontrol.h"
#include "data/samplestore.h"

#include <QFile>
#include <QMutexLocker>

namespace StreamTestKit {

using namespace MeterTestKit;

class StreamRecorder
{
public:
    explicit StreamRecorder(MeterRunner &run)
        : run(run)
    {
        const auto q = Qt::QueuedConnection;
        QObject *r = &run.receiver;
        Meter *m = run.meter;
        QObject::connect(m, &Meter::clear_data, r, [this] { ++clears; }, q);
        QObject::connect(m, &Meter::data_rdy, r, [this] { ++dataReady; }, q);
        QObject::connect(m, &Meter::setT0, r, [this](QDateTime t) { origins << t; }, q);
        QObject::connect(m, &Meter::newPeakRCVD, r, [this](QList<QString> p) { peakLines << p; }, q);
        QObject::connect(m, &Meter::set_buttons_state, r,
                         [this](bool streaming, bool recording) { buttons << qMakePair(streaming, recording); }, q);
        QObject::connect(m, &Meter::ready_open_file_dialog, r,
                         [this](QString name, bool opening) { dialogs << qMakePair(name, opening); }, q);
        store = m->dataBuffer()->sharedStore();
    }

    // Connects and waits for "Ready".
    bool connect()
    {
        run.connectMeter();
        return run.waitForReady();
    }

    // Calls a slot of the controller as a queued panel signal would.
    template <typename F>
    void panel(F f)
    {
        Meter *m = run.meter;
        QMetaObject::invokeMethod(m, [m, f] { f(m); }, Qt::QueuedConnection);
    }

    QList<QString> newData()
    {
        SampleStore::Locked lock = store->lock();
        return store->newestTexts();
    }

    qint64 totalRecords()
    {
        qint64 n = 0;
        run.onWorker([&] { n = run.meter->dataBuffer()->getTotalRecords(); });
        return n;
    }

    // Waits until the store holds at least `n` samples of this series.
    bool waitForRecords(qint64 n, int ms = 15000)
    {
        return run.waitFor([&] { return totalRecords() >= n; }, ms);
    }

    bool waitForOperation(MeterOperation op, int ms = 10000)
    {
        return run.waitFor([&] { return run.state().operation == op; }, ms);
    }

    // Plays and waits for `samples` samples.
    bool play(int samples = 3)
    {
        const int before = dataReady;
        panel([](Meter *m) { m->stream().onStreaming(true); });
        return run.waitFor([&] { return dataReady >= before + samples; }, 15000);
    }

    // Releases the play button and waits until nothing is pending.
    bool pause()
    {
        panel([](Meter *m) { m->stream().onStreaming(false); });
        return waitForOperation(MeterOperation::NONE);
    }

    bool stop()
    {
        panel([](Meter *m) { m->stream().onReadyStop(); });
        return waitForOperation(MeterOperation::NONE);
    }

    MeterRunner &run;
    QSharedPointer<SampleStore> store;
    int clears = 0;
    int dataReady = 0;
    QList<QDateTime> origins;
    QList<QList<QString>> peakLines;
    QList<QPair<bool, bool>> buttons;
    QList<QPair<QString, bool>> dialogs;
};

// The rows of a record file: its header line, then one list of fields per
// line, split as a comma-separated reader splits them (no quoting is ever
// written).
struct RecordFile {
    bool ok = false;
    QString header;
    QList<QStringList> rows;
    bool crlf = true; // every data line ends "\r\n"
};

inline RecordFile readRecordFile(const QString &path)
{
    RecordFile f;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return f;
    const QByteArray all = file.readAll();
    QList<QByteArray> lines = all.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (i == 0 && line.startsWith('#')) {
            f.header = QString::fromLatin1(line);
            continue;
        }
        if (!line.endsWith('\r'))
            f.crlf = false;
        else
            line.chop(1);
        f.rows << QString::fromLatin1(line).split(QLatin1Char(','));
    }
    f.ok = true;
    return f;
}

} // namespace StreamTestKit

#endif // STREAMTESTKIT_H
