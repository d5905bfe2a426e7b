/*
 * A text browser styled with the program's tab colours that reads qthelp pages from the help
 * engine it was given.
 */
#include "app/helpbrowser.h"

#include <QHelpEngine>

HelpBrowser::HelpBrowser(QHelpEngine *helpEngine, QWidget *parent)
    : QTextBrowser(parent)
    , helpEngine(helpEngine)
{
    setStyleSheet(QStringLiteral(
        "QTabBar { font-family: Arial; font-size: 12px; font-weight: bold; background: transparent; }"
        "QTabBar::tab { background: #005B99; color: white; border-color: #005B99;"
        " border: 1px solid transparent; border-top-left-radius: 4px; border-top-right-radius: 4px;"
        " padding: 0px; min-width: 25ex; min-height: 8ex; }"
        "title { color: #000000; }"));
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    // qthelp pages come back as the engine's raw bytes; every other scheme goes to the base
    // loader.
    if (name.scheme() == QLatin1String("qthelp"))
        return QVariant(helpEngine->fileData(name));
    return QTextBrowser::loadResource(type, name);
}
