#ifndef CHANNELCOLORS_H
#define CHANNELCOLORS_H

#include <QColor>
#include <QList>

// Curve and display colours in channel order, one for each channel a meter
// can report.
QList<QColor> channelColors();

#endif // CHANNELCOLORS_H
