#ifndef SAMPLESTREAM_H
#define SAMPLESTREAM_H

#include <QByteArray>
#include <QList>
#include <QString>

class SerialInterface;

// The meter's sample stream: starts it, asks for each next record, and
// decodes each record into the sample store, the peak displays or a range
// change. Holds the stream's period.
class SampleStream
{
public:
    explicit SampleStream(SerialInterface &link);

    void start(const QString &portName, float period);
    // The reply set-up of the stream, shared with the link's beginReply.
    void prepare();
    void requestNextSample();
    float period() const { return m_period; }

    // The decimals of each value group of the last record: of the whole
    // process, as the program serves one meter at a time.
    static QList<quint32> &decimals();
    static void resetDecimals();

    void processUnit(const QByteArray &unit);
    bool checkAdcSettingChange(char flags);

private:
    void processPeakRecord(const QByteArray &record);
    // The decimals of each group of `record`; true when one changed.
    bool takeDecimals(const QByteArray &record, int groups, bool noteLarge);

    SerialInterface &m_link;
    float m_period = 0.0f;
};

#endif // SAMPLESTREAM_H
