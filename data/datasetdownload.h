#ifndef DATASETDOWNLOAD_H
#define DATASETDOWNLOAD_H

#include "data/datasettransfer.h"

#include <QByteArray>
#include <QString>

class MeterDataBuffer;

// The store's side of a data set's way from the meter into its copy: an SD
// file's raw bytes or a flash set's records go to a part file of its own
// (the records through the store's write block and BufferFiles), which
// becomes the set's copy only once the whole set is in. A set's copy is
// written by nothing else: live blocks, comparisons and replays never write
// into one.
class DataSetDownload
{
public:
    explicit DataSetDownload(MeterDataBuffer &buffer) : m_buffer(buffer) {}

    void setBuffFilename(QString name, int compBuffLen);
    // A recording ends before a transfer's records arrive.
    void startBuffering();
    void writeRawData(QByteArray chunk);
    // Why the last transfer's set got no copy although it arrived whole or
    // was written to (see DataSetTransfer::lastFailure); empty otherwise.
    QString transferFailure() const { return m_transfer.lastFailure(); }

    const DataSetTransfer &transfer() const { return m_transfer; }
    // The records waiting are a transfer's, bound for its part file.
    bool writing() const;
    // The series holds a transfer's records (from its start to the next
    // clearBuffers or load), which no panel shows.
    bool holdsTransfer() const { return m_transferSeries; }
    // The records of a flash transfer are all in its part file: a whole set
    // replaces the set's copy; the first records of a comparison (or what a
    // broken-off transfer brought) leave the copy as it was.
    bool finishRecords();
    // The set's copy cannot be made: what arrives for it is dropped, and
    // what waited for its part file is the set's, never the live series'
    // (nor lost samples of the stream).
    void fail(const QString &why);
    void dropRecords();
    void abandon();
    // The series the transfer fed ends: so does an unfinished transfer.
    void endSeries()
    {
        abandon();
        m_transferSeries = false;
    }

private:
    bool finishRaw();

    MeterDataBuffer &m_buffer;
    DataSetTransfer m_transfer;
    bool m_transferSeries = false;
};

#endif // DATASETDOWNLOAD_H
