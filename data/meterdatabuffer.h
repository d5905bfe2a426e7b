#ifndef METERDATABUFFER_H
#define METERDATABUFFER_H

#include "data/bufferfileheader.h"
#include "data/bufferfiles.h"
#include "data/datasetcopies.h"
#include "data/datasetdownload.h"
#include "data/filecontrol.h"
#include "data/recording.h"
#include "data/samplestore.h"
#include "data/sampleseries.h"
#include "data/scrollmode.h"
#include "data/setreplay.h"
#include "data/showntable.h"
#include "data/storetuning.h"
#include "data/tablecontent.h"
#include "data/tablelines.h"
#include "data/textload.h"
#include "data/writetrouble.h"
#include "data/zoomview.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class Properties;
class Settings;
class TableFormatter;

// The per-meter store of samples. It lives in the worker thread; every
// operation runs there. It is made of parts, each owning its own state:
//  - SampleSeries: the write block (the newest samples, not yet on disk),
//    its counters and the channel count; a full block is appended to the
//    meter's binary buffer file (or, while a data set is downloaded, to
//    that set's file);
//  - ZoomView: the view, a thinned copy for the plot, at most capacity()
//    samples in the Compressing style; zoom() rebuilds it from the file;
//  - Recording: samples taken while recording, not yet in the record file;
//  - BufferFiles, DataSetDownload, DataSetCopies, TableLines, TextLoad,
//    SetReplay, ShownTable, WriteTrouble: what their names give;
//  - StoreTuning: the limits and paces a test or a benchmark may change.
// The view and the panels' pending texts are a SampleStore that the panels
// share (sharedStore()), reached only under its lock.
//
// This class takes the samples and starts and ends series; the functions
// below that belong to a part only hand over. Invariants besides the
// series' own:
//  - the view's vectors below the channel count have equal length, and
//    channels above it stay empty in the view and the recording;
//  - one buffer file holds records of one width: the channel count does not
//    change while a series holds samples (a change starts a new series).
class MeterDataBuffer : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxChannels = ::MaxChannels; // the one channel limit

private:
    QSharedPointer<SampleStore> m_store;
    SampleSeries m_series;
    StoreTuning m_tuning;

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
    void setOverRanges(QList<float> maxRanges, QList<float> minRanges) { m_lines.setOverRanges(maxRanges, minRanges); }
    void setDecPos(QList<uint> decPos, QList<uint> intPos) { m_lines.setDecPos(decPos, intPos); }
    QList<uint> getDecPos() const { return m_lines.decPos(); }
    void appendDataPoints(const QDateTime &time, const QList<double> &values);
    qint64 getTotalRecords() const { return m_series.totalRecords(); }
    void clearView() { m_zoom.clearView(); }
    void clearBuffers();

    // --- Binary buffer files (BufferFiles)
    QPair<QString, FileType> getBuffFilePath(const QString &name) const { return m_copies.getBuffFilePath(name); }
    bool createBuffFile(const QString &path, FileType kind, int adc) { return m_files.createBuffFile(path, kind, adc); }
    void writeBuffHeader(int capacity, qint64 blocks, int channels, int adc)
    {
        m_files.writeBuffHeader(capacity, blocks, channels, adc);
    }
    bool readBuffHeader(BufferFileHeader *header) { return m_files.readBuffHeader(header); }
    bool writeHDD(int adc) { return m_files.writeHDD(adc); }
    bool bufferToHDD() { return m_files.bufferToHDD(); }
    void stopBufferingHDD(bool flush) { m_files.stopBufferingHDD(flush); }
    qint64 buffFileRecordCount(int channels) { return m_files.buffFileRecordCount(channels); }

    // --- Plot zoom and de-resolution (ZoomView)
    bool zoom(QDateTime min, QDateTime max, bool zooming) { return m_zoom.zoom(min, max, zooming); }
    bool deres(quint64 z) { return m_zoom.deres(z); }
    qint64 estimateIndex(const QDateTime &t) { return m_zoom.estimateIndex(t); }

    // --- Text data files (TableLines, Recording, TextLoad)
    QString tableString(const QDateTime &t, const QList<float> &values, FileType kind, bool absTime) const
    {
        return m_lines.tableString(t, values, kind, absTime);
    }
    void saveColumnHeaders(FileControl *file, QList<QString> *headers) { m_recording.saveColumnHeaders(file, headers); }
    bool initRecordFile(QString fileName, QList<uint> decPos, QList<float> maxRanges, QList<float> minRanges,
                        QList<QString> *headers)
    {
        return m_recording.initRecordFile(fileName, decPos, maxRanges, minRanges, headers);
    }
    bool openRecordFile() { return m_recording.openRecordFile(); }
    bool recordData() { return m_recording.recordData(); }
    bool pauseRecording() { return m_recording.pauseRecording(); }
    bool stopRecording() { return m_recording.stopRecording(); }
    bool saveBufferData(FileControl *out, int numChan, bool absTime)
    {
        return m_lines.saveBufferData(out, numChan, absTime);
    }
    bool loadDelimitedDataSet(QString path, TableFormatter *table, Settings *settings)
    {
        return m_textLoad.loadDelimitedDataSet(path, table, settings);
    }
    bool loadASCIIBufferFile(FileControl *file, TableFormatter *table, bool print, uint step, Settings *settings)
    {
        return m_textLoad.loadASCIIBufferFile(file, table, print, step, settings);
    }
    qint64 loadStoppedAtLine() const { return m_textLoad.loadStoppedAtLine(); }
    static constexpr qint64 MaxLoadLineBytes = TextLoad::MaxLoadLineBytes;
    QList<QByteArray> readFileHeaders(QString name) { return m_textLoad.readFileHeaders(name); }
    QList<QByteArray> readDataSetHeaders(QString name) { return m_textLoad.readDataSetHeaders(name); }

    // --- Data-set buffers (DataSetDownload, DataSetCopies, SetReplay)
    void setBuffFilename(QString name, int compBuffLen) { m_download.setBuffFilename(name, compBuffLen); }
    void startBuffering() { m_download.startBuffering(); }
    void writeRawData(QByteArray chunk) { m_download.writeRawData(chunk); }
    QString transferFailure() const { return m_download.transferFailure(); }
    QString setsFolder() const { return m_copies.setsFolder(); }
    bool compareFileNameWithBufferedFiles(QString name, qint64 expectedSize)
    {
        return m_copies.compareFileNameWithBufferedFiles(name, expectedSize);
    }
    bool compareBuffer(QString name, uint count, uint start) { return m_copies.compareBuffer(name, count, start); }
    bool deleteBufferFile(QString name) { return m_copies.deleteBufferFile(name); }
    void deleteStaleBuffers(QList<QByteArray> dirList) { m_copies.deleteStaleBuffers(dirList); }
    void deleteFlashSetCopies(const QString &meterName) { m_copies.deleteFlashSetCopies(meterName); }
    static bool isFileInDirectory(const QString &name, const QList<QByteArray> *dirList)
    {
        return DataSetCopies::isFileInDirectory(name, dirList);
    }
    bool combineFile(FileControl *out, QString name, uint step, QString *writeError = nullptr)
    {
        return m_copies.combineFile(out, name, step, writeError);
    }
    bool loadDataSetBuffer(QString name, TableFormatter *table, BufferFileHeader *header, uint step, bool clear,
                           bool print, Settings *settings)
    {
        return m_replay.loadDataSetBuffer(name, table, header, step, clear, print, settings);
    }
    bool loadRawBuffFile(TableFormatter *table, BufferFileHeader *header, bool print, uint step)
    {
        return m_replay.loadRawBuffFile(table, header, print, step);
    }

    qint64 samplesMissingFromFile() const { return m_files.samplesMissingFromFile(); }

    // --- What the data table shows (ShownTable). Set only by the
    // controller, when it fills or clears the table.
    void showNothing() { m_table.showNothing(); }
    void showCurrentSeries(TableContent::Kind kind, const QString &meter = QString(), const QString &name = QString())
    {
        m_table.showCurrentSeries(kind, meter, name);
    }
    const TableContent &tableContent() const { return m_table.content(); }
    bool showsCurrentSeries() const { return m_table.showsCurrentSeries(); }
    bool tableHasRecords(QString *goneFile = nullptr) const { return m_table.tableHasRecords(goneFile); }
    QString shownRecordsFile(TableContent::Columns *columns, qint64 *missing)
    {
        return m_table.shownRecordsFile(columns, missing);
    }
    TableContent::Columns currentColumns() const { return m_lines.currentColumns(); }
    bool writeRecordsAsText(FileControl *out, const QString &source, const TableContent::Columns &columns,
                            uint step, QString *why)
    {
        return m_lines.writeRecordsAsText(out, source, columns, step, why);
    }
    // --- Samples waiting for a file that failed to take them (WriteTrouble)
    qint64 unwrittenSampleCount() const { return m_trouble.unwrittenSampleCount(); }
    QString unwrittenSummary() const { return m_trouble.unwrittenSummary(); }

    // The parts, for what they tell and the few things they let be set.
    const SampleSeries &series() const { return m_series; }
    ZoomView &zoomView() { return m_zoom; }
    const ZoomView &zoomView() const { return m_zoom; }
    Recording &recording() { return m_recording; }
    const Recording &recording() const { return m_recording; }
    BufferFiles &files() { return m_files; }
    const BufferFiles &files() const { return m_files; }
    const DataSetCopies &copies() const { return m_copies; }
    const TableLines &lines() const { return m_lines; }
    const TextLoad &textLoad() const { return m_textLoad; }
    StoreTuning &tuning() { return m_tuning; }
    // The shared part, for as long as this object lives.
    SampleStore *sampleStore() const { return m_store.data(); }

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
    friend class BufferFiles;
    friend class DataSetCopies;
    friend class DataSetDownload;
    friend class Recording;
    friend class SetReplay;
    friend class ShownTable;
    friend class TableLines;
    friend class TextLoad;
    friend class WriteTrouble;
    friend class ZoomView;

    bool holdsSamples() const;
    void startNewSeries(int newChannels);
    void resetSeries();
    void retireWriteBlock();
    void adoptChannelCount(int channels);

    // While a file is replayed its values are clamped with the file's own
    // limits (set by the loader for the load's length), not with the
    // current range's.
    const float *m_clampLimits = nullptr;

    // The parts, each over state of its own; they reach the series and
    // one another through this object.
    BufferFiles m_files{*this};
    DataSetDownload m_download{*this};
    DataSetCopies m_copies{*this};
    Recording m_recording{*this};
    TableLines m_lines{*this};
    TextLoad m_textLoad{*this};
    SetReplay m_replay{*this};
    ZoomView m_zoom{*this};
    ShownTable m_table{*this};
    WriteTrouble m_trouble{*this};
};

#endif // METERDATABUFFER_H
