#ifndef LINKPORT_H
#define LINKPORT_H

#include "platform/serialportcatalog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QSerialPort;

// The serial link's port: opens and closes it, writes whole frames and
// tells a line that is gone from the errors a healthy line reports.
//
// A bridge that is pulled out leaves its port open and reporting errors at
// every read, which would keep the worker thread busy for as long as the
// controller's retries last. Such a port is closed once; what the
// controller asked for then times out as for a silent meter. A read or
// write error is not taken for that on its own: the device is asked first,
// and one that still answers keeps its port, reading again.
class LinkPort : public QObject
{
    Q_OBJECT

public:
    explicit LinkPort(QObject *parent = nullptr);
    ~LinkPort() override;

    // A new port on `portName`, replacing the one there was.
    void create(const QString &portName);
    void release();
    void configure(const QString &portName);
    // Names the port by `portName` for its next opening.
    void rename(const QString &portName);
    void setCatalog(const SerialPortCatalog &catalog);
    const SerialPortCatalog &catalog() const { return m_catalog; }

    bool exists() const { return m_port != nullptr; }
    bool isOpen() const;
    // Open and not failed: the port may be read and written.
    bool usable() const;
    // The port reported a lasting error and is about to be closed.
    bool failed() const { return m_failed; }
    QSerialPort *device() const { return m_port; }
    QString name() const;
    QString errorString() const;

    // Opens the port when it is not open.
    bool open();
    // Opens the port afresh, forgetting the errors of its last opening;
    // false when it did not open or reported a lasting error while opening.
    bool openAfresh();
    // Closed on purpose: a close still due for a failed port has nothing
    // left to do, and must not reach the port once it is opened again.
    void close();
    // Closes the device as it stands, its error state kept.
    void closeDevice();
    // Closes the port when it failed in its current opening.
    void closeIfFailed();

    // Writes `length` bytes of `frame` and waits up to 2000 ms for them to
    // go; nothing while the program is ending.
    void send(const QByteArray &frame, int length);
    // Writes a whole frame, then waits up to 1000 ms more for it to go out.
    void sendWaited(const QByteArray &frame);
    void waitWritten(int msecs = 1000);
    bool waitForReadyRead(int msecs);
    // The request's pause between its steps, in the calling thread.
    static void pause(int msecs);

    // Reads every byte the port has and hands it over in bytesRead; the
    // bytes are counted for telling errors in a row from errors with the
    // meter's bytes between them.
    void readAvailable();
    qint64 bytesAvailable() const;
    void setReadLimit(qint64 bytes);
    qint64 readLimit() const;
    void flush();
    void discardInput();
    void clearBuffers();

signals:
    void bytesRead(const QByteArray &bytes);
    // The open port failed for good and is closed.
    void lost();

private:
    void onPortError(int error);
    void onIoError(int error);
    // Clears the port's error and switches its reading on again, when the
    // port is still the opening `opening` and usable.
    void resumeReading(quint32 opening);
    void forgetErrors();
    void fail(int error);
    // Closes the port when it is still the failed opening `opening`.
    void closeFailed(quint32 opening);
    void countDiscarded();

    QSerialPort *m_port = nullptr;
    SerialPortCatalog m_catalog;
    // The port reported a lasting error; it is closed at the next turn of
    // the event loop, or by the next request, whichever comes first.
    bool m_failed = false;
    // Errors of a device that still answers, in a row with no byte taken
    // between them: this many within the window mean the line is gone
    // (a descriptor failing at every read gives hundreds a second).
    static constexpr int RepeatedErrors = 3;
    static constexpr qint64 RepeatWindowMs = 1000;
    int m_errorsInRow = 0;
    quint64 m_bytesAtError = 0;
    QElapsedTimer m_errorRun;
    quint64 m_bytesTaken = 0;
    bool m_resumeQueued = false;
    // readAvailable is running: a nested call leaves the bytes for the
    // outer one.
    bool m_reading = false;
    bool m_rereadQueued = false;
    // The name the port was last set to: a path, or the short name a
    // detected meter is connected by.
    QString m_path;
    // Counts the port's openings, so that a close meant for a failed one
    // never reaches the next.
    quint32 m_openings = 0;
};

#endif // LINKPORT_H
