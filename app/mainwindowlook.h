#ifndef MAINWINDOWLOOK_H
#define MAINWINDOWLOOK_H

#include <QString>

class QWidget;

// The main window's look: white text on the program's grey, dimmed when
// disabled, and the style of the docks' tabs, title buttons and separators.
class MainWindowLook
{
public:
    // The window's palette and that of its central data screen.
    static void applyPalettes(QWidget *window, QWidget *dataScreen);
    // The window's style sheet.
    static QString styleSheet();
};

#endif // MAINWINDOWLOOK_H
