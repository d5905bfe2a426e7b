#ifndef COMMANDFRAMES_H
#define COMMANDFRAMES_H

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>

// The meter's commands: six bytes, the command byte repeated or followed by
// its parameters; the SD file commands add the name and a NUL byte. The link
// derives from this class, so that its callers name the commands and frames
// as the link's own.
class CommandFrames
{
public:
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

    static QByteArray constantFrame(quint8 command);
    // The constant frame of `command`, built once for the process: the
    // stream asks for every sample with one.
    static const QByteArray &fixedFrame(quint8 command);
    static QByteArray dataSetFrame(quint8 command, qint64 page, qint64 size);
    static QByteArray streamPeriodFrame(int value);
    static QByteArray adcSettingFrame(int index);
    static QByteArray timeFrame(const QTime &time);
    static QByteArray dateFrame(const QDate &date);
    static QByteArray fileNameFrame(quint8 command, const QString &fileName);
    // A file-name command: the six bytes, the name and one NUL byte.
    static QByteArray nameFrame(quint8 command, const QByteArray &name);

protected:
    CommandFrames() = default;
    ~CommandFrames() = default;

private:
    // A parameterised command: the constant frame with bytes 1 to 5
    // overwritten.
    static QByteArray parameterFrame(quint8 command, quint8 b1, quint8 b2, quint8 b3, quint8 b4, quint8 b5);
};

#endif // COMMANDFRAMES_H
