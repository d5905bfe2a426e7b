#ifndef SCREENFOCUS_H
#define SCREENFOCUS_H

#include <QList>

class QWidget;

// Where the keyboard may go in a window: only to what is on the screen. A
// dock behind another in a tab group stays "visible" to Qt (it is moved out
// of the window, not hidden), so Qt's own focus chain runs through controls
// no one can see, and keys pressed there act unseen. The order here is the
// reading order of what is seen: the window's parts (docks, tab bars) by
// rows from the top, left to right, and the same within each part.
class ScreenFocus
{
public:
    // The controls Tab visits in `window`, in order.
    static QList<QWidget *> tabOrder(QWidget *window);

    // True when `w` is drawn somewhere in its window: shown, and not inside
    // a docked dock that is behind another one.
    static bool isSeen(const QWidget *w);

    // Moves the keyboard from the focus widget to the next (or previous)
    // control of tabOrder(), and scrolls it whole into view. False when the
    // window has no control to go to.
    static bool moveFocus(QWidget *window, bool next);

    // Scrolls every scroll area around `w` so that all of it shows.
    static void showWhole(QWidget *w);
};

#endif // SCREENFOCUS_H
