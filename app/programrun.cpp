#include "app/programrun.h"

#include "app/appversion.h"
#include "app/mainwindow.h"
#include "app/metatypes.h"
#include "control/metermanager.h"
#include "platform/diagnostics.h"
#include "panels/meterpanelfactory.h"
#include "platform/fontsubstitutes.h"
#include "platform/terminationrequests.h"
#include "model/repeatedlines.h"
#include "platform/threadpriority.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QEvent>
#include <QThread>

static void initResources()
{
    // The images live in the static core library, which registers nothing
    // by itself.
    Q_INIT_RESOURCE(icons);
}

ProgramRun::ProgramRun()
{
    registerMetaTypes();
    initResources();
    Platform::installFontSubstitutes();

    // Watched from the start: a request that comes while the window is made
    // (the preferences read) is answered once the event loop runs.
    terminationContext = std::make_unique<QObject>();
    Platform::watchTerminationRequests(terminationContext.get(), [this] {
        if (mainWindow)
            mainWindow->onOkToExit();
    });

    workerThread = std::make_unique<QThread>();
    workerThread->setObjectName(QStringLiteral("worker"));
    qCDebug(lcApp).noquote() << "MAIN: Main is starting!";

    mainWindow = std::make_unique<MainWindow>(AppVersion{1, 2, 2});

    panelFactory = std::make_unique<MeterPanelFactory>();
    meterManager = std::make_unique<MeterManager>(QCoreApplication::instance()->thread(), mainWindow.get(),
                                                  workerThread.get(), 0, panelFactory.get());
    meterManager->moveToThread(workerThread.get());
    Platform::startThread(workerThread.get(), QThread::IdlePriority);

    meterManager->init();
    mainWindow->connectMeterManager(meterManager.get());

    MeterManager *manager = meterManager.get();
    MainWindow *window = mainWindow.get();
    QObject::connect(manager, &MeterManager::onSetStatus, window, &MainWindow::setStatus, Qt::QueuedConnection);
    QObject::connect(manager, &MeterManager::onHideAction, window, &MainWindow::hideAction, Qt::QueuedConnection);
    // A copy of the preferences crosses to the worker; the manager takes
    // what a meter uses of them.
    QObject::connect(window, &MainWindow::update_meter_settings, manager,
                     [manager](AppProperties appProp) { manager->set_meter_settings(appProp.recordAbsoluteTime); },
                     Qt::QueuedConnection);
    QObject::connect(manager, &MeterManager::newMeterCreated, window, &MainWindow::onNewMeterCreated,
                     Qt::QueuedConnection);
}

ProgramRun::~ProgramRun()
{
    end();
}

void ProgramRun::start()
{
    meterManager->on_ready_detect();
    mainWindow->showMaximized();
    mainWindow->show();
    qCDebug(lcApp).noquote() << "MAIN: Main is done!";
}

bool ProgramRun::end()
{
    if (ended)
        return endedWhole;
    ended = true;
    const bool flushed = MeterManager::flushBeforeQuit(meterManager.get(), MeterManager::ExitFlushTimeoutMs,
                                                       &unwritten);
    if (!unwritten.isEmpty())
        qCWarning(lcApp).noquote() << "ERROR/MAIN: Samples lost at exit: " + unwritten;
    endedWhole = flushed && unwritten.isEmpty();
    workerThread->quit();
    // Served while waiting: a worker caught in a blocking call into this
    // thread gets its answer and can finish.
    QElapsedTimer waited;
    waited.start();
    while (!workerThread->wait(20)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (waited.elapsed() > QuitTimeoutMs) {
            // Deleting what the worker still uses would crash the ending
            // process; what it holds goes with the process instead.
            qCWarning(lcApp).noquote() << "ERROR/MAIN: The worker thread did not finish; leaving it to the process's end";
            (void)meterManager.release();
            (void)workerThread.release();
            (void)panelFactory.release();
            mainWindow.reset();
            endedWhole = false;
            return false;
        }
    }
    // The released meters had their panels' deletion posted here; carried
    // out now, while the window that holds their docks still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    meterManager.reset();
    mainWindow.reset();
    panelFactory.reset();
    workerThread.reset();
    // Nothing logs any more: the counts of repeated lines still held are
    // written now, not left to the process's end.
    RepeatedLines::flushAll();
    return endedWhole;
}

int ProgramRun::finish(int loopCode)
{
    const bool whole = end();
    return loopCode != 0 || whole ? loopCode : 1;
}
