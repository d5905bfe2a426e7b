#ifndef DATASETCOPIES_H
#define DATASETCOPIES_H

#include "data/datasetbufferpath.h"
#include "data/filecontrol.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QString>

class MeterDataBuffer;

// Where the store's files live, and the meter's data sets as the store
// keeps them: copies in the buffer folder under the names that
// dataSetBufferPath() gives (a refused name has no copy), each meter in a
// folder of its own. This class finds, checks, compares, combines and
// removes them; DataSetDownload writes them.
class DataSetCopies
{
public:
    explicit DataSetCopies(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    // The buffer folder and the main buffer file of the meter `name`; the
    // folder of `owner`'s copies inside it (none for an empty owner: the
    // buffer folder itself), and the part files of transfers that never
    // ended removed from both.
    void openFolders(const QString &name, const QString &owner);
    // The buffer folder, the meter's name the store's files are named
    // after, and its main buffer file.
    const QDir &bufferDir() const { return m_bufferDir; }
    QString bufferName() const { return m_bufferName; }
    QString bufferPath() const { return m_bufferPath; }
    // The folder of this meter's data-set copies.
    QString setsFolder() const;
    QString bufferFolder() const;
    // The binary scratch buffer of a viewed text set, which zoom and saving
    // read.
    QString viewScratchPath() const;
    // Where a data set's copy lives; a name that would land on the store's
    // own files has no copy either.
    DataSetBufferPath dataSetPath(const QString &name) const;
    // (path, kind) of a data set's buffered file in the buffer folder.
    QPair<QString, FileType> getBuffFilePath(const QString &name) const;

    bool compareFileNameWithBufferedFiles(QString name, qint64 expectedSize);
    bool compareBuffer(QString name, uint count, uint start);
    bool deleteBufferFile(QString name);
    void deleteStaleBuffers(QList<QByteArray> dirList);
    // Removes the copy (and any unfinished transfer) of every flash set of
    // the meter named `meterName`: the meter has erased its memory.
    void deleteFlashSetCopies(const QString &meterName);
    static bool isFileInDirectory(const QString &name, const QList<QByteArray> *dirList);
    // False without `*writeError` when the copy cannot be read; with it
    // when `out` could not take the lines.
    bool combineFile(FileControl *out, QString name, uint step, QString *writeError = nullptr);

private:
    friend class BufferFiles;

    bool removeBufferFile(const QString &path, const QString &name);

    MeterDataBuffer &m_buffer;
    QDir m_bufferDir;
    QString m_bufferName;
    QString m_bufferPath;
    QString m_setsFolder;
};

#endif // DATASETCOPIES_H
