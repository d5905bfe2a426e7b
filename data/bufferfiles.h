#ifndef BUFFERFILES_H
#define BUFFERFILES_H

#include "data/bufferfileheader.h"
#include "data/filecontrol.h"
#include "data/pendingrecords.h"

#include <QString>

class MeterDataBuffer;

// The store's binary buffer files: where full write blocks go, and their
// headers. Records a file does not take wait (PendingRecords) until a
// write succeeds or maxPendingBytes is reached, when they are given up and
// counted, so the series' file is known to be incomplete. It owns the file
// object, and knows whether a data set is being taken in (buffering) or a
// file replayed (loading), which decides where blocks go.
class BufferFiles
{
public:
    // Where full write blocks go: set by clearBuffers (the meter's main
    // buffer file), setBuffFilename (a transfer's part file) and
    // loadDataSetBuffer (nowhere for a binary set, which is on disk already;
    // the scratch buffer for a text set, so zoom and saving can read it).
    enum class Target : quint8 { MainFile, DataSetPart, ViewScratch, Nowhere };

    explicit BufferFiles(MeterDataBuffer &buffer) : m_buffer(buffer) {}
    ~BufferFiles();
    BufferFiles(const BufferFiles &) = delete;
    BufferFiles &operator=(const BufferFiles &) = delete;

    // The buffer file now in use (the main one, a set's copy or part file,
    // the scratch buffer); null before the first.
    FileControl *file() const { return m_file; }
    qint64 blocksWritten() const { return m_blocksWritten; }
    // A data set's transfer is taken in, and a file's records replayed,
    // in this store.
    bool buffering() const { return m_isBuffering; }
    void setBuffering(bool on) { m_isBuffering = on; }
    bool loading() const { return m_isLoading; }
    void setLoading(bool on) { m_isLoading = on; }

    bool createBuffFile(const QString &path, FileType kind, int adc);
    void writeBuffHeader(int capacity, qint64 blocks, int channels, int adc);
    bool readBuffHeader(BufferFileHeader *header);
    // Whole records of `channels` values in the open buffer file; a cut-off
    // tail is logged and left out.
    qint64 buffFileRecordCount(int channels);
    bool writeHDD(int adc);
    bool bufferToHDD();
    void stopBufferingHDD(bool flush);

    // The write block is full: it goes where the target says before the
    // next sample joins it.
    void flushFullBlock();
    // A sample joined the write block (with the store's mutex held).
    void noteSampleHeld() { m_blockFromFile = target() == Target::Nowhere; }
    // The write block was emptied.
    void blockLeft() { m_blockFromFile = false; }
    // The write block's samples came from a file being replayed, so they
    // are on disk already and must not be written again.
    bool blockFromFile() const { return m_blockFromFile; }
    // The series ends: what its file never took is given up.
    void endSeries();

    // Where blocks go now; a replay announced by loading() alone (its
    // samples come from a file) writes nowhere either.
    Target target() const;
    Target chosenTarget() const { return m_target; }
    void setTarget(Target target) { m_target = target; }
    // file() is the meter's main buffer file (not a set's copy, part file
    // or the scratch buffer), so live blocks may be appended to it.
    bool isMainFile() const { return m_isMain; }
    // file() names `path` (a set's copy or part file) from now on, or is
    // dropped when it names `path` and that file is gone.
    void pointAt(const QString &path, FileType kind);
    // The same, closing the buffer file first, to read a set's copy.
    void readFrom(const QString &path, FileType kind);
    void dropFileObject(const QString &path);

    // Another try for records that are waiting, outside a block write.
    bool retryUnwritten();
    // Between blocks, the live series' waiting records get another try once
    // their wait is over.
    void retryOnClock()
    {
        if (m_pending.retrying())
            retryBufferFileOnClock();
    }
    // Records that wait for a transfer's part file are the set's: they go
    // with it, never to the live series' file.
    void dropPending(const QString &setPath);
    qint64 pendingCount() const { return m_pending.count(); }
    QString writeError() const { return m_pending.writeError(); }
    // Samples of this series that are not in its buffer file: waiting for a
    // write that failed, or given up. Saving and zoom report them.
    qint64 samplesMissingFromFile() const { return m_pending.lost() + m_pending.count(); }

private:
    friend class MeterDataBuffer;
    friend class DataSetCopies;
    friend class DataSetDownload;
    friend class SetReplay;
    friend class ShownTable;
    friend class TableLines;
    friend class ZoomView;

    void holdWriteBlock();
    bool writeUnwritten();
    void giveUpUnwritten();
    void moveToEndOfBuffFile();
    bool useMainBufferFile();
    bool createMainBufferFile();
    void retryBufferFileOnClock();

    MeterDataBuffer &m_buffer;
    FileControl *m_file = nullptr;
    qint64 m_blocksWritten = 0;
    bool m_isBuffering = false;
    bool m_isLoading = false;
    Target m_target = Target::MainFile;
    bool m_isMain = false;
    bool m_blockFromFile = false;
    PendingRecords m_pending;
};

#endif // BUFFERFILES_H
