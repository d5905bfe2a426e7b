#ifndef METERCOMMANDS_H
#define METERCOMMANDS_H

#include <QByteArray>
#include <QString>

// The command bytes the meter understands, and the bytes it answers with.
namespace MeterCommand {

enum : quint8 {
    GetProp = 0x01,
    GetSett = 0x02,
    GetSample = 0x03,
    StartStream = 0x04,
    GetDir = 0x05,
    Ack = 0x08,
    GetDataSet = 0x0B,
    DeleteDataSet = 0x0C,
    SetClock = 0x0D,
    SetSettings = 0x0E,
    DeleteChip = 0x13,
    Terminate = 0x14,
    GetAdcSett = 0x1C,
    GetSdDir = 0x26,
    GetSdFile = 0x27,
    DeleteSdFile = 0x28,
    DeleteSdAll = 0x29,
    Stop = 0xFF,
};

// Bytes of the meter's side.
enum : quint8 {
    ReplyAck = 0x08,   // done / more packets follow / stream started
    ReplyLast = 0x07,  // last text packet; also the SD error lead-in
    ReplyNak = 0x15,   // refused
};

struct NamedCommand
{
    const char *name;
    quint8 code;
};

inline const NamedCommand *commandTable(int *count)
{
    static const NamedCommand table[] = {
        {"GET_PROP", GetProp},         {"GET_SETT", GetSett},
        {"GET_SAMPLE", GetSample},     {"START_STREAM", StartStream},
        {"GET_DIR", GetDir},           {"ACK", Ack},
        {"GET_DATASET", GetDataSet},   {"DELETE_DATASET", DeleteDataSet},
        {"SET_CLOCK", SetClock},       {"SET_SETTINGS", SetSettings},
        {"DELETE_CHIP", DeleteChip},   {"TERMINATE", Terminate},
        {"GET_ADC_SETT", GetAdcSett},  {"GET_SD_DIR", GetSdDir},
        {"GET_SD_FILE", GetSdFile},    {"DELETE_SD_FILE", DeleteSdFile},
        {"DELETE_SD_ALL", DeleteSdAll}, {"STOP", Stop},
    };
    *count = int(sizeof(table) / sizeof(table[0]));
    return table;
}

inline QString commandName(quint8 code)
{
    int n = 0;
    const NamedCommand *t = commandTable(&n);
    for (int i = 0; i < n; ++i) {
        if (t[i].code == code)
            return QString::fromLatin1(t[i].name);
    }
    return QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

// Accepts the names above or a hexadecimal code ("0x1c", "1C"); 0 when unknown.
inline quint8 commandFromName(const QString &text)
{
    int n = 0;
    const NamedCommand *t = commandTable(&n);
    const QString upper = text.trimmed().toUpper();
    for (int i = 0; i < n; ++i) {
        if (upper == QLatin1String(t[i].name))
            return t[i].code;
    }
    bool ok = false;
    QString hex = upper;
    if (hex.startsWith(QLatin1String("0X")))
        hex = hex.mid(2);
    const uint v = hex.toUInt(&ok, 16);
    return ok && v <= 0xFF ? quint8(v) : quint8(0);
}

} // namespace MeterCommand

#endif // METERCOMMANDS_H
