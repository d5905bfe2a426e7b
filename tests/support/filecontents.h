#ifndef FILECONTENTS_H
#define FILECONTENTS_H

// What a file a test made the program write holds, for the tests of any
// folder.

#include <QByteArray>
#include <QFile>
#include <QString>

// Empty where the file cannot be read.
inline QByteArray contents(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

#endif // FILECONTENTS_H
