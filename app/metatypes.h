#ifndef METATYPES_H
#define METATYPES_H

// Registers every type that crosses between the worker and the GUI thread in
// a queued signal. Called once by main() and by tests that use queued
// connections; calling it again is harmless.
void registerMetaTypes();

#endif // METATYPES_H
