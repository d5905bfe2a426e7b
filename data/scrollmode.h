#ifndef SCROLLMODE_H
#define SCROLLMODE_H

#include <QtGlobal>

// How the plot's time axis follows the samples; the value is the item index
// of the plot-style selector. Values above Free behave like Free.
enum class ScrollMode : quint8 {
    Compressing = 0, // the axis spans all samples; the view halves when full
    Scrolling = 1,   // the window slides with the newest sample
    Free = 2         // the user pans and zooms; later samples stay out of the view
};

#endif // SCROLLMODE_H
