#ifndef PLOTRANGE_H
#define PLOTRANGE_H

#include <QDateTime>
#include <QObject>

class Meter;

// What the plot shows of the store: the zoom and pan requests (settled
// together when they queue up), the fit over all data and the scroll style.
// Part of the Meter, in its thread.
class PlotRange : public QObject
{
    Q_OBJECT
public:
    explicit PlotRange(Meter &meter);

public slots:
    void zoomChanged(QDateTime minIndex, QDateTime maxIndex, bool zooming);
    void setPlotRange();
    void setScrollMode(int index);
    // The same with the plot's time-axis end at the moment of the change
    // (DataPlot::plotStyleChosen).
    void onPlotStyleChosen(int index, QDateTime axisEnd);

private:
    void applyZoomRequest();
    void decideZoom(const QDateTime &min, const QDateTime &max, bool zooming);

    Meter &m_meter;
    // The newest zoom or pan request not yet acted on.
    struct ZoomRequest {
        QDateTime min;
        QDateTime max;
        bool zooming = false;
        bool queued = false;
    };
    ZoomRequest m_zoomRequest;
};

#endif // PLOTRANGE_H
