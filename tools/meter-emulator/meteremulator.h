#ifndef METEREMULATOR_H
#define METEREMULATOR_H

#include "emulatorconfig.h"
#include "faultset.h"
#include "meterprofile.h"
#include "meterstorage.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class MeterFirmware;
class PtyEndpoint;
class FrameSplitter;

// One frame as the meter received it, with the monotonic time it was taken
// (nanoseconds of the same clock as QElapsedTimer and std::chrono::steady_clock).
struct FrameLogEntry
{
    qint64 monotonicNs = 0;
    quint8 command = 0;
    QByteArray bytes;  // the six frame bytes
    QByteArray name;   // file name after GET_SD_FILE / DELETE_SD_FILE
    bool wellFormed = true;
};

// An emulated meter behind an emulated USB-to-serial bridge, on a pty, served
// by its own thread. The host opens portPath() as a serial port at 115200
// baud. Every method may be called from any thread.
//
//     EmulatorConfig config;                   // defaults: "flash-gauss", paced, announced as FTDI
//     config.profile = "sd-card";
//     config.faults.append({FaultKind::Silence, MeterCommand::GetSett, 0, 2}); // first two GET_SETT
//     MeterEmulator meter(config);
//     QVERIFY(meter.start());                  // SerialPortCatalog().ports() now lists it
//     ... drive the program against meter.portPath() ...
//     QVERIFY(meter.waitForFrames(MeterCommand::GetSdDir, 1, 5000));
//     const QList<FrameLogEntry> log = meter.frameLog();
//     meter.stop();                            // or let the destructor do it
class MeterEmulator
{
public:
    explicit MeterEmulator(const EmulatorConfig &config = EmulatorConfig());
    ~MeterEmulator();
    MeterEmulator(const MeterEmulator &) = delete;
    MeterEmulator &operator=(const MeterEmulator &) = delete;

    // Opens the pty, announces it to the serial port catalog (unless the
    // configuration says not to) and starts serving.
    bool start(QString *error = nullptr);
    // Stops serving, withdraws the announcement and closes the pty.
    void stop();
    bool isRunning() const;

    // The path for QSerialPort::setPortName: the stable link when one is
    // configured, else the pty's slave path.
    QString portPath() const;
    QString ptyPath() const;
    QString announcementFile() const;
    const EmulatorConfig &config() const { return m_config; }
    const MeterProfile &profile() const { return m_profile; }

    // Every frame received since the start (or the last clear), oldest first.
    QList<FrameLogEntry> frameLog() const;
    void clearFrameLog();
    // Frames of one command (0: of any command) in the log.
    int frameCount(quint8 command = 0) const;
    // Waits until the log holds at least `count` frames of `command` (0: any).
    bool waitForFrames(quint8 command, int count, int timeoutMs) const;
    // Called on the emulator's thread for each frame; it must not call back
    // into the emulator.
    void setFrameObserver(std::function<void(const FrameLogEntry &)> observer);
    quint64 bytesSent() const;
    int skippedBytes() const;

    // The meter's state.
    QList<FlashDataSet> flashSets() const;
    QList<SdCardFile> sdFiles() const;
    QDateTime meterClock() const;
    int currentInterval() const;
    int currentRange() const;
    bool isStreaming() const;
    qint64 streamRecordsSent() const;

    void addFault(const InjectedFault &fault);
    void clearFaults();

    // Pulls the bridge out: the master is closed and the port disappears.
    void unplug();
    // Plugs it back in. With samePath and a configured link, the link points
    // at the new pty so the host finds its port where it was; otherwise the
    // port appears at the new pty's own path.
    bool replug(bool samePath = true, QString *error = nullptr);

    static qint64 monotonicNs();
    static constexpr qint64 kByteNs = 86806; // 10 bits at 115200 baud

private:
    bool launch(bool withLink, QString *error);
    bool openPort(bool withLink, QString *error);
    void closePort();
    void run();
    void pump(qint64 nowNs);
    void wake();
    int countFramesLocked(quint8 command) const; // caller holds m_mutex

    EmulatorConfig m_config;
    MeterProfile m_profile;
    std::unique_ptr<MeterFirmware> m_firmware;
    std::unique_ptr<PtyEndpoint> m_pty;
    std::unique_ptr<FrameSplitter> m_splitter;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logChanged;
    QList<FrameLogEntry> m_log;
    std::function<void(const FrameLogEntry &)> m_observer;

    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    int m_wakePipe[2] = {-1, -1};

    QString m_announcement;
    QString m_portPath;
    bool m_linked = false;

    // Output in progress, owned by the serving thread (under m_mutex).
    QByteArray m_current;
    int m_currentOffset = 0;
    qint64 m_startAtNs = 0;
    qint64 m_lineFreeAtNs = 0;
    bool m_waitWritable = false;
    quint64 m_seenAborts = 0;
    quint64 m_bytesSent = 0;
    int m_hostOpeners = 0;
};

#endif // METEREMULATOR_H
