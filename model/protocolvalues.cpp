#include "model/protocolvalues.h"

#include "model/properties.h"
#include "model/settings.h"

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
    int digits = 0;
    while (x >= 1.0) {
        x = std::trunc(x / 10.0);
        ++digits;
    }
    return digits;
}

QString ProtocolValues::formatValue(float value, int decimals, int width, float limit)
{
    if (width < 0)
        return QString();
    // A negative count can only come from a wrapped unsigned decimal count.
    if (decimals > 5 || decimals < 0)
        return QStringLiteral("ERROR,");

    if (limit != 0.0f && (value > limit || value < -limit)) {
        QString text = value > limit ? QStringLiteral("1") : QStringLiteral("-1");
        text += QString(width, QLatin1Char('-'));
        if (decimals >= 1) {
            text += QLatin1Char('.');
            text += QString(decimals, QLatin1Char('-'));
        }
        return text;
    }

    QString text;
    if (width != 0) {
        const int digits = integerDigits(value);
        if (digits < width)
            text += QString(width - digits, QLatin1Char(' '));
    }
    text += value < 0.0f ? QLatin1Char('-') : QLatin1Char(' ');
    if (value == 0.0f) {
        text += QLatin1Char('0');
        if (decimals > 0) {
            text += QLatin1Char('.');
            text += QString(decimals, QLatin1Char('0'));
        }
    } else {
        text += QString::number(std::fabs(double(value)), 'f', decimals);
    }
    return text;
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
