#ifndef FILEREPLACE_H
#define FILEREPLACE_H

#include <QString>

// Where a file that is to replace `target` is written first: ".<name>.part"
// beside it, in the same folder (so the replace is one rename).
QString partFileFor(const QString &target);

// Puts the whole file `part` in the place of `target`, which may exist, by
// one rename of the file system (Platform::renameReplacing): on true
// `target` is the new file and `part` is gone; on false `target` is as it
// was (the earlier file is never lost), `part` is left where it is for the
// caller to drop, and `*error` says why.
bool replaceFileWith(const QString &part, const QString &target, QString *error);

#endif // FILEREPLACE_H
