#ifndef FILECONTENTS_H
#define FILECONTENTS_H

// What a file a test made the program write holds, and a data file for it
// to read, for the tests of any folder.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTime>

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

// A data file of the gauss meter with `count` rows, 100 ms apart.
inline QByteArray gaussFile(int count)
{
    QByteArray text("#Time,Bx (gauss),By (gauss),Bz (gauss),Magnitude (gauss)\n");
    for (int i = 0; i < count; ++i)
        text += QTime(0, 0).addMSecs(i * 100).toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1()
                + ",1.000,2.000,3.000,3.742\r\n";
    return text;
}

#endif // FILECONTENTS_H
