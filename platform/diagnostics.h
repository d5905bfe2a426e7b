#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <QLoggingCategory>

// One logging category per area. Each writes warnings and above unless the
// rules say otherwise, so debug lines cost one check and are never formatted
// while their area is off: QT_LOGGING_RULES="vintrel.serial.debug=true" turns
// on the serial link's lines alone, "vintrel.*.debug=true" every area's.
// Lines that report an error are warnings and are always written.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)   // the serial link, its framing and the port list
Q_DECLARE_LOGGING_CATEGORY(lcProtocol) // the meter's records, properties and settings
Q_DECLARE_LOGGING_CATEGORY(lcBuffer)   // the sample store, its buffer and record files
Q_DECLARE_LOGGING_CATEGORY(lcMeter)    // a meter's controller
Q_DECLARE_LOGGING_CATEGORY(lcManager)  // the meter manager and the meters' set-up
Q_DECLARE_LOGGING_CATEGORY(lcGui)      // a meter's panels other than the plot
Q_DECLARE_LOGGING_CATEGORY(lcPlot)     // the data plot
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // the main window, preferences, start-up and the log file

#endif // DIAGNOSTICS_H
