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

// The data lines of a text data file: neither a header line ('#') nor an
// empty one; -1 where the file cannot be read.
inline int dataLineCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            ++n;
    }
    return n;
}

#endif // FILECONTENTS_H
