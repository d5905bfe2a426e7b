#ifndef ERRORLOGGER_H
#define ERRORLOGGER_H

#include <QObject>

// Kept beside the log functions for callers that want a QObject home for
// logging; it has no state of its own and the program does not create one.
class ErrorLogger : public QObject
{
    Q_OBJECT
public:
    explicit ErrorLogger(QObject *parent = nullptr);
};

#endif // ERRORLOGGER_H
