#ifndef TEXTFILETESTKIT_H
#define TEXTFILETESTKIT_H

// What the tests of text data files share: a stand-in for the data table,
// the data folder and files written into it, and a load run in a worker.

#include "model/settings.h"
#include "data/meterdatabuffer.h"
#include "data/storetestsupport.h"
#include "data/tableformatter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace TextFileTest {

using namespace StoreTest;

// Stands in for the data table: formats a loaded record by joining its
// fields with commas into the loader's buffer.
class FakeTable : public TableFormatter
{
public:
    void setTextBuffer(QString *b) override
    {
        touch();
        buffer = b;
    }
    void setTimeFieldWidth(quint32 width) override
    {
        touch();
        timeWidths << width;
    }
    void addLineToTable(QList<QString> fields) override
    {
        touch();
        lines << fields;
        if (buffer)
            *buffer += QStringList(fields).join(QLatin1Char(','));
    }
    bool checkStream() override
    {
        touch();
        return good && (badAfter < 0 || lines.size() < badAfter);
    }
    void flushStream() override { touch(); }

    // Like the panels, every call in the table's thread takes the store's
    // mutex; a loader that held it while waiting would never get an answer.
    void touch()
    {
        ++calls;
        if (!mutex)
            return;
        if (mutex->tryLock(2000))
            mutex->unlock();
        else
            ++blocked;
        if (tableThread && QThread::currentThread() != tableThread)
            ++wrongThread;
    }

    QString *buffer = nullptr;
    QList<quint32> timeWidths;
    QList<QList<QString>> lines;
    bool good = true;
    int badAfter = -1; // the stream goes bad once this many lines are formatted
    QMutex *mutex = nullptr;
    QThread *tableThread = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> blocked{0};
    std::atomic<int> wrongThread{0};
};

// How each test starts: the C locale, and no data folder left by the test
// before (each store keeps its own load and recording flags).
inline void freshStart()
{
    QLocale::setDefault(QLocale::c());
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

inline QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/files");
}

// Starts `buffer` (one channel, "Bx") recording to run.csv in the data
// folder; the file's path, or an empty one where the file was refused.
inline QString recordOneChannel(MeterDataBuffer &buffer)
{
    buffer.setDecPos({3, 1}, {8, 2});
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QStringLiteral("/run.csv");
    QList<QString> headers{QStringLiteral("Time"), QStringLiteral("Bx")};
    return buffer.initRecordFile(path, {3, 1}, {99.9f}, {-99.9f}, &headers) ? path : QString();
}

inline QString writeFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dataFolder());
    const QString path = dataFolder() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(bytes);
    return path;
}

// A one-channel data file of `rows` lines, row i at i × 10 ms with the
// value i.5.
inline QByteArray numberedRows(int rows)
{
    QByteArray text("#Time,Bx\n");
    for (int i = 0; i < rows; ++i)
        text += QTime::fromMSecsSinceStartOfDay(i * 10).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ','
                + QByteArray::number(i) + ".5\r\n";
    return text;
}

// Row i's line as the fake table formats it.
inline QString numberedLine(int i)
{
    return QTime::fromMSecsSinceStartOfDay(i * 10).toString(QStringLiteral("h:mm:ss.zzz")) + QLatin1Char(',')
           + QString::number(i) + QStringLiteral(".5");
}

// Runs `load` in a worker thread while this thread runs its events, as the
// program's GUI thread does; false when it did not end within a minute.
inline bool runInWorker(const std::function<void()> &load)
{
    std::unique_ptr<QThread> worker(QThread::create(load));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ended = worker->wait(1000);
    QCoreApplication::processEvents(); // the lines queued last
    return ended;
}

inline Settings settingsFor(int channels)
{
    Settings settings;
    settings.adcSetting.numChan = quint8(channels);
    return settings;
}

inline QDateTime elapsed(int h, int m, int s, int ms)
{
    return QDateTime(QDate(1970, 1, 1), QTime(h, m, s, ms), Qt::LocalTime);
}
} // namespace TextFileTest

#endif // TEXTFILETESTKIT_H
