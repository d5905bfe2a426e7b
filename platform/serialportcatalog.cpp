#include "platform/serialportcatalog.h"

#include <QSerialPortInfo>

// Emulated bridges announce themselves only on Unix systems (pseudo-
// terminals); elsewhere the catalog is the system's ports alone, and the
// announcement part lives in serialportcatalog_unix.cpp.

SerialPortCatalog::SerialPortCatalog()
    : m_fixed(false)
{
}

SerialPortCatalog::SerialPortCatalog(const QList<Entry> &fixedEntries)
    : m_fixed(true)
    , m_entries(fixedEntries)
{
}

QList<SerialPortCatalog::Entry> SerialPortCatalog::ports() const
{
    if (m_fixed)
        return m_entries;
    return systemPorts() + emulatedPorts();
}

bool SerialPortCatalog::lists(const QString &portPath) const
{
    if (portPath.isEmpty())
        return false;
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    const QString location = systemLocation(portPath);
    // The device node is the cheap answer where there is one; the system's
    // list takes a walk over its devices.
    if (!m_fixed && isDevice(location))
        return true;
    const QList<Entry> listed = ports();
    for (const Entry &entry : listed) {
        if (systemLocation(entry.portName).compare(location, names) == 0)
            return true;
    }
    return false;
}

QList<SerialPortCatalog::Entry> SerialPortCatalog::systemPorts()
{
    QList<Entry> result;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        result.append({info.systemLocation(), info.manufacturer()});
    return result;
}

#ifndef Q_OS_UNIX

QString SerialPortCatalog::systemLocation(const QString &portName)
{
#ifdef Q_OS_WIN
    if (portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return QLatin1String("\\\\.\\") + portName;
#endif
    return portName;
}

QString SerialPortCatalog::announcementFolder()
{
    return QString();
}

bool SerialPortCatalog::isDevice(const QString &portPath)
{
    Q_UNUSED(portPath);
    return false;
}

QList<SerialPortCatalog::Entry> SerialPortCatalog::emulatedPorts()
{
    return {};
}

QString SerialPortCatalog::announce(const QString &portPath, const QString &manufacturer, QString *error)
{
    Q_UNUSED(portPath);
    Q_UNUSED(manufacturer);
    if (error)
        *error = QStringLiteral("emulated ports are announced only on Unix systems");
    return QString();
}

void SerialPortCatalog::withdraw(const QString &announcementFile)
{
    Q_UNUSED(announcementFile);
}

#endif // Q_OS_UNIX
