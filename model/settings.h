#ifndef SETTINGS_H
#define SETTINGS_H

#include "model/adcsettingrecord.h"

#include <QMetaType>
#include <QString>

// A meter's current settings, plus a copy of its current ADC setting.
class Settings
{
public:
    Settings();

    bool absoluteTime = false;
    QString meterName = QStringLiteral("Corvane Meter");
    float streamPeriod = 0.0f;    // seconds
    quint16 currFreq = 0;
    quint8 varAdc = 0;            // index into Properties::adcSettings
    AdcSettingRecord adcSetting;
    bool recChg = false;
    bool dcWithPh = false;
};

Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(Settings *)

#endif // SETTINGS_H
