#ifndef PROPERTIES_H
#define PROPERTIES_H

#include "model/adcsettingrecord.h"
#include "model/commprotocol.h"

#include <QList>
#include <QMetaType>
#include <QString>

// What a meter says about itself, plus the list of its ADC settings.
class Properties
{
public:
    Properties();

    QString meterName;
    QString firmware;
    QString serialNumber;
    CommProtocol commProtocol = CommProtocol::Network;
    QString commAddr;
    QList<quint16> avblFreqs;
    float baseFreq = 0.0f;
    QList<float> overRanges;      // indexed by number of decimals 0 to 3
    bool possFileHead = false;
    bool sdCard = false;
    bool remoteZero = false;
    bool dcWithPh = true;
    bool trackTime = false;
    bool noSettings = false;
    AdcSettingRecord tableHeaders;
    bool varAdcSett = false;
    quint8 adcSettingCount = 0;
    QList<AdcSettingRecord> adcSettings;

    bool isSerial() const { return commProtocol == CommProtocol::Serial; }
};

Q_DECLARE_METATYPE(Properties)
Q_DECLARE_METATYPE(Properties *)

#endif // PROPERTIES_H
