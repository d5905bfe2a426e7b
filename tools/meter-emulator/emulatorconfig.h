#ifndef EMULATORCONFIG_H
#define EMULATORCONFIG_H

#include "faultset.h"
#include "meterstorage.h"
#include "samplegenerator.h"

#include <QList>
#include <QString>

#include <optional>

// Everything that makes one emulated meter: its model, its data, its faults
// and how its bridge behaves.
struct EmulatorConfig
{
    enum class RecordAck { Trailing, Leading, None };

    QString profile = QStringLiteral("flash-gauss");
    quint32 seed = 1;          // stored data sets and readings
    int storedSets = 3;        // flash data sets or SD files made from the seed
    std::optional<QList<FlashDataSet>> flashSets; // instead of generated ones
    std::optional<QList<SdCardFile>> sdFiles;     // instead of generated ones

    SampleGenerator::Pattern pattern = SampleGenerator::Pattern::Sine;
    int streamDataType = 0;    // 0 DC, 1 AC: data type of the stream records
    int peakEvery = 0;         // every n-th stream record is a peak record; 0 = none
    bool peaksSinceLast = false; // a peak record holds the peaks since the previous one, not since the start
    int timeFormat = -1;       // byte 1 of each record's time group; -1 = one decimal (and the sign)
    QString serial;            // SERIAL in the properties; empty = the profile's
    RecordAck recordAck = RecordAck::Trailing; // the 08 of each stream record
    int initialFreq = -1;      // CURR_FREQ at power-up; -1 = the profile's
    int initialRange = -1;     // VAR_ADC at power-up; -1 = the profile's

    QList<InjectedFault> faults;

    bool paced = true;         // 115200 baud, about 87 us a byte; false = as fast as the pty takes
    int firstRecordDelayMs = 20; // between the stream's 08 and its first record
    int splitGapMs = 30;       // pause inside a split unit
    int streamPeriodMs = -1;   // ms between stream records; -1 = the meter's interval

    QString manufacturer = QStringLiteral("FTDI"); // or "Corvane Inc."
    bool announce = true;      // list the port in the serial port catalog
    QString linkPath;          // optional stable symlink to the pty (kept across replug)
};

#endif // EMULATORCONFIG_H
