#include "comm/meterdetection.h"

#include "comm/linkport.h"
#include "comm/replyframer.h"
#include "comm/serialinterface.h"
#include "data/applog.h"
#include "platform/diagnostics.h"

#include <QElapsedTimer>

MeterDetection::MeterDetection(SerialInterface &link)
    : m_link(link)
{
}

void MeterDetection::detect()
{
    LinkPort &port = m_link.port();
    ReplyFramer &framer = m_link.framer();
    if (!port.exists())
        m_link.detect_init();

    setRunning(true);
    framer.held().clear();

    m_ports = port.catalog().ports();
    logToFile(QStringLiteral("Searching for devices."));
    for (int i = m_ports.size() - 1; i >= 0; --i) {
        const QString &maker = m_ports.at(i).manufacturer;
        if (maker != QLatin1String("FTDI") && maker != QLatin1String("Corvane Inc."))
            m_ports.removeAt(i);
    }
    logToFile(QStringLiteral("Devices found:") + QString::number(m_ports.size()));
    if (m_ports.isEmpty())
        return;

    for (int i = m_ports.size() - 1; i >= 0 && isRunning(); --i) {
        LinkPort::pause(50);
        port.closeDevice();
        port.configure(m_ports.at(i).portName);
        port.closeDevice();
        const QString device = QStringLiteral("Device ") + QString::number(i + 1);
        if (!port.openAfresh()) {
            logToFile(device + QStringLiteral(" FAILED to open."));
            qCDebug(lcSerial) << "STATUS/DETECT: Port failed to open!";
            continue;
        }
        logToFile(device + QStringLiteral(" opened."));
        framer.setState(SerialInterface::ReplyState::Detect);
        port.setReadLimit(0);
        LinkPort::pause(50);
        port.sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdTerminate));
        LinkPort::pause(50);
        port.sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdStop));
        framer.held().clear();
        port.flush();
        LinkPort::pause(50);
        port.sendWaited(CommandFrames::fixedFrame(CommandFrames::CmdGetProp));
        LinkPort::pause(50);
        // A port that answers ends the pass; the answer usually arrives
        // within a few tens of milliseconds, a text of two packets needs one
        // acknowledgement round trip more.
        QElapsedTimer waited;
        waited.start();
        while (isRunning() && port.usable()
               && framer.state() == SerialInterface::ReplyState::Detect && waited.elapsed() < 500) {
            // Bytes that came in while an acknowledgement was being written
            // are already buffered and signal nothing more.
            if (port.bytesAvailable() > 0)
                m_link.readData();
            else
                port.waitForReadyRead(25);
        }
        if (port.failed()) {
            // Whatever is behind a port that fails while it is asked, it is
            // not a meter to connect to; the next port may be.
            logToFile(device + QStringLiteral(" reported an error and is skipped."));
            qCDebug(lcSerial) << "STATUS/DETECT: Port reported an error, trying the next one";
            port.closeIfFailed();
        }
    }
}
