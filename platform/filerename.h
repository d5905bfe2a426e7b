#ifndef FILERENAME_H
#define FILERENAME_H

#include <QString>

namespace Platform {

// Puts the file `from` in the place of `to` in one step of the file system
// (rename(2); MoveFileEx with MOVEFILE_REPLACE_EXISTING on Windows): `to`
// is replaced if it exists, and either names the new file afterwards or is
// as it was. It never falls back to a copy, which could leave `to` cut short
// while saying it worked. Both must lie in one folder (one volume). On false
// `*error` holds the system's reason.
bool renameReplacing(const QString &from, const QString &to, QString *error);

// For the tests of what relies on the rename: from now on every rename of
// this process fails with the system error `code` (an errno value; a Win32
// error code on Windows), reported as a real failure would be; 0 ends it.
// Returns the code in force before.
int setRenameFailureForTests(int code);

} // namespace Platform

#endif // FILERENAME_H
