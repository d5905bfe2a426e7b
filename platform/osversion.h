#ifndef OSVERSION_H
#define OSVERSION_H

#include <QString>

namespace Platform {

// The operating-system line of the log header: "Windows <major>.<minor>
// (Build <build>)" where those numbers exist, else "Unknown Windows version".
QString osVersionText();

} // namespace Platform

#endif // OSVERSION_H
