#include "model/protocolvalues.h"

#include "model/properties.h"
#include "model/settings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

qint32 ProtocolValues::toDecimalInteger(const QString &text)
{
    bool ok = false;
    const qint32 v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

quint32 ProtocolValues::toUnsignedInteger(const QString &text)
{
    bool ok = false;
    const quint32 v = text.toUInt(&ok, 10);
    return ok ? v : 0;
}

float ProtocolValues::toDecimalNumber(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX))
        return 0.0f;
    return float(v);
}

QList<quint16> ProtocolValues::toFrequencyList(const QString &text)
{
    QList<quint16> list;
    const QStringList fields = text.split(QLatin1Char(','));
    for (const QString &field : fields)
        list.append(quint16(toDecimalInteger(field)));
    return list;
}

int ProtocolValues::integerDigits(float value)
{
    double x = std::trunc(std::fabs(double(value)));
    if (!std::isfinite(x))
        return 0;
    // Below 10^15 each division by ten is exact after its truncation, so
    // comparing with the powers of ten counts the same digits without a
    // division each: every value of a viewed set is counted.
    static const double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (x < 1e15) {
        int count = 0;
        while (x >= powers[count])
            ++count;
        return count;
    }
    int digits = 0;
    while (x >= 1.0) {
        x = std::trunc(x / 10.0);
        ++digits;
    }
    return digits;
}

namespace {

// Padding up to this width is written in place.
constexpr int MaxShortWidth = 64;

// What QString::number(x, 'f', decimals) writes for a finite x >= 0, without
// its general conversion: a table line formats a value per channel, and a
// viewed set formats hundreds of thousands of lines. Writes at most 12
// characters to `out` and gives their count; 0 where the two could differ:
// a value too large for the short way, or one whose scaled fraction lies so
// near a half that the product's rounding could tip it.
int writeFixed(char *out, double x, int decimals)
{
    static const double scales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0};
    const double scaled = x * scales[decimals];
    // Below 2^31 the product is within 2^-23 of the exact one.
    if (!(scaled < 2147483648.0))
        return 0;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-6)
        return 0;
    quint64 n = quint64(whole) + (fraction > 0.5 ? 1 : 0);
    char digits[16];
    int count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0 || count <= decimals);
    int length = 0;
    while (count > 0) {
        if (count == decimals)
            out[length++] = '.';
        out[length++] = digits[--count];
    }
    return length;
}

} // namespace

QString ProtocolValues::formatValue(float value, int decimals, int width, float limit)
{
    QString text;
    appendValue(&text, value, decimals, width, limit);
    return text;
}

void ProtocolValues::appendValue(QString *out, float value, int decimals, int width, float limit)
{
    if (width < 0)
        return;
    // A negative count can only come from a wrapped unsigned decimal count.
    if (decimals > 5 || decimals < 0) {
        out->append(QLatin1String("ERROR,"));
        return;
    }

    if (limit != 0.0f && (value > limit || value < -limit)) {
        out->append(value > limit ? QLatin1String("1") : QLatin1String("-1"));
        out->append(QString(width, QLatin1Char('-')));
        if (decimals >= 1) {
            out->append(QLatin1Char('.'));
            out->append(QString(decimals, QLatin1Char('-')));
        }
        return;
    }

    const double magnitude = std::fabs(double(value));
    if (value != 0.0f && width <= MaxShortWidth && std::isfinite(magnitude)) {
        // The whole text in one go: a viewed set appends a value per channel
        // and record to one buffer, with no string of its own.
        char digits[16];
        const int written = writeFixed(digits, magnitude, decimals);
        if (written > 0) {
            const int pad = qMax(0, width - integerDigits(value));
            const int at = out->size();
            out->resize(at + pad + 1 + written);
            QChar *text = out->data() + at;
            std::fill(text, text + pad, QLatin1Char(' '));
            text += pad;
            *text++ = QLatin1Char(value < 0.0f ? '-' : ' ');
            for (int i = 0; i < written; ++i)
                text[i] = QLatin1Char(digits[i]);
            return;
        }
    }

    if (width != 0) {
        const int digits = integerDigits(value);
        if (digits < width)
            out->append(QString(width - digits, QLatin1Char(' ')));
    }
    out->append(value < 0.0f ? QLatin1Char('-') : QLatin1Char(' '));
    if (value == 0.0f) {
        out->append(QLatin1Char('0'));
        if (decimals > 0) {
            out->append(QLatin1Char('.'));
            out->append(QString(decimals, QLatin1Char('0')));
        }
    } else {
        out->append(QString::number(magnitude, 'f', decimals));
    }
}

QList<quint32> ProtocolValues::columnDecimals(Properties *properties, Settings *settings)
{
    if (!properties || !settings)
        return {};
    const AdcSettingSubRecord &current = settings->adcSetting.overRange;
    if (!current.decPos.isEmpty() && !current.intPos.isEmpty())
        return {};

    for (float limit : qAsConst(properties->overRanges)) {
        if (!(limit > 0.0f))
            continue;
        const QString text = QString::number(double(limit), 'g', 6);
        const int point = text.indexOf(QLatin1Char('.'));
        const quint32 decimals = point < 0 ? 0 : quint32(text.size() - point - 1);

        QList<quint32> result;
        result.append(settings->absoluteTime ? 0 : 3);
        for (int c = 0; c < properties->tableHeaders.numChan; ++c)
            result.append(decimals);
        return result;
    }
    return {};
}
