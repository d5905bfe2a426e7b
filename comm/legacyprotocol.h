#ifndef LEGACYPROTOCOL_H
#define LEGACYPROTOCOL_H

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class DataSetHeader;
class MeterDataBuffer;
class Properties;
class Settings;

// Parsers and formatters of the meters' serial protocol. Stateless: every
// function is static and may run in any thread.
class LegacyProtocol
{
public:
    LegacyProtocol() = delete;

    // Kind of data-set directory a meter delivered.
    enum headerDataType : qint32 {
        FlashHeader = 0,
        SdCardFile = 1,
        NoDataStorage = 2
    };

    // Meter models and reading text
    static QString meterDisplayName(const QString &identifier);
    // The display names of the model table, in its order.
    static QStringList modelDisplayNames();
    static QString formatValue(float value, int decimals, int width, float limit);
    // Decimal digits of the integer part of |value|; 0 for 0 and for values
    // that are not finite.
    static int integerDigits(float value);
    static QString dataTypeName(int dataType);
    static QList<quint32> columnDecimals(Properties *properties, Settings *settings);
    static int adcSettingFromTableHeaders(const QByteArray &header, const QString &meterName);
    static int PELVO3parseADCSettingFromTableHeaders(const QByteArray &header);

    // Property and settings lists
    static void parseProperties(const QStringList &items, Properties *properties);
    static void parseSettings(const QStringList &items, Settings *settings);
    static void applyMilligaussUnits(QStringList *channelNames, QStringList *units);

    // Data-set directory entries
    static bool parseFlashHeader(DataSetHeader *header, const QByteArray &entry);
    static bool parseSdFileEntry(DataSetHeader *header, const QByteArray &entry);

    // Value conversions of the text lists: anything that is not a valid
    // number gives 0.
    static qint32 toDecimalInteger(const QString &text);
    static quint32 toUnsignedInteger(const QString &text);
    static float toDecimalNumber(const QString &text);
    // A comma-separated list of frequencies, one per field (low 16 bits).
    static QList<quint16> toFrequencyList(const QString &text);

    // Sample records and their six-byte value groups
    static long double decodeValue(const QByteArray &group, int offset);
    // The same for the six bytes at `group`, decoded in place.
    static long double decodeValue(const char *group, int offset);
    static int parseSamples(const QByteArray &records, MeterDataBuffer *buffer, quint8 groups,
                            const QList<float> &offsets, bool timed);
};

Q_DECLARE_METATYPE(LegacyProtocol::headerDataType)

#endif // LEGACYPROTOCOL_H
