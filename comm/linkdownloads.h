#ifndef LINKDOWNLOADS_H
#define LINKDOWNLOADS_H

#include <QByteArray>
#include <QList>
#include <QString>

class SerialInterface;

// A data set's download: a flash data set record by record into the sample
// store, or an SD file byte for byte into the set's buffered copy; and the
// deletion of an SD file. Holds the transfer's counts, the SD file's bytes
// not yet written and the meter's over-range values.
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
    void setOverRanges(const QList<float> &overRanges) { m_overRanges = overRanges; }

    void processDataSetChunk(const QByteArray &record);
    void processSDDataSetChunk(const QByteArray &bytes);

    static void parseSDReadError(const QByteArray &bytes);

private:
    // The start both downloads share: the view cleared and the framer idle
    // while the meter is stopped, nothing of an earlier transfer kept.
    void quietBeforeTransfer();

    SerialInterface &m_link;
    // Records parsed, or SD file bytes taken, in this transfer.
    int m_received = 0;
    int m_recordsToDownload = 0;
    int m_recordCounter = 0;
    int m_sdFileSize = 0;
    // SD file bytes taken and not yet written to the set's copy.
    QByteArray m_chunk;
    // Over-range value per number of decimals; its length bounds the
    // decimals a data-set record may carry.
    QList<float> m_overRanges;
};

#endif // LINKDOWNLOADS_H
