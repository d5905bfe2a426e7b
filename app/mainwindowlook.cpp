#include "app/mainwindowlook.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

void MainWindowLook::applyPalettes(QWidget *window, QWidget *dataScreen)
{
    const QColor grey(208, 211, 212);
    const QColor dimmed(120, 120, 120);
    QPalette shades = window->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        shades.setColor(group, QPalette::WindowText, Qt::white);
        shades.setColor(group, QPalette::Text, Qt::white);
        shades.setColor(group, QPalette::ButtonText, Qt::white);
        shades.setColor(group, QPalette::Base, QColor(255, 255, 0));
        shades.setColor(group, QPalette::Window, grey);
    }
    shades.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    shades.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    shades.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    shades.setColor(QPalette::Disabled, QPalette::Base, grey);
    shades.setColor(QPalette::Disabled, QPalette::Window, grey);
    window->setPalette(shades);

    QPalette screen = dataScreen->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        screen.setColor(group, QPalette::Base, grey);
        screen.setColor(group, QPalette::Window, grey);
    }
    dataScreen->setPalette(screen);
}

QString MainWindowLook::styleSheet()
{
    // The docked panels' tabs (help, plot and the two tables side by side)
    // at 25ex each did not fit beside a meter's panels on a laptop screen and
    // went behind scroll arrows: they take what their titles need, with a
    // little room on each side.
    return QStringLiteral(
        "QTabBar {\n"
        "background: transparent;\n"
        "font-family: Arial;\n"
        "font-size: 12px;\n"
        "font-weight: bold;\n"
        "}\n"
        "QTabBar::tab {\n"
        "background: #005B99;\n"
        "color: white;\n"
        "border-color: #005B99;\n"
        "border-width: 1px;\n"
        "border-bottom-left-radius: 4px;\n"
        "border-bottom-right-radius: 4px;\n"
        "padding: 0px 6px;\n"
        "min-width: 12ex;\n"
        "min-height: 8ex;\n"
        "}\n"
        "QTabBar::tab:selected {\n"
        "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #037DCF, stop:1 #006BB3);\n"
        "}\n"
        "QTabBar::tab:!selected {\n"
        "margin-top: 2px;\n"
        "}\n"
        // The keyboard's place among the tabs, in the panels' focus colour.
        "QTabBar::tab:selected:focus {\n"
        "border: 2px solid #FFC20E;\n"
        "}\n"
        "QDockWidget {\n"
        "border: 1px;\n"
        "titlebar-close-icon: url(:/GUI/icons/close.png);\n"
        "titlebar-normal-icon: url(:/GUI/icons/float.png);\n"
        "}\n"
        "QDockWidget::close-button, QDockWidget::normal-button {\n"
        "border: solid black;\n"
        "background-color: solid red;\n"
        "icon-size: 20px;\n"
        "}\n"
        "QMainWindow::separator {\n"
        "width: 10px;\n"
        "height: 0px;\n"
        "margin-left: -10px;\n"
        "margin-right: -10px;\n"
        "padding: 0px;\n"
        "}\n");
}
