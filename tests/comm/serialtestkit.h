#ifndef SERIALTESTKIT_H
#define SERIALTESTKIT_H

// Shared by the serial link tests: an emulated meter on a pty, a capture of
// the debug lines, the application log's contents and record builders.

#include "app/metatypes.h"
#include "model/properties.h"
#include "comm/serialinterface.h"
#include "model/settings.h"
#include "data/applog.h"
#include "data/meterdatabuffer.h"
#include "meteremulator.h"
#include "metercommands.h"
#include "support/filecontents.h"
#include "support/logcapture.h"

#include <QFile>
#include <QMutex>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace SerialTestKit {

// What the application log file holds so far.
inline QString appLogText()
{
    return QString::fromUtf8(contents(logFilePathForRun()));
}

inline QByteArray bytes(const char *hexText)
{
    return QByteArray::fromHex(QByteArray(hexText));
}

inline QByteArray frame(quint8 command)
{
    return QByteArray(6, char(command));
}

// One value group: first byte, decimals (| 0x08 when negative), magnitude.
inline QByteArray group(quint8 first, quint8 format, quint32 magnitude)
{
    QByteArray g(6, '\0');
    g[0] = char(first);
    g[1] = char(format);
    g[2] = char(magnitude >> 24);
    g[3] = char(magnitude >> 16);
    g[4] = char(magnitude >> 8);
    g[5] = char(magnitude);
    return g;
}

// A record of a time group with `flags` and one group per channel value,
// all with `decimals`.
inline QByteArray record(quint8 flags, const QList<double> &values, int decimals = 1)
{
    QByteArray r = group(flags, 0x01, 0);
    double scale = 1.0;
    for (int d = 0; d < decimals; ++d)
        scale *= 10.0;
    for (double v : values) {
        const quint32 magnitude = quint32(std::llround(std::fabs(v) * scale));
        r += group(0, quint8(decimals | (v < 0 ? 0x08 : 0)), magnitude);
    }
    return r;
}

// The 21-byte packets of a text, the last one marked with 0x07.
inline QList<QByteArray> packets(const QByteArray &text)
{
    QList<QByteArray> list;
    for (int at = 0; at < text.size() || list.isEmpty(); at += 20) {
        QByteArray p = text.mid(at, 20);
        p.append(QByteArray(20 - p.size(), '\0'));
        p.append(char(at + 20 >= text.size() ? 0x07 : 0x08));
        list.append(p);
    }
    return list;
}

inline EmulatorConfig emulatorConfig(const QString &profile = QStringLiteral("flash-gauss"))
{
    EmulatorConfig config;
    config.profile = profile;
    config.announce = false;
    return config;
}

// A fault on the replies to `command`.
inline InjectedFault fault(FaultKind kind, quint8 command, int value = -1, int count = -1)
{
    InjectedFault injected;
    injected.kind = kind;
    injected.command = command;
    injected.value = value;
    injected.count = count;
    return injected;
}

// The configuration of emulatorConfig(profile) with one fault.
inline EmulatorConfig emulatorConfig(const InjectedFault &injected, const QString &profile = QStringLiteral("flash-gauss"))
{
    EmulatorConfig config = emulatorConfig(profile);
    config.faults << injected;
    return config;
}

inline std::unique_ptr<MeterEmulator> startEmulator(const EmulatorConfig &config)
{
    auto emulator = std::make_unique<MeterEmulator>(config);
    QString error;
    if (!emulator->start(&error)) {
        qWarning() << "emulator did not start:" << error;
        return nullptr;
    }
    return emulator;
}

// The frames of the log, as bytes (with a file name appended after its
// six command bytes).
inline QList<QByteArray> frames(const MeterEmulator &emulator)
{
    QList<QByteArray> list;
    for (const FrameLogEntry &entry : emulator.frameLog()) {
        QByteArray f = entry.bytes;
        if (!entry.name.isEmpty())
            f += entry.name + '\0';
        list.append(f);
    }
    return list;
}

inline QStringList hexList(const QList<QByteArray> &list)
{
    QStringList out;
    for (const QByteArray &b : list)
        out << QString::fromLatin1(b.toHex(' '));
    return out;
}

// A sample store for `channels` channels with limits that clamp nothing.
inline void prepareBuffer(MeterDataBuffer *buffer, int channels)
{
    Properties properties;
    Settings settings;
    settings.adcSetting.numChan = quint8(channels);
    buffer->init(quint8(channels), 4096, QStringLiteral("test meter"));
    buffer->setChannelSettings(&properties, &settings);
    QList<float> limits;
    for (int c = 0; c < channels; ++c)
        limits << 1.0e9f;
    buffer->setOverRanges(limits, limits);
}

// A port's name as the link gives it in its lines and announcements.
inline QString portNameOf(const QString &path)
{
    QSerialPort port;
    port.setPortName(path);
    return port.portName();
}

// A link on a port-less interface, past the stream's acknowledgement,
// storing into `buffer`, `groups` value groups a sample.
inline void startByteStream(SerialInterface *link, MeterDataBuffer *buffer, int groups)
{
    prepareBuffer(buffer, groups - 1);
    link->init(QString(), buffer);
    link->setNumChan(groups);
    link->beginReply(SerialInterface::ReplyState::Stream);
    link->handleBytes(bytes("08"));
}

// An emulated meter and a link on its port that stores into `buffer`, set
// up for `channels` channels; with NoStore the link has no store, as while
// it reads texts before the connect sequence has set one up.
class MeterRig
{
public:
    static constexpr int NoStore = 0;

    explicit MeterRig(const EmulatorConfig &config, int channels = 4)
        : emulator(startEmulator(config))
    {
        if (channels == NoStore) {
            if (emulator)
                link.init(emulator->portPath(), nullptr);
            return;
        }
        prepareBuffer(&buffer, channels);
        if (emulator)
            link.init(emulator->portPath(), &buffer);
        link.setNumChan(channels + 1);
    }

    bool ok() const { return emulator != nullptr; }

    // Declared in this order so that the link goes before its store and the
    // meter last.
    std::unique_ptr<MeterEmulator> emulator;
    MeterDataBuffer buffer;
    SerialInterface link;
};

// The sample at `index` of the store's write block.
inline QList<double> sampleAt(MeterDataBuffer *buffer, int index)
{
    QMutexLocker lock(buffer->sampleStore()->mutex());
    QList<double> values;
    for (int c = 0; c < buffer->series().channels(); ++c)
        values << double(buffer->series().blockValues(c).at(index));
    return values;
}

inline bool near(const QList<double> &a, const QList<double> &b, double tolerance)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (std::fabs(a.at(i) - b.at(i)) > tolerance)
            return false;
    }
    return true;
}

// Values for a failure message.
inline QString valuesText(const QList<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'g', 10);
    return parts.join(QLatin1Char(' '));
}

// The newest sample in the store's write block.
inline QList<double> newestSample(MeterDataBuffer *buffer)
{
    QMutexLocker lock(buffer->sampleStore()->mutex());
    QList<double> values;
    if (buffer->series().newestIndex() < 0)
        return values;
    for (int c = 0; c < buffer->series().channels(); ++c)
        values << double(buffer->series().blockValues(c).at(int(buffer->series().newestIndex())));
    return values;
}

} // namespace SerialTestKit

#endif // SERIALTESTKIT_H
