// vintrel-meter-emulator: an emulated Corvane meter behind an emulated
// USB-to-serial bridge, on a pseudo-terminal, for running and testing the
// program without hardware.

#include "meteremulator.h"
#include "metercommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <climits>
#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// Accepts only the exact lowercase words; on anything else *out is left unchanged and false is
// returned.
bool parseRecordAck(const QString &text, EmulatorConfig::RecordAck *out)
{
    if (text == QLatin1String("trailing"))
        *out = EmulatorConfig::RecordAck::Trailing;
    else if (text == QLatin1String("leading"))
        *out = EmulatorConfig::RecordAck::Leading;
    else if (text == QLatin1String("none"))
        *out = EmulatorConfig::RecordAck::None;
    else
        return false;
    return true;
}

// Every message carries the program name as a prefix, so it can be told apart on a shared stderr.
void warn(const QString &message)
{
    QTextStream(stderr) << "vintrel-meter-emulator: " << message << '\n';
}

// Returns 2, which main hands back as the exit code for a bad option and for a failed start.
int fail(const QString &message)
{
    warn(message);
    return 2;
}

// The option's value as a whole number from `min` to `max`; *out is left
// alone when it is not one.
bool intValue(const QCommandLineParser &parser, const QCommandLineOption &option, int min, int max,
              int *out)
{
    bool ok = false;
    // Base 10 here, unlike the fault values, so "0x10" is rejected; "500" passes for --sets, but
    // "501" fails the range check.
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < min || value > max)
        return false;
    *out = value;
    return true;
}

// The port's path goes to stdout, one line each time it (re)appears.
void printPortPath(const MeterEmulator &emulator)
{
    std::printf("%s\n", emulator.portPath().toLocal8Bit().constData());
    // Flushed at once because stdout may be a pipe read by a process waiting for the path, and
    // block buffering would hold the line back.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // Signals are taken synchronously below; block them before any thread
    // exists so the serving thread inherits the mask.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGUSR1);
    sigaddset(&handledSignals, SIGUSR2);
    // SIGUSR1 and SIGUSR2 terminate a process by default; because they are blocked here and
    // collected by sigwait below, they are handled instead.
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);

    // No event loop is run. The application object serves the command-line parser, and main later
    // blocks in sigwait.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vintrel-meter-emulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Emulates a Corvane meter on a pseudo-terminal at 115200 baud. Prints the port's path, "
        "announces it to Vintrel's serial port catalog and serves until SIGINT or SIGTERM. "
        "SIGUSR1 unplugs the bridge, SIGUSR2 plugs it back in (at the --link path when given)."));
    parser.addHelpOption();
    // The help text lists the names from MeterProfile::names; the default matches EmulatorConfig's
    // own.
    const QCommandLineOption profileOpt(
        QStringLiteral("profile"),
        QStringLiteral("Meter model: %1.").arg(MeterProfile::names().join(QStringLiteral(", "))),
        QStringLiteral("name"), QStringLiteral("flash-gauss"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"),
                                     QStringLiteral("Seed of the stored data sets and readings."),
                                     QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption setsOpt(QStringLiteral("sets"),
                                     QStringLiteral("Stored flash data sets or SD files."),
                                     QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption patternOpt(
        QStringLiteral("pattern"),
        QStringLiteral("Stream data pattern: %1.")
            .arg(SampleGenerator::patternNames().join(QStringLiteral(", "))),
        QStringLiteral("name"), QStringLiteral("sine"));
    const QCommandLineOption typeOpt(QStringLiteral("data-type"),
                                     QStringLiteral("Data type of stream records: dc or ac."),
                                     QStringLiteral("type"), QStringLiteral("dc"));
    const QCommandLineOption peakOpt(QStringLiteral("peak-every"),
                                     QStringLiteral("Every n-th stream record is a peak record."),
                                     QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption peaksSinceLastOpt(
        QStringLiteral("peaks-since-last"),
        QStringLiteral("Each peak record holds the peaks since the previous one."));
    // Options without a default (time format, serial, interval, range, link) leave the config's -1
    // or empty value when not given, meaning the profile's value or none.
    const QCommandLineOption timeFormatOpt(QStringLiteral("time-format"),
                                           QStringLiteral("Byte 1 of each record's time group (0-255)."),
                                           QStringLiteral("byte"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("SERIAL the meter reports instead of its model's."),
                                       QStringLiteral("text"));
    const QCommandLineOption ackOpt(
        QStringLiteral("record-ack"),
        QStringLiteral("Where each stream record's 08 goes: trailing, leading, none."),
        QStringLiteral("where"), QStringLiteral("trailing"));
    const QCommandLineOption intervalOpt(QStringLiteral("interval"),
                                         QStringLiteral("Recording interval (CURR_FREQ) at power-up."),
                                         QStringLiteral("n"));
    const QCommandLineOption rangeOpt(QStringLiteral("range"),
                                      QStringLiteral("Range (VAR_ADC) at power-up."),
                                      QStringLiteral("n"));
    const QCommandLineOption faultOpt(
        QStringLiteral("fault"),
        QStringLiteral("Inject a fault: kind[,cmd=NAME][,skip=N][,count=N][,every=N][,value=N]; "
                       "repeatable. Kinds: %1.")
            .arg(FaultSet::kindNames().join(QStringLiteral(", "))),
        QStringLiteral("injected"));
    const QCommandLineOption unpacedOpt(QStringLiteral("unpaced"),
                                        QStringLiteral("Send as fast as the pty takes instead of "
                                                       "at 115200 baud."));
    const QCommandLineOption manufacturerOpt(
        QStringLiteral("manufacturer"),
        QStringLiteral("USB manufacturer the bridge presents (\"FTDI\" or \"Corvane Inc.\")."),
        QStringLiteral("text"), QStringLiteral("FTDI"));
    const QCommandLineOption linkOpt(QStringLiteral("link"),
                                     QStringLiteral("Also make the port reachable at this path "
                                                    "(a symlink kept across replugs)."),
                                     QStringLiteral("path"));
    const QCommandLineOption noAnnounceOpt(QStringLiteral("no-announce"),
                                           QStringLiteral("Do not list the port in the catalog."));
    const QCommandLineOption ownRangeOpt(
        QStringLiteral("own-range-readings"),
        QStringLiteral("Each flash data set's readings lie beyond every range smaller than its own."));
    const QCommandLineOption logOpt(QStringLiteral("log-frames"),
                                    QStringLiteral("Print every received frame to stderr."));
    parser.addOptions({profileOpt, seedOpt, setsOpt, patternOpt, typeOpt, peakOpt, peaksSinceLastOpt,
                       timeFormatOpt, serialOpt, ackOpt,
                       intervalOpt, rangeOpt, faultOpt, unpacedOpt, manufacturerOpt, linkOpt,
                       noAnnounceOpt, ownRangeOpt, logOpt});
    // QCommandLineParser::process prints help or an error and exits on --help or an unknown
    // option, so the code below only sees parsed options.
    parser.process(app);

    EmulatorConfig config;
    config.profile = parser.value(profileOpt);
    // Each check below stops with exit code 2 and a message at the first bad value, before any
    // emulator is made.
    if (!MeterProfile::byName(config.profile).isValid())
        return fail(MeterProfile::unknownNameMessage(config.profile));
    bool ok = false;
    // toUInt rejects a negative or non-numeric seed; 0 is accepted.
    config.seed = parser.value(seedOpt).toUInt(&ok);
    if (!ok)
        return fail(QStringLiteral("--seed wants a number"));
    if (!intValue(parser, setsOpt, 0, 500, &config.storedSets))
        return fail(QStringLiteral("--sets wants a number from 0 to 500"));
    if (!SampleGenerator::patternFromName(parser.value(patternOpt), &config.pattern))
        return fail(QStringLiteral("unknown pattern \"%1\"").arg(parser.value(patternOpt)));
    const QString type = parser.value(typeOpt);
    if (type != QLatin1String("dc") && type != QLatin1String("ac"))
        return fail(QStringLiteral("--data-type is dc or ac"));
    // dc maps to 0 and ac to 1, matching streamDataType's meaning.
    config.streamDataType = type == QLatin1String("ac") ? 1 : 0;
    if (!intValue(parser, peakOpt, 0, INT_MAX, &config.peakEvery))
        return fail(QStringLiteral("--peak-every wants a number"));
    config.peaksSinceLast = parser.isSet(peaksSinceLastOpt);
    // The range check runs only when the option is given; otherwise timeFormat stays -1.
    if (parser.isSet(timeFormatOpt) && !intValue(parser, timeFormatOpt, 0, 255, &config.timeFormat))
        return fail(QStringLiteral("--time-format wants a number from 0 to 255"));
    config.serial = parser.value(serialOpt);
    if (!parseRecordAck(parser.value(ackOpt), &config.recordAck))
        return fail(QStringLiteral("--record-ack is trailing, leading or none"));
    // 65535 is the largest accepted interval: --interval 70000 fails here, while leaving the
    // option out keeps -1 and the profile's value.
    if (parser.isSet(intervalOpt) && !intValue(parser, intervalOpt, 0, 0xFFFF, &config.initialFreq))
        return fail(QStringLiteral("--interval wants a number from 0 to 65535"));
    if (parser.isSet(rangeOpt) && !intValue(parser, rangeOpt, 0, INT_MAX, &config.initialRange))
        return fail(QStringLiteral("--range wants a number"));
    // Faults keep their command-line order. The first one FaultSet::parse rejects stops the
    // program with the offending text and the reason.
    for (const QString &text : parser.values(faultOpt)) {
        InjectedFault injected;
        QString why;
        if (!FaultSet::parse(text, &injected, &why))
            return fail(QStringLiteral("--fault %1: %2").arg(text, why));
        config.faults.append(injected);
    }
    config.paced = !parser.isSet(unpacedOpt);
    config.manufacturer = parser.value(manufacturerOpt);
    config.linkPath = parser.value(linkOpt);
    config.announce = !parser.isSet(noAnnounceOpt);
    config.ownRangeReadings = parser.isSet(ownRangeOpt);

    MeterEmulator emulator(config);
    if (parser.isSet(logOpt)) {
        // Installed before start, so frames are logged from the first one on.
        emulator.setFrameObserver([](const FrameLogEntry &e) {
            // The timestamp is monotonicNs cut to whole milliseconds, so 2 500 000 000 ns prints
            // as "2500 ms"; the frame's bytes follow as space-separated hex.
            QByteArray line = QByteArray::number(e.monotonicNs / 1000000) + " ms "
                              + MeterCommand::commandName(e.command).toLatin1() + " "
                              + e.bytes.toHex(' ');
            if (!e.name.isEmpty())
                line += " name=\"" + e.name + "\"";
            if (!e.wellFormed)
                line += " (malformed)";
            std::fprintf(stderr, "%s\n", line.constData());
        });
    }
    QString error;
    if (!emulator.start(&error))
        return fail(error);
    // start can succeed and still fill error; that text is then only a warning, and serving goes
    // on.
    if (!error.isEmpty())
        warn(error);
    // The path is printed once start has succeeded, and again after each successful replug.
    printPortPath(emulator);

    for (;;) {
        int sig = 0;
        // A failed sigwait is simply retried; the call only returns with one of the four blocked
        // signals.
        if (sigwait(&handledSignals, &sig) != 0)
            continue;
        if (sig == SIGUSR1) {
            emulator.unplug();
            std::fprintf(stderr, "unplugged\n");
        } else if (sig == SIGUSR2) {
            // A failed replug is only reported on stderr; the loop keeps waiting, so a later
            // SIGUSR2 can try again.
            if (emulator.replug(true, &error)) {
                printPortPath(emulator);
            } else {
                std::fprintf(stderr, "replug failed: %s\n", error.toLocal8Bit().constData());
            }
        } else {
            // SIGINT or SIGTERM ends the loop; stop is called before the process exits with 0.
            break;
        }
    }
    emulator.stop();
    return 0;
}
