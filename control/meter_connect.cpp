// Meter: the connect sequence (properties, settings, ADC settings) and the
// channel settings that follow from it.

#include "control/meter.h"
#include "control/samplehandler.h"
#include "control/streamcontrol.h"

#include "comm/eventtimer.h"
#include "comm/legacyprotocol.h"
#include "comm/serialinterface.h"
#include "data/datasetbufferpath.h"
#include "model/channellimit.h"
#include "platform/diagnostics.h"
#include "data/meterdatabuffer.h"
#include "data/safefilename.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>

namespace {

// "Force (N)" -> " (N)": what follows the name up to its first ")".
QString unitPart(const QString &columnName)
{
    // Takes everything up to the first ")" and then drops what comes before " (". For "Force (N)",
    // close is 8, left(9) is "Force (N)", open is 5, and the result is " (N)". A name with no ")"
    // gives an empty string. A name whose " (" is missing or comes first is kept up to its ")".
    const int close = columnName.indexOf(QLatin1Char(')'));
    if (close < 0)
        return QString();
    QString unit = columnName.left(close + 1);
    const int open = unit.indexOf(QStringLiteral(" ("));
    if (open > 0)
        unit.remove(0, open);
    return unit;
}

} // namespace

// ---------------------------------------------------------------------------
// Requests

void Meter::requestProperties()
{
    qCDebug(lcMeter) << "STATUS/METER: Request properties, thread =" << QThread::currentThread();
    // Network or absent interfaces get no request and no retry timer.
    if (!properties->isSerial() || !serialInterface)
        return;
    emit setStatus(QStringLiteral("Requesting Properties"));
    // The retry timer is armed before the request goes out. Properties and settings wait
    // RequestTimeout; the ADC request waits AdcSettingsTimeout.
    retryTimer->start(RequestTimeout);
    serialInterface->getProperties();
}

void Meter::requestSettings()
{
    qCDebug(lcMeter) << "STATUS/METER: Request settings, thread =" << QThread::currentThread();
    if (!properties->isSerial() || !serialInterface)
        return;
    // The same request serves the confirm step before streaming or recording, so only the status
    // text tells them apart.
    if (operation == MeterOperation::CONFIRM_SETT_STREAM || operation == MeterOperation::CONFIRM_SETT_RECORD)
        emit setStatus(QStringLiteral("Confirming Settings"));
    else
        emit setStatus(QStringLiteral("Requesting Settings"));
    retryTimer->start(RequestTimeout);
    serialInterface->getSettings();
}

void Meter::requestAdcSettings()
{
    qCDebug(lcMeter) << "STATUS/METER: Request ADC settings, thread =" << QThread::currentThread();
    if (!properties->isSerial() || !serialInterface)
        return;
    retryTimer->start(AdcSettingsTimeout);
    serialInterface->getAdcSettings();
    emit setStatus(QStringLiteral("Requesting ADC Configurations"));
}

// ---------------------------------------------------------------------------
// Hand-overs

void Meter::triggerGUIUpdate(Properties *newProperties, Settings *newSettings)
{
    qCDebug(lcMeter) << "METER/STATUS: triggerGUIUpdate() has been called.";
    // Copies: the panels read them in the GUI thread while this thread goes
    // on replacing the records at the next reply.
    emit gui_init(*newProperties, *newSettings);
}

void Meter::setFieldTypes(Settings *target)
{
    qCDebug(lcMeter) << "STATUS/METER: setFieldTypes()";
    // A negative data type counts as 0, and so does a missing interface. Every channel gets the
    // same type name, and zero channels leave an empty list.
    const int type = serialInterface ? qMax(0, serialInterface->dataType) : 0;
    const QString name = LegacyProtocol::dataTypeName(type);
    QStringList types;
    for (int c = 0; c < target->adcSetting.numChan; ++c)
        types << name;
    target->adcSetting.fieldTypes = types;
    qCDebug(lcMeter) << "STATUS/METER: end of setFieldTypes()";
}

void Meter::applyChannelSettings()
{
    const AdcSettingSubRecord &limits = settings->adcSetting.overRange;
    // Pushes the selected setting's decimal and integer positions and its range limits into the
    // buffer.
    meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    meterDataBuffer->setOverRanges(limits.maxRanges, limits.minRanges);
}

bool Meter::selectAdcSetting()
{
    const int index = settings->varAdc;
    // Inside the listed ranges, the meter's record is copied over the setting in use.
    if (index < properties->adcSettings.size()) {
        settings->adcSetting = properties->adcSettings.at(index);
        return true;
    }
    // The meter reports a range it did not list: keep the setting in use
    // (or the first of the list when none is), and say so.
    qCWarning(lcMeter) << "ERROR/METER: ADC setting index" << index << "is not one of the"
                       << properties->adcSettings.size() << "ranges the meter listed";
    // numChan of 0 marks that no setting is in use yet.
    if (settings->adcSetting.numChan == 0 && !properties->adcSettings.isEmpty())
        settings->adcSetting = properties->adcSettings.first();
    return false;
}

void Meter::ensureDataFolder() const
{
    // The name comes from the meter: it stays one folder inside ours.
    QString name = settings->meterName;
    // Blanks become underscores before the name is made a single path component under
    // Documents/Vintrel. QDir::mkpath also succeeds when the folder already exists; a failure is
    // only logged.
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = documents + QStringLiteral("/Vintrel/") + safeFileNameComponent(name);
    if (!QDir().mkpath(folder))
        qCWarning(lcMeter) << "ERROR/METER: Unable to create the data folder" << folder;
}

// ---------------------------------------------------------------------------
// Answers

void Meter::onPropRcvd(Properties new_properties)
{
    qCDebug(lcMeter) << "STATUS/METER: Properties received";
    // The pending request counts as answered before the reply is looked at.
    setOperation(MeterOperation::NONE);
    // While a reconnected meter is being verified, its properties are only compared, and the
    // records in use are left alone.
    if (m_verifyingMeter) {
        checkReconnectedMeter(new_properties);
        return;
    }
    *properties = new_properties;

    const int channels = properties->tableHeaders.numChan;
    // A channel count outside 1..MaxChannels counts as a bad reply. Properties are requested again
    // until propertyRetries goes past MaxPropertyRetries; then the sequence stops with an error
    // status.
    if (channels < 1 || channels > MaxChannels) {
        qCWarning(lcMeter) << "ERROR: Properties not saved properly";
        ++propertyRetries;
        if (propertyRetries > MaxPropertyRetries) {
            emit setStatus(QStringLiteral("ERROR: Unable To Get Properties"));
            return;
        }
        emit setStatus(QStringLiteral("Property Retry = ") + QString::number(propertyRetries));
        setOperation(MeterOperation::GET_PROP);
        return;
    }

    // The buffer is sized from the channel count of the settings still in use. Its capacity
    // depends on whether the meter has an SD card.
    meterDataBuffer->init(settings->adcSetting.numChan, properties->sdCard ? SdCardCapacity : FlashCapacity,
                          settings->meterName, dataSetFolderName(settings->meterName, properties->serialNumber));
    emit setStatus(QStringLiteral("Parsing Properties"));

    if (properties->isSerial() && serialInterface) {
        // A meter with a fixed ADC takes its table headers as the ADC setting straight away.
        serialInterface->overRanges = properties->overRanges;
        if (!properties->varAdcSett)
            settings->adcSetting = properties->tableHeaders;
    }

    if (properties->dcWithPh) {
        samples().initPeakList(channels);
        // The docks belong to the panels; the main window takes them from
        // the panels it was told of.
        emit addPeakHold(nullptr, nullptr, nullptr);
    }

    ensureDataFolder();
    emit hideAction(*properties);

    // Meters with no settings, and non-serial sources, end the sequence here. Their ADC list is
    // emptied. For serial meters, meterCreatedSent makes the first completion and the ready signal
    // happen once.
    if (properties->noSettings || !properties->isSerial()) {
        panelsInitialised = true;
        properties->adcSettings.clear();
        applyColumnDecimals();
        if (properties->isSerial() && !meterCreatedSent) {
            meterCreatedSent = true;
            firstCompletion();
            // Nothing more will come to complete the sequence: without this
            // the control panel would wait for the meter for ever.
            emit meter_ready(true, QStringLiteral("Ready"));
            emit setStatus(QStringLiteral("Ready"));
        }
    } else {
        // Otherwise the sequence goes on with the settings request.
        setOperation(MeterOperation::GET_SETT);
    }
    qCDebug(lcMeter) << "STATUS/METER: Properties complete";
}

bool Meter::onSettingsRcvd(Settings new_settings)
{
    qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Settings Received, thread =" << QThread::currentThread();
    // The pending operation is read before setOperation clears it. It decides both the
    // absolute-time override and where the method ends.
    const MeterOperation pending = operation;
    if (pending == MeterOperation::CONFIRM_SETT_STREAM || pending == MeterOperation::CONFIRM_SETT_RECORD) {
        if (settings->absoluteTime != absoluteTimePreference)
            qCDebug(lcMeter) << "STATUS/STREAMING: Resetting absolute time to match app configuration";
        // When confirming before a stream or record, the app's absolute-time preference always
        // replaces the meter's value. Only a difference is logged.
        new_settings.absoluteTime = absoluteTimePreference;
    }

    setOperation(MeterOperation::NONE);
    *settings = new_settings;
    emit setStatus(QStringLiteral("Settings Received"));
    // The meter name always comes from the properties, whatever the settings reply held.
    settings->meterName = properties->meterName;

    // This has three paths. Fixed-ADC or non-serial meters use the table headers. A variable-ADC
    // meter with no ranges yet fetches them and returns true, and onAdcSettRecv later asks for the
    // settings again. Otherwise the reported range is selected.
    if (!properties->varAdcSett || !properties->isSerial()) {
        qCDebug(lcMeter) << " STATUS/METER/SETTINGS: Setting channel name strings";
        settings->adcSetting = properties->tableHeaders;
        applyColumnDecimals();
    } else if (properties->adcSettings.isEmpty()) {
        setOperation(MeterOperation::GET_ADC_SETT);
        return true;
    } else {
        qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Setting varadc";
        selectAdcSetting();
        applyChannelSettings();
        emit setADCSetting(settings->varAdc);
    }

    if (!properties->avblFreqs.isEmpty()) {
        qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Variable frequency";
        // For example, currFreq 4 with baseFreq 0.5 gives a stream period of 2.0.
        settings->streamPeriod = float(settings->currFreq) * properties->baseFreq;
        // An index of -1 means no interval is waiting. The list comes from the ADC setting when it
        // has one, otherwise from the properties. A differing interval sends SET_STREAM_PERIOD and
        // returns false before completion, keeping the index so the next settings reply checks it
        // again.
        if (pendingStreamPeriodIndex != -1) {
            const QList<quint16> &freqs = settings->adcSetting.avblFreqs.isEmpty() ? properties->avblFreqs
                                                                                   : settings->adcSetting.avblFreqs;
            if (pendingStreamPeriodIndex >= 0 && pendingStreamPeriodIndex < freqs.size()) {
                if (freqs.at(pendingStreamPeriodIndex) != settings->currFreq) {
                    setOperation(MeterOperation::SET_STREAM_PERIOD);
                    return false;
                }
            } else {
                qCWarning(lcMeter) << "ERROR/METER/SETTINGS: Interval index" << pendingStreamPeriodIndex
                                   << "is not one of the meter's" << freqs.size() << "intervals";
            }
            // A matched or invalid index is dropped, so the check runs once.
            pendingStreamPeriodIndex = -1;
        }
        stream().setRateIsZero(settings->currFreq == 0);
    }

    if (serialInterface)
        serialInterface->setNumChan(settings->adcSetting.numChan + 1);
    qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Settings Complete";

    // The first completion happens once, the first time settings complete with the panels not yet
    // set up.
    if (!panelsInitialised) {
        firstCompletion();
        panelsInitialised = true;
    }
    meterDataBuffer->setChannelSettings(properties, settings);

    // After a confirm step the meter goes on to stream or record, with no "Ready".
    if (pending == MeterOperation::CONFIRM_SETT_STREAM) {
        setOperation(MeterOperation::STREAMING);
    } else if (pending == MeterOperation::CONFIRM_SETT_RECORD) {
        setOperation(MeterOperation::RECORDING);
    } else if (m_connectionLost) {
        // A local view or load of a lost meter: the panels show it, the
        // meter stays waiting for its reconnection.
        triggerGUIUpdate(properties, settings);
        keepLostPanelWaiting();
    } else {
        triggerGUIUpdate(properties, settings);
        emit meter_ready(true, QStringLiteral("Ready"));
        // A stream that stopped by itself says why, not only "Ready".
        const QString stopReason = stream().stopReason();
        emit setStatus(stopReason.isEmpty() ? QStringLiteral("Ready") : stopReason);
        stream().clearStopReason();
    }
    qCDebug(lcMeter) << "STATUS/METER/SETTINGS: end of Settings Received";
    return true;
}

void Meter::onAdcSettRecv(QList<QString> propList)
{
    qCDebug(lcMeter) << "STATUS/GET_ADC_SETT: Parsing adcSettings";
    setOperation(MeterOperation::NONE);
    // The list is rebuilt from scratch. Lines starting with ':' are neither parsed nor counted.
    properties->adcSettings.clear();
    properties->adcSettingCount = 0;
    QStringList labels;

    for (const QString &text : propList) {
        qCDebug(lcMeter) << text;
        if (text.startsWith(QLatin1Char(':')))
            continue;
        ++properties->adcSettingCount;
        AdcSettingRecord setting;
        setting.parse(text, settings->absoluteTime);
        // Labels get a leading "±" except on PELVO3.
        if (properties->meterName != QLatin1String("PELVO3"))
            setting.label.prepend(QChar(0x00B1));
        QString label = setting.label;
        // The unit comes from the second channel name. For example, label "±2" with "Force (N)"
        // gives "±2 (N)".
        if (setting.channelNames.size() > 1)
            label += unitPart(setting.channelNames.at(1));
        labels << label;
        properties->adcSettings.append(setting);
    }

    // The range index from the last settings reply picks the setting, and the buffer is re-sized
    // to its channel count.
    selectAdcSetting();
    meterDataBuffer->init(settings->adcSetting.numChan, properties->sdCard ? SdCardCapacity : FlashCapacity,
                          settings->meterName, dataSetFolderName(settings->meterName, properties->serialNumber));
    emit setAdcRangeLabels(labels);
    emit setADCSetting(settings->varAdc);
    emit setStatus(QStringLiteral("ADC Properties Received"));

    // With the panels already set up, a new range list refreshes them at once. Otherwise GET_SETT
    // finishes the connect sequence, and onSettingsRcvd then finds the list filled.
    if (panelsInitialised) {
        clearDataViews();
        triggerGUIUpdate(properties, settings);
        emit meter_ready(true, QStringLiteral("Ready"));
        emit setStatus(QStringLiteral("Ready"));
        qCDebug(lcMeter) << "STATUS/METER: ADC Settings complete";
    } else {
        qCDebug(lcMeter) << "STATUS/METER: Getting settings after ADC settings received";
        setOperation(MeterOperation::GET_SETT);
    }
}

void Meter::applyColumnDecimals()
{
    const QList<quint32> decimals = LegacyProtocol::columnDecimals(properties, settings);
    // No list means the setting already holds a position per column (set by
    // the first reply or by the stream's own records): those stay, and a
    // re-read of the settings is no error.
    const AdcSettingSubRecord &current = settings->adcSetting.overRange;
    const int columns = int(settings->adcSetting.numChan) + 1;
    // With 3 channels, 4 positions of each kind are needed for the existing ones to stand.
    if (decimals.isEmpty() && current.decPos.size() >= columns && current.intPos.size() >= columns) {
        setFieldTypes(settings);
        return;
    }
    setOverRange(decimals);
}

void Meter::setOverRange(QList<quint32> decPosList)
{
    qCDebug(lcMeter) << "STATUS/OVERRANGE: Setting New Overrange";
    setFieldTypes(settings);

    // Column 0 is the time column: n channels need n + 1 positions.
    const int channels = settings->adcSetting.numChan;
    // With 2 channels, at least 3 positions are needed. On failure the field types are already
    // set, but nothing else changes.
    if (decPosList.size() < channels + 1 || channels > MaxChannels) {
        qCWarning(lcMeter) << "ERROR/SET OVERRANGE: Index out of range";
        return;
    }

    // A fixed ADC rebuilds its table headers from the over ranges and these decimals. A variable
    // ADC does not store the list; a different position for column 1 only triggers reselecting the
    // range named by varAdc.
    if (!properties->varAdcSett) {
        properties->tableHeaders.setOverRange(properties->overRanges, decPosList);
        settings->adcSetting = properties->tableHeaders;
    } else {
        if (properties->adcSettings.isEmpty()) {
            qCDebug(lcMeter) << "Setting overrange for var adc, but no adc properties saved yet";
            return;
        }
        const QList<quint32> &current = settings->adcSetting.overRange.decPos;
        const bool changed = decPosList.size() > 1 && (current.size() < 2 || decPosList.at(1) != current.at(1));
        if (changed) {
            qCDebug(lcMeter) << "STATUS/METER/OVERRANGE: ADC Setting Change Detected, new setting ="
                               << settings->varAdc;
            selectAdcSetting();
        }
    }

    // The time column's format follows absoluteTime before the limits go to the buffer.
    settings->adcSetting.setTimeColumnFormat(settings->absoluteTime);
    const AdcSettingSubRecord &limits = settings->adcSetting.overRange;
    meterDataBuffer->setOverRanges(limits.maxRanges, limits.minRanges);
    meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    meterDataBuffer->setChannelSettings(properties, settings);
    qCDebug(lcMeter) << "STATUS/METER/OVERRANGE: ADC change finished";
    // The panels get copies of both records.
    triggerGUIUpdate(properties, settings);
    qCDebug(lcMeter) << "STATUS/METER/OVERRANGE: Overrange Set Complete";
}

// ---------------------------------------------------------------------------
// First completion

void Meter::firstCompletion()
{
    // data_rdy reaches the panels through the connection the panel factory
    // made when it wired them, once in the controller's life.
    emit newMeterCreated(this);
}
