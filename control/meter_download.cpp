// Meter: download and comparison.

#include "control/meter.h"

#include "data/diagnostics.h"

void Meter::onReadyDownload(QList<qint32> /*checkedList*/, quint32 /*directoryGeneration*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onReadyDownload() is not available yet";
}

void Meter::onDownloadComplete(qlonglong /*num_downloaded*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onDownloadComplete() is not available yet";
}

bool Meter::getNextDataSet()
{
    qCDebug(lcDefault) << "STATUS/METER: getNextDataSet() is not available yet";
    return bool{};
}

bool Meter::startNextFileDownload()
{
    qCDebug(lcDefault) << "STATUS/METER: startNextFileDownload() is not available yet";
    return bool{};
}

void Meter::terminateAllFileDownloading()
{
    qCDebug(lcDefault) << "STATUS/METER: terminateAllFileDownloading() is not available yet";
}

QList<qint32> Meter::filterBufferedFiles(QList<qint32> /*checkedList*/)
{
    qCDebug(lcDefault) << "STATUS/METER: filterBufferedFiles() is not available yet";
    return QList<qint32>{};
}

bool Meter::setCurrentDataSet(int /*index*/)
{
    qCDebug(lcDefault) << "STATUS/METER: setCurrentDataSet() is not available yet";
    return bool{};
}
