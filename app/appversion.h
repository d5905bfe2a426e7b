#ifndef APPVERSION_H
#define APPVERSION_H

#include <QtGlobal>

// The program version shown in the About box.
struct AppVersion
{
    qint32 major = 1;
    qint32 minor = 2;
    qint32 patch = 2;
};

#endif // APPVERSION_H
