#ifndef SAFEFILENAME_H
#define SAFEFILENAME_H

#include <QString>

// Turns text that comes from outside the program (a meter's name, a file name
// the meter reports) into exactly one file-name component that is safe to join
// to one of the program's folders: path separators, drive colons, characters
// Windows refuses and control characters become '_', leading dots become '_',
// Windows device names (CON, NUL, COM1, ...) get a leading '_', and an empty
// result becomes "unnamed". Ordinary names ("ORVEL", "BRONVIK II",
// "log001.csv") come out unchanged.
QString safeFileNameComponent(const QString &name);

#endif // SAFEFILENAME_H
