// The connect sequence (properties, settings, ADC settings) and the channel
// settings that follow from it.

#include "control/connectsequence.h"
#include "control/fileactions.h"

#include "control/meter.h"
#include "control/meterconnection.h"
#include "control/metersharedstate.h"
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
    // A name with no ')' gives an empty unit. When " (" is not found after the first character,
    // the text up to ')' is kept whole, so "(N)" stays "(N)".
    const int close = columnName.indexOf(QLatin1Char(')'));
    if (close < 0)
        return QString();
    QString unit = columnName.left(close + 1);
    const int open = unit.indexOf(QStringLiteral(" ("));
    if (open > 0)
        unit.remove(0, open);
    return unit;
}

// The store sized for where the meter keeps its sets, its buffer files in
// the meter's own folder.
void initStore(MeterDataBuffer *store, const Properties &properties, const Settings &settings)
{
    // Capacity depends on whether the meter has an SD card. The folder name comes from the meter's
    // name and serial number.
    store->init(settings.adcSetting.numChan, properties.sdCard ? Meter::SdCardCapacity : Meter::FlashCapacity,
                settings.meterName, dataSetFolderName(settings.meterName, properties.serialNumber));
}

} // namespace

// The meter is the parent, so this object is deleted with it.
ConnectSequence::ConnectSequence(Meter &meter)
    : QObject(&meter), m_meter(meter)
{
}

// ---------------------------------------------------------------------------
// Requests

void ConnectSequence::requestProperties()
{
    qCDebug(lcMeter) << "STATUS/METER: Request properties, thread =" << QThread::currentThread();
    // For a non-serial meter, or one with no interface, nothing is sent and no timer is started.
    if (!m_meter.properties->isSerial() || !m_meter.serialInterface)
        return;
    emit m_meter.setStatus(QStringLiteral("Requesting Properties"));
    m_meter.retryTimer->start(Meter::RequestTimeout);
    m_meter.serialInterface->getProperties();
}

void ConnectSequence::requestSettings()
{
    qCDebug(lcMeter) << "STATUS/METER: Request settings, thread =" << QThread::currentThread();
    if (!m_meter.properties->isSerial() || !m_meter.serialInterface)
        return;
    // Confirming operations change only the status text; the request itself is the same.
    const MeterOperation pending = m_meter.operation;
    if (pending == MeterOperation::CONFIRM_SETT_STREAM || pending == MeterOperation::CONFIRM_SETT_RECORD)
        emit m_meter.setStatus(QStringLiteral("Confirming Settings"));
    else
        emit m_meter.setStatus(QStringLiteral("Requesting Settings"));
    m_meter.retryTimer->start(Meter::RequestTimeout);
    m_meter.serialInterface->getSettings();
}

void ConnectSequence::requestAdcSettings()
{
    qCDebug(lcMeter) << "STATUS/METER: Request ADC settings, thread =" << QThread::currentThread();
    if (!m_meter.properties->isSerial() || !m_meter.serialInterface)
        return;
    // ADC settings wait with their own timeout rather than RequestTimeout.
    m_meter.retryTimer->start(Meter::AdcSettingsTimeout);
    m_meter.serialInterface->getAdcSettings();
    emit m_meter.setStatus(QStringLiteral("Requesting ADC Configurations"));
}

// ---------------------------------------------------------------------------
// Hand-overs

void ConnectSequence::applyTimePreference(bool recordAbsoluteTime)
{
    // The operation is read before the stop, so the status can say what was stopped.
    const MeterOperation before = m_meter.currentOperation();
    const bool recording = before == MeterOperation::RECORDING || before == MeterOperation::CONFIRM_SETT_RECORD;
    const bool streaming = before == MeterOperation::STREAMING || before == MeterOperation::CONFIRM_SETT_STREAM;
    m_meter.stream().onReadyStop();
    m_meter.meterSettings()->absoluteTime = recordAbsoluteTime;
    m_meter.setAbsoluteTimePreference(recordAbsoluteTime);
    // Buffered data are dropped and the recording is switched to the new time mode before the
    // panels are refreshed.
    m_meter.dataBuffer()->clearBuffers();
    m_meter.dataBuffer()->recording().setAbsoluteTime(recordAbsoluteTime);
    triggerGUIUpdate(m_meter.meterProperties(), m_meter.meterSettings());
    // The stop's "Ready" alone would leave the user wondering where the
    // stream went.
    if (recording)
        emit m_meter.setStatus(QStringLiteral("Recording stopped: the preferences were changed"));
    else if (streaming)
        emit m_meter.setStatus(QStringLiteral("Streaming stopped: the preferences were changed"));
}

void ConnectSequence::triggerGUIUpdate(Properties *newProperties, Settings *newSettings)
{
    qCDebug(lcMeter) << "METER/STATUS: triggerGUIUpdate() has been called.";
    // Copies: the panels read them in the GUI thread while this thread goes
    // on replacing the records at the next reply.
    emit m_meter.gui_init(*newProperties, *newSettings);
}

void ConnectSequence::setFieldTypes(Settings *target)
{
    qCDebug(lcMeter) << "STATUS/METER: setFieldTypes()";
    // A negative data type, or a missing interface, gives type 0.
    const int type = m_meter.serialInterface ? qMax(0, m_meter.serialInterface->dataType()) : 0;
    const QString name = LegacyProtocol::dataTypeName(type);
    QStringList types;
    // One name per channel, numChan in all; the time column gets none.
    for (int c = 0; c < target->adcSetting.numChan; ++c)
        types << name;
    target->adcSetting.fieldTypes = types;
    qCDebug(lcMeter) << "STATUS/METER: end of setFieldTypes()";
}

void ConnectSequence::applyChannelSettings()
{
    const AdcSettingSubRecord &limits = m_meter.settings->adcSetting.overRange;
    // Passes the current range's decimal positions and limits to the data buffer.
    m_meter.meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    m_meter.meterDataBuffer->setOverRanges(limits.maxRanges, limits.minRanges);
}

bool ConnectSequence::selectAdcSetting()
{
    const int index = m_meter.settings->varAdc;
    if (index < m_meter.properties->adcSettings.size()) {
        // For example, varAdc 2 with three listed ranges copies the third.
        m_meter.settings->adcSetting = m_meter.properties->adcSettings.at(index);
        return true;
    }
    // The meter reports a range it did not list: keep the setting in use
    // (or the first of the list when none is), and say so.
    qCWarning(lcMeter) << "ERROR/METER: ADC setting index" << index << "is not one of the"
                       << m_meter.properties->adcSettings.size() << "ranges the meter listed";
    // Falls back only when the current setting has no channels. Either way the result is false.
    if (m_meter.settings->adcSetting.numChan == 0 && !m_meter.properties->adcSettings.isEmpty())
        m_meter.settings->adcSetting = m_meter.properties->adcSettings.first();
    return false;
}

void ConnectSequence::ensureDataFolder() const
{
    // The name comes from the meter: it stays one folder inside ours.
    QString name = m_meter.settings->meterName;
    // Spaces become underscores before the name is made a safe component of Documents/Vintrel.
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = documents + QStringLiteral("/Vintrel/") + safeFileNameComponent(name);
    // mkpath creates any missing parents; a failure is only logged.
    if (!QDir().mkpath(folder))
        qCWarning(lcMeter) << "ERROR/METER: Unable to create the data folder" << folder;
}

// ---------------------------------------------------------------------------
// Answers

void ConnectSequence::onPropRcvd(Properties new_properties)
{
    qCDebug(lcMeter) << "STATUS/METER: Properties received";
    // The operation is cleared first, so every path below starts from NONE.
    m_meter.setOperation(MeterOperation::NONE);
    // While the meter is being verified, the new properties are checked rather than stored.
    if (m_meter.connection().isVerifying()) {
        m_meter.connection().checkReconnectedMeter(new_properties);
        return;
    }
    *m_meter.properties = new_properties;

    const int channels = m_meter.properties->tableHeaders.numChan;
    // Valid counts are 1 to MaxChannels. Each bad reply raises the retry counter by one. Once it
    // exceeds MaxPropertyRetries the sequence stays at NONE with an error; otherwise GET_PROP is
    // set again.
    if (channels < 1 || channels > MaxChannels) {
        qCWarning(lcMeter) << "ERROR: Properties not saved properly";
        MeterSharedState &shared = m_meter.shared();
        shared.setPropertyRetries(shared.propertyRetries() + 1);
        if (shared.propertyRetries() > Meter::MaxPropertyRetries) {
            emit m_meter.setStatus(QStringLiteral("ERROR: Unable To Get Properties"));
            return;
        }
        emit m_meter.setStatus(QStringLiteral("Property Retry = ") + QString::number(shared.propertyRetries()));
        m_meter.setOperation(MeterOperation::GET_PROP);
        return;
    }

    // The store is sized from the settings held so far; it is sized again when the ADC settings
    // arrive.
    initStore(m_meter.meterDataBuffer, *m_meter.properties, *m_meter.settings);
    emit m_meter.setStatus(QStringLiteral("Parsing Properties"));

    if (m_meter.properties->isSerial() && m_meter.serialInterface) {
        m_meter.serialInterface->setOverRanges(m_meter.properties->overRanges);
        // A meter without variable ranges uses its table headers as its only ADC setting.
        if (!m_meter.properties->varAdcSett)
            m_meter.settings->adcSetting = m_meter.properties->tableHeaders;
    }

    if (m_meter.properties->dcWithPh) {
        m_meter.samples().initPeakList(channels);
        // The docks belong to the panels; the main window takes them from
        // the panels it was told of.
        emit m_meter.addPeakHold(nullptr, nullptr, nullptr);
    }

    ensureDataFolder();
    emit m_meter.hideAction(*m_meter.properties);

    // Without settings to read, the sequence ends here. meterCreatedSent makes sure the first
    // completion is sent only once.
    if (m_meter.properties->noSettings || !m_meter.properties->isSerial()) {
        m_meter.panelsInitialised = true;
        m_meter.properties->adcSettings.clear();
        applyColumnDecimals();
        if (m_meter.properties->isSerial() && !m_meter.meterCreatedSent) {
            m_meter.meterCreatedSent = true;
            firstCompletion();
            // Nothing more will come to complete the sequence: without this
            // the control panel would wait for the meter for ever.
            emit m_meter.meter_ready(true, QStringLiteral("Ready"));
            emit m_meter.setStatus(QStringLiteral("Ready"));
        }
    } else {
        // Otherwise the settings are read next.
        m_meter.setOperation(MeterOperation::GET_SETT);
    }
    qCDebug(lcMeter) << "STATUS/METER: Properties complete";
}

bool ConnectSequence::onSettingsRcvd(Settings new_settings)
{
    qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Settings Received, thread =" << QThread::currentThread();
    const MeterOperation pending = m_meter.operation;
    // While confirming, the app's absolute-time preference overrides what the meter reports.
    if (pending == MeterOperation::CONFIRM_SETT_STREAM || pending == MeterOperation::CONFIRM_SETT_RECORD) {
        if (m_meter.settings->absoluteTime != m_meter.absoluteTimePreference)
            qCDebug(lcMeter) << "STATUS/STREAMING: Resetting absolute time to match app configuration";
        new_settings.absoluteTime = m_meter.absoluteTimePreference;
    }

    m_meter.setOperation(MeterOperation::NONE);
    *m_meter.settings = new_settings;
    emit m_meter.setStatus(QStringLiteral("Settings Received"));
    // The name from the properties replaces the one in the settings reply.
    m_meter.settings->meterName = m_meter.properties->meterName;

    // Three cases. A fixed-range meter takes its table headers. A variable-range meter with no
    // listed ranges fetches them first; onAdcSettRecv then asks for the settings again before the
    // panels exist. Otherwise the reported range is selected.
    if (!m_meter.properties->varAdcSett || !m_meter.properties->isSerial()) {
        qCDebug(lcMeter) << " STATUS/METER/SETTINGS: Setting channel name strings";
        m_meter.settings->adcSetting = m_meter.properties->tableHeaders;
        applyColumnDecimals();
    } else if (m_meter.properties->adcSettings.isEmpty()) {
        m_meter.setOperation(MeterOperation::GET_ADC_SETT);
        return true;
    } else {
        qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Setting varadc";
        selectAdcSetting();
        applyChannelSettings();
        emit m_meter.setADCSetting(m_meter.settings->varAdc);
    }

    if (!m_meter.properties->avblFreqs.isEmpty()) {
        qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Variable frequency";
        // For example, currFreq 10 with baseFreq 0.5 gives a stream period of 5.
        m_meter.settings->streamPeriod = float(m_meter.settings->currFreq) * m_meter.properties->baseFreq;
        MeterSharedState &shared = m_meter.shared();
        // -1 means no interval is pending. The range's own list is used when it has one, otherwise
        // the meter's.
        const int pendingIndex = shared.pendingStreamPeriodIndex();
        if (pendingIndex != -1) {
            const QList<quint16> &rangeFreqs = m_meter.settings->adcSetting.avblFreqs;
            const QList<quint16> &freqs = rangeFreqs.isEmpty() ? m_meter.properties->avblFreqs : rangeFreqs;
            if (pendingIndex >= 0 && pendingIndex < freqs.size()) {
                // When the meter's interval differs, the period is set and the index stays
                // pending, so the next settings reply checks it again.
                if (freqs.at(pendingIndex) != m_meter.settings->currFreq) {
                    m_meter.setOperation(MeterOperation::SET_STREAM_PERIOD);
                    return false;
                }
            } else {
                qCWarning(lcMeter) << "ERROR/METER/SETTINGS: Interval index" << pendingIndex
                                   << "is not one of the meter's" << freqs.size() << "intervals";
            }
            // A matching or out-of-range index is cleared.
            shared.setPendingStreamPeriodIndex(-1);
        }
    }

    if (m_meter.serialInterface)
        m_meter.serialInterface->setNumChan(m_meter.settings->adcSetting.numChan + 1);
    qCDebug(lcMeter) << "STATUS/METER/SETTINGS: Settings Complete";

    // The first completion is sent before the flag is set.
    if (!m_meter.panelsInitialised) {
        firstCompletion();
        m_meter.panelsInitialised = true;
    }
    m_meter.meterDataBuffer->setChannelSettings(m_meter.properties, m_meter.settings);

    // Confirmation resumes the stream or recording. A lost meter keeps waiting. Otherwise the
    // meter reports ready, showing the stop reason once.
    if (pending == MeterOperation::CONFIRM_SETT_STREAM) {
        m_meter.setOperation(MeterOperation::STREAMING);
    } else if (pending == MeterOperation::CONFIRM_SETT_RECORD) {
        m_meter.setOperation(MeterOperation::RECORDING);
    } else if (m_meter.connection().isLost()) {
        // A local view or load of a lost meter: the panels show it, the
        // meter stays waiting for its reconnection.
        triggerGUIUpdate(m_meter.properties, m_meter.settings);
        m_meter.connection().keepLostPanelWaiting();
    } else {
        triggerGUIUpdate(m_meter.properties, m_meter.settings);
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        // A stream that stopped by itself says why, not only "Ready".
        const QString stopReason = m_meter.stream().stopReason();
        emit m_meter.setStatus(stopReason.isEmpty() ? QStringLiteral("Ready") : stopReason);
        m_meter.stream().clearStopReason();
    }
    qCDebug(lcMeter) << "STATUS/METER/SETTINGS: end of Settings Received";
    return true;
}

void ConnectSequence::onAdcSettRecv(QList<QString> propList)
{
    qCDebug(lcMeter) << "STATUS/GET_ADC_SETT: Parsing adcSettings";
    m_meter.setOperation(MeterOperation::NONE);
    // The list of ranges is rebuilt from scratch on every reply.
    m_meter.properties->adcSettings.clear();
    m_meter.properties->adcSettingCount = 0;
    QStringList labels;

    for (const QString &text : propList) {
        qCDebug(lcMeter) << text;
        // Items that begin with ':' are neither parsed nor counted.
        if (text.startsWith(QLatin1Char(':')))
            continue;
        ++m_meter.properties->adcSettingCount;
        AdcSettingRecord setting;
        setting.parse(text, m_meter.settings->absoluteTime);
        // Every meter but the one named here gets a ± sign before its label.
        if (m_meter.properties->meterName != QLatin1String("PELVO3"))
            setting.label.prepend(QChar(0x00B1));
        QString label = setting.label;
        // The unit of the second channel name is appended; for example, "10" with "Force (N)"
        // becomes "±10 (N)".
        if (setting.channelNames.size() > 1)
            label += unitPart(setting.channelNames.at(1));
        labels << label;
        m_meter.properties->adcSettings.append(setting);
    }

    // The range is chosen before the store is sized, so its channel count is used.
    selectAdcSetting();
    initStore(m_meter.meterDataBuffer, *m_meter.properties, *m_meter.settings);
    emit m_meter.setAdcRangeLabels(labels);
    emit m_meter.setADCSetting(m_meter.settings->varAdc);
    emit m_meter.setStatus(QStringLiteral("ADC Properties Received"));

    // Once the panels exist, the data views are cleared and the meter reports ready. Otherwise the
    // settings are read again to finish the sequence.
    if (m_meter.panelsInitialised) {
        m_meter.files().clearDataViews();
        triggerGUIUpdate(m_meter.properties, m_meter.settings);
        emit m_meter.meter_ready(true, QStringLiteral("Ready"));
        emit m_meter.setStatus(QStringLiteral("Ready"));
        qCDebug(lcMeter) << "STATUS/METER: ADC Settings complete";
    } else {
        qCDebug(lcMeter) << "STATUS/METER: Getting settings after ADC settings received";
        m_meter.setOperation(MeterOperation::GET_SETT);
    }
}

void ConnectSequence::applyColumnDecimals()
{
    const QList<quint32> decimals = LegacyProtocol::columnDecimals(m_meter.properties, m_meter.settings);
    // No list means the setting already holds a position per column (set by
    // the first reply or by the stream's own records): those stay, and a
    // re-read of the settings is no error.
    const AdcSettingSubRecord &current = m_meter.settings->adcSetting.overRange;
    const int columns = int(m_meter.settings->adcSetting.numChan) + 1;
    // For example, three channels need four positions in both lists. If the lists are that long
    // and no decimals came, only the field types are set.
    if (decimals.isEmpty() && current.decPos.size() >= columns && current.intPos.size() >= columns) {
        setFieldTypes(m_meter.settings);
        return;
    }
    setOverRange(decimals);
}

void ConnectSequence::setOverRange(QList<quint32> decPosList)
{
    qCDebug(lcMeter) << "STATUS/OVERRANGE: Setting New Overrange";
    setFieldTypes(m_meter.settings);

    // Column 0 is the time column: n channels need n + 1 positions.
    const int channels = m_meter.settings->adcSetting.numChan;
    // For example, four channels need a list of at least five entries; a shorter list leaves
    // everything unchanged.
    if (decPosList.size() < channels + 1 || channels > MaxChannels) {
        qCWarning(lcMeter) << "ERROR/SET OVERRANGE: Index out of range";
        return;
    }

    if (!m_meter.properties->varAdcSett) {
        m_meter.properties->tableHeaders.setOverRange(m_meter.properties->overRanges, decPosList);
        m_meter.settings->adcSetting = m_meter.properties->tableHeaders;
    } else {
        if (m_meter.properties->adcSettings.isEmpty()) {
            qCDebug(lcMeter) << "Setting overrange for var adc, but no adc properties saved yet";
            return;
        }
        const QList<quint32> &current = m_meter.settings->adcSetting.overRange.decPos;
        // A change is detected from column 1's decimal position: it differs, or the current list
        // has fewer than two entries.
        const bool changed = decPosList.size() > 1 && (current.size() < 2 || decPosList.at(1) != current.at(1));
        if (changed) {
            qCDebug(lcMeter) << "STATUS/METER/OVERRANGE: ADC Setting Change Detected, new setting ="
                               << m_meter.settings->varAdc;
            selectAdcSetting();
        }
    }

    // The time column's format follows the absolute-time setting.
    m_meter.settings->adcSetting.setTimeColumnFormat(m_meter.settings->absoluteTime);
    const AdcSettingSubRecord &limits = m_meter.settings->adcSetting.overRange;
    m_meter.meterDataBuffer->setOverRanges(limits.maxRanges, limits.minRanges);
    m_meter.meterDataBuffer->setDecPos(limits.decPos, limits.intPos);
    m_meter.meterDataBuffer->setChannelSettings(m_meter.properties, m_meter.settings);
    qCDebug(lcMeter) << "STATUS/METER/OVERRANGE: ADC change finished";
    triggerGUIUpdate(m_meter.properties, m_meter.settings);
    qCDebug(lcMeter) << "STATUS/METER/OVERRANGE: Overrange Set Complete";
}

// ---------------------------------------------------------------------------
// First completion

void ConnectSequence::firstCompletion()
{
    // data_rdy reaches the panels through the connection the panel factory
    // made when it wired them, once in the controller's life.
    emit m_meter.newMeterCreated(&m_meter);
}
