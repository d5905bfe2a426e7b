/*
 * Defines the categories the header declares; each is on from warnings up, and its debug and info
 * lines stay off until the logging rules turn them on.
 */
#include "platform/diagnostics.h"

Q_LOGGING_CATEGORY(lcSerial, "vintrel.serial", QtWarningMsg)
Q_LOGGING_CATEGORY(lcProtocol, "vintrel.protocol", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBuffer, "vintrel.buffer", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMeter, "vintrel.meter", QtWarningMsg)
Q_LOGGING_CATEGORY(lcManager, "vintrel.manager", QtWarningMsg)
Q_LOGGING_CATEGORY(lcGui, "vintrel.gui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlot, "vintrel.plot", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "vintrel.app", QtWarningMsg)
