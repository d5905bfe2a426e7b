#ifndef COMMPROTOCOL_H
#define COMMPROTOCOL_H

#include <QMetaType>
#include <QtGlobal>

// Kind of connection a meter is reached through. Held in 32 bits because it
// is stored in the meter records and passed between threads as a plain value.
enum class CommProtocol : qint32 {
    Serial = 0,
    Network = 1,
    NetworkRaw = 2
};

Q_DECLARE_METATYPE(CommProtocol)

#endif // COMMPROTOCOL_H
