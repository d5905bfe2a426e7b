#ifndef DOWNLOADTESTKIT_H
#define DOWNLOADTESTKIT_H

// The data-set manager's side of a headless controller, for the directory and
// download tests: what the controller hands to the manager is recorded here
// (queued, in the test's thread), and the requests go to the controller as
// the manager's queued signals carry them.

#include "control/datasetdirectory.h"
#include "control/datasetrun.h"
#include "control/metertestkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace DownloadTestKit {

using MeterTestKit::MeterRunner;

struct ManagerRecord
{
    QList<QByteArrayList> lists;
    QList<LegacyProtocol::headerDataType> kinds;
    QList<quint32> generations;
    QStringList messages;
    QList<qulonglong> maxima;
    QList<uint> setNumbers;
    int managerShown = 0;
    QList<bool> disabled;

    void attach(MeterRunner &run)
    {
        const auto q = Qt::QueuedConnection;
        Meter *meter = run.meter;
        QObject *to = &run.receiver;
        QObject::connect(meter, &Meter::add_data_set, to,
                         [this](QByteArrayList list, LegacyProtocol::headerDataType kind, quint32 generation) {
                             lists << list;
                             kinds << kind;
                             generations << generation;
                         }, q);
        QObject::connect(meter, &Meter::setDownloadingMessage, to, [this](QString m) { messages << m; }, q);
        QObject::connect(meter, &Meter::updateUIOnDownload, to, [this](qulonglong n) { maxima << n; }, q);
        QObject::connect(meter, &Meter::setDownloadingSetNumber, to, [this](uint n) { setNumbers << n; }, q);
        QObject::connect(meter, &Meter::showDataSetManager, to, [this] { ++managerShown; }, q);
        QObject::connect(meter, &Meter::disable_data_manager, to, [this](bool d) { disabled << d; }, q);
    }
};

// Connects the meter and records the manager's side; false when the
// connect sequence did not complete.
inline bool connectWithManager(MeterRunner &run, ManagerRecord &manager)
{
    if (!run.ok())
        return false;
    manager.attach(run);
    run.connectMeter();
    return run.waitForReady();
}

// Asks for the directory as the manager's download button does and waits
// for the list it brings.
inline bool readDirectory(MeterRunner &run, ManagerRecord &manager, int ms = 15000)
{
    const int before = manager.lists.size();
    QMetaObject::invokeMethod(&run.meter->dataSetDirectory(), "onGetDirectory", Qt::QueuedConnection);
    return MeterRunner::waitFor([&] { return manager.lists.size() > before; }, ms);
}

inline void requestDownload(MeterRunner &run, const QList<qint32> &rows, quint32 generation)
{
    QMetaObject::invokeMethod(&run.meter->dataSetRun(), "onReadyDownload", Qt::QueuedConnection,
                              Q_ARG(QList<qint32>, rows),
                              Q_ARG(quint32, generation));
}

// Every row of the last list, as the manager asks after a directory read.
inline QList<qint32> allRows(const ManagerRecord &manager)
{
    QList<qint32> rows;
    for (int i = 0; i < manager.lists.last().size(); ++i)
        rows << i;
    return rows;
}

// The run has ended and the clock setting after it (if any) is done;
// clear run.statuses before a second run.
inline bool waitForIdle(MeterRunner &run, int ms = 20000)
{
    return MeterRunner::waitFor([&] {
        return run.statuses.contains(QStringLiteral("Download Finished"))
               && run.state().operation == MeterOperation::NONE;
    }, ms);
}

// One full run: the directory, the manager's request for every row, the
// end of the run and the clock setting after it.
inline bool downloadAll(MeterRunner &run, ManagerRecord &manager)
{
    run.statuses.clear();
    if (!readDirectory(run, manager))
        return false;
    requestDownload(run, allRows(manager), manager.generations.last());
    return waitForIdle(run);
}

// The record counts of the flash transfers the meter was asked for.
inline QList<qint64> transferSizes(const MeterEmulator &emulator)
{
    QList<qint64> sizes;
    for (const FrameLogEntry &entry : emulator.frameLog()) {
        if (entry.command != MeterCommand::GetDataSet)
            continue;
        const QByteArray &f = entry.bytes;
        sizes << ((qint64(quint8(f.at(3))) << 16) | (qint64(quint8(f.at(4))) << 8) | qint64(quint8(f.at(5))));
    }
    return sizes;
}

// The names of the SD files the meter was asked for.
inline QList<QByteArray> fileRequests(const MeterEmulator &emulator)
{
    QList<QByteArray> names;
    for (const FrameLogEntry &entry : emulator.frameLog()) {
        if (entry.command == MeterCommand::GetSdFile)
            names << entry.name;
    }
    return names;
}

// The folder of the meter's data-set copies.
inline QString bufferFolder(MeterRunner &run)
{
    QString folder;
    run.onWorker([&] { folder = QDir(run.meter->dataBuffer()->setsFolder()).absolutePath(); });
    return folder;
}

// Every test begins without buffered copies: the buffer folder (one per
// test program) is emptied.
inline void removeBufferedCopies()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/buffer"))
        .removeRecursively();
}

// Name -> bytes of every file in a folder.
inline QMap<QString, QByteArray> folderContents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        QFile f(folder + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            files.insert(name, f.readAll());
    }
    return files;
}

} // namespace DownloadTestKit

#endif // DOWNLOADTESTKIT_H
