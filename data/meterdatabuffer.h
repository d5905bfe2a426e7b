#ifndef METERDATABUFFER_H
#define METERDATABUFFER_H

#include "data/bufferfileheader.h"
#include "data/datasetbufferpath.h"
#include "data/datasettransfer.h"
#include "data/filecontrol.h"
#include "data/localtimecache.h"
#include "data/samplestore.h"
#include "data/scrollmode.h"
#include "data/tablecontent.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class LoadBatch;
class Properties;
class Settings;
class TableFormatter;
class TextDataReader;

// The per-meter store of samples. It lives in the worker thread; every
// operation runs there. It keeps
//  - the write block: the newest samples, not yet on disk; a full block is
//    appended to the meter's binary buffer file (or, while a data set is
//    downloaded, to that set's file);
//  - the view: a thinned copy for the plot, at most viewCapacity samples in
//    the Compressing style; zoom() rebuilds it from the buffer file;
//  - RecordBuff: samples taken while recording, not yet in the record file;
//  - new_data / new_peaks: the panels' pending texts.
// The view, new_stream_freq, new_data, new_peaks and new_data_mutex belong to
// a SampleStore that the panels may share (sharedStore()); the raw pointers
// below point into it and stay valid as long as any holder keeps it.
//
// Invariants (all samples since the last clearBuffers form one "series"):
//  - the write block's vectors have length writeIndex + 1; channels at or
//    above numChan stay empty, in the write block, RecordBuff and the view;
//  - getTotalRecords() == lastFlushedIndex + writeIndex + 2, the samples
//    appended in this series;
//  - view_time_vector and the view vectors below numChan have equal length;
//  - one buffer file holds records of one width: numChan does not change
//    while a series holds samples (a change starts a new series);
//  - allDataResFactor is a power of two, at least the smallest one above
//    the number of full blocks in this series;
//  - every time held is UTC.
//
// Data sets of the meter are kept in the buffer folder under the names that
// dataSetBufferPath() gives (a refused name has no copy). A set's copy is
// written only by a whole transfer, through a part file that replaces it at
// the end; live blocks, comparisons and replays never write into a copy.
// A viewed text set's blocks go to a binary scratch buffer that zoom and
// saving read. The loaders reach the data table only through TableFormatter
// and never hold new_data_mutex while they call it.
class MeterDataBuffer : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxChannels = ::MaxChannels; // the one channel limit

    // Samples taken while recording; same layout as the write block.
    struct RecordBuffer
    {
        QVector<QDateTime> *time_vector = nullptr;
        QVector<float> *vectors[MaxChannels] = {};
    };

private:
    // Storage behind the pointer members; declared first so it exists
    // before they are set.
    QSharedPointer<SampleStore> m_store;
    QVector<QDateTime> m_writeTimes;
    QVector<float> m_writeValues[MaxChannels];
    QVector<QDateTime> m_recordTimes;
    QVector<float> m_recordValues[MaxChannels];

public:
    explicit MeterDataBuffer(QObject *parent = nullptr);
    ~MeterDataBuffer() override;

    // The shared part, for a holder that must keep it beyond this object.
    QSharedPointer<SampleStore> sharedStore() const { return m_store; }

    // --- Sample store
    // `owner` (dataSetFolderName) names the folder inside the buffer folder
    // that keeps one meter's data-set copies; empty: they live in the buffer
    // folder itself.
    void init(uchar numChan, int capacity, QString name, QString owner = QString());
    void setChannelSettings(Properties *properties, Settings *settings);
    void setOverRanges(QList<float> maxRanges, QList<float> minRanges);
    void setDecPos(QList<uint> decPos, QList<uint> intPos);
    QList<uint> getDecPos() const;
    void appendDataPoints(const QDateTime &time, const QList<double> &values);
    qint64 getTotalRecords() const;
    void clearView();
    void clearBuffers();

    // --- Binary buffer files
    // (path, kind) of a data set's buffered file in the buffer folder.
    QPair<QString, FileType> getBuffFilePath(const QString &name) const;
    bool createBuffFile(const QString &path, FileType kind, int adc);
    void writeBuffHeader(int capacity, qint64 blocks, int channels, int adc);
    bool readBuffHeader(BufferFileHeader *header);
    bool writeHDD(int adc);
    bool bufferToHDD();
    void stopBufferingHDD(bool flush);
    // Whole records of `channels` values in the open buffFile; a cut-off
    // tail is logged and left out.
    qint64 buffFileRecordCount(int channels);

    // --- Plot zoom and de-resolution
    bool zoom(QDateTime min, QDateTime max, bool zooming);
    bool deres(quint64 z);
    qint64 estimateIndex(const QDateTime &t);

    // --- Text data files
    // One table line: time text, delimiter, one formatValue text per value,
    // "\r\n". A null string for an empty list or an invalid time.
    QString tableString(const QDateTime &t, const QList<float> &values, FileType kind, bool absTime) const;
    void saveColumnHeaders(FileControl *file, QList<QString> *headers);
    bool initRecordFile(QString fileName, QList<uint> decPos, QList<float> maxRanges, QList<float> minRanges,
                        QList<QString> *headers);
    bool openRecordFile();
    bool recordData();
    bool pauseRecording();
    bool stopRecording();
    bool saveBufferData(FileControl *out, int numChan, bool absTime);
    bool loadDelimitedDataSet(QString path, TableFormatter *table, Settings *settings);
    bool loadASCIIBufferFile(FileControl *file, TableFormatter *table, bool print, uint step, Settings *settings);
    // The line of the file (from 1, header lines counted) at which the last
    // text load stopped on a bad line; 0 when it read to the end. What came
    // before that line stays loaded.
    qint64 loadStoppedAtLine() const { return m_loadStopLine; }
    // No table line comes near this; a longer line is refused unread.
    static constexpr qint64 MaxLoadLineBytes = 1024 * 1024;
    // The leading "#" and empty lines of a text data file, at most
    // TextDataReader::MaxHeaderLines of them: an absolute path names a
    // user's file, any other name a data set's copy.
    QList<QByteArray> readFileHeaders(QString name);
    // The same for a data set's copy only: a set name from the meter is
    // never taken for a path, absolute or not.
    QList<QByteArray> readDataSetHeaders(QString name);

    // --- Data-set buffers
    void setBuffFilename(QString name, int compBuffLen);
    void startBuffering();
    void writeRawData(QByteArray chunk);
    // Why the last transfer's set got no copy although it arrived whole or
    // was written to (see DataSetTransfer::lastFailure); empty otherwise.
    QString transferFailure() const;
    // The folder of this meter's data-set copies.
    QString setsFolder() const;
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
    bool loadDataSetBuffer(QString name, TableFormatter *table, BufferFileHeader *header, uint step, bool clear,
                           bool print, Settings *settings);
    bool loadRawBuffFile(TableFormatter *table, BufferFileHeader *header, bool print, uint step);

    // While recording, what is pending in RecordBuff reaches the record file
    // at least this often, not only when a write block fills (which can be
    // most of an hour of samples). 0 or less: after every sample.
    int recordFlushIntervalMs = 2000;
    // The most that may wait in memory for a file that cannot be written
    // (buffer-file records, record-file lines) before it is given up.
    qint64 maxPendingBytes = 64 * 1024 * 1024;
    // The pause after each loaded text line, which paces a load to at most
    // 200 lines a second; a benchmark sets 0 to measure what the load costs
    // besides it.
    int loadPauseMs = 5;
    // Samples of this series that are not in its buffer file: waiting for a
    // write that failed, or given up. Saving and zoom report them.
    qint64 samplesMissingFromFile() const;

    // --- What the data table shows (TableContent). Set only by the
    // controller, when it fills or clears the table; nothing else the
    // store does changes it.
    void showNothing();
    // The current series is what the table shows from now on.
    void showCurrentSeries(TableContent::Kind kind, const QString &meter = QString(),
                           const QString &name = QString());
    const TableContent &tableContent() const { return m_shown; }
    // The shown series is still the store's current one.
    bool showsCurrentSeries() const;
    // The table shows records a save can write, without writing anything;
    // `*goneFile` names the file that should hold them when it is gone.
    bool tableHasRecords(QString *goneFile = nullptr) const;
    // The binary buffer file that holds every record the table shows (the
    // shown series' pending samples are written to it first), empty when
    // none reached a file; `*columns` how they were shown, `*missing` how
    // many shown samples never reached the file.
    QString shownRecordsFile(TableContent::Columns *columns, qint64 *missing);
    // The column formats the store writes table lines with now.
    TableContent::Columns currentColumns() const;
    // The records of the binary buffer file `source` as table lines into
    // `out` (opened for writing when it is not open), formatted with
    // `columns`; recordsDownloaded(step) after every `step` records (none
    // for 0). False with `*why` (the system's reason for a failed write).
    bool writeRecordsAsText(FileControl *out, const QString &source, const TableContent::Columns &columns,
                            uint step, QString *why);
    // Samples waiting for a record or buffer file that failed to take them,
    // and a text that says how many, where and why (empty when none wait).
    qint64 unwrittenSampleCount() const;
    QString unwrittenSummary() const;

    // Members, in the order of the store's data model. Panels read the
    // shared ones only with new_data_mutex held.
    QMutex *new_data_mutex;
    QVector<QDateTime> *write_time_vector;
    QVector<float> *writeVectors[MaxChannels];
    RecordBuffer RecordBuff;
    QVector<QDateTime> *view_time_vector;
    QDateTime zoomEnd;
    QList<QVector<float> *> *data_vecs;
    QList<QString> *new_data;
    QList<QString> *new_peaks;
    bool absTime = false;
    QDateTime t0;
    double &new_stream_freq;
    QDir bufferDir;
    QString bufferName;
    QString bufferPath;
    int viewCapacity = 10000;
    int viewIndex = -1;
    int blockSize = 10000;
    qint64 writeIndex = -1;
    FileControl *recordFile = nullptr;
    qint64 blocksWritten = 0;
    qint64 lastFlushedIndex = -1;
    qint64 resFactor = 1;
    qint64 allDataResFactor = 1;
    qint64 decimationCount = 0;
    ScrollMode scrollMode = ScrollMode::Compressing;
    FileControl *buffFile = nullptr;
    int numChan = 0;
    int adcIndex = 0;
    QString lineBuffer;
    float minRanges[MaxChannels] = {};
    float maxRanges[MaxChannels] = {};
    QList<uint> decPos;
    QList<uint> intPos;

    // Process-wide: the program works with one meter at a time. Read and
    // written only in the worker thread.
    static bool isRecording;
    static bool isBuffering;
    static bool isLoading;
    static bool headerWritten;
    static int flushCount;
    static int flushCapacity;

signals:
    void recordsDownloaded(uint numParsed);
    void data_save_finished();
    // The table lines of a loaded batch of records, in order.
    void print_table_lines(QStringList new_lines);
    // A status-bar text about the store's files (a file that cannot be
    // written).
    void storeStatus(QString text);
    // unwrittenSummary() whenever it changes: a text while writes fail, an
    // empty one once everything is written (or given up and reported).
    void writeTrouble(QString text);

private:
    QString bufferFolder() const;
    DataSetBufferPath dataSetPath(const QString &name) const;
    QString viewScratchPath() const;
    void abandonTransfer();
    void failTransfer(const QString &why);
    void dropTransferRecords();
    bool writingTransfer() const;
    bool finishRawTransfer();
    bool finishRecordTransfer();
    void dropFileObject(const QString &path);
    void endRecordingKeepingSamples();
    void dropRecordFile();
    void clearRecordBuffer();
    void endUnwritableRecording();
    bool removeBufferFile(const QString &path, const QString &name);
    void adoptChannelCount(int channels);
    QString formatColumn(float value, int channel) const;
    void stopLoadAt(qint64 line, const QString &why);
    // The rows of `reader` into the table and the store, as far as the
    // first bad line; the file is closed at a bad line.
    bool loadTextRows(TextDataReader *reader, FileControl *file, TableFormatter *table, bool print, uint step,
                      Settings *settings);
    // The first `taken` records of a loaded batch, which the table took:
    // their lines sent on when `print`, the records stored, their progress
    // steps of `step` counted.
    void deliverLoaded(const LoadBatch &batch, int taken, const QStringList &lines, bool print, uint step);
    static QList<QByteArray> headerLinesOf(const QString &path);

    QString completeCurrentSeries();
    void sealShownSeries();
    // Counts the series: every clear starts the next.
    quint64 m_series = 0;
    TableContent m_shown;

    bool seriesEnd(qint64 *ms);
    bool holdsSamples() const;
    void startNewSeries(int newChannels);
    void resetSeries();
    void retireWriteBlock();
    void holdWriteBlock();
    bool writeUnwritten();
    bool retryUnwritten();
    void giveUpUnwritten();
    void moveToEndOfBuffFile();

    // The write block's samples came from a file being replayed, so they
    // are on disk already and must not be written again.
    bool m_writeBlockFromFile = false;

    DataSetTransfer m_transfer;
    // The series holds a transfer's records (from its start to the next
    // clearBuffers or load), which no panel shows.
    bool m_transferSeries = false;
    QString m_setsFolder;
    // Encoded records of this series that the buffer file has not taken yet,
    // in order, and the samples given up on.
    QByteArray m_unwritten;
    qint64 m_unwrittenCount = 0;
    qint64 m_lostRecords = 0;
    // Where full write blocks go: set by clearBuffers (the meter's main
    // buffer file), setBuffFilename (a transfer's part file) and
    // loadDataSetBuffer (nowhere for a binary set, which is on disk already;
    // the scratch buffer for a text set, so zoom and saving can read it).
    enum class BlockTarget : quint8 { MainFile, DataSetPart, ViewScratch, Nowhere };
    BlockTarget m_blockTarget = BlockTarget::MainFile;
    BlockTarget blockTarget() const;
    // buffFile is the meter's main buffer file (not a set's copy, part file
    // or the scratch buffer), so live blocks may be appended to it.
    bool m_buffFileIsMain = false;
    bool useMainBufferFile();
    bool createMainBufferFile();
    void reportWriteTrouble();
    void pointBuffFileAt(const QString &path, FileType kind);
    // While a file is replayed its values are clamped with the file's own
    // limits (0: unknown, no clamp), not with the current range's.
    bool m_useLoadLimits = false;
    float m_loadLimits[MaxChannels] = {};
    // Local times of loaded lines, replayed records and written lines.
    mutable LocalTimeCache m_localTimes;
    QElapsedTimer m_recordClock;
    // Where the last text load stopped.
    qint64 m_loadStopLine = 0;
    // RecordBuff's first m_recordEncodedCount samples as the record file's
    // bytes, kept while the file does not take them; and the wait before the
    // next periodic try (0: no failure).
    QByteArray m_recordEncoded;
    qint64 m_recordEncodedCount = 0;
    int m_recordBackoffMs = 0;
    // Why the record file and the buffer file took nothing at their last
    // try (empty: it took everything), and the trouble last reported.
    QString m_recordWriteError;
    QString m_bufferWriteError;
    QString m_reportedTrouble;
    // Records waiting for the main buffer file are tried again later and
    // later between blocks (0: no failure), so the file catches up soon
    // after there is room again.
    QElapsedTimer m_bufferRetryClock;
    int m_bufferRetryMs = 0;
    void noteBufferWriteFailed(const QString &why);
    void retryBufferFileOnClock();
    static constexpr int MinRecordBackoffMs = 1000;
    static constexpr int MaxRecordBackoffMs = 5 * 60 * 1000;
};

#endif // METERDATABUFFER_H
