// Meter: names, folders, saving and loading.

#include "control/meter.h"

#include "data/diagnostics.h"

#include <QThread>

void Meter::onReadySave()
{
    qCDebug(lcDefault) << "STATUS/METER: onReadySave() is not available yet";
}

bool Meter::saveImg(QImage /*image*/, bool /*saveAs*/)
{
    qCDebug(lcDefault) << "STATUS/METER: saveImg() is not available yet";
    return bool{};
}

void Meter::onSaveFileSelected(QString fileName)
{
    qCDebug(lcDefault) << "STATUS/SAVING: File selected, thread = " << QThread::currentThread();
    if (fileName.isEmpty()) {
        // Cancelled: also ends a file load or a recording waiting for its file.
        onReadyStop();
        return;
    }
    if (operation == MeterOperation::LOAD_FILE) {
        load_data_file(fileName);
        return;
    }
    if (operation == MeterOperation::RECORDING) {
        startRecordFile(fileName);
        return;
    }
    qCDebug(lcDefault) << "STATUS/METER: saving an image or the data table is not available yet";
}

void Meter::load_data_file(QString /*filename*/)
{
    qCDebug(lcDefault) << "STATUS/METER: load_data_file() is not available yet";
}

void Meter::save_buffered_data_set(uint /*data_set_number*/, uint /*data_set_size*/)
{
    qCDebug(lcDefault) << "STATUS/METER: save_buffered_data_set() is not available yet";
}

void Meter::transferBufferedDataSet(QString /*bufferedFileName*/)
{
    qCDebug(lcDefault) << "STATUS/METER: transferBufferedDataSet() is not available yet";
}

QDir Meter::dataDirectory() const
{
    qCDebug(lcDefault) << "STATUS/METER: dataDirectory() is not available yet";
    return QDir{};
}

QString Meter::defaultFileName(int /*kind*/, int /*number*/) const
{
    qCDebug(lcDefault) << "STATUS/METER: defaultFileName() is not available yet";
    return QString{};
}

QString Meter::uniqueFileName(QString /*base*/, QString /*extension*/) const
{
    qCDebug(lcDefault) << "STATUS/METER: uniqueFileName() is not available yet";
    return QString{};
}

void Meter::ready_load_data_file()
{
    qCDebug(lcDefault) << "STATUS/METER: ready_load_data_file() is not available yet";
}
