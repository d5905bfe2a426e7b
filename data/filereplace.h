#ifndef FILEREPLACE_H
#define FILEREPLACE_H

#include <QString>

// Puts the whole file `part` in the place of `target`, which may exist. A
// rename does not replace an existing file on Windows, so the old one is moved
// aside in the same folder first and dropped only once the new one is in its
// place; a rename that fails brings it back. Whatever fails, nothing is lost:
// on false `target` is as it was (or, when even that could not be restored,
// `*keptAside` names where the old file is and `part` is kept too), and
// `*error` says why.
bool replaceFileWith(const QString &part, const QString &target, QString *error, QString *keptAside = nullptr);

#endif // FILEREPLACE_H
