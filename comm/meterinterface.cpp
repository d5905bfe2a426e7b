/*
 * Out-of-line constructor and defaulted destructor of the common meter link base.
 */
#include "comm/meterinterface.h"

MeterInterface::MeterInterface(QObject *parent)
    : QObject(parent)
{
}

MeterInterface::~MeterInterface() = default;
