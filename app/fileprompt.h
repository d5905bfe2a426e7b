#ifndef FILEPROMPT_H
#define FILEPROMPT_H

#include <QString>

class QWidget;

// Asks the user for a file name with the toolkit's modal file dialogs. The
// main window asks through one of these, so tests can answer in place of a
// user by overriding the two questions.
class FilePrompt
{
public:
    virtual ~FilePrompt();

    // Empty when the user cancels.
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &startName,
                                 const QString &filter);
    virtual QString openFileName(QWidget *parent, const QString &title, const QString &startName,
                                 const QString &filter);
};

#endif // FILEPROMPT_H
