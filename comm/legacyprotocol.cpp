#include "comm/legacyprotocol.h"

#include "model/datasetheader.h"
#include "model/properties.h"
#include "model/settings.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"
#include "model/repeatedlines.h"

#include <QDateTime>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Samples are parsed for every meter's link, each in its worker: one count
// of refused records for them all.
RepeatedLines &refusedLines()
{
    static RepeatedLines lines(&lcProtocol);
    return lines;
}

struct ModelName {
    const char *identifier;
    const char *displayName;
};

// Order matters only for readability: identifiers are unique.
const ModelName modelTable[] = {
    { "ORVEL_GAUSSMETER", "ORVEL" },
    { "TASKA_USB_STICK", "USB-TK1" },
    { "FENRO_USB_STICK", "USB-FR1" },
    { "KELDA2_GAUSSMETER", "KELDA2" },
    { "BRONVIK II", "BRONVIK II" },
    { "QUILMA_IMPEDANCE_METER", "QUILMA" },
    { "SORDA3_GAUSSMETER", "SORDA3" },
    { "KELDA3_GAUSSMETER", "KELDA3" },
    { "PELVO2", "PELVO2" },
    { "PELVO3", "PELVO3" },
    { "PELVO3Pro", "PELVO3Pro" },
};

// Properties keys whose presence alone sets a flag; a value after them is
// ignored.
struct FlagKey {
    const char *key;
    bool Properties::*flag;
};

const FlagKey propertyFlags[] = {
    { "POSS_FILE_HEAD", &Properties::possFileHead },
    { "SD_CARD", &Properties::sdCard },
    { "VAR_ADC_SETT", &Properties::varAdcSett },
    { "REMOTE_ZERO", &Properties::remoteZero },
    { "DC_WITH_PH", &Properties::dcWithPh },
    { "NO_SETTINGS", &Properties::noSettings },
    { "TRACK_TIME", &Properties::trackTime },
};

// Properties keys of the over-range value for a number of decimals.
struct OverRangeKey {
    const char *key;
    int decimals;
};

const OverRangeKey overRangeKeys[] = {
    { "NO_DEC_OVERANGE", 0 },
    { "ONE_DEC_OVERANGE", 1 },
    { "TWO_DEC_OVERANGE", 2 },
    { "THR_DEC_OVERANGE", 3 },
    { "THREE_DEC_OVERANGE", 3 },
};

template <typename Row, size_t N>
const Row *findKey(const Row (&rows)[N], const QString &key)
{
    for (const Row &row : rows) {
        if (key == QLatin1String(row.key))
            return &row;
    }
    return nullptr;
}

quint8 byteOrZero(const QByteArray &bytes, int index)
{
    // Short entries read as if padded with zero bytes.
    return index < bytes.size() ? quint8(bytes.at(index)) : quint8(0);
}

// Splits a list item at every '=' and takes a key and a value from an item
// of exactly two parts; key and value stay as they were otherwise. Returns
// the number of parts, 0 for an empty item.
int splitItem(const QString &item, QString *key, QString *value)
{
    if (item.isEmpty())
        return 0;
    const QStringList parts = item.split(QLatin1Char('='));
    if (parts.size() == 2) {
        *key = parts.at(0);
        *value = parts.at(1);
    }
    return parts.size();
}

} // namespace

QString LegacyProtocol::meterDisplayName(const QString &identifier)
{
    for (const ModelName &model : modelTable) {
        if (identifier == QLatin1String(model.identifier))
            return QString::fromLatin1(model.displayName);
    }
    qCDebug(lcProtocol) << "Unknown ascii name=" << identifier;
    return identifier;
}

QStringList LegacyProtocol::modelDisplayNames()
{
    QStringList names;
    for (const ModelName &model : modelTable)
        names.append(QString::fromLatin1(model.displayName));
    return names;
}

QString LegacyProtocol::dataTypeName(int dataType)
{
    switch (dataType & 0xFF) {
    case 0:
        return QStringLiteral("DC");
    case 1:
        return QStringLiteral("AC");
    case 2:
        return QStringLiteral("PH");
    default:
        return QString();
    }
}

int LegacyProtocol::adcSettingFromTableHeaders(const QByteArray &header, const QString &meterName)
{
    if (meterName == QLatin1String("PELVO3Pro"))
        return PELVO3parseADCSettingFromTableHeaders(header);
    return 0;
}

int LegacyProtocol::PELVO3parseADCSettingFromTableHeaders(const QByteArray &header)
{
    qCDebug(lcProtocol) << "STATUS/LEGACY: PELVO3parseADCSettingFromTableHeaders()";

    const QList<QByteArray> fields = header.split('#');
    const QByteArray *scale = nullptr;
    const QByteArray *time = nullptr;
    for (const QByteArray &field : fields) {
        if (field.contains("Scale"))
            scale = &field;
        if (field.contains("Time"))
            time = &field;
    }
    if (!scale || !time)
        return 0;

    const bool three = scale->contains('3');
    const bool six = scale->contains('6');
    if (three == six)
        return 0;
    const bool minus = time->contains('-');
    const bool plus = time->contains('+');
    if (minus && plus)
        return three ? 4 : 5;
    if (plus)
        return three ? 1 : 3;
    if (minus)
        return three ? 0 : 2;
    return 0;
}

void LegacyProtocol::parseProperties(const QStringList &items, Properties *properties)
{
    if (!properties) {
        qCWarning(lcProtocol) << "ERROR/GETPROP: parseProperties() without a record";
        return;
    }
    Properties &p = *properties;
    p.overRanges = { 0.0f, 0.0f, 0.0f, 0.0f };
    p.dcWithPh = true;

    QString key;
    QString value;
    // The item count is a 16-bit quantity of the protocol.
    const quint16 count = quint16(items.size());
    for (int i = 0; i < count; ++i) {
        const QString &item = items.at(i);
        // A bare key is a flag.
        if (splitItem(item, &key, &value) == 1) {
            key = item;
            value.clear();
        }

        if (const FlagKey *flag = findKey(propertyFlags, key)) {
            p.*(flag->flag) = true;
        } else if (const OverRangeKey *limit = findKey(overRangeKeys, key)) {
            p.overRanges[limit->decimals] = toDecimalNumber(value);
        } else if (key == QLatin1String("AVBL_FREQS")) {
            p.avblFreqs = toFrequencyList(value);
        } else if (key == QLatin1String("BASE_FREQ")) {
            p.baseFreq = toDecimalNumber(value);
        } else if (key == QLatin1String("METER_NAME")) {
            p.meterName = value;
        } else if (key == QLatin1String("FIRMWARE")) {
            p.firmware = value;
        } else if (key == QLatin1String("SERIAL")) {
            p.serialNumber = value;
        } else if (key == QLatin1String("TABLE_HEADERS")) {
            p.tableHeaders.clear();
            p.tableHeaders.setTableHeaders(value);
            if (p.meterName == QLatin1String("SORDA3_GAUSSMETER"))
                applyMilligaussUnits(&p.tableHeaders.channelNames, &p.tableHeaders.units);
            p.meterName = meterDisplayName(p.meterName);
        } else if (key == QLatin1String("TABLE_WIDTH") || key == QLatin1String("MAX_DATA_SETS")
                   || key == QLatin1String("REC_CHG")) {
            // Known to the meters, of no use to the program.
        } else {
            qCWarning(lcProtocol) << "ERROR/GETPROP: Unknown Property Received = " << key;
        }
    }

    // These compare display names, so they only apply once TABLE_HEADERS has
    // followed METER_NAME.
    if (p.meterName == QLatin1String("QUILMA"))
        p.avblFreqs = { 0 };
    if (p.meterName == QLatin1String("PELVO3") || p.meterName == QLatin1String("PELVO3Pro"))
        p.dcWithPh = false;
}

void LegacyProtocol::parseSettings(const QStringList &items, Settings *settings)
{
    if (!settings) {
        qCWarning(lcProtocol) << "ERROR/GETSETT: parseSettings() without a record";
        return;
    }
    Settings &s = *settings;

    QString key;
    QString value;
    const quint16 count = quint16(items.size());
    for (int i = 0; i < count; ++i) {
        // Settings know no bare keys: such an item applies the previous one
        // again.
        if (splitItem(items.at(i), &key, &value) == 2) {
            for (QString *text : { &key, &value }) {
                text->remove(QChar(0x07));
                text->remove(QChar(0x08));
            }
        }

        if (key == QLatin1String("CURR_FREQ")) {
            s.currFreq = quint16(toDecimalInteger(value));
        } else if (key == QLatin1String("REC_CHG")) {
            s.recChg = toDecimalInteger(value) != 0;
        } else if (key == QLatin1String("DC_WITH_PH")) {
            s.dcWithPh = toDecimalInteger(value) != 0;
        } else if (key == QLatin1String("VAR_ADC")) {
            qCDebug(lcProtocol) << "STATUS/LEGACY: Parsing ADC setting = " << value;
            s.varAdc = quint8(toDecimalInteger(value));
        }
        // FILE_HEAD and unknown keys: nothing to do.
    }
}

void LegacyProtocol::applyMilligaussUnits(QStringList *channelNames, QStringList *units)
{
    if (!channelNames || !units)
        return;
    for (int i = 1; i < channelNames->size(); ++i) {
        if ((*channelNames)[i].contains(QLatin1Char('(')))
            continue;
        (*channelNames)[i] += QLatin1String(" (milligauss)");
        if (units->size() >= i)
            (*units)[i - 1] = QStringLiteral("mG");
    }
}

bool LegacyProtocol::parseFlashHeader(DataSetHeader *header, const QByteArray &entry)
{
    if (entry.size() < 13) {
        qCWarning(lcProtocol) << "ERROR/DOWNLOAD: Incomplete header";
        return false;
    }
    if (!header) {
        qCWarning(lcProtocol) << "ERROR/ADD_DIR: parseFlashHeader() without a record";
        return false;
    }
    const quint8 b5 = byteOrZero(entry, 5);
    const quint8 b6 = byteOrZero(entry, 6);
    const quint8 b7 = byteOrZero(entry, 7);
    const quint8 b9 = byteOrZero(entry, 9);
    const quint8 b10 = byteOrZero(entry, 10);
    const quint8 b11 = byteOrZero(entry, 11);
    const quint8 b12 = byteOrZero(entry, 12);
    const quint8 b13 = byteOrZero(entry, 13);
    const quint8 b14 = byteOrZero(entry, 14);
    const quint8 b15 = byteOrZero(entry, 15);

    header->headerType = FlashHeader;
    header->dataType = quint8((b7 & 0x30) >> 4);
    header->setNumber = qint16(((b5 & 0x07) << 10) | (b6 << 2) | (b7 >> 6));
    header->pageNumber = qint16(quint16(((b9 & 0x0F) << 12) | (b10 << 4) | (b11 >> 4)));
    header->setSize = qint64(((b11 & 0x0F) << 16) | (b12 << 8) | b13);
    header->adcIndex = quint8((b7 >> 1) & 0x07);
    header->trailerWord = quint16((b14 << 8) | b15);

    if (header->pageNumber < 0) {
        qCWarning(lcProtocol) << "ERROR/ADD_DIR: Data Set Number = " << header->setNumber
                           << ", page number = " << header->pageNumber
                           << ", size = " << header->setSize;
        return false;
    }
    return true;
}

bool LegacyProtocol::parseSdFileEntry(DataSetHeader *header, const QByteArray &entry)
{
    if (!header) {
        qCWarning(lcProtocol) << "ERROR/ADD_DIR: parseSdFileEntry() without a record";
        return false;
    }
    const QList<QByteArray> fields = entry.split(',');
    QByteArray name = fields.value(0);
    const int nul = name.indexOf('\0');
    if (nul >= 0)
        name.truncate(nul);

    // The size is the run of digits at the start of its field, blanks and
    // line ends around it aside: a stray byte summed in as if it were a
    // digit gives a size that never arrives or goes negative.
    qint64 size = 0;
    if (fields.size() < 2) {
        qCWarning(lcProtocol) << "ERROR/ADD_DIR: SD file entry without size, entry = " << entry;
    } else {
        const QByteArray text = fields.at(1).trimmed();
        int digits = 0;
        while (digits < text.size() && text.at(digits) >= '0' && text.at(digits) <= '9'
               && size <= (std::numeric_limits<qint64>::max() - 9) / 10) {
            size = size * 10 + (text.at(digits) - '0');
            ++digits;
        }
        if (digits != fields.at(1).size())
            qCWarning(lcProtocol) << "ERROR/ADD_DIR: SD file size with other bytes than digits, size field = "
                               << fields.at(1) << ", size taken = " << size;
    }

    header->headerType = SdCardFile;
    header->fileName = QString::fromUtf8(name);
    header->setSize = size;
    header->dataType = 3;
    return true;
}

long double LegacyProtocol::decodeValue(const char *group, int offset)
{
    const quint8 format = quint8(group[1]);
    const quint32 magnitude = (quint32(quint8(group[2])) << 24) | (quint32(quint8(group[3])) << 16)
                              | (quint32(quint8(group[4])) << 8) | quint32(quint8(group[5]));
    // 64 bits hold any magnitude plus any offset exactly.
    qint64 v = qint64(magnitude) + offset;
    if ((format & 0x08) && v != 0)
        v = -v;
    long double value = v;
    for (int d = format & 0x07; d > 0; --d)
        value /= 10;
    return value;
}

long double LegacyProtocol::decodeValue(const QByteArray &group, int offset)
{
    if (group.size() < 2)
        return offset;
    if (group.size() >= 6)
        return decodeValue(group.constData(), offset);
    // Short groups read as if padded with zero bytes.
    char padded[6] = {};
    std::copy(group.constData(), group.constData() + group.size(), padded);
    return decodeValue(padded, offset);
}

namespace {

// Milliseconds of the six-byte time group at `group`, in whole numbers:
// exact for up to three decimals, truncated toward zero below the
// millisecond.
qint64 groupMilliseconds(const char *group)
{
    const quint8 format = quint8(group[1]);
    qint64 v = (qint64(quint8(group[2])) << 24) | (qint64(quint8(group[3])) << 16)
               | (qint64(quint8(group[4])) << 8) | qint64(quint8(group[5]));
    if (format & 0x08)
        v = -v;
    v *= 1000;
    for (int d = format & 0x07; d > 0; --d)
        v /= 10;
    return v;
}

} // namespace

int LegacyProtocol::parseSamples(const QByteArray &records, MeterDataBuffer *buffer, quint8 groups,
                                 const QList<float> &offsets, bool timed)
{
    const int length = records.size();
    if (length % 6 != 0) {
        qCWarning(lcProtocol) << "ERROR/LEGACY: Samples bytes len isn't a multiple of 6, len = " << length;
        return 0;
    }
    if (offsets.size() < groups) {
        qCWarning(lcProtocol) << "LEGACY/ERROR: No offset. numChan = " << int(groups);
        return 0;
    }
    if (groups == 0) {
        qCWarning(lcProtocol) << "ERROR/LEGACY: No value groups per record";
        return 0;
    }
    if (!buffer) {
        qCWarning(lcProtocol) << "ERROR/LEGACY: No sample store for the records";
        return 0;
    }

    // The meter's clock is set to the PC's wall time and counts from
    // midnight of 1 January 1970 on that clock: its count is read as wall
    // clock fields and placed in local time at that date, so that a record
    // made in summer is not an hour off.
    static const QDateTime wallEpoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);

    const int recordSize = 6 * groups;
    const int count = length / recordSize;
    // The groups are decoded where they lie: a copy of each would cost an
    // allocation per value on the sample path.
    QList<double> values;
    values.reserve(groups - 1);
    int stored = 0;
    for (int r = 0; r < count; ++r) {
        const char *record = records.constData() + r * recordSize;
        QDateTime time;
        if (timed) {
            const QDateTime wall = wallEpoch.addMSecs(groupMilliseconds(record));
            time = QDateTime(wall.date(), wall.time(), Qt::LocalTime);
            // A wall time in the hour skipped when the clocks go forward
            // takes the offset of that day's noon.
            if (!time.isValid())
                time = wall.addSecs(-QDateTime(wall.date(), QTime(12, 0), Qt::LocalTime).offsetFromUtc());
            time = time.toUTC();
        } else {
            time = QDateTime::currentDateTimeUtc();
        }
        values.clear();
        for (int j = 1; j < groups; ++j) {
            const float decoded = float(decodeValue(record + j * 6, 0));
            values.append(double(decoded - offsets.at(j)));
        }
        // Only what the store took counts: a refused sample must not be
        // reported as stored, re-zeroed from or counted as downloaded.
        const qint64 before = buffer->getTotalRecords();
        buffer->appendDataPoints(time, values);
        if (buffer->getTotalRecords() > before)
            ++stored;
        else
            if (refusedLines().admit("ERROR/LEGACY: Sample refused by the store"))
                qCWarning(lcProtocol) << "ERROR/LEGACY: Sample refused by the store, record" << r;
    }
    return stored;
}
