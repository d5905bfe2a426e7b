#include "app/programrun.h"
#include "app/staticplugins.h"
#include "platform/localzone.h"
#include "platform/threadpriority.h"

#include <QApplication>
#include <QThread>

int main(int argc, char *argv[])
{
    Platform::pinLocalTimeZone();
    QApplication app(argc, argv);
    Platform::setCurrentThreadPriority(QThread::HighestPriority);

    ProgramRun run;
    run.start();
    const int code = QApplication::exec();
    // Not 0 when samples could not be written before the end.
    return run.finish(code);
}
