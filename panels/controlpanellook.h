#ifndef CONTROLPANELLOOK_H
#define CONTROLPANELLOOK_H

#include <QString>

class QWidget;

// The control panel's look, as style rules: its title bar, its two
// selectors and the images of its eight buttons. The keyboard's place is
// marked in amber, which stands out from the panel's dark ground and from the
// selectors' blue.
class ControlPanelLook
{
public:
    // The panel's own rule, for selectors without one of their own.
    static QString panel();
    static QString titleBar();
    static QString minimizeButton();
    // The range selector, and the interval selector with several entries:
    // a list the user opens.
    static QString selector();
    // The interval selector with a single entry: it only names the interval.
    static QString intervalSingle();

    // Dresses each of the eight buttons, found among the panel's children
    // by name: `size` square, a blank icon, and its images by state.
    static void dressButtons(QWidget *panel, int size);
};

#endif // CONTROLPANELLOOK_H
