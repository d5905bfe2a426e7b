#include "app/metatypes.h"

#include "comm/commprotocol.h"
#include "comm/legacyprotocol.h"
#include "comm/properties.h"
#include "comm/settings.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QPixmap>
#include <QStringList>

void registerMetaTypes()
{
    static const bool done = [] {
        qRegisterMetaType<QByteArrayList>("QByteArrayList");
        qRegisterMetaType<QList<int>>("QList<int>");
        qRegisterMetaType<QList<float>>("QList<float>");
        qRegisterMetaType<QPixmap>("QPixmap");
        qRegisterMetaType<CommProtocol>("CommProtocol");
        qRegisterMetaType<LegacyProtocol::headerDataType>("LegacyProtocol::headerDataType");
        qRegisterMetaType<Properties *>("Properties*");
        qRegisterMetaType<Settings *>("Settings*");
        return true;
    }();
    Q_UNUSED(done);
}
