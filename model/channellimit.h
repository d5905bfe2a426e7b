#ifndef CHANNELLIMIT_H
#define CHANNELLIMIT_H

// The most channels a meter reports and the program carries through the
// link, the store, the records, the table, the displays and the plot: a
// sample record holds a time and at most this many value groups. Every
// array or check sized by channels takes it from here, so a meter with
// this many channels is shown whole everywhere or nowhere.
constexpr int MaxChannels = 6;

#endif // CHANNELLIMIT_H
