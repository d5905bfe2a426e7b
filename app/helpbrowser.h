#ifndef HELPBROWSER_H
#define HELPBROWSER_H

#include <QTextBrowser>

class QHelpEngine;

// Shows the pages of the help collection; qthelp URLs are read from the
// engine, everything else as a text browser reads it.
class HelpBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    explicit HelpBrowser(QHelpEngine *helpEngine, QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;

private:
    QHelpEngine *helpEngine; // not owned
};

#endif // HELPBROWSER_H
