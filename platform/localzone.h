#ifndef LOCALZONE_H
#define LOCALZONE_H

namespace Platform {

// Pins the local time zone for the rest of the run: the zone the system has
// at start-up. With TZ unset, the GNU C library looks at the system's zone
// file again for every conversion to or from local time; naming that same
// file in TZ makes it read once. Elsewhere, and with TZ set, nothing
// changes. Call it at the start of main, before any thread runs: it changes
// the process's environment.
void pinLocalTimeZone();

} // namespace Platform

#endif // LOCALZONE_H
