#include "app/metatypes.h"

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
        return true;
    }();
    Q_UNUSED(done);
}
