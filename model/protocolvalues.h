#ifndef PROTOCOLVALUES_H
#define PROTOCOLVALUES_H

#include <QList>
#include <QString>

class Properties;
class Settings;

// The rules of the meters' protocol that the records, the store and the
// files share: the reading text, the decimals of the table columns, the
// conversions of the list texts and the kind of a data-set directory. They
// sit below the link and the store so that both use one definition;
// `LegacyProtocol` derives from this class, so every one of them is also
// `LegacyProtocol::formatValue` and so on. Stateless: every function is
// static and may run in any thread.
class ProtocolValues
{
public:
    ProtocolValues() = delete;

    // Kind of data-set directory a meter delivered.
    enum headerDataType : qint32 {
        FlashHeader = 0,
        SdCardFile = 1,
        NoDataStorage = 2
    };

    // Reading text
    static QString formatValue(float value, int decimals, int width, float limit);
    // The same text appended to `out`.
    static void appendValue(QString *out, float value, int decimals, int width, float limit);
    // Decimal digits of the integer part of |value|; 0 for 0 and for values
    // that are not finite.
    static int integerDigits(float value);
    static QList<quint32> columnDecimals(Properties *properties, Settings *settings);

    // Value conversions of the text lists: anything that is not a valid
    // number gives 0.
    static qint32 toDecimalInteger(const QString &text);
    static quint32 toUnsignedInteger(const QString &text);
    static float toDecimalNumber(const QString &text);
    // A comma-separated list of frequencies, one per field (low 16 bits).
    static QList<quint16> toFrequencyList(const QString &text);
};

#endif // PROTOCOLVALUES_H
