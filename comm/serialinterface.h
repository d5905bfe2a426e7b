#ifndef SERIALINTERFACE_H
#define SERIALINTERFACE_H

#include "comm/meterinterface.h"
#include "model/properties.h"
#include "model/settings.h"
#include "platform/diagnostics.h"
#include "model/repeatedlines.h"
#include "data/samplestore.h"
#include "platform/serialportcatalog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

class MeterDataBuffer;
class QSerialPort;

// The serial link to one meter: owns the port, writes the six-byte command
// frames and frames whatever the meter sends according to the reply state
// set by the request that expects it.
//
// Every request blocks the calling (worker) thread for its sleeps and write
// waits. Bytes that arrive meanwhile are handled inside those waits, in the
// reply state the request has already set; that is why each request sets the
// state before it writes its command.
class SerialInterface : public MeterInterface
{
    Q_OBJECT

public:
    // Which reply the next bytes from the meter belong to. Scoped so that the
    // names do not clash with the record types of the same names.
    enum class ReplyState : qint32 {
        SetSettingsResponse = 0,
        Idle = 1,
        Detect = 2,
        AdcSettings = 3,
        Properties = 4,
        Directory = 5,
        SdDirectory = 6,
        DataSet = 7,
        SdDataSet = 8,
        Settings = 9,
        Stream = 10,
        DeleteDataSet = 11,
        DeleteSdFile = 12,
        DeleteChip = 13,
        DeleteSdAll = 14,
        SetTime = 15,
        SetDate = 16
    };
    Q_ENUM(ReplyState)

    // Size of one text packet: 20 payload bytes and the last-packet marker.
    static constexpr int TextPacketSize = 21;
    // A meter's texts are a few hundred bytes; one that never sends its
    // last-packet marker would otherwise be acknowledged for ever.
    static constexpr int MaxTextReplySize = 4096;
    // Channels of a record (the one channel limit); a record has one value
    // group more for its time.
    static constexpr int MaxChannels = ::MaxChannels;
    static constexpr int MaxGroupsPerRecord = MaxChannels + 1;
    // The longest SD directory entry a meter can list: a long file name of
    // 255 characters (up to three UTF-8 bytes each), ',', a 64-bit size in
    // decimal and its ';'.
    static constexpr int MaxSdEntrySize = 255 * 3 + 1 + 20 + 1;

    // The meter's command bytes, each named once.
    enum Command : quint8 {
        CmdGetProp = 0x01,
        CmdGetSett = 0x02,
        CmdGetSample = 0x03,
        CmdStartStream = 0x04,
        CmdGetDir = 0x05,
        CmdAck = 0x08,
        CmdGetDataSet = 0x0B,
        CmdDeleteDataSet = 0x0C,
        CmdSetClock = 0x0D,
        CmdSetSettings = 0x0E,
        CmdDeleteChip = 0x13,
        CmdTerminate = 0x14,
        CmdGetAdcSett = 0x1C,
        CmdGetSdDir = 0x26,
        CmdGetSdFile = 0x27,
        CmdDeleteSdFile = 0x28,
        CmdDeleteSdAll = 0x29,
        CmdStop = 0xFF
    };

    explicit SerialInterface(QObject *parent = nullptr);
    ~SerialInterface() override;

    // --- Set-up
    void init(const QString &portName, MeterDataBuffer *buffer);
    // Where the detection pass takes its port list from; the system's ports
    // and the announced emulated bridges unless set.
    void setPortCatalog(const SerialPortCatalog &catalog);

    // --- Writing
    void sendData(const QByteArray &frame, int length);

    // --- Requests
    void getSettings();
    void getAdcSettings();
    bool downloadDataSet(qint64 page, qint64 size);
    bool downloadFile(const QString &fileName, qint64 size);
    void deleteDataSet(int page, int size);
    void deleteFile(const QString &fileName);
    void deleteChip();
    void deleteAllSDFiles();
    void setStreamPeriod(int value);
    void setAdcSetting(int index);
    void setMeterTime();
    void setMeterDate();
    void startStreaming(const QString &portName, float streamPeriod);

    // --- Control
    void sendStopCommands();
    void stop();
    void terminateDownload();
    void closePort();
    // Closes the port and opens it again on its path, as a reconnection
    // does; false when it does not open.
    bool reopen();
    void setNumChan(int groups);
    void resetDecPosList();
    QByteArray getDirectoryData() const;

    // --- Reading
    // Frames bytes the meter sent as readData does after reading the port.
    // Public so that framing can be driven without a port.
    void handleBytes(const QByteArray &bytes);
    void processReply(const QByteArray &unit);
    void processStreamData(const QByteArray &unit);
    bool checkAdcSettingChange(char flags);

    // Enters a reply state through the same set-up its request runs, without
    // writing anything to the meter: for handling bytes without a port.
    void beginReply(ReplyState state);
    // The same for a data-set or SD-file transfer of `size` records or bytes,
    // through the set-up of downloadDataSet and downloadFile.
    void beginTransfer(ReplyState state, qint64 size);

    // Logs the SD error code that follows the last 0x07 of `bytes`.
    static void parseSDReadError(const QByteArray &bytes);

    // --- Frames (the constant frames are built once; these build the
    // parameterised ones)
    static QByteArray constantFrame(quint8 command);
    static QByteArray dataSetFrame(quint8 command, qint64 page, qint64 size);
    static QByteArray streamPeriodFrame(int value);
    static QByteArray adcSettingFrame(int index);
    static QByteArray timeFrame(const QTime &time);
    static QByteArray dateFrame(const QDate &date);
    static QByteArray fileNameFrame(quint8 command, const QString &fileName);

    // --- Observers
    ReplyState replyState() const { return m_replyState; }
    const QByteArray &heldReply() const { return partialReply; }
    bool isMidToken() const { return midToken; }
    int unitSize() const { return expectedSize; }
    int numChan() const { return groupsPerRecord; }
    float currentStreamPeriod() const { return streamPeriod; }
    QSerialPort *serialPort() const { return port; }
    QList<SerialPortCatalog::Entry> detectedPorts() const { return portList; }
    static QList<quint32> decimalPositions();
    static bool isDetecting();

    // --- Members the meter controller uses directly
    // Bits 4-5 of the flags of the last record: 0 DC, 1 AC, 2 PH, 3 other;
    // -1 when no record has been seen since the last stop.
    int dataType = -1;
    // Entry c is subtracted from channel c; entry 0 belongs to the time group.
    QList<float> zeroOffsets;
    // The next sample record sets new zero offsets.
    bool rezeroRequested = false;
    // Over-range value per number of decimals, from the meter's properties.
    QList<float> overRanges;

public slots:
    void detect();
    void detect_init();
    void getProperties();
    void getDirectory();
    void getSDDirectory();
    void requestNextSample();
    void readData();

signals:
    void serialMeterDetected(int commProto, QByteArray commInfo);
    void serialPropRcvd(Properties serial_properties);
    void adcSettRecv(QList<QString> propList);
    void directoryComplete(int len);
    void newPeakReceived(QList<double> newData, bool fromMeter);
    void deleteComplete();
    void fileDownloadComplete(qlonglong num_downloaded);
    void readyDataSample();
    void settingsReceived(Settings new_settings);
    void recordsDownloaded(uint numParsed);
    void overRangeChanged(QList<quint32> decPosList);
    void downloadError();
    void dirSizeRcvd(uint len, QString label);
    void readyStop();
    void setTimeComplete(bool success);
    void setDateComplete(bool success);
    void restartTimeout();
    // The open port failed for good (its device is gone) and is closed: the
    // controller hears of it at once, whatever it is waiting for.
    void portLost();

private:
    // Opens the port when it is not open; on failure the link goes to Idle
    // and runs the stop sequence.
    bool openPort();
    // Opens the port afresh, forgetting the errors of its last opening;
    // false when it did not open or reported a lasting error while opening.
    bool openAfresh();

    // A bridge that is pulled out leaves its port open and reporting errors
    // at every read, which would keep the worker thread busy for as long as
    // the controller's retries last. Such a port is closed once; what the
    // controller asked for then times out as for a silent meter. A read or
    // write error is not taken for that on its own: the device is asked
    // first, and one that still answers keeps its port, reading again.
    void onPortError(int error);
    void onIoError(int error);
    // Clears the port's error and switches its reading on again, when the
    // port is still the opening `opening` and usable.
    void resumeReading(quint32 opening);
    void forgetErrors();
    void failPort(int error);
    // Closes the port when it is still the failed opening `opening`.
    void closeFailedPort(quint32 opening);
    // Open and not failed: the port may be read and written.
    bool portUsable() const;
    void createPort(const QString &portName);
    void releasePort();
    void configurePort(const QString &portName);
    void waitWritten(int msecs = 1000);
    // Writes a whole frame, then waits up to 1000 ms more for it to go out.
    void sendWaited(const QByteArray &frame);
    void pause(int msecs);
    void setReadLimit(qint64 bytes);
    void flushPort();
    void clearPortBuffers();
    // A new state ends whatever reply was being handled: framing stops
    // handing over units of the old one.
    void setState(ReplyState state)
    {
        m_replyState = state;
        ++m_replyGeneration;
        m_replyEnded = false;
    }
    void discardInput();
    void clearHeld();
    void clearHeldAndText();
    // Sets the state of a reply whose units must not be mixed with bytes
    // held from an earlier one.
    void enterReply(ReplyState state);
    // The stop sequence of the directory requests, read limit lifted.
    void stopForDirectory();
    // Both erase-everything requests; only the state and the command differ.
    void eraseAll(ReplyState state, const QByteArray &command);
    // The common start of the three text requests; false when the port
    // could not be opened.
    bool beginTextRequest(ReplyState state);
    // The reply set-up of each request, shared with beginReply and
    // beginTransfer so that tests start from the states the requests make.
    void prepareTextReply(ReplyState state);
    void prepareDirectory();
    void prepareSdDirectory();
    void prepareDataSet(qint64 size);
    void prepareSdFile(qint64 size);
    void prepareStream();

    // Framing by reply state.
    void frameTextPacket(const QByteArray &bytes);
    void frameMultiPacket(const QByteArray &bytes, int unit);
    void frameStream(const QByteArray &bytes);
    // The record inside a stream unit, without its acknowledgement; a null
    // array when the unit is not one record long, and also, with *misframed
    // set, when its acknowledgement is not where the stream has it.
    QByteArray streamRecord(const QByteArray &unit, bool *misframed);
    // The last unit's worth of `bytes` has the acknowledgement where the
    // stream has it.
    bool endsWithWholeStreamUnit(const QByteArray &bytes) const;
    // Looks for the next whole stream unit at the end of the held bytes
    // (after a misframed unit, or held bytes that overran a unit).
    void takeUnitEndingHere();
    void frameDetect(const QByteArray &bytes);
    void handleShortAnswer(const QByteArray &bytes);
    // A read longer than one unit: the first `unit` bytes are processed, the
    // rest begins the next unit.
    void processFirstHoldRest(const QByteArray &bytes, int unit);
    // A read that completes the unit held from earlier reads: the whole of it
    // is processed as one unit, after `note` is logged when given.
    void completeHeldUnit(const QByteArray &bytes, const char *note);

    // Reply handlers.
    void processDetectReply(const QByteArray &text);
    void processPropertiesPacket(const QByteArray &packet);
    void processAdcSettingsPacket(const QByteArray &packet);
    void processSettingsPacket(const QByteArray &packet);
    void processPeakRecord(const QByteArray &record);
    bool textReplyTooLong(const char *what);
    // Asks for the next text packet, or gives the reply up once it has grown
    // longer than any meter's text.
    void requestNextPacket(const char *what, const QString &malformed, const QString &nextPacket);
    void sendAck();

    // Directory and data-set transfers.
    void processDirectory(const QByteArray &bytes);
    void processSDDirectory(const QByteArray &bytes);
    void processDataSetChunk(const QByteArray &record);
    void processSDDataSetChunk(const QByteArray &bytes);
    // The name as the meter listed it in its last SD directory, byte for
    // byte; the name's own UTF-8 when that directory did not list it once.
    QByteArray meterFileName(const QString &fileName) const;
    QByteArray sdFileFrame(quint8 command, const QString &fileName) const;

    static QStringList splitItems(const QByteArray &text, char separator, bool keepEmpty);

    MeterDataBuffer *buffer = nullptr;
    QSerialPort *port = nullptr;
    QList<SerialPortCatalog::Entry> portList;
    SerialPortCatalog m_catalog;
    int expectedSize = 0;
    int received = 0;
    int recordsToDownload = 0;
    int sdFileSize = 0;

    // The constant frames the requests write as they stand; the
    // parameterised ones are built from the command bytes above.
    const QByteArray GET_PROP;
    const QByteArray GET_SETT;
    const QByteArray GET_SAMPLE;
    const QByteArray START_STREAM;
    const QByteArray GET_DIR;
    const QByteArray ACK;
    const QByteArray DELETE_CHIP;
    const QByteArray TERMINATE;
    const QByteArray GET_ADC_SETT;
    const QByteArray GET_SD_DIR;
    const QByteArray DELETE_SD_ALL;
    const QByteArray STOP;

    int groupsPerRecord = 0;
    QByteArray partialReply;
    ReplyState m_replyState = ReplyState::Idle;
    bool midToken = false;
    float streamPeriod = 0.0f;
    int dirEntryCount = 0;
    int progressStep = 0;
    int progressAccumulated = 0;

    // Bumped by every change of reply state: a handler that sees it change
    // under it stops handing over units of the old reply.
    quint32 m_replyGeneration = 0;
    // The reply of the current state has ended (a directory or SD file that
    // completed or failed, while its state stays for the controller); the
    // one test of it is at the entry to the reply handlers.
    bool m_replyEnded = false;
    // SD directory: ';' in the entry text so far, and the last 0x07 in it.
    int m_sdSeparators = 0;
    int m_sdLastBell = -1;
    // File names of the last complete SD directory, as the meter sent them.
    QList<QByteArray> m_sdNames;

    // Where the meter puts the acknowledgement of each stream record, as the
    // stream's units have shown it; the same for the whole stream.
    enum class StreamAck { Unknown, Front, Back };
    StreamAck m_streamAck = StreamAck::Unknown;
    // A misframed stream unit was dropped: the bytes held are its rest until
    // a whole unit ends them; those dropped meanwhile are counted for the log.
    bool m_streamResync = false;
    int m_streamBytesSkipped = 0;

    // The port reported a lasting error; it is closed at the next turn of
    // the event loop, or by the next request, whichever comes first.
    bool m_portFailed = false;
    // Errors of a device that still answers, in a row with no byte taken
    // between them: this many within the window mean the line is gone
    // (a descriptor failing at every read gives hundreds a second).
    static constexpr int RepeatedErrors = 3;
    static constexpr qint64 RepeatWindowMs = 1000;
    int m_errorsInRow = 0;
    quint64 m_bytesAtError = 0;
    QElapsedTimer m_errorRun;
    // Every byte readData has taken from the port, for telling errors in a
    // row from errors with the meter's bytes between them.
    quint64 m_bytesTaken = 0;
    bool m_resumeQueued = false;
    // The name the port was last set to: a path, or the short name a
    // detected meter is connected by.
    QString m_portPath;
    // Counts the port's openings, so that a close meant for a failed one
    // never reaches the next.
    quint32 m_openings = 0;

    // readData is running: a nested call leaves the bytes for the outer one.
    bool m_reading = false;
    bool m_rereadQueued = false;

    // Error lines a meter can provoke once per record: each kind is written
    // once a second at most, with the count of those held back.
    RepeatedLines m_errorLines{&lcSerial};
};

#endif // SERIALINTERFACE_H
