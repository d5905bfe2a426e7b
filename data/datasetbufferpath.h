#ifndef DATASETBUFFERPATH_H
#define DATASETBUFFERPATH_H

#include "data/filecontrol.h"

#include <QString>

// Where the buffered copy of one of the meter's data sets lives. Set names
// come from the meter (an SD-card file name, or the meter name and a set
// number), so they are outside input: every operation on a set's copy
// (create, transfer, compare, validity, delete, combine, headers, load)
// goes through dataSetBufferPath() and nothing else.
//
// A name is taken only when it is one plain file-name component that every
// file system the program runs on stores unchanged; anything else is refused
// (never rewritten, so two meter names can never meet in one file) and the
// set simply has no buffered copy. The name sent to the meter is not touched.
struct DataSetBufferPath
{
    bool valid = false;
    QString path;                  // folder + "/" + name, + ".buf" for a binary copy
    FileType kind = FileType::NONE; // CSV, TSV or TXT for a byte copy of an SD file, else BUF
    QString refusal;               // why the name was refused (for the log)
};

// bufferFolder: the buffer folder; empty while the buffer has none (then
// every name is refused). A name ending in ".csv", ".tsv" or ".txt" in any
// letter case is an SD-card file kept byte for byte under its own name;
// every other name is a flash data set kept as a binary buffer file with
// ".buf" added.
DataSetBufferPath dataSetBufferPath(const QString &bufferFolder, const QString &name);

// The folder, inside the buffer folder, of one meter's data-set copies: its
// name and serial number (both from the meter, so made one safe component).
// Two units of a model keep their copies apart, and a unit without a serial
// number shares none with one that has.
QString dataSetFolderName(const QString &meterName, const QString &serialNumber);

// The text kind a file name's extension gives, ignoring letter case
// ("DATA_007.CSV" is comma-separated); FileType::NONE for any other name.
FileType textFileKind(const QString &name);

#endif // DATASETBUFFERPATH_H
