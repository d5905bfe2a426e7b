#ifndef FONTSUBSTITUTES_H
#define FONTSUBSTITUTES_H

namespace Platform {

// The panels name "Lucida Console" for their digits, which lines them up
// because it is fixed-pitch. Where the system lacks it, plain font matching
// picks a proportional face; this names a fixed-pitch one in its place.
// Call once before the first panel is made; again is harmless.
void installFontSubstitutes();

} // namespace Platform

#endif // FONTSUBSTITUTES_H
