#ifndef FILESYNC_H
#define FILESYNC_H

class QFile;

namespace Platform {

// Hands what an open file holds to the disk itself: Qt's write buffer, then
// the system's cache (fdatasync, FlushFileBuffers), so a power cut cannot
// take it. False for a file that is not open or when the system refuses.
bool syncFileData(QFile &file);

} // namespace Platform

#endif // FILESYNC_H
