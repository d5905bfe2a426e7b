#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <QLoggingCategory>

// Every component writes to Qt's "default" category. qCDebug(lcDefault) only
// builds the message when that category is enabled, which keeps per-sample
// and per-chunk lines free when debug output is switched off.
inline const QLoggingCategory &lcDefault()
{
    return *QLoggingCategory::defaultCategory();
}

#endif // DIAGNOSTICS_H
