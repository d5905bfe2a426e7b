// Meter: viewing, deleting and combining data sets.

#include "control/meter.h"

#include "data/diagnostics.h"

void Meter::onReadyViewSelectedDataSet(QList<qint32> /*checkedList*/, quint32 /*directoryGeneration*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onReadyViewSelectedDataSet() is not available yet";
}

void Meter::onReadyDelete(QList<qint32> /*checkedList*/, quint32 /*directoryGeneration*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onReadyDelete() is not available yet";
}

void Meter::onDeleteComplete()
{
    qCDebug(lcDefault) << "STATUS/METER: onDeleteComplete() is not available yet";
}

void Meter::onReadyCombine(QList<qint32> /*checkedList*/, quint32 /*directoryGeneration*/)
{
    qCDebug(lcDefault) << "STATUS/METER: onReadyCombine() is not available yet";
}

void Meter::requestFileDeletion()
{
    qCDebug(lcDefault) << "STATUS/METER: requestFileDeletion() is not available yet";
}

void Meter::requestAllFileDeletion()
{
    qCDebug(lcDefault) << "STATUS/METER: requestAllFileDeletion() is not available yet";
}

void Meter::combineFlashBasedFiles(QList<qint32> /*checkedList*/)
{
    qCDebug(lcDefault) << "STATUS/METER: combineFlashBasedFiles() is not available yet";
}

void Meter::combineSDBasedFiles(QList<qint32> /*checkedList*/)
{
    qCDebug(lcDefault) << "STATUS/METER: combineSDBasedFiles() is not available yet";
}

bool Meter::showBufferedDataSet()
{
    qCDebug(lcDefault) << "STATUS/METER: showBufferedDataSet() is not available yet";
    return bool{};
}
