#pragma once

#include <QFont>
#include <QHash>
#include <QPair>

#include <qwt_date_scale_draw.h>
#include <qwt_text.h>

// The plot's time axis. Qwt forgets every label text and its measured size
// whenever the range changes, which while streaming is every sample; yet the
// ticks fall on whole seconds and minutes, so most labels of one range are
// those of the last. These are kept, measured, across range changes.
class TimeScaleDraw : public QwtDateScaleDraw
{
public:
    explicit TimeScaleDraw(Qt::TimeSpec timeZone);

    QwtText label(double value) const override;
    double extent(const QFont &font) const override;

    // To be called after any change of the time zone or of a format.
    void forgetLabels();

    // The labels' formats: "h:mm:ss.zzz", with "d MMM yyyy" below it from
    // a step of a day on when `dated`. Forgets the labels.
    void setFormats(bool dated);
    // As many major steps as labels fit side by side on an axis `length`
    // pixels long, at least one and at most `most`.
    int stepsFor(double length, const QFont &font, bool dated, int most) const;

    // The widest label the axis can show in `font`: every label is
    // "h:mm:ss.zzz", a `dated` one of a day or more with "d MMM yyyy" below.
    int widestLabel(const QFont &font, bool dated) const;

protected:
    void drawLabel(QPainter *painter, double value) const override;

private:
    void useFont(const QFont &font) const;

    // Keyed by the value and the format it was written in: a range of
    // another interval type may write the same instant differently.
    mutable QHash<QPair<double, QString>, QwtText> m_labels;
    mutable QFont m_font;
    mutable bool m_fontKnown = false;
    struct LabelWidth
    {
        QFont font;
        bool dated = false;
        int width = 0;
    };
    mutable LabelWidth m_widest;
};
