#ifndef SHORTREQUESTS_H
#define SHORTREQUESTS_H

#include "comm/serialinterface.h"

#include <QByteArray>

// The requests the meter answers with a byte or two: the deletions, the
// clock and the settings it is sent. Holds nothing of its own; the answer
// tells the controller whether the meter took the request.
class ShortRequests
{
public:
    using ReplyState = SerialInterface::ReplyState;

    explicit ShortRequests(SerialInterface &link);

    void deleteDataSet(int page, int size);
    void deleteChip();
    void deleteAllSDFiles();
    void setStreamPeriod(int value);
    void setAdcSetting(int index);
    void setMeterTime();
    void setMeterDate();

    // The answer to one of these, in the reply state `state`.
    void handleAnswer(ReplyState state, const QByteArray &bytes);

private:
    // Both erase-everything requests; only the state and the command differ.
    void eraseAll(ReplyState state, const QByteArray &command);

    SerialInterface &m_link;
};

#endif // SHORTREQUESTS_H
