#ifndef PTYENDPOINT_H
#define PTYENDPOINT_H

#include <QString>

// The emulator's end of a pseudo-terminal pair. The host opens the slave path
// as its serial port. One slave descriptor stays open for the pair's whole
// life, so the host can close and reopen its port without the master seeing a
// hang-up (EIO). The host's opens and closes of the slave are watched, so that
// what the meter sent into a closed port can be dropped as a real line would.
class PtyEndpoint
{
public:
    PtyEndpoint() = default;
    ~PtyEndpoint();
    PtyEndpoint(const PtyEndpoint &) = delete;
    PtyEndpoint &operator=(const PtyEndpoint &) = delete;

    bool open(QString *error);
    void close();
    bool isOpen() const { return m_master >= 0; }

    int masterFd() const { return m_master; }
    int watchFd() const { return m_watch; } // -1 when the host cannot be watched
    QString slavePath() const { return m_slavePath; }

    // Reads the pending open/close notices; returns the change in the number
    // of host descriptors (opens minus closes).
    int takeOpenCloseEvents();
    // Drops what the meter sent that the host has not read.
    void discardUnreadOutput();
    // Puts `count` bytes on the line and, once they have reached the host's
    // side (within `waitMs`), reads them back there before the host does;
    // whatever else the host had not read goes with them. Returns the bytes
    // taken back: none when the host was quicker.
    int sendAndTakeBack(int count, int waitMs);

private:
    int m_master = -1;
    int m_slave = -1;
    int m_watch = -1;
    QString m_slavePath;
};

#endif // PTYENDPOINT_H
