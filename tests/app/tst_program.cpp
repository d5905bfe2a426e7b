#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "support/filesizelimit.h"

#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The built program as a user starts it, against the built emulator, each in
// a private home. Only what a user or the meter can see is looked at: the
// emulator's log of the frames it received, the program's diagnostic output
// and its log file, the files it writes and its exit code.

namespace {

QString builtFile(const QString &relative)
{
    // Where the build put them: this test program runs from a folder of its own.
    return QDir(QStringLiteral(VINTREL_BINARY_DIR)).absoluteFilePath(relative);
}

struct Frame
{
    qint64 ms = 0;
    QString command;
};

// The program's open sockets that are TCP or UDP ones (IPv4 or IPv6): the
// socket inodes of its descriptors found in the kernel's tables.
static QStringList inetSockets(qint64 pid)
{
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QLatin1String("socket:[")))
            inodes.insert(name.mid(8, name.size() - 9));
    }
    QStringList found;
    for (const char *table : {"tcp", "udp", "tcp6", "udp6"}) {
        QFile f(QStringLiteral("/proc/%1/net/").arg(pid) + QLatin1String(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();
        while (!f.atEnd()) {
            const QStringList fields = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
            if (fields.size() > 9 && inodes.contains(fields.at(9)))
                found << QLatin1String(table) + QLatin1Char(' ') + fields.at(9);
        }
    }
    return found;
}

class Run
{
public:
    Run()
    {
        runtime = home.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The diagnostics the tests read: the start-up's, the manager's and
        // the controller's.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("vintrel.app.debug=true;vintrel.manager.debug=true;vintrel.meter.debug=true"));
    }

    ~Run()
    {
        for (QProcess *p : {&program, &emulator}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    bool startEmulator(const QString &profile)
    {
        emulator.setProcessEnvironment(env);
        // The port's path and the frame log in one stream.
        emulator.setProcessChannelMode(QProcess::MergedChannels);
        emulator.start(builtFile(QStringLiteral("tools/vintrel-meter-emulator")),
                       {QStringLiteral("--log-frames"), QStringLiteral("--profile"), profile});
        if (!emulator.waitForStarted(5000))
            return false;
        // The port's path on stdout: the bridge is announced.
        QElapsedTimer t;
        t.start();
        while (!emulatorOut.contains("/dev/") && t.elapsed() < 5000) {
            emulator.waitForReadyRead(100);
            emulatorOut += emulator.readAllStandardOutput();
        }
        return emulatorOut.contains("/dev/");
    }

    bool startProgram(const QString &platform = QString())
    {
        QProcessEnvironment programEnv = env;
        if (!platform.isEmpty())
            programEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        program.setProcessEnvironment(programEnv);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setWorkingDirectory(work.path());
        program.start(builtFile(QStringLiteral("vintrel")), QStringList());
        return program.waitForStarted(5000);
    }

    // The program's diagnostic output so far.
    QString diagnostics()
    {
        programErr += program.readAllStandardOutput();
        return QString::fromLocal8Bit(programErr);
    }

    bool waitForDiagnostic(const QString &text, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!diagnostics().contains(text)) {
            if (t.elapsed() > ms || program.state() == QProcess::NotRunning)
                return false;
            program.waitForReadyRead(100);
        }
        return true;
    }

    QList<Frame> frames()
    {
        while (emulator.waitForReadyRead(50))
            emulatorOut += emulator.readAllStandardOutput();
        emulatorOut += emulator.readAllStandardOutput();
        QList<Frame> list;
        for (const QByteArray &line : emulatorOut.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() >= 3 && fields.at(1) == "ms")
                list.append({fields.at(0).toLongLong(), QString::fromLatin1(fields.at(2))});
        }
        return list;
    }

    // The meter has been asked nothing for quietMs: what follows the
    // connect sequence (a directory read, the sets' comparison, the clock)
    // is over.
    bool waitForQuietMeter(int quietMs, int ms)
    {
        int seen = -1;
        QElapsedTimer quiet;
        quiet.start();
        return QTest::qWaitFor([&] {
            const int now = frames().size();
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
            return quiet.elapsed() >= quietMs;
        }, ms);
    }

    QStringList commands(const QStringList &ignore = {QStringLiteral("ACK"), QStringLiteral("STOP"),
                                                      QStringLiteral("TERMINATE")})
    {
        QStringList list;
        for (const Frame &f : frames()) {
            if (!ignore.contains(f.command))
                list << f.command;
        }
        return list;
    }

    // The run's log, with the part a rotation moved aside.
    QString appLog() const
    {
        QString text;
        for (const char *name : {"app_log_backup.txt", "app_log.txt"}) {
            QFile f(home.path() + QStringLiteral("/Documents/Vintrel/logs/") + QLatin1String(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    // Sends the signal and waits for the end; -1 when it does not end in ms.
    int endWith(int signalNumber, int ms, qint64 *tookMs)
    {
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(program.processId()), signalNumber);
        const bool ended = program.waitForFinished(ms);
        *tookMs = t.elapsed();
        diagnostics();
        if (!ended || program.exitStatus() != QProcess::NormalExit)
            return -1;
        return program.exitCode();
    }

    QTemporaryDir home;
    QTemporaryDir work;
    QString runtime;
    QProcessEnvironment env;
    QProcess emulator;
    QProcess program;
    QByteArray emulatorOut;
    QByteArray programErr;
};

// The keyboard of a program shown through the toolkit's VNC platform, on a
// port of this machine: the least of the protocol a viewer speaks (version
// 3.3, no security), enough to press keys and click.
class VncKeyboard
{
public:
    // A free port on the loopback interface, for the program to serve.
    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

    ~VncKeyboard()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool connectTo(int port, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(quint16(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                return handshake();
            ::close(fd);
            fd = -1;
            QTest::qWait(100);
        }
        return false;
    }

    void click(int x, int y)
    {
        pointer(1, x, y);
        pointer(0, x, y);
    }

    // Ctrl and a letter.
    void control(char letter)
    {
        key(0xFFE3, true);
        key(quint32(letter), true);
        key(quint32(letter), false);
        key(0xFFE3, false);
    }

private:
    bool readExactly(char *out, int n)
    {
        for (int got = 0; got < n;) {
            const ssize_t r = ::read(fd, out + got, size_t(n - got));
            if (r <= 0)
                return false;
            got += int(r);
        }
        return true;
    }

    bool handshake()
    {
        char version[12];
        char security[4];
        char init[24];
        if (!readExactly(version, 12) || ::write(fd, "RFB 003.003\n", 12) != 12 || !readExactly(security, 4)
            || security[3] != 1 || ::write(fd, "\x01", 1) != 1 || !readExactly(init, 24))
            return false;
        const quint32 nameLength = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(init + 20));
        QByteArray name(int(nameLength), 0);
        return readExactly(name.data(), name.size());
    }

    void key(quint32 sym, bool down)
    {
        uchar event[8] = {4, uchar(down ? 1 : 0), 0, 0};
        qToBigEndian<quint32>(sym, event + 4);
        [[maybe_unused]] const ssize_t n = ::write(fd, event, sizeof event);
    }

    void pointer(uchar buttons, int x, int y)
    {
        uchar event[6] = {5, buttons};
        qToBigEndian<quint16>(quint16(x), event + 2);
        qToBigEndian<quint16>(quint16(y), event + 4);
        [[maybe_unused]] const ssize_t n = ::write(fd, event, sizeof event);
    }

    int fd = -1;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startAndEnd_data();
    void startAndEnd();
    void pipeForPreferencesDoesNotBlock();
    void endingWithSamplesUnwritten();
    void failedDownloadLosesNoSample();
    void comparingStartKeepsTheMainBufferFile();
};

void TestProgram::initTestCase()
{
    QVERIFY2(QFile::exists(builtFile(QStringLiteral("vintrel"))), "build the program first");
    QVERIFY2(QFile::exists(builtFile(QStringLiteral("tools/vintrel-meter-emulator"))),
             "build the emulator first");
}

void TestProgram::startAndEnd_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("fileHeaders");
    QTest::addColumn<QString>("meterName");
    // The directory the window asks for once the meter is complete.
    QTest::addColumn<QString>("directoryRequest");
    QTest::newRow("no meter, SIGTERM") << QString() << SIGTERM << false << QString() << QString();
    QTest::newRow("flash-gauss, SIGTERM") << "flash-gauss" << SIGTERM << true << "ORVEL" << "GET_DIR";
    QTest::newRow("flash-gauss, SIGINT") << "flash-gauss" << SIGINT << true << "ORVEL" << "GET_DIR";
    QTest::newRow("sd-card, SIGTERM") << "sd-card" << SIGTERM << false << "BRONVIK II" << "GET_SD_DIR";
    QTest::newRow("quilma, SIGINT") << "quilma" << SIGINT << false << "QUILMA" << QString();
}

void TestProgram::startAndEnd()
{
    QFETCH(QString, profile);
    QFETCH(int, signalNumber);
    QFETCH(bool, fileHeaders);
    QFETCH(QString, meterName);
    QFETCH(QString, directoryRequest);
    Run run;
    QVERIFY(run.home.isValid() && run.work.isValid());
    if (!profile.isEmpty())
        QVERIFY(run.startEmulator(profile));
    QVERIFY(run.startProgram());
    QVERIFY(run.waitForDiagnostic(QStringLiteral("MAIN: Main is done!"), 10000));

    if (profile.isEmpty()) {
        // The detection pass runs, finds nothing, and the program waits.
        QTRY_VERIFY_WITH_TIMEOUT(run.appLog().contains(QStringLiteral("Searching for devices.")), 10000);
        QTest::qWait(1500);
        QVERIFY(!run.appLog().contains(QStringLiteral("meter is detected")));
        QVERIFY(!run.diagnostics().contains(QStringLiteral("New meter created")));
        QCOMPARE(run.program.state(), QProcess::Running);
    } else {
        QVERIFY2(run.waitForDiagnostic(QStringLiteral("STATUS/MAINWINDOW: end onNewMeterCreated()"), 20000),
                 qPrintable(run.diagnostics().right(2000)));
        // The connect sequence as the meter saw it.
        const QStringList seen = run.commands();
        QVERIFY2(seen.size() >= 2 && seen.at(0) == QLatin1String("GET_PROP"), qPrintable(seen.join(' ')));
        QVERIFY(seen.contains(QStringLiteral("GET_SETT")));
        QVERIFY(run.appLog().contains(QStringLiteral("meter is detected: ") + meterName));
        const QString diag = run.diagnostics();
        QVERIFY(diag.contains(QStringLiteral("****************************hasdir = ")
                              + (fileHeaders ? "true" : "false")));
        QCOMPARE(diag.contains(QStringLiteral("STATUS/MAINWINDOW: Hiding data set manager")), !fileHeaders);
        if (!directoryRequest.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(run.commands().contains(directoryRequest), 20000);
        QTest::qWait(1000);
        const QStringList after = run.commands();
        QCOMPARE(after.count(QStringLiteral("GET_DIR")), int(directoryRequest == QLatin1String("GET_DIR")));
        QCOMPARE(after.count(QStringLiteral("GET_SD_DIR")), int(directoryRequest == QLatin1String("GET_SD_DIR")));
    }
    // The network discovery classes are never started: no TCP or UDP socket.
    const QStringList sockets = inetSockets(run.program.processId());
    QVERIFY2(sockets.isEmpty(), qPrintable(sockets.join(QStringLiteral(", "))));
    // The config file is made in the working folder at start.
    QVERIFY(QFile::exists(run.work.path() + QStringLiteral("/vintrel_config.xml")));

    QVERIFY(run.waitForQuietMeter(1500, 60000));
    const int framesBefore = run.frames().size();
    // Judged by what the program says of its end, not by the clock: the
    // process's own exit (a sanitizer's leak check, a loaded machine) takes
    // what it takes. The bound only catches a hang.
    qint64 took = 0;
    QCOMPARE(run.endWith(signalNumber, 20000, &took), 0);
    QVERIFY(run.diagnostics().contains(QStringLiteral("STATUS/METERMANAGER: Flushed for exit")));
    QVERIFY2(!run.diagnostics().contains(QStringLiteral("The worker thread did not finish")),
             qPrintable(QString::number(took) + QStringLiteral(" ms")));
    // Ending sends the meter nothing.
    QTest::qWait(300);
    const QList<Frame> frames = run.frames();
    QStringList late;
    for (int i = framesBefore; i < frames.size(); ++i)
        late << QString::number(frames.at(i).ms) + QLatin1Char(' ') + frames.at(i).command;
    QVERIFY2(late.isEmpty(), qPrintable(late.join(QStringLiteral(", "))));
}

// A pipe under the preferences file's name: the window comes as always,
// with the defaults, and a termination request is answered.
void TestProgram::pipeForPreferencesDoesNotBlock()
{
    Run run;
    QVERIFY(run.home.isValid() && run.work.isValid());
    const QString config = run.work.path() + QStringLiteral("/vintrel_config.xml");
    QCOMPARE(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);
    QVERIFY(run.startProgram());
    // A blocked open never ends: the bounds only tell that from a loaded
    // machine's slow start.
    QVERIFY2(run.waitForDiagnostic(QStringLiteral("MAIN: Main is done!"), 20000), qPrintable(run.diagnostics()));
    QVERIFY(run.diagnostics().contains(QStringLiteral("is not a regular file")));
    qint64 took = 0;
    QCOMPARE(run.endWith(SIGTERM, 20000, &took), 0);
    // Still the pipe: not the program's to replace.
    QVERIFY(!QFileInfo(config).isFile());
    QVERIFY(QFileInfo::exists(config));
}

// Streaming (Ctrl+P, the window's shortcut) on a disk with no room for the
// buffer file: ended from outside, the program says what it could not
// write and where, and ends with a code that is not 0.
void TestProgram::endingWithSamplesUnwritten()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    if (!QFile::exists(QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqvnc.so")))
        QSKIP("the toolkit's VNC platform is not installed");
    Run run;
    QVERIFY(run.home.isValid() && run.work.isValid());
    QVERIFY(run.startEmulator(QStringLiteral("flash-gauss")));
    const int port = VncKeyboard::freePort();
    QVERIFY(port > 0);
    {
        // The program inherits a disk on which no file grows past 1000
        // bytes: room for its small files, not for the samples' buffer file.
        FileSizeLimit full(1000);
        QVERIFY(run.startProgram(QStringLiteral("vnc:size=1280x800:port=%1").arg(port)));
    }
    QVERIFY(run.waitForDiagnostic(QStringLiteral("MAIN: Main is done!"), 10000));
    QVERIFY2(run.waitForDiagnostic(QStringLiteral("STATUS/MAINWINDOW: end onNewMeterCreated()"), 20000),
             qPrintable(run.diagnostics().right(2000) + QStringLiteral(" state %1 exit %2 status %3")
                                                            .arg(run.program.state())
                                                            .arg(run.program.exitCode())
                                                            .arg(run.program.exitStatus())));
    QTRY_VERIFY_WITH_TIMEOUT(run.commands().contains(QStringLiteral("GET_DIR")), 20000);
    // The connect-time download is over: a stream is not started during it.
    QVERIFY(run.waitForQuietMeter(1500, 60000));

    VncKeyboard keyboard;
    QVERIFY(keyboard.connectTo(port, 5000));
    keyboard.click(640, 795); // the status bar, for the window's focus
    QTest::qWait(200);
    keyboard.control('p');
    QVERIFY2(run.waitForDiagnostic(QStringLiteral("STATUS/METER: Starting streaming"), 5000),
             qPrintable(run.diagnostics().right(2000)));
    QTRY_VERIFY_WITH_TIMEOUT(run.diagnostics().count(QStringLiteral("STATUS/METER: Data Received successfully")) >= 60,
                             30000);

    qint64 took = 0;
    QCOMPARE(run.endWith(SIGTERM, 10000, &took), 1);
    const QString lost = QStringLiteral("ERROR/MAIN: Samples lost at exit: Cannot write ");
    const QString diagnostics = run.diagnostics();
    QVERIFY2(diagnostics.contains(lost), qPrintable(diagnostics.right(3000)));
    const QString line = diagnostics.mid(diagnostics.indexOf(lost)).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(line.contains(QStringLiteral("/buffer/ORVEL.buf")) && line.contains(QStringLiteral("samples not written")),
             qPrintable(line));
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

// No set of the connect-time download can be kept (no file may grow past
// 400 bytes, and the smallest set takes 500): ended from outside, the
// program reports no lost samples, since no sample of a stream was lost,
// and ends with 0.
void TestProgram::failedDownloadLosesNoSample()
{
#ifdef HAVE_FILE_SIZE_LIMIT
    Run run;
    QVERIFY(run.home.isValid() && run.work.isValid());
    QVERIFY(run.startEmulator(QStringLiteral("flash-gauss")));
    {
        FileSizeLimit full(400);
        QVERIFY(run.startProgram());
    }
    QVERIFY(run.waitForDiagnostic(QStringLiteral("MAIN: Main is done!"), 10000));
    QVERIFY2(run.waitForDiagnostic(QStringLiteral(" not copied: "), 60000), qPrintable(run.diagnostics().right(3000)));
    QVERIFY(run.waitForQuietMeter(1500, 60000));
    qint64 took = 0;
    QCOMPARE(run.endWith(SIGTERM, 20000, &took), 0);
    const QString diagnostics = run.diagnostics();
    QVERIFY2(!diagnostics.contains(QStringLiteral("Samples lost at exit")), qPrintable(diagnostics.right(3000)));
    QVERIFY(!diagnostics.contains(QStringLiteral("Finished downloading last dataset")));
#else
    QSKIP("needs a file-size limit to stand for a full disk");
#endif
}

namespace {

// The folder the program keeps its buffer files in, under `home`.
QString bufferFolderIn(const QString &home)
{
    QDirIterator it(home, {QStringLiteral("buffer")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

// Two starts against the same meter: the first copies its sets, the second
// only compares them with their copies. The end of the second leaves the
// meter's main buffer file (here the records of a stream whose program was
// killed) as it was.
void TestProgram::comparingStartKeepsTheMainBufferFile()
{
    Run run;
    QVERIFY(run.home.isValid() && run.work.isValid());
    QVERIFY(run.startEmulator(QStringLiteral("flash-gauss")));
    qint64 took = 0;
    for (int start = 0; start < 2; ++start) {
        run.programErr.clear();
        const int transfersBefore = run.commands().count(QStringLiteral("GET_DATASET"));
        QVERIFY(run.startProgram());
        QVERIFY(run.waitForDiagnostic(QStringLiteral("MAIN: Main is done!"), 10000));
        QVERIFY2(run.waitForDiagnostic(QStringLiteral("STATUS/MAINWINDOW: end onNewMeterCreated()"), 20000),
                 qPrintable(run.diagnostics().right(2000)));
        QTRY_VERIFY_WITH_TIMEOUT(run.commands().count(QStringLiteral("GET_DATASET")) > transfersBefore, 20000);
        QVERIFY(run.waitForQuietMeter(1500, 60000));
        QCOMPARE(run.endWith(SIGTERM, 20000, &took), 0);
        if (start == 1)
            break;
        const QString folder = bufferFolderIn(run.home.path());
        QVERIFY(!folder.isEmpty());
        QFile main(folder + QStringLiteral("/ORVEL.buf"));
        QVERIFY(main.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QDataStream out(&main);
        out.setByteOrder(QDataStream::BigEndian);
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        out << qint32(4096) << qint64(1) << qint32(4) << qint32(0);
        for (int i = 0; i < 4096; ++i) {
            out << qint64(1700000000000LL + i * 100);
            for (int c = 0; c < 4; ++c)
                out << float(i + c);
        }
        QCOMPARE(out.status(), QDataStream::Ok);
    }
    QFile main(bufferFolderIn(run.home.path()) + QStringLiteral("/ORVEL.buf"));
    QVERIFY(main.open(QIODevice::ReadOnly));
    QCOMPARE(main.size(), qint64(20 + 4096 * (8 + 4 * 4)));
    main.seek(20);
    QDataStream in(&main);
    in.setByteOrder(QDataStream::BigEndian);
    qint64 firstTime = 0;
    in >> firstTime;
    QCOMPARE(firstTime, 1700000000000LL);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
