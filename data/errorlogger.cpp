/*
 * Defines only the constructor, which hands the parent to QObject.
 */
#include "data/errorlogger.h"

ErrorLogger::ErrorLogger(QObject *parent)
    : QObject(parent)
{
}
