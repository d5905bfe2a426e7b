#include "comm/linkport.h"

#include "comm/linkbytes.h"
#include "platform/diagnostics.h"
#include "platform/serialportprobe.h"

#include <QMetaEnum>
#include <QSerialPort>
#include <QThread>

LinkPort::LinkPort(QObject *parent)
    : QObject(parent)
{
}

LinkPort::~LinkPort()
{
    release();
}

void LinkPort::configure(const QString &portName)
{
    m_path = portName;
    m_port->setPortName(portName);
    m_port->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
}

void LinkPort::rename(const QString &portName)
{
    m_path = portName;
    if (m_port)
        m_port->setPortName(portName);
}

void LinkPort::release()
{
    if (m_port) {
        m_port->close();
        delete m_port;
        m_port = nullptr;
    }
}

void LinkPort::create(const QString &portName)
{
    release();
    m_port = new QSerialPort;
    configure(portName);
    connect(m_port, &QSerialPort::readyRead, this, &LinkPort::readAvailable);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(int(error)); });
}

void LinkPort::setCatalog(const SerialPortCatalog &catalog)
{
    m_catalog = catalog;
}

bool LinkPort::isOpen() const
{
    return m_port && m_port->isOpen();
}

bool LinkPort::usable() const
{
    return m_port && m_port->isOpen() && !m_failed;
}

QString LinkPort::name() const
{
    return m_port ? m_port->portName() : QString();
}

QString LinkPort::errorString() const
{
    return m_port ? m_port->errorString() : QString();
}

void LinkPort::forgetErrors()
{
    m_errorsInRow = 0;
}

bool LinkPort::openAfresh()
{
    m_failed = false;
    forgetErrors();
    ++m_openings;
    if (!m_port->open(QIODevice::ReadWrite))
        return false;
    if (m_failed) {
        closeFailed(m_openings);
        return false;
    }
    return true;
}

bool LinkPort::open()
{
    // A port that failed is not used as it stands: it is closed and tried
    // afresh, which fails for as long as its device is gone.
    if (m_failed)
        closeFailed(m_openings);
    if (isOpen())
        return true;
    if (m_port && openAfresh())
        return true;
    qCWarning(lcSerial) << "ERROR/SERIAL: Unable to open port" << name() << errorString();
    return false;
}

void LinkPort::close()
{
    m_failed = false;
    forgetErrors();
    if (m_port)
        m_port->close();
}

void LinkPort::closeDevice()
{
    if (m_port)
        m_port->close();
}

void LinkPort::closeIfFailed()
{
    closeFailed(m_openings);
}

void LinkPort::onPortError(int error)
{
    switch (QSerialPort::SerialPortError(error)) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        onIoError(error);
        break;
    default:
        // Failed opens are the opening rule's; time-outs of the waits are
        // expected.
        break;
    }
}

void LinkPort::onIoError(int error)
{
    if (m_failed || !m_port || !m_port->isOpen())
        return;
    // Qt 5.15 takes a read of nothing for an error and reports whatever
    // errno an earlier call left: a read woken for bytes that one of the
    // request's own waits has already taken ends here, the meter as healthy
    // as before. Only a device that is gone, or errors that come again and
    // again with no byte between them, mean the line is lost.
    if (!SerialPortProbe::answers(*m_port) || !m_catalog.lists(m_path)) {
        fail(error);
        return;
    }
    const quint64 taken = m_bytesTaken + quint64(qMax<qint64>(0, m_port->bytesAvailable()));
    if (m_errorsInRow == 0 || taken != m_bytesAtError || m_errorRun.elapsed() > RepeatWindowMs) {
        m_errorsInRow = 0;
        m_errorRun.start();
    }
    m_bytesAtError = taken;
    if (++m_errorsInRow >= RepeatedErrors) {
        fail(error);
        return;
    }
    const char *kind = QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
    qCDebug(lcSerial).noquote() << "STATUS/SERIAL:" << kind << m_port->errorString() << "on" << m_port->portName()
                                 << "- the device answers, reading goes on";
    if (m_resumeQueued)
        return;
    m_resumeQueued = true;
    // Outside the port's own handling, which switches its reading off after
    // this signal returns when the error is a ResourceError.
    const quint32 opening = m_openings;
    QMetaObject::invokeMethod(this, [this, opening] { resumeReading(opening); }, Qt::QueuedConnection);
}

void LinkPort::resumeReading(quint32 opening)
{
    m_resumeQueued = false;
    if (opening != m_openings || !usable())
        return;
    m_port->clearError();
    // Setting the read limit is the port's one public way to switch its read
    // notifier on again; the limit stays what the reply state made it.
    m_port->setReadBufferSize(m_port->readBufferSize());
    if (m_port->bytesAvailable() > 0)
        readAvailable();
}

void LinkPort::fail(int error)
{
    if (m_failed || !m_port || !m_port->isOpen())
        return;
    m_failed = true;
    const char *kind = QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
    qCWarning(lcSerial).noquote() << "ERROR/SERIAL:" << kind << m_port->errorString() << "on" << m_port->portName()
                                 << "- the port is closed";
    // Not closed here: the port is still inside its own read or write, which
    // goes on with its buffers after this signal returns.
    const quint32 opening = m_openings;
    QMetaObject::invokeMethod(this, [this, opening] {
        closeFailed(opening);
        // Told once the port is closed, outside the port's own handling;
        // not when a later opening has taken its place and is open.
        if (opening == m_openings || !usable())
            emit lost();
    }, Qt::QueuedConnection);
}

void LinkPort::closeFailed(quint32 opening)
{
    if (!m_failed || opening != m_openings)
        return;
    m_failed = false;
    forgetErrors();
    if (m_port && m_port->isOpen())
        m_port->close();
}

void LinkPort::send(const QByteArray &frame, int length)
{
    if (length <= 0 || frame.isEmpty())
        return;
    const int count = qMin(length, frame.size());
    // The program is ending (the worker was asked to stop before its exit
    // flush): whatever step of an operation is still under way, the meter
    // hears nothing more.
    if (QThread::currentThread()->isInterruptionRequested()) {
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: sendData skipped, the program is ending"
                                     << LinkBytes::hex(frame.left(count));
        return;
    }
    bool written = false;
    if (usable()) {
        m_port->write(frame.constData(), count);
        written = m_port->waitForBytesWritten(2000);
    }
    if (written)
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: sendData sent at least one byte before timeout"
                                     << LinkBytes::hex(frame.left(count));
    else
        qCDebug(lcSerial).noquote() << "STATUS/SERIAL: sendData timed out without bytesWritten"
                                     << LinkBytes::hex(frame.left(count));
}

void LinkPort::sendWaited(const QByteArray &frame)
{
    send(frame, frame.size());
    waitWritten();
}

void LinkPort::waitWritten(int msecs)
{
    // Only while bytes are still on their way: on Unix the port's wait runs
    // out its whole time when nothing is pending.
    if (usable() && m_port->bytesToWrite() > 0)
        m_port->waitForBytesWritten(msecs);
}

bool LinkPort::waitForReadyRead(int msecs)
{
    return usable() && m_port->waitForReadyRead(msecs);
}

void LinkPort::pause(int msecs)
{
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    QThread::msleep(static_cast<unsigned long>(msecs));
#else
    Q_UNUSED(msecs);
#endif
}

void LinkPort::readAvailable()
{
    if (!usable())
        return;
    if (m_reading) {
        // Bytes that come in while a read is being handled (in one of its
        // sleeps or write waits) are taken up once it returns.
        return;
    }
    m_reading = true;
    const QByteArray bytes = m_port->readAll();
    m_bytesTaken += quint64(bytes.size());
    emit bytesRead(bytes);
    m_reading = false;

    // Qt does not signal readyRead again for bytes that arrived while this
    // slot was running, so ask for another read here.
    if (usable() && m_port->bytesAvailable() > 0 && !m_rereadQueued) {
        m_rereadQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_rereadQueued = false;
                // A request's wait may have taken the bytes meanwhile.
                if (usable() && m_port->bytesAvailable() > 0)
                    readAvailable();
            },
            Qt::QueuedConnection);
    }
}

qint64 LinkPort::bytesAvailable() const
{
    return m_port ? m_port->bytesAvailable() : 0;
}

void LinkPort::setReadLimit(qint64 bytes)
{
    if (m_port)
        m_port->setReadBufferSize(bytes < 0 ? 0 : bytes);
}

qint64 LinkPort::readLimit() const
{
    return m_port ? m_port->readBufferSize() : 0;
}

void LinkPort::flush()
{
    if (usable())
        m_port->flush();
}

void LinkPort::discardInput()
{
    if (!usable())
        return;
    countDiscarded();
    m_port->clear(QSerialPort::Input);
}

void LinkPort::clearBuffers()
{
    if (!usable())
        return;
    countDiscarded();
    m_port->clear(QSerialPort::AllDirections);
}

// Bytes dropped unread still came from a device that answers: an error on
// either side of them is not one of a run with nothing between.
void LinkPort::countDiscarded()
{
    m_bytesTaken += quint64(qMax<qint64>(0, m_port->bytesAvailable()));
}
