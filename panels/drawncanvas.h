#ifndef DRAWNCANVAS_H
#define DRAWNCANVAS_H

#include <QRect>
#include <QVector>

#include <array>

class Curve1;
class QWidget;
class QwtPlot;

// What a plot's canvas was last drawn with besides the time axis's range,
// and which of its columns a drawing for new samples or a moved time axis
// paints differently. The canvas has no backing store of its own, but the
// window keeps what was painted: where only the samples and the time axis's
// range changed, and the axis moved no grid line, the columns the curves
// paint as before can be left as they are. Anything else (the y axis, the
// canvas's size, a grid line, a curve shown or hidden) takes the whole
// canvas.
class DrawnCanvas
{
public:
    // `canvas` (the plot's own, else nothing is known) was just drawn whole
    // with the `count` curves of `curves`.
    void drawn(const QwtPlot *plot, const QWidget *canvas, Curve1 *const *curves, int count);
    bool isValid() const { return m_drawn.valid; }
    // False when more than the samples and the time range changed since the
    // last whole drawing; else the part of the canvas to paint again (empty
    // when none), the curves laid out for it.
    bool changedColumns(const QwtPlot *plot, const QWidget *canvas, Curve1 *const *curves, int count,
                        QRect *dirty) const;

private:
    struct Frame
    {
        bool valid = false;
        QRect canvasRect;
        std::array<double, 6> maps = {}; // the y map, and the x map's pixels
        QVector<int> gridColumns;        // the time grid's lines
        quint32 visibleCurves = 0;
        bool operator==(const Frame &other) const;
    };
    static Frame frameOf(const QwtPlot *plot, const QWidget *canvas, Curve1 *const *curves, int count);

    Frame m_drawn;
};

#endif // DRAWNCANVAS_H
