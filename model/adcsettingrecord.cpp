/*
 * Turns a meter's ADC-setting text into an AdcSettingRecord. parse() splits the text into
 * KEY=value items and takes the label. It hands the table headers to setTableHeaders() for the
 * channel count, names and units, then builds the column formats in overRange. After parse() or
 * setOverRange(), decPos and intPos start with the time column, set by setTimeColumnFormat(),
 * followed by one entry per channel from the over-range text or from setOverRange(). A DECIMAL
 * list then changes decimals while keeping each column's total width.
 */
#include "model/adcsettingrecord.h"

#include "model/protocolvalues.h"
#include "model/channellimit.h"
#include "platform/diagnostics.h"


namespace {

// Removes every case-insensitive "voltage" and puts "Volts" where the first
// case-exact "Voltage" stood, measured in the text left after the removal.
QString renameVoltage(const QString &s)
{
    static const QString lower = QStringLiteral("voltage");
    // Both exact and at are positions in s, so only the match starting where the first case-exact
    // "Voltage" does becomes "Volts" and every other match is dropped: "Voltage (V)" gives "Volts
    // (V)", and "AC voltage" gives "AC ".
    const int exact = s.indexOf(QLatin1String("Voltage"));
    QString out;
    out.reserve(s.size());
    int from = 0;
    for (;;) {
        const int at = s.indexOf(lower, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        out += s.midRef(from, at - from);
        if (at == exact)
            out += QLatin1String("Volts");
        from = at + lower.size();
    }
    out += s.midRef(from);
    return out;
}

} // namespace

AdcSettingSubRecord::AdcSettingSubRecord() = default;

void AdcSettingSubRecord::setTimeColumn(QList<quint32> *decPos, QList<quint32> *intPos, bool absoluteTime)
{
    if (!intPos->isEmpty())
        (*intPos)[0] = absoluteTime ? 25 : 8;
    if (!decPos->isEmpty())
        (*decPos)[0] = absoluteTime ? 0 : 3;
}

AdcSettingRecord::AdcSettingRecord()
{
    clear();
}

void AdcSettingRecord::clear()
{
    label.clear();
    overRange.text.clear();
    numChan = 0;
    channelNames.clear();
    units.clear();
    overRange.maxRanges.clear();
    overRange.minRanges.clear();
    overRange.decPos.clear();
    overRange.intPos.clear();
    overRange.magnitudeIndex = -1;
}

bool AdcSettingRecord::findKeyValue(const QStringList &items, const QString &key, QString *value)
{
    for (const QString &item : items) {
        // contains() matches the key anywhere in an item, so the first item whose text includes it
        // is taken, even when that item names a longer key.
        if (!item.contains(key))
            continue;
        if (value) {
            QString v = item;
            v.remove(key);
            v.remove(QLatin1Char('='));
            *value = v;
        }
        return true;
    }
    return false;
}

void AdcSettingRecord::parse(const QString &setting, bool absoluteTime)
{
    // Each key is searched for in every item, so the order of the items in the text does not
    // matter.
    const QStringList items = setting.split(QLatin1Char(':'));
    QString value;

    if (findKeyValue(items, QStringLiteral("LABEL"), &value)) {
        // Drops the first '-' and, when "to" follows, keeps only what stands before the character
        // ahead of it: "Range-1 to 5" becomes "Range1 to 5", then "Range1".
        if (value.contains(QLatin1Char('-'))) {
            value.remove(value.indexOf(QLatin1Char('-')), 1);
            const int to = value.indexOf(QLatin1String("to"));
            if (to >= 0)
                value = value.left(qMax(0, to - 1));
        }
        label = value.trimmed();
    }

    // TABLE_HEADERS is read before OVERANGE because the per-channel loop below runs over numChan;
    // without this key, numChan keeps its earlier value.
    if (findKeyValue(items, QStringLiteral("TABLE_HEADERS"), &value))
        setTableHeaders(value);

    // Both lists drop to the time column alone on every parse (25 places and no decimals, or 8 and
    // 3), and OVERANGE below reads that first entry.
    overRange.decPos.clear();
    overRange.intPos.clear();
    setTimeColumnFormat(absoluteTime);

    if (findKeyValue(items, QStringLiteral("OVERANGE"), &value)) {
        // decPos is cut back to its time entry so that channel entries from an earlier parse
        // cannot remain.
        const quint32 timeDecimals = overRange.decPos.isEmpty() ? 0 : overRange.decPos.first();
        overRange.decPos = { timeDecimals };
        if (overRange.intPos.isEmpty())
            overRange.intPos.append(0);

        overRange.text = value;
        const float limit = ProtocolValues::toDecimalNumber(value);
        overRange.maxRanges.clear();
        overRange.minRanges.clear();

        // A limit written without a point ("2000") has no decimals and all of
        // its characters are integer digits.
        const int point = value.indexOf(QLatin1Char('.'));
        quint32 decimals = 0;
        quint32 width = quint32(value.size());
        if (point >= 0) {
            decimals = quint32(value.size() - point - 1);
            width = quint32(point);
        }
        // With "2000.00", point is 4, so every channel gets 2 decimals, width 4 and limits 2000
        // and -2000; text that is no number gives a limit of 0, which formats without an
        // over-range check.
        for (int c = 0; c < numChan; ++c) {
            overRange.decPos.append(decimals);
            overRange.intPos.append(width);
            overRange.maxRanges.append(limit);
            overRange.minRanges.append(-limit);
        }
    }

    if (findKeyValue(items, QStringLiteral("DECIMAL"), &value)) {
        const QStringList fields = value.split(QLatin1Char(','));
        // Applied only with one field per column, time included, so without OVERANGE it takes a
        // single field. Example: width 4 with 2 decimals changing to 3 decimals gives width 3,
        // keeping the total of 6.
        if (!fields.isEmpty() && fields.size() == overRange.decPos.size()) {
            for (int i = 0; i < fields.size(); ++i) {
                const quint32 now = ProtocolValues::toUnsignedInteger(fields.at(i));
                const quint32 old = overRange.decPos.at(i);
                if (now == old)
                    continue;
                // The column keeps its total of integer digits and decimals;
                // a width cannot go below 0.
                if (i < overRange.intPos.size()) {
                    // Summed in 64 bits so that two large counts cannot wrap.
                    const quint64 total = quint64(overRange.intPos.at(i)) + old;
                    overRange.intPos[i] = total > now ? quint32(total - now) : 0;
                }
                overRange.decPos[i] = now;
            }
        }
    }

    // Unlike the other members, the frequencies are cleared on every parse, so a setting without
    // AVBL_FREQS ends with none.
    avblFreqs.clear();
    if (findKeyValue(items, QStringLiteral("AVBL_FREQS"), &value))
        avblFreqs = ProtocolValues::toFrequencyList(value);
}

void AdcSettingRecord::setTableHeaders(const QString &headers)
{
    const QStringList fields = headers.split(QLatin1Char(','));
    // split() yields at least one field, so k is at least 1 and numChan never goes below 0; the
    // first field is the time column.
    const int k = fields.size();
    // Saturate rather than wrap, so that an absurd header count can never
    // pass for a small, valid channel count.
    numChan = quint8(qMin(k - 1, 255));
    channelNames.clear();
    units.clear();

    // Here numChan keeps the large count while each list holds a single error entry.
    if (k - 1 > MaxChannels) {
        channelNames.append(QStringLiteral("channel_name_error"));
        units.append(QStringLiteral("unit_error"));
        return;
    }

    for (int i = 0; i < k; ++i) {
        QString s = fields.at(i);
        // Indexes count columns with time included; the last column naming Magnitude or Sum wins,
        // and nothing here resets the index when no column does.
        if (s.contains(QLatin1String("Magnitude")) || s.contains(QLatin1String("Sum")))
            overRange.magnitudeIndex = i;
        if (s.contains(QLatin1String("voltage")) || s.contains(QLatin1String("Voltage")))
            s = renameVoltage(s);
        channelNames.append(s);

        // Time columns get a name but no unit, so units is shorter than channelNames.
        if (s.contains(QLatin1String("time"), Qt::CaseInsensitive))
            continue;

        // The unit is the text before the first ')' and after the first '(' ahead of it: "Bx
        // (gauss)" gives "gauss", then "G". A column without ')' gets an empty unit.
        QString unit;
        const int close = s.indexOf(QLatin1Char(')'));
        if (close >= 0) {
            unit = s.left(close);
            const int open = unit.indexOf(QLatin1Char('('));
            if (open >= 0)
                unit = unit.mid(open + 1);
        }
        if (unit == QLatin1String("gauss"))
            unit = QStringLiteral("G");
        else if (unit == QLatin1String("milligauss"))
            unit = QStringLiteral("mG");
        units.append(unit);
    }
}

void AdcSettingRecord::setTimeColumnFormat(bool absoluteTime)
{
    // An empty list first gets a time slot, because setTimeColumn() changes only an existing slot
    // 0.
    if (overRange.decPos.isEmpty())
        overRange.decPos.append(0);
    if (overRange.intPos.isEmpty())
        overRange.intPos.append(0);
    overRange.setTimeColumn(absoluteTime);
}

void AdcSettingRecord::setOverRange(const QList<float> &overRanges, const QList<quint32> &positions)
{
    // positions holds the time decimals first, then each channel's decimal count, which indexes
    // overRanges; the time width is kept from the current intPos.
    const quint32 timeDecimals = positions.isEmpty() ? 0 : positions.first();
    const quint32 timeWidth = overRange.intPos.isEmpty() ? 0 : overRange.intPos.first();
    overRange.decPos = { timeDecimals };
    overRange.intPos = { timeWidth };
    overRange.maxRanges.clear();
    overRange.minRanges.clear();

    for (int i = 0; i < numChan; ++i) {
        // A sample record can report up to seven decimals and there are only
        // over-range values for 0 to 3, and a record holds at most six
        // groups: a channel without a value is shown plainly (no limit).
        if (i + 1 >= positions.size()) {
            // A limit of 0 makes appendValue write the reading without the over-range check.
            qCWarning(lcProtocol) << "ERROR/LEGACY: setOverRange() no decimal position for channel =" << i;
            overRange.decPos.append(0);
            overRange.intPos.append(0);
            overRange.maxRanges.append(0.0f);
            overRange.minRanges.append(0.0f);
            continue;
        }
        // With overRanges {2000, 200, 20, 2} and p = 2, v is 20, so the channel gets 2 decimals,
        // width 2 and limits 20 and -20.
        const quint32 p = positions.at(i + 1);
        if (p >= quint32(overRanges.size())) {
            qCWarning(lcProtocol) << "ERROR/LEGACY: setOverRange() no overrange for decPos =" << p
                               << ", channel =" << i;
            overRange.decPos.append(p);
            overRange.intPos.append(0);
            overRange.maxRanges.append(0.0f);
            overRange.minRanges.append(0.0f);
            continue;
        }
        const float v = overRanges.at(int(p));
        overRange.decPos.append(p);
        overRange.intPos.append(quint32(ProtocolValues::integerDigits(v)));
        overRange.maxRanges.append(v);
        overRange.minRanges.append(-v);
    }
}
