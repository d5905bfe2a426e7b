#ifndef LEGACYPROTOCOL_H
#define LEGACYPROTOCOL_H

#include "model/protocolvalues.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class DataSetHeader;
class MeterDataBuffer;
class Properties;
class Settings;

// Parsers and formatters of the meters' serial protocol. The reading text,
// the column decimals, the value conversions and the directory kinds are
// the model's (`ProtocolValues`) and reachable here by the same names.
// Stateless: every function is static and may run in any thread.
class LegacyProtocol : public ProtocolValues
{
public:
    LegacyProtocol() = delete;

    // Meter models and reading text
    static QString meterDisplayName(const QString &identifier);
    // The display names of the model table, in its order.
    static QStringList modelDisplayNames();
    static QString dataTypeName(int dataType);
    static int adcSettingFromTableHeaders(const QByteArray &header, const QString &meterName);
    static int PELVO3parseADCSettingFromTableHeaders(const QByteArray &header);

    // Property and settings lists
    static void parseProperties(const QStringList &items, Properties *properties);
    static void parseSettings(const QStringList &items, Settings *settings);
    static void applyMilligaussUnits(QStringList *channelNames, QStringList *units);

    // Data-set directory entries
    static bool parseFlashHeader(DataSetHeader *header, const QByteArray &entry);
    static bool parseSdFileEntry(DataSetHeader *header, const QByteArray &entry);

    // Sample records and their six-byte value groups
    static long double decodeValue(const QByteArray &group, int offset);
    // The same for the six bytes at `group`, decoded in place.
    static long double decodeValue(const char *group, int offset);
    static int parseSamples(const QByteArray &records, MeterDataBuffer *buffer, quint8 groups,
                            const QList<float> &offsets, bool timed);
};

Q_DECLARE_METATYPE(LegacyProtocol::headerDataType)

#endif // LEGACYPROTOCOL_H
