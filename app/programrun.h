#ifndef PROGRAMRUN_H
#define PROGRAMRUN_H

#include <QObject>
#include <QString>

#include <memory>

class MainWindow;
class MeterManager;
class MeterPanelFactory;
class QThread;

// One run of the program between its application object and the end of its
// event loop: the worker thread, the main window and the meter manager, made
// and joined in start-up order, and taken down so that nothing is lost. The
// entry point and the in-process tests use this same object.
class ProgramRun
{
public:
    // How long end() waits for the worker to quit after its flush.
    static constexpr int QuitTimeoutMs = 5000;

    // Everything up to the start of detection: the worker thread, the
    // window, the manager in the worker, the connections between them, and
    // Ctrl+C / SIGTERM taking the window's Exit path. Needs the application
    // object.
    ProgramRun();
    // Ends the run if end() was not called.
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    // Starts detection and shows the window maximized.
    void start();

    // After the event loop has returned: the meters' records and buffer
    // files are written and closed in the worker (loaders stop at their next
    // line) while this thread keeps serving events, then the worker quits
    // and the manager and the window are released. Returns false when the
    // worker did not finish its flush in time. Once only.
    bool end();
    // end(), and the process's exit code: the event loop's, or 1 when it
    // was 0 but samples could not be written (or the worker did not finish).
    int finish(int loopCode);
    // What the meters' files could not take at the end, empty when nothing
    // was lost.
    QString unwrittenAtExit() const { return unwritten; }

    MainWindow *window() const { return mainWindow.get(); }
    MeterManager *manager() const { return meterManager.get(); }
    QThread *worker() const { return workerThread.get(); }

private:
    // Owns the watch for termination requests, which is set up before the
    // preferences are read.
    std::unique_ptr<QObject> terminationContext;
    std::unique_ptr<QThread> workerThread;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<MeterPanelFactory> panelFactory;
    std::unique_ptr<MeterManager> meterManager;
    bool ended = false;
    bool endedWhole = true;
    QString unwritten;
};

#endif // PROGRAMRUN_H
