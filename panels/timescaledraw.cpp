#include "panels/timescaledraw.h"

#include "data/timetext.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <algorithm>

#include <qwt_date.h>

namespace {

// A scroll through hours of a stream passes thousands of ticks; what is long
// gone is not worth its memory.
constexpr int MaxKeptLabels = 512;

} // namespace

TimeScaleDraw::TimeScaleDraw(Qt::TimeSpec timeZone)
    : QwtDateScaleDraw(timeZone)
{
}

QwtText TimeScaleDraw::label(double value) const
{
    // The base class writes the value in the format of the present range's
    // interval type, whatever the date.
    const QString format = dateFormat(intervalType(scaleDiv()));
    const QPair<double, QString> key(value, format);
    const auto found = m_labels.constFind(key);
    if (found != m_labels.constEnd())
        return *found;
    QwtText text = QwtDateScaleDraw::label(value);
    // As the base class's tick labels are laid out: set here, the size
    // measured below is the one they keep.
    text.setRenderFlags(0);
    text.setLayoutAttribute(QwtText::MinimumLayout);
    if (m_fontKnown)
        (void)text.textSize(m_font);
    if (m_labels.size() >= MaxKeptLabels)
        m_labels.clear();
    m_labels.insert(key, text);
    return text;
}

double TimeScaleDraw::extent(const QFont &font) const
{
    useFont(font);
    return QwtDateScaleDraw::extent(font);
}

void TimeScaleDraw::drawLabel(QPainter *painter, double value) const
{
    useFont(painter->font());
    QwtDateScaleDraw::drawLabel(painter, value);
}

void TimeScaleDraw::forgetLabels()
{
    m_labels.clear();
    invalidateCache();
}

void TimeScaleDraw::useFont(const QFont &font) const
{
    if (m_fontKnown && font == m_font)
        return;
    // Sizes measured in another font are of no use.
    m_labels.clear();
    m_font = font;
    m_fontKnown = true;
}

int TimeScaleDraw::widestLabel(const QFont &font, bool dated) const
{
    if (m_widest.width > 0 && m_widest.font == font && m_widest.dated == dated)
        return m_widest.width;
    // The widest digits and month name make the widest.
    const QFontMetrics metrics(font);
    int widest = metrics.horizontalAdvance(QStringLiteral("00:00:00.000"));
    if (dated) {
        for (int month = 1; month <= 12; ++month) {
            const QString date = QStringLiteral("00 ") + QLocale().monthName(month, QLocale::ShortFormat)
                                 + QStringLiteral(" 0000");
            widest = std::max(widest, metrics.horizontalAdvance(date));
        }
    }
    m_widest = LabelWidth{font, dated, widest};
    return widest;
}

void TimeScaleDraw::setFormats(bool dated)
{
    const QString time = TimeText::tableElapsedFormat();
    const QString withDate = time + QStringLiteral("\nd MMM yyyy");
    for (QwtDate::IntervalType interval : {QwtDate::Millisecond, QwtDate::Second, QwtDate::Minute, QwtDate::Hour})
        setDateFormat(interval, time);
    for (QwtDate::IntervalType interval : {QwtDate::Day, QwtDate::Week, QwtDate::Month, QwtDate::Year})
        setDateFormat(interval, dated ? withDate : time);
    forgetLabels();
}

int TimeScaleDraw::stepsFor(double length, const QFont &font, bool dated, int most) const
{
    // The scale engine never makes more steps than it is allowed, and a step
    // chosen for a range at least the visible one: so no two labels come
    // closer than the axis's length over that number, less the few per cent
    // a short month or a day of a clock change is short of the average.
    // Room for a label and an eighth of one.
    const int label = widestLabel(font, dated);
    return std::clamp(int(length / (label + label / 8 + 4)), 1, most);
}
