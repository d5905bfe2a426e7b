/*
 * Builds the channel colours in channel order from a fixed table.
 */
#include "panels/channelcolors.h"

#include "model/channellimit.h"

QList<QColor> channelColors()
{
    static const QColor Colours[] = {QColor(Qt::red),     QColor(Qt::green), QColor(Qt::yellow),
                                     QColor(Qt::magenta), QColor(Qt::cyan),  QColor(255, 165, 0)};
    // A table with more or fewer colours than MaxChannels fails to compile.
    static_assert(sizeof(Colours) / sizeof(Colours[0]) == MaxChannels, "one colour per channel");
    QList<QColor> colours;
    for (const QColor &colour : Colours)
        colours << colour;
    return colours;
}
