#ifndef APPLOG_H
#define APPLOG_H

#include <QString>

// Appends one time-stamped line to the run's log file in
// Documents/Vintrel/logs. Callable from any thread; each call writes one
// whole line.
void logToFile(const QString &message);

// Opens the log and writes the run header; run once, from the first
// logToFile().
void initLogFile();

// Moves a log above the size limit aside to the backup file.
void rotateLogFile();

// Where the log lives this run (empty until the first line was logged).
QString logFilePathForRun();
QString backupLogFilePathForRun();

#endif // APPLOG_H
