#ifndef EXITFLUSH_H
#define EXITFLUSH_H

#include <QString>
#include <QStringList>

class Meter;
class MeterManager;

// The orderly end of a run for the meters' files, on both sides of the
// threads. Before the worker thread is asked to quit, the GUI thread calls
//     MeterManager::flushBeforeQuit(manager);
// which requests the worker's interruption (loaders stop at their next
// line), runs MeterManager::flushForExit in the worker and waits for it while
// serving the GUI thread's events (a loader in the worker may be waiting for
// a blocking call into the GUI thread), then
//     workerThread->quit(); workerThread->wait(); delete manager;
// In the worker, flushForExit hands each meter to flush() before it releases
// them, and reports what their files could not take.
class ExitFlush
{
public:
    // GUI thread: the wait above, at most timeoutMs. True when the flush
    // finished in time; `unwritten`, when given, receives its report.
    static bool runAndWait(MeterManager *manager, int timeoutMs, QString *unwritten);

    // Worker thread: nothing more comes in or goes out of the meter, and
    // what its store holds reaches its files, which are closed.
    void flush(Meter *meter);
    // What the flushed meters' files could not take, empty when everything
    // was written.
    QString unwritten() const;

private:
    QStringList lost;
};

#endif // EXITFLUSH_H
