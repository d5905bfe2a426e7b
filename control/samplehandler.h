#ifndef SAMPLEHANDLER_H
#define SAMPLEHANDLER_H

#include "data/sampletext.h"
#include "model/channellimit.h"

#include <QList>
#include <QObject>

class Meter;

// A controller's samples and peaks while it streams: the newest sample
// handed to the panels through the store, the peak held per channel with
// the format it was measured in, and the plot's time origin at the first
// sample of a start. Runs for every sample: it keeps to numbers under the
// store's mutex and makes texts only for a changed peak.
class SampleHandler : public QObject
{
    Q_OBJECT
public:
    explicit SampleHandler(Meter &meter);

    // The held peaks: n zeros, formats forgotten.
    void initPeakList(int n);
    // The held peaks and the running peaks of the stream both from zero.
    void freshPeaks(int channels);

public slots:
    // The link stored a sample (its readyDataSample).
    void onDataRcvd();
    // A peak record of the meter, or the running peaks of a sample.
    void onNewPeakReceived(QList<double> newData, bool meterReset);

private:
    Meter &m_meter;
    QList<float> peakHold;
    SampleText m_sampleText;
    // Per channel, how its held peak was measured (decimals and limit).
    SampleText::ColumnFormat m_peakFormats[MaxChannels];
    // onDataRcvd is handing its peaks on; it signals the panels itself.
    bool m_inSample = false;
};

#endif // SAMPLEHANDLER_H
