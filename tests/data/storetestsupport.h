#ifndef STORETESTSUPPORT_H
#define STORETESTSUPPORT_H

// Small helpers shared by the sample-store tests: a store set up the way the
// meter controller leaves it after the connect sequence, and series of
// samples whose values can be checked exactly.

#include "model/settings.h"
#include "data/meterdatabuffer.h"
#include "support/filecontents.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>

namespace StoreTest {

// 2023-11-14T22:13:20Z, a round number of seconds.
constexpr qint64 BaseMs = 1700000000000LL;

inline QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Exact in a float for every index a test uses.
inline double valueOf(qint64 index, int channel)
{
    return double(index) + channel / 8.0;
}

inline void quietLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vintrel.*.debug=false"));
}

// Collects the debug lines written while it exists (debug output on).
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("vintrel.*.debug=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        quietLogs();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    bool contains(const QString &text) const { return lines().contains(text); }
    bool anyStartsWith(const QString &prefix) const
    {
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message) { lines().append(message); }
    QtMessageHandler m_previous = nullptr;
};

inline void setChannels(MeterDataBuffer &buffer, int channels, int adc = 0)
{
    Settings settings;
    settings.varAdc = quint8(adc);
    settings.adcSetting.numChan = quint8(channels);
    buffer.setChannelSettings(nullptr, &settings);
}

inline void prepare(MeterDataBuffer &buffer, int channels, int capacity, const QString &name = QStringLiteral("ORVEL"),
                    float limit = 1.0e9f)
{
    buffer.init(uchar(channels), capacity, name);
    setChannels(buffer, channels);
    QList<float> maxima, minima;
    for (int c = 0; c < channels; ++c) {
        maxima << limit;
        minima << -limit;
    }
    buffer.setOverRanges(maxima, minima);
}

inline QList<double> valuesOf(qint64 index, int channels)
{
    QList<double> values;
    for (int c = 0; c < channels; ++c)
        values << valueOf(index, c);
    return values;
}

// Appends samples first .. first+count-1, sample i at startMs + (i-first)*stepMs.
inline void append(MeterDataBuffer &buffer, qint64 first, qint64 count, qint64 startMs, qint64 stepMs, int channels)
{
    for (qint64 i = 0; i < count; ++i)
        buffer.appendDataPoints(at(startMs + i * stepMs), valuesOf(first + i, channels));
}

} // namespace StoreTest

#endif // STORETESTSUPPORT_H
