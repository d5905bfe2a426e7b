#ifndef SERIALINTERFACE_H
#define SERIALINTERFACE_H

#include "comm/commandframes.h"
#include "comm/meterinterface.h"
#include "model/channellimit.h"
#include "model/properties.h"
#include "model/repeatedlines.h"
#include "model/settings.h"
#include "platform/diagnostics.h"
#include "platform/serialportcatalog.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class LinkDownloads;
class DirectoryTransfer;
class LinkPort;
class MeterDataBuffer;
class MeterDetection;
class QSerialPort;
class ReplyFramer;
class SampleStream;
class ShortRequests;
class TextReplies;

// The serial link to one meter: writes the six-byte command frames and
// frames whatever the meter sends according to the reply state set by the
// request that expects it. The link is the face of its parts: the port
// (LinkPort), the framing by reply state (ReplyFramer), the text replies
// (TextReplies), the sample stream (SampleStream), the directories
// (DirectoryTransfer), the data sets and SD files (LinkDownloads), the
// requests answered in a byte (ShortRequests) and the detection pass
// (MeterDetection). Each part owns its state; they act on one
// another through the link, which emits the signals for all of them.
//
// Every request blocks the calling (worker) thread for its sleeps and write
// waits. Bytes that arrive meanwhile are handled inside those waits, in the
// reply state the request has already set; that is why each request sets the
// state before it writes its command.
class SerialInterface : public MeterInterface, public CommandFrames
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

    // Channels of a record (the one channel limit); a record has one value
    // group more for its time.
    static constexpr int MaxChannels = ::MaxChannels;
    static constexpr int MaxGroupsPerRecord = MaxChannels + 1;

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

    // --- Observers
    ReplyState replyState() const;
    const QByteArray &heldReply() const;
    bool isMidToken() const;
    int unitSize() const;
    int numChan() const { return m_groupsPerRecord; }
    float currentStreamPeriod() const;
    QSerialPort *serialPort() const;
    QList<SerialPortCatalog::Entry> detectedPorts() const;
    // The decimals of each value group of the last record this link took
    // in (the time group first); its own meter's, whatever another link
    // reads meanwhile.
    QList<quint32> decimalPositions() const;
    // A detection pass of this link is under way.
    bool isDetecting() const;
    // Bits 4-5 of the flags of the last record: 0 DC, 1 AC, 2 PH, 3 other;
    // -1 when no record has been seen since the last stop.
    int dataType() const { return m_dataType; }

    // --- The controller's settings of the record decoding
    // The user's re-zero: the next stored sample's readings become the
    // offsets subtracted from the samples after it. Nothing goes to the
    // meter.
    void requestRezero();
    bool rezeroPending() const;
    // What the last re-zero gave: entry c is subtracted from channel c;
    // entry 0 belongs to the time group.
    QList<float> zeroOffsets() const;
    // The meter's over-range value per number of decimals, from its
    // properties: a data-set record with more decimals than it lists is
    // refused.
    void setOverRanges(const QList<float> &overRanges);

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
    // The parts act on one another through these.
    friend class LinkDownloads;
    friend class DirectoryTransfer;
    friend class MeterDetection;
    friend class ReplyFramer;
    friend class SampleStream;
    friend class ShortRequests;
    friend class TextReplies;

    LinkPort &port() const { return *m_port; }
    ReplyFramer &framer() const { return *m_framer; }
    TextReplies &texts() const { return *m_texts; }
    DirectoryTransfer &directory() const { return *m_directory; }
    ShortRequests &shortRequests() const { return *m_shortRequests; }
    SampleStream &stream() const { return *m_stream; }
    LinkDownloads &dataSets() const { return *m_dataSets; }
    MeterDetection &detection() const { return *m_detection; }
    MeterDataBuffer *dataBuffer() const { return m_buffer; }
    RepeatedLines &errorLines() { return m_errorLines; }
    void setDataType(int type) { m_dataType = type; }

    void onBytesRead(const QByteArray &bytes);
    // Opens the port when it is not open; on failure the link goes to Idle
    // and runs the stop sequence.
    bool openPort();
    // The held bytes and the text gathered so far.
    void clearHeldAndText();

    MeterDataBuffer *m_buffer = nullptr;
    int m_groupsPerRecord = 0;
    int m_dataType = -1;
    std::unique_ptr<LinkPort> m_port;
    std::unique_ptr<ReplyFramer> m_framer;
    std::unique_ptr<TextReplies> m_texts;
    std::unique_ptr<SampleStream> m_stream;
    std::unique_ptr<DirectoryTransfer> m_directory;
    std::unique_ptr<LinkDownloads> m_dataSets;
    std::unique_ptr<MeterDetection> m_detection;
    std::unique_ptr<ShortRequests> m_shortRequests;

    // Error lines a meter can provoke once per record: each kind is written
    // once a second at most, with the count of those held back.
    RepeatedLines m_errorLines{&lcSerial};
};

#endif // SERIALINTERFACE_H
