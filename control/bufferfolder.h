#ifndef BUFFERFOLDER_H
#define BUFFERFOLDER_H

#include <QString>
#include <QStringList>

// The folder of the meters' buffer files and the files the program itself
// keeps there: "buffer" under the application data location, whatever a
// meter has or has not been told yet. Only the program's own kinds of file
// count, in the folder and in each meter's folder of data-set copies inside
// it, and no links: whatever else lies there, or elsewhere behind a link, is
// not the program's to delete.
class BufferFolder
{
public:
    BufferFolder();

    // Empty when the system names no application data location.
    QString path() const { return folder; }
    // An empty or relative folder would be the working directory.
    bool usable() const;
    bool exists() const;

    // The program's files there, by their names relative to the folder.
    QStringList ownFiles() const;
    // Removes the named files (as ownFiles names them); returns how many
    // stay, each of them logged.
    int remove(const QStringList &names) const;

private:
    QString folder;
};

#endif // BUFFERFOLDER_H
