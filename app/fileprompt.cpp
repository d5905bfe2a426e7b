#include "app/fileprompt.h"

#include <QFileDialog>

FilePrompt::~FilePrompt() = default;

QString FilePrompt::saveFileName(QWidget *parent, const QString &title, const QString &startName,
                                 const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, title, startName, filter);
}

QString FilePrompt::openFileName(QWidget *parent, const QString &title, const QString &startName,
                                 const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, startName, filter);
}
