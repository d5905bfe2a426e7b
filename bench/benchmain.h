#ifndef BENCHMAIN_H
#define BENCHMAIN_H

// What every benchmark program's main does: a QCoreApplication and folders of
// its own for the files the store writes. The logging rules are the
// program's own, so what its diagnostics cost is measured with it.

#include "platform/fontsubstitutes.h"
#include "platform/localzone.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

// The benchmarks the command line names, once the application is there;
// `argc` is the one the application holds, as the library takes its own
// arguments out.
inline int runRegistered(int &argc, char **argv, const std::function<void()> &cleanUp)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cleanUp)
        cleanUp();
    return 0;
}

// `cleanUp` runs after the benchmarks, while the folders are still there.
// Benchmarks of widgets pass QApplication as App.
template<typename App = QCoreApplication>
int runBenchmarks(int argc, char **argv, const std::function<void()> &cleanUp = {})
{
    // As the program starts.
    Platform::pinLocalTimeZone();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    App app(argc, argv);
    return runRegistered(argc, argv, cleanUp);
}

// The same for benchmarks of panels: a QApplication on the offscreen
// platform, so the widgets are built and laid out without a display.
inline int runWidgetBenchmarks(int argc, char **argv, const std::function<void()> &cleanUp = {})
{
    // As the program starts.
    Platform::pinLocalTimeZone();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::installFontSubstitutes();
    return runRegistered(argc, argv, cleanUp);
}

#endif // BENCHMAIN_H
