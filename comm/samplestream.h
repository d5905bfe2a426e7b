#ifndef SAMPLESTREAM_H
#define SAMPLESTREAM_H

#include <QByteArray>
#include <QList>
#include <QString>

class SerialInterface;

// The meter's sample stream: starts it, asks for each next record, and
// decodes each record into the sample store, the peak displays or a range
// change. Holds the stream's period, the zero offsets a re-zero gives and
// the decimals of the link's last record, which the link's data-set
// downloads share.
class SampleStream
{
public:
    explicit SampleStream(SerialInterface &link);

    void start(const QString &portName, float period);
    // The reply set-up of the stream, shared with the link's beginReply.
    void prepare();
    void requestNextSample();
    float period() const { return m_period; }

    // The decimals of each value group of the last record.
    QList<quint32> &decimals() { return m_decimals; }
    const QList<quint32> &decimals() const { return m_decimals; }
    void resetDecimals();

    void requestRezero() { m_rezeroRequested = true; }
    bool rezeroPending() const { return m_rezeroRequested; }
    const QList<float> &zeroOffsets() const { return m_zeroOffsets; }

    void processUnit(const QByteArray &unit);
    bool checkAdcSettingChange(char flags);

private:
    void processPeakRecord(const QByteArray &record);
    // The decimals of each group of `record`; true when one changed.
    bool takeDecimals(const QByteArray &record, int groups, bool noteLarge);

    SerialInterface &m_link;
    float m_period = 0.0f;
    QList<quint32> m_decimals;
    // Entry c is subtracted from channel c; entry 0 belongs to the time
    // group.
    QList<float> m_zeroOffsets;
    // The next stored sample sets new zero offsets.
    bool m_rezeroRequested = false;
};

#endif // SAMPLESTREAM_H
