/*
 * Registers the types that queued signals between the worker and GUI threads carry, each under the
 * name its signals spell. A queued argument of an unregistered type cannot be delivered.
 */
#include "app/metatypes.h"

#include "app/appconfig.h"
#include "model/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "model/properties.h"
#include "model/settings.h"
#include "control/meter.h"
#include "control/newmeterinfo.h"
#include "data/samplestore.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QPixmap>
#include <QStringList>

void registerMetaTypes()
{
    // A function-local static is initialised once, even under concurrent first calls, so these
    // registrations run on the first call only.
    static const bool done = [] {
        qRegisterMetaType<QByteArrayList>("QByteArrayList");
        qRegisterMetaType<QList<int>>("QList<int>");
        qRegisterMetaType<QList<float>>("QList<float>");
        qRegisterMetaType<QPixmap>("QPixmap");
        qRegisterMetaType<CommProtocol>("CommProtocol");
        qRegisterMetaType<LegacyProtocol::headerDataType>("LegacyProtocol::headerDataType");
        // For pointer types only the address crosses threads, and the object stays shared with its
        // sender.
        qRegisterMetaType<Properties *>("Properties*");
        qRegisterMetaType<Settings *>("Settings*");
        qRegisterMetaType<Properties>("Properties");
        qRegisterMetaType<Settings>("Settings");
        qRegisterMetaType<QList<QString>>("QList<QString>");
        qRegisterMetaType<QList<double>>("QList<double>");
        qRegisterMetaType<QList<quint32>>("QList<quint32>");
        // The shared sample store, as MeterManager::ready_init_gui hands it on.
        qRegisterMetaType<QVector<QDateTime> *>("QVector<QDateTime>*");
        qRegisterMetaType<QList<QVector<float> *> *>("QList<QVector<float>*>*");
        qRegisterMetaType<double *>("double*");
        qRegisterMetaType<QMutex *>("QMutex*");
        qRegisterMetaType<QList<QString> *>("QList<QString>*");
        // The copy held in the queued event keeps the store alive until the slot runs.
        qRegisterMetaType<QSharedPointer<SampleStore>>("QSharedPointer<SampleStore>");
        qRegisterMetaType<MeterOperation>("MeterOperation");
        qRegisterMetaType<NewMeterInfo>("NewMeterInfo");
        qRegisterMetaType<AppProperties *>("AppProperties*");
        // The preferences record, as update_meter_settings hands it on.
        qRegisterMetaType<AppProperties>("AppProperties");
        return true;
    }();
    // The flag only makes the lambda run and is never read.
    Q_UNUSED(done);
}
