// Feeds arbitrary bytes to every parser of the meter protocol and then uses
// the parsed records the way their readers do (reading text per channel).

#include "model/adcsettingrecord.h"
#include "model/datasetheader.h"
#include "comm/legacyprotocol.h"
#include "model/properties.h"
#include "model/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <cstring>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

float floatAt(const QByteArray &bytes, int offset)
{
    float v = 0.0f;
    if (offset >= 0 && offset + int(sizeof v) <= bytes.size())
        std::memcpy(&v, bytes.constData() + offset, sizeof v);
    return v;
}

int signedByteAt(const QByteArray &bytes, int offset)
{
    return offset < bytes.size() ? int(qint8(bytes.at(offset))) : 0;
}

// Formats one reading per channel from the record's own lists, as the table
// lines and the numeric displays do.
void formatChannels(const AdcSettingRecord &record, float value)
{
    const AdcSettingSubRecord &o = record.overRange;
    for (int c = 0; c < record.numChan; ++c) {
        if (c + 1 >= o.decPos.size() || c + 1 >= o.intPos.size() || c >= o.maxRanges.size())
            break;
        LegacyProtocol::formatValue(value, int(o.decPos.at(c + 1)), int(o.intPos.at(c + 1)), o.maxRanges.at(c));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool silenced = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    Q_UNUSED(silenced);

    const QByteArray bytes(reinterpret_cast<const char *>(data), int(qMin<size_t>(size, 1 << 16)));
    const QString text = QString::fromLatin1(bytes);
    const QStringList items = text.split(QLatin1Char(':'));

    // Reading text with raw arguments; the width is kept small so that a
    // legitimately wide field does not dominate the run.
    const float value = floatAt(bytes, 0);
    const float limit = floatAt(bytes, 4);
    LegacyProtocol::formatValue(value, signedByteAt(bytes, 8), signedByteAt(bytes, 9), limit);
    LegacyProtocol::dataTypeName(signedByteAt(bytes, 10));
    LegacyProtocol::meterDisplayName(text);

    // Property and settings lists, then what the connect sequence reads.
    Properties properties;
    properties.commProtocol = CommProtocol::Serial;
    LegacyProtocol::parseProperties(items, &properties);
    Settings settings;
    LegacyProtocol::parseSettings(items, &settings);
    settings.absoluteTime = !bytes.isEmpty() && (bytes.at(0) & 1);
    LegacyProtocol::columnDecimals(&properties, &settings);

    // ADC settings in both time modes, then a range change reported by a
    // sample record (positions up to 7, as the record's 3 bits allow).
    for (bool absoluteTime : { false, true }) {
        AdcSettingRecord record;
        record.parse(text, absoluteTime);
        formatChannels(record, value);

        QList<quint32> positions;
        for (int i = 0; i < 6 && i < bytes.size(); ++i)
            positions.append(quint32(bytes.at(i)) & 7);
        record.setOverRange(properties.overRanges, positions);
        record.setTimeColumnFormat(absoluteTime);
        formatChannels(record, value);
    }
    properties.tableHeaders.setOverRange(properties.overRanges, { 3, 1, 2, 3, 4, 5 });
    formatChannels(properties.tableHeaders, value);

    AdcSettingRecord headers;
    headers.setTableHeaders(text);
    LegacyProtocol::applyMilligaussUnits(&headers.channelNames, &headers.units);

    // Saved-file headers.
    LegacyProtocol::adcSettingFromTableHeaders(bytes, QStringLiteral("PELVO3Pro"));
    LegacyProtocol::PELVO3parseADCSettingFromTableHeaders(bytes);

    // Directory entries: the whole input and every 16-byte slice of it.
    DataSetHeader flash;
    LegacyProtocol::parseFlashHeader(&flash, bytes);
    for (int at = 0; at < bytes.size(); at += 16) {
        DataSetHeader entry;
        LegacyProtocol::parseFlashHeader(&entry, bytes.mid(at, 16));
    }
    for (const QByteArray &entryBytes : bytes.split(';')) {
        DataSetHeader entry;
        LegacyProtocol::parseSdFileEntry(&entry, entryBytes);
    }
    return 0;
}
