#ifndef TERMINATIONREQUESTS_H
#define TERMINATIONREQUESTS_H

#include <functional>

class QObject;

namespace Platform {

// Runs `handler` in the thread of `context`, from its event loop, whenever
// the process is asked from outside to end: SIGINT (Ctrl+C) or SIGTERM on
// Unix-like systems. The program answers them as it answers its Exit action,
// so a recording is flushed rather than cut off. Watching again replaces the
// previous handler; the watch ends with `context`. Returns false where there
// is nothing to watch or the watch could not be set up.
bool watchTerminationRequests(QObject *context, std::function<void()> handler);

} // namespace Platform

#endif // TERMINATIONREQUESTS_H
