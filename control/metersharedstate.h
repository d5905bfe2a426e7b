#ifndef METERSHAREDSTATE_H
#define METERSHAREDSTATE_H

#include <QList>
#include <QtGlobal>

// The values every controller of a run shares: one meter is served at a
// time, and what one controller leaves here the next one finds. The meter
// manager owns one and hands it to each controller it makes; a controller
// made on its own (tests, benchmarks) makes its own. Lives in the worker
// thread with the controllers.
class MeterSharedState
{
public:
    // A new controller starts without the interval change and the time
    // origin of the one before it; the count of rejected properties
    // replies is the run's and stays.
    void startNewController();

    // The first sample of a stream sets the plot's time origin.
    bool firstSampleSetsOrigin() const { return m_firstSampleSetsOrigin; }
    void setFirstSampleSetsOrigin(bool sets) { m_firstSampleSetsOrigin = sets; }

    // The interval index asked for and not yet confirmed by the meter; -1
    // when none is.
    int pendingStreamPeriodIndex() const { return m_pendingStreamPeriodIndex; }
    void setPendingStreamPeriodIndex(int index) { m_pendingStreamPeriodIndex = index; }

    // Properties replies with a bad channel count in this run.
    int propertyRetries() const { return m_propertyRetries; }
    void setPropertyRetries(int count) { m_propertyRetries = count; }

    // Length in milliseconds of the range of the previous zoom or pan.
    qint64 lastZoomSpan() const { return m_lastZoomSpan; }
    void setLastZoomSpan(qint64 span) { m_lastZoomSpan = span; }

    // The stream's peak per channel; filled and reset in place.
    QList<double> &streamPeaks() { return m_streamPeaks; }
    const QList<double> &streamPeaks() const { return m_streamPeaks; }

    // Directory indices of the sets of the current run, view, deletion or
    // combine; built and read in place.
    QList<qint32> &dataSetWorkList() { return m_dataSetWorkList; }
    const QList<qint32> &dataSetWorkList() const { return m_dataSetWorkList; }

private:
    bool m_firstSampleSetsOrigin = true;
    int m_pendingStreamPeriodIndex = -1;
    int m_propertyRetries = 0;
    qint64 m_lastZoomSpan = 0;
    QList<double> m_streamPeaks;
    QList<qint32> m_dataSetWorkList;
};

#endif // METERSHAREDSTATE_H
