#ifndef LINKDOWNLOADS_H
#define LINKDOWNLOADS_H

#include <QByteArray>
#include <QString>

class SerialInterface;

// A data set's download: a flash data set record by record into the sample
// store, or an SD file byte for byte into the set's buffered copy; and the
// deletion of an SD file. Holds the transfer's counts and the SD file's
// bytes not yet written.
class LinkDownloads
{
public:
    explicit LinkDownloads(SerialInterface &link);

    bool downloadDataSet(qint64 page, qint64 size);
    bool downloadFile(const QString &fileName, qint64 size);
    void deleteFile(const QString &fileName);
    // The reply set-up of each download, shared with the link's
    // beginTransfer.
    void prepareDataSet(qint64 size);
    void prepareSdFile(qint64 size);
    // What a stop leaves of a transfer: nothing.
    void reset();

    void processDataSetChunk(const QByteArray &record);
    void processSDDataSetChunk(const QByteArray &bytes);

    static void parseSDReadError(const QByteArray &bytes);

private:
    void dropEarlierTransfer();

    SerialInterface &m_link;
    // Records parsed, or SD file bytes taken, in this transfer.
    int m_received = 0;
    int m_recordsToDownload = 0;
    int m_recordCounter = 0;
    int m_sdFileSize = 0;
    // SD file bytes taken and not yet written to the set's copy.
    QByteArray m_chunk;
};

#endif // LINKDOWNLOADS_H
