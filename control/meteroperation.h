#ifndef METEROPERATION_H
#define METEROPERATION_H

#include <QMetaType>
#include <QtGlobal>

// The operation a controller has pending; one at a time, changed only
// through Meter::setOperation.
enum class MeterOperation : qint32 {
    NONE = 0,
    GET_PROP = 1,
    GET_SETT = 2,
    GET_ADC_SETT = 3,
    SET_STREAM_PERIOD = 4,
    SET_ADC = 5,
    STREAMING = 6,
    CONFIRM_SETT_STREAM = 7,
    RECORDING = 8,
    CONFIRM_SETT_RECORD = 9,
    GET_DATASET = 10,
    DELETE_DATASET = 11,
    DELETE_ALL = 12,
    GET_DIR = 13,
    LOAD_FILE = 14,
    NO_REQUEST = 15,
    SET_TIME = 16,
    SET_DATE = 17
};

Q_DECLARE_METATYPE(MeterOperation)

#endif // METEROPERATION_H
