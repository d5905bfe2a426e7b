#ifndef REQUESTTIMEOUTS_H
#define REQUESTTIMEOUTS_H

class Meter;

// What a time-out of the retry timer does with the operation pending: one
// rule per operation, of what asking again does and what giving up does
// once the retries are spent. Part of the Meter, in its thread.
class RequestTimeouts
{
public:
    explicit RequestTimeouts(Meter &meter);

    void onTimeout();

private:
    Meter &m_meter;
};

#endif // REQUESTTIMEOUTS_H
