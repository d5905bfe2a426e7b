#include "control/exitflush.h"

#include "comm/eventtimer.h"
#include "comm/serialinterface.h"
#include "control/meter.h"
#include "control/metermanager.h"
#include "data/meterdatabuffer.h"
#include "platform/diagnostics.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

bool ExitFlush::runAndWait(MeterManager *manager, int timeoutMs, QString *unwritten)
{
    if (unwritten)
        unwritten->clear();
    if (!manager)
        return true;
    if (QThread *worker = manager->thread())
        worker->requestInterruption();

    QEventLoop loop;
    bool done = false;
    QString lost;
    const QMetaObject::Connection finished = QObject::connect(manager, &MeterManager::flushedForExit, &loop,
                                                              [&](QString report) {
                                                                  done = true;
                                                                  lost = report;
                                                                  loop.quit();
                                                              },
                                                              Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(manager, &MeterManager::flushForExit, Qt::QueuedConnection);
    if (!done)
        loop.exec();
    QObject::disconnect(finished);
    if (!done)
        qCWarning(lcManager) << "ERROR/METERMANAGER: The worker did not finish its exit flush in" << timeoutMs << "ms";
    if (unwritten)
        *unwritten = lost;
    return done;
}

void ExitFlush::flush(Meter *meter)
{
    // No time-out repeats a request, and the port is closed without a
    // command (which the meter would take as the end of its stream or
    // recording).
    meter->requestTimer()->stop();
    if (meter->link())
        meter->link()->closePort();

    MeterDataBuffer *store = meter->dataBuffer();
    // The unfinished block of the series to the buffer file, closed. The
    // pending record lines reach the record file in the meter's teardown,
    // which flushForExit runs next: a record file is open only while the
    // recording is the meter's pending operation, and ending that pauses it.
    if (!store->series().blockTimes().isEmpty())
        store->stopBufferingHDD(true);
    else if (store->files().file())
        store->files().file()->close();
    store->recording().stopTakingSamples();
    // Whatever the files still did not take is lost with the process.
    const QString summary = store->unwrittenSummary();
    if (!summary.isEmpty()) {
        qCWarning(lcManager).noquote() << "ERROR/METERMANAGER: Lost at exit: " + summary;
        lost << summary;
    }
}

QString ExitFlush::unwritten() const
{
    return lost.join(QStringLiteral("; "));
}
