// The meter manager, headless, on a worker thread against emulated meters:
// set up and shut down as the program does it (moved to the worker, init,
// detection, the exit flush from the "GUI" thread, which here is the test's).
#pragma once

#include "control/datasetdirectory.h"
#include "control/metermanager.h"
#include "control/metertestkit.h"
#include "support/filecontents.h"

#include <QFile>
#include <QSerialPort>

#include <functional>

namespace MeterManagerTestKit {

using namespace MeterTestKit;


class ManagerRunner
{
public:
    explicit ManagerRunner(PanelFactory *factory = nullptr)
    {
        registerMetaTypes();
        worker.setObjectName(QStringLiteral("meter worker"));
        manager = new MeterManager(QThread::currentThread(), nullptr, &worker, 0, factory);
        manager->moveToThread(&worker);
        worker.start();
        const auto q = Qt::QueuedConnection;
        QObject::connect(manager, &MeterManager::onSetStatus, &receiver, [this](QString s) { statuses << s; }, q);
        QObject::connect(manager, &MeterManager::newMeterCreated, &receiver,
                         [this](NewMeterInfo info) { created << info; }, q);
        QObject::connect(manager, &MeterManager::meterDisconnected, &receiver,
                         [this](bool d) { disconnected << d; }, q);
        QObject::connect(manager, &MeterManager::connectionLost, &receiver,
                         [this](QString title, QString) { lost << title; }, q);
        QObject::connect(manager, &MeterManager::ready_open_file_dialog, &receiver,
                         [this](QString name, bool opening) { dialogs << qMakePair(name, opening); }, q);
        // As the start-up does: init from the GUI thread once the manager
        // lives in the worker.
        manager->init();
    }

    ~ManagerRunner()
    {
        if (manager)
            shutDown();
    }

    // The program's shutdown: the flush, then the worker quits, then the
    // manager goes.
    bool shutDown()
    {
        const bool flushed = MeterManager::flushBeforeQuit(manager, 20000);
        worker.quit();
        worker.wait();
        delete manager;
        manager = nullptr;
        return flushed;
    }

    // What the manager reported before f ran is recorded by the time this
    // returns.
    void onWorker(std::function<void()> f)
    {
        QMetaObject::invokeMethod(manager, f, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    }

    void announce(int protocol, const QByteArray &data)
    {
        onWorker([this, protocol, data] { manager->onDeviceDetected(protocol, data); });
    }

    Meter *meter()
    {
        Meter *m = nullptr;
        onWorker([this, &m] { m = manager->connectedMeterList().value(0); });
        return m;
    }

    int meterCount()
    {
        int n = 0;
        onWorker([this, &n] { n = manager->connectedMeterList().size(); });
        return n;
    }

    // The port the meter's link opens.
    QString meterAddress()
    {
        QString a;
        onWorker([this, &a] {
            if (!manager->connectedMeterList().isEmpty())
                a = manager->connectedMeterList().first()->link()->serialPort()->portName();
        });
        return a;
    }

    MeterOperation operation()
    {
        MeterOperation op = MeterOperation::NONE;
        onWorker([this, &op] {
            if (!manager->connectedMeterList().isEmpty())
                op = manager->connectedMeterList().first()->currentOperation();
        });
        return op;
    }

    bool waitForOperation(MeterOperation op, int ms)
    {
        return QTest::qWaitFor([&] { return operation() == op; }, ms);
    }

    // The main window's Start Streaming action.
    bool startStreaming()
    {
        QMetaObject::invokeMethod(manager, &MeterManager::on_start_streaming, Qt::QueuedConnection);
        return waitForOperation(MeterOperation::STREAMING, 3000);
    }

    // "Ready" as the last status after `from` statuses.
    bool waitForReady(int from = 0, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return statuses.size() > from && statuses.last() == QLatin1String("Ready"); },
                               ms);
    }

    bool waitForStatus(const QString &status, int from, int ms)
    {
        return QTest::qWaitFor([&] { return statuses.mid(from).contains(status); }, ms);
    }

    QString statusText() const { return statuses.join(QLatin1String(" | ")); }

    QThread worker;
    MeterManager *manager = nullptr;
    QObject receiver;
    QStringList statuses;
    QList<NewMeterInfo> created;
    QList<bool> disconnected;
    QStringList lost;
    QList<QPair<QString, bool>> dialogs;
};

inline EmulatorConfig announced(const QString &profile, const QString &link = QString())
{
    EmulatorConfig config = emulatorConfig(profile);
    config.announce = true;
    config.linkPath = link;
    return config;
}

// The port name as the detection pass reports it.
inline QString detectedPortName(const MeterEmulator &emulator)
{
    QString path = emulator.portPath();
    if (path.startsWith(QLatin1String("/dev/")))
        path.remove(0, 5);
    return path;
}

// A meter connected through a detection pass, "Ready".
inline bool connectByDetection(ManagerRunner &run)
{
    QMetaObject::invokeMethod(run.manager, &MeterManager::on_ready_detect, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return !run.created.isEmpty(); }, 15000) && run.waitForReady();
}

// An emulated meter and a manager that found it by a detection pass and
// brought it to "Ready"; the manager shuts down before the meter goes.
struct ConnectedMeter
{
    explicit ConnectedMeter(const EmulatorConfig &config, PanelFactory *factory = nullptr)
        : emulator(config), run(factory)
    {
        ok = emulator.start() && connectByDetection(run);
    }

    MeterEmulator emulator;
    ManagerRunner run;
    bool ok = false;
};


// The meter's directory read as the window's meter-added step asks for it;
// the generation its list carries.
inline bool readDirectory(ManagerRunner &run, Meter *meter, quint32 *generation)
{
    QMetaObject::invokeMethod(run.manager, &MeterManager::onMeterAdded, Qt::QueuedConnection);
    return QTest::qWaitFor([&] {
        bool loaded = false;
        run.onWorker([&] {
            loaded = meter->dataSetDirectory().directoryLoaded()
                     && meter->currentOperation() != MeterOperation::GET_DIR;
            *generation = meter->dataSetDirectory().directoryGeneration();
        });
        return loaded;
    }, 5000);
}

} // namespace MeterManagerTestKit
