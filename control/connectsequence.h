#ifndef CONNECTSEQUENCE_H
#define CONNECTSEQUENCE_H

#include "model/properties.h"
#include "model/settings.h"

#include <QList>
#include <QObject>
#include <QString>

class Meter;

// The connect sequence of a controller: the properties, settings and ADC
// settings requests and their answers, and the channel settings (column
// decimals, limits, field types) the store and the panels take from them.
// Part of the Meter, in its thread.
class ConnectSequence : public QObject
{
    Q_OBJECT
public:
    explicit ConnectSequence(Meter &meter);

    void requestProperties();
    void requestSettings();
    void requestAdcSettings();

public slots:
    // The link's replies.
    void onPropRcvd(Properties new_properties);
    bool onSettingsRcvd(Settings new_settings);
    void onAdcSettRecv(QList<QString> propList);
    void setOverRange(QList<quint32> decPosList);

public:

    // Copies of the records to the panels (gui_init).
    void triggerGUIUpdate(Properties *properties, Settings *settings);
    // The user's record-absolute-time preference changed: what streams or
    // records stops, the store is cleared and the panels are set up again.
    void applyTimePreference(bool recordAbsoluteTime);
    void setFieldTypes(Settings *settings);
    void applyColumnDecimals();
    void applyChannelSettings();
    // The current ADC setting from the meter's list at Settings::varAdc; an
    // index the list does not hold keeps the setting in use. False then.
    bool selectAdcSetting();

private:
    // Documents/Vintrel/<meter name> exists afterwards (when it can).
    void ensureDataFolder() const;
    // newMeterCreated; once per connection (until closeConnection).
    void firstCompletion();

    Meter &m_meter;
};

#endif // CONNECTSEQUENCE_H
