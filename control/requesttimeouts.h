#ifndef REQUESTTIMEOUTS_H
#define REQUESTTIMEOUTS_H

#include <QObject>

class Meter;

// What a time-out of the retry timer does with the operation pending: one
// rule per operation, of what asking again does and what giving up does
// once the retries are spent. Part of the Meter, in its thread.
class RequestTimeouts : public QObject
{
    Q_OBJECT
public:
    explicit RequestTimeouts(Meter &meter);

public slots:
    // The retry timer fired, or the link gave a download up.
    void onTimeout();
    // Bytes of the reply arrived (the link's restartTimeout).
    void onTimeoutRestart();

private:
    Meter &m_meter;
};

#endif // REQUESTTIMEOUTS_H
