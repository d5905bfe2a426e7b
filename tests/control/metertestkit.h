#ifndef METERTESTKIT_H
#define METERTESTKIT_H

// A Meter on a worker thread against an emulated meter, headless (no
// panels), set up as the meter manager sets up a meter it has no panels
// for: the controller is made in the worker thread and its wiring is
// completed at once. What the controller hands to the panels arrives here
// queued, in the test's thread, as it would in the GUI thread.

#include "app/metatypes.h"
#include "comm/serialtestkit.h"
#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "control/meter.h"
#include "control/metersharedstate.h"
#include "data/meterdatabuffer.h"
#include "meteremulator.h"
#include "metercommands.h"
#include "support/logcapture.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace MeterTestKit {

// The emulated meters and their faults as the serial link's tests make them.
using SerialTestKit::emulatorConfig;
using SerialTestKit::fault;

// The retry timer waits `factor` times its real intervals while this lives.
class TimeScale
{
public:
    explicit TimeScale(double factor) { eventTimer::setTimeScale(factor); }
    ~TimeScale() { eventTimer::setTimeScale(1.0); }
    TimeScale(const TimeScale &) = delete;
    TimeScale &operator=(const TimeScale &) = delete;
};

class MeterRunner
{
public:
    // `shared`: the values the controllers of a run share, as the manager
    // hands them to each controller it makes; null gives the controller its
    // own. Read and written in the worker thread.
    explicit MeterRunner(const EmulatorConfig &config, std::shared_ptr<MeterSharedState> shared = nullptr)
        : emulator(std::make_unique<MeterEmulator>(config))
    {
        registerMetaTypes();
        QString error;
        if (!emulator->start(&error)) {
            qWarning() << "emulator did not start:" << error;
            emulator.reset();
            return;
        }
        worker.setObjectName(QStringLiteral("meter worker"));
        worker.start();
        workerContext.moveToThread(&worker);
        const QString port = emulator->portPath();
        onWorker([this, port, shared] { meter = new Meter(CommProtocol::Serial, port, shared); });
        record();
    }

    ~MeterRunner()
    {
        // Not through onWorker: what the teardown reports goes to recorders
        // that are gone already.
        if (meter)
            QMetaObject::invokeMethod(&workerContext, [this] {
                delete meter;
                meter = nullptr;
            }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }

    MeterRunner(const MeterRunner &) = delete;
    MeterRunner &operator=(const MeterRunner &) = delete;

    bool ok() const { return emulator && meter; }

    // Runs f in the worker thread, between two of the controller's slots,
    // and waits for it. What the controller handed to the panels before f
    // ran is recorded by the time this returns: a state read here never
    // runs ahead of the signals that led to it.
    void onWorker(std::function<void()> f)
    {
        QMetaObject::invokeMethod(&workerContext, f, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    }

    // Starts the connect sequence as the manager does for a meter without
    // panels.
    void connectMeter()
    {
        onWorker([this] { meter->onGuiInitComplete(); });
    }

    // Processes the test thread's events until cond holds or ms pass.
    static bool waitFor(const std::function<bool()> &cond, int ms)
    {
        return QTest::qWaitFor(cond, ms);
    }

    bool waitForReady(int ms = 15000)
    {
        return waitFor([this] { return lastStatus() == QLatin1String("Ready") && !ready.isEmpty(); }, ms);
    }

    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last(); }

    // The commands the meter received, without the stop, terminate and
    // acknowledgement bytes that surround every request.
    QList<quint8> requests() const
    {
        QList<quint8> list;
        for (const FrameLogEntry &entry : emulator->frameLog()) {
            if (entry.command == MeterCommand::Stop || entry.command == MeterCommand::Terminate
                || entry.command == MeterCommand::Ack)
                continue;
            list << entry.command;
        }
        return list;
    }

    QList<qint64> frameTimesMs(quint8 command) const
    {
        QList<qint64> list;
        for (const FrameLogEntry &entry : emulator->frameLog()) {
            if (entry.command == command)
                list << entry.monotonicNs / 1000000;
        }
        return list;
    }

    // State read in the worker thread.
    struct State {
        MeterOperation operation = MeterOperation::NONE;
        bool timerActive = false;
        int retriesLeft = 0;
        int interval = 0;
        bool panelsInitialised = false;
        int blockSize = 0;
        // The interval change not yet confirmed by the meter; -1: none.
        int pendingInterval = -1;
        Properties properties;
        Settings settings;
    };
    State state()
    {
        State s;
        onWorker([this, &s] {
            s.operation = meter->currentOperation();
            s.timerActive = meter->requestTimer()->isActive();
            s.retriesLeft = meter->requestTimer()->retriesLeft();
            s.interval = meter->requestTimer()->interval();
            s.panelsInitialised = meter->isInitialised();
            s.blockSize = meter->dataBuffer()->series().blockSize();
            s.pendingInterval = meter->shared().pendingStreamPeriodIndex();
            s.properties = *meter->meterProperties();
            s.settings = *meter->meterSettings();
        });
        return s;
    }

    std::unique_ptr<MeterEmulator> emulator;
    QThread worker;
    QObject workerContext;
    QObject receiver; // in the test's thread, like the panels
    Meter *meter = nullptr;

    QStringList statuses;
    QList<QPair<bool, QString>> ready;
    int created = 0;
    QList<QPair<QString, QString>> lost;
    QList<Properties> guiProperties;
    QList<Settings> guiSettings;
    QList<QStringList> rangeLabels;
    QList<int> adcIndices;
    int hideActions = 0;

private:
    void record()
    {
        if (!meter)
            return;
        const auto q = Qt::QueuedConnection;
        QObject::connect(meter, &Meter::setStatus, &receiver, [this](QString s) { statuses << s; }, q);
        QObject::connect(meter, qOverload<bool, QString>(&Meter::meter_ready), &receiver,
                         [this](bool isReady, QString s) { ready << qMakePair(isReady, s); }, q);
        QObject::connect(meter, &Meter::newMeterCreated, &receiver, [this](Meter *) { ++created; }, q);
        QObject::connect(meter, &Meter::connectionLost, &receiver,
                         [this](QString title, QString message) { lost << qMakePair(title, message); }, q);
        QObject::connect(meter, &Meter::gui_init, &receiver, [this](Properties p, Settings s) {
            guiProperties << p;
            guiSettings << s;
        }, q);
        QObject::connect(meter, &Meter::setAdcRangeLabels, &receiver,
                         [this](QStringList labels) { rangeLabels << labels; }, q);
        QObject::connect(meter, &Meter::setADCSetting, &receiver, [this](uchar i) { adcIndices << int(i); }, q);
        QObject::connect(meter, &Meter::hideAction, &receiver, [this](Properties) { ++hideActions; }, q);
    }
};

} // namespace MeterTestKit

#endif // METERTESTKIT_H
