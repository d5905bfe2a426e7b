#ifndef SERIALPORTCATALOG_H
#define SERIALPORTCATALOG_H

#include <QList>
#include <QString>

// The serial ports of this machine as (name to open, USB manufacturer).
//
// Real USB-to-serial bridges come from QSerialPortInfo. Pseudo-terminals never
// show up there and have no manufacturer, so on Unix systems an emulated
// bridge announces itself by a small file in a private folder under the
// user's runtime location (elsewhere there are no announcements); the catalog lists those announcements whose path is still a
// character device and removes the stale ones. Tests can also hand the
// catalog a fixed list of entries.
class SerialPortCatalog
{
public:
    struct Entry
    {
        // What QSerialPort::setPortName accepts: the device path (for a real
        // port its system location, for an emulated bridge the pty path).
        QString portName;
        QString manufacturer;

        bool operator==(const Entry &other) const
        {
            return portName == other.portName && manufacturer == other.manufacturer;
        }
    };

    // The system's ports followed by the announced emulated bridges.
    SerialPortCatalog();
    // Exactly these entries, nothing from the system.
    explicit SerialPortCatalog(const QList<Entry> &fixedEntries);

    QList<Entry> ports() const;
    // Whether a port is still there at `portPath`: among ports(), or (for the
    // system's catalog on Unix systems) a character device at that path, as an
    // emulated bridge that was not announced is. The short name an open port
    // gives for its device is the same port as its path.
    bool lists(const QString &portPath) const;

    static QList<Entry> systemPorts();
    // Valid announcements in a stable order; stale ones are deleted on the way.
    static QList<Entry> emulatedPorts();

    // The folder that holds the announcements (created on demand, mode 0700).
    static QString announcementFolder();
    // Announces an emulated bridge; returns the announcement file, empty on
    // failure (with the reason in *error when given).
    static QString announce(const QString &portPath, const QString &manufacturer,
                            QString *error = nullptr);
    static void withdraw(const QString &announcementFile);

private:
    // Where the system keeps the device a port name stands for, as
    // QSerialPort resolves it: the port's own portName() is the short form
    // of a device path, and the catalog's entries carry the long one.
    static QString systemLocation(const QString &portName);
    // The path names a character device (Unix systems; false elsewhere).
    static bool isDevice(const QString &portPath);

    bool m_fixed;
    QList<Entry> m_entries;
};

#endif // SERIALPORTCATALOG_H
