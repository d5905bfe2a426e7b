#include "panels/controlwidget.h"
#include "ui_controlwidget.h"

#include "panels/controlpanellook.h"

#include "model/properties.h"
#include "model/settings.h"
#include "platform/diagnostics.h"

#include <QAbstractItemView>
#include <QBitmap>
#include <QFontMetrics>
#include <QLabel>
#include <QGridLayout>
#include <QResizeEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QThread>

namespace {

QString entryText(double seconds)
{
    return QString::number(seconds, 'g', 6) + QStringLiteral(" s");
}

// The images come from style rules on :checked; a change of checkability
// clears the checked state without a repaint, and a rule's look is kept
// until the style is asked again, so the button could go on showing a state
// it no longer has.
void refreshLook(QAbstractButton *button)
{
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

} // namespace

ControlWidget::ControlWidget(QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::ControlWidget)
    , interval(nullptr)
    , range(nullptr)
{
    qCDebug(lcGui) << "STATUS/CONTROL: Control Widget initializing";
    ui->setupUi(this);
    interval = ConfirmedSelector(ui->streamFreqComboBox);
    range = ConfirmedSelector(ui->adcSettingsComboBox);

    ui->toolButton->setArrowType(Qt::DownArrow);
    ui->toolButton->setStyleSheet(ControlPanelLook::minimizeButton());
    ui->meterNameLabel->setStyleSheet(QStringLiteral("background-color : transparent; color: white;"));
    ui->titleFrame->setStyleSheet(ControlPanelLook::titleBar());

    ControlPanelLook::dressButtons(this, ButtonSize);

    // The combo box's own item delegate draws every row alike; the styled
    // one takes the list's alternate colour.
    for (QComboBox *box : {ui->streamFreqComboBox, ui->adcSettingsComboBox}) {
        box->setItemDelegate(new QStyledItemDelegate(box));
        box->view()->setAlternatingRowColors(true);
    }
    // In the tree view's dock, whose style sheet cuts its contents off the
    // fonts they inherit, the pop-up lists would fall back to the
    // application's font; they name the selectors' bold Arial themselves.
    QFont listFont(QStringLiteral("Arial"), 10, QFont::Bold);
    ui->streamFreqComboBox->view()->setFont(listFont);
    ui->adcSettingsComboBox->view()->setFont(listFont);
    qCDebug(lcGui) << "Combobox style sheets";
    setStyleSheet(ControlPanelLook::panel());
    ui->streamFreqComboBox->setStyleSheet(ControlPanelLook::selector());
    ui->adcSettingsComboBox->setStyleSheet(ControlPanelLook::selector());

    // Without its image a mask would hide the two buttons whole.
    const QBitmap mask(QStringLiteral(":/GUI/icons/mask.png"));
    if (!mask.isNull()) {
        ui->meterPlay->setMask(mask);
        ui->meterRecord->setMask(mask);
    }

    ui->toolButton->hide();
    hide();
    qCDebug(lcGui) << "Control Widget init complete";
}

ControlWidget::~ControlWidget()
{
    delete ui;
}

void ControlWidget::init(const Properties &properties, const Settings &settings)
{
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: Init, thread =" << QThread::currentThread();

    const QList<quint16> &freqs = settings.adcSetting.avblFreqs.isEmpty() ? properties.avblFreqs
                                                                          : settings.adcSetting.avblFreqs;
    if (!freqs.isEmpty()) {
        QStringList texts;
        texts.reserve(freqs.size());
        for (const quint16 v : freqs)
            texts.append(v == 0 ? QStringLiteral("Single") : entryText(double(v) * double(properties.baseFreq)));
        setAvblFreqs(texts);
    }

    m_showRange = properties.varAdcSett;
    m_showDownload = properties.possFileHead;
    m_showZero = properties.remoteZero;

    setFreq(float(settings.currFreq) * properties.baseFreq);
    setLayout();
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: Init Complete";
}

void ControlWidget::setMeterName(const QString &name)
{
    ui->meterNameLabel->setText(name);
    // The form's 141 pixels cut longer model names off; the title bar has
    // room for them.
    QLabel *label = ui->meterNameLabel;
    const int need = label->fontMetrics().horizontalAdvance(name) + 2;
    label->resize(qBound(141, need, ui->titleFrame->width() - label->x()), label->height());
}

void ControlWidget::setLayout()
{
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: setLayout()";
    if (!m_showDownload)
        ui->meterDownload->hide();
    ui->rezeroButton->setVisible(m_showZero);
    ui->rangeLabel->setVisible(m_showRange);
    ui->adcSettingsComboBox->setVisible(m_showRange);
    ui->horizontalLayout->setAlignment(Qt::AlignLeft);
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: setLayout() exit";
}

void ControlWidget::setAvblFreqs(const QStringList &avbl_freqs)
{
    qCDebug(lcGui) << "setAvblFreqs()";
    QComboBox *box = interval.box();
    interval.setEntries(avbl_freqs);
    if (avbl_freqs.size() > 1) {
        box->setCurrentIndex(-1);
        box->setEnabled(true);
        box->setStyleSheet(ControlPanelLook::selector());
    } else {
        box->setCurrentIndex(0);
        box->setEnabled(false);
        box->setStyleSheet(ControlPanelLook::intervalSingle());
    }
    qCDebug(lcGui) << "setAvblFreqs() exit";
}

bool ControlWidget::setFreq(float period)
{
    qCDebug(lcGui) << "setFreq()";
    QComboBox *box = interval.box();
    interval.dropPlaceholders();
    interval.setPointSize(10);

    if (period == 0.0f) {
        box->setCurrentIndex(0);
        interval.setConfirmed(0);
        qCDebug(lcGui) << "setFreq() exit true " << 0;
        return true;
    }

    const int found = box->findText(entryText(double(period)), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) {
        // Dropping the placeholder must not leave a neighbour shown as if
        // the meter had it.
        interval.showConfirmed();
        qCDebug(lcGui) << "setFreq() exit false";
        return false;
    }
    box->setCurrentIndex(found);
    interval.setConfirmed(found);
    qCDebug(lcGui) << "setFreq() exit true " << found;
    return true;
}

QList<QWidget *> ControlWidget::controls() const
{
    return {ui->meterPlay,          ui->stopButton,         ui->meterRecord, ui->rezeroButton,
            ui->adcSettingsComboBox, ui->streamFreqComboBox, ui->showPlot,    ui->showTable,
            ui->meterSave,          ui->meterDownload};
}

void ControlWidget::enableButtons(bool enable, const QString &toolTip)
{
    qCDebug(lcGui).nospace() << "STATUS/CONTROLWIDGET: Enabling buttons = " << (enable ? "true" : "false")
                                 << " Thread = " << QThread::currentThread();

    if (interval.dropPlaceholders())
        interval.setPointSize(10);
    if (enable) {
        // A refused or timed-out change leaves its placeholder behind, and a
        // busy selector still lets the user move its shown entry: live again,
        // both selectors show what the meter confirmed.
        if (range.dropPlaceholders())
            range.setPointSize(10);
        interval.showConfirmed();
        range.showConfirmed();
    } else {
        interval.showConfirmed();
    }

    for (QWidget *w : controls())
        w->blockSignals(!enable);

    ui->meterPlay->setCheckable(enable);
    ui->meterRecord->setCheckable(enable);
    refreshLook(ui->meterPlay);
    refreshLook(ui->meterRecord);

    if (!enable && !toolTip.isEmpty()) {
        // A status may carry a meter's text; a tool tip would take tags in it
        // for markup.
        const QString shown = Qt::mightBeRichText(toolTip)
                                  ? QStringLiteral("<qt>%1</qt>").arg(toolTip.toHtmlEscaped())
                                  : toolTip;
        for (QWidget *w : controls())
            w->setToolTip(shown);
    } else {
        setStandardToolTips();
    }
    qCDebug(lcGui) << "STATUS/CONTROL_WIDGET: Buttons enabled";
}

void ControlWidget::setStandardToolTips()
{
    ui->meterPlay->setToolTip(ui->meterPlay->isChecked() ? QStringLiteral("Pause Data Stream")
                                                         : QStringLiteral("Stream Data"));
    if (ui->meterRecord->isChecked())
        ui->stopButton->setToolTip(QStringLiteral("Stop Recording Stream"));
    else if (ui->meterPlay->isChecked())
        ui->stopButton->setToolTip(QStringLiteral("Stop Data Stream"));
    else
        ui->stopButton->setToolTip(QStringLiteral("Stop"));
    ui->meterRecord->setToolTip(ui->meterRecord->isChecked() ? QStringLiteral("Pause Recording Stream")
                                                             : QStringLiteral("Record Data"));
    ui->meterSave->setToolTip(QStringLiteral("Save Data Set"));
    ui->meterDownload->setToolTip(QStringLiteral("Download Data Sets"));
    ui->showPlot->setToolTip(QStringLiteral("Show Data Plot"));
    ui->showTable->setToolTip(QStringLiteral("Show Data Table"));
    ui->rezeroButton->setToolTip(QStringLiteral("Auto Zero"));
    ui->streamFreqComboBox->setToolTip(QStringLiteral("Set Data Recording Interval"));
    ui->adcSettingsComboBox->setToolTip(QStringLiteral("Set Measurement Range"));
}

void ControlWidget::on_streamFreqComboBox_activated(int index)
{
    // The placeholder is never a choice here: it is added below, after the
    // selector's signals are blocked, and every enableButtons drops it.
    if (index == interval.confirmed())
        return;
    qCDebug(lcGui) << "on_streamFreqComboBox_activated() thread =" << QThread::currentThread();
    enableButtons(false, QStringLiteral("Updating Meter Recording Interval"));
    interval.showPlaceholder();
    emit readySetFreq(index);
    qCDebug(lcGui) << "on_streamFreqComboBox_activated() exit";
}

void ControlWidget::on_adcSettingsComboBox_activated(int index)
{
    qCDebug(lcGui) << "STATUS/CONTROL WIDGET: on_adcSettingsComboBox_activated()";
    if (index == range.confirmed())
        return;
    if (index < 0 || index >= range.entries()) {
        range.showConfirmed();
        return;
    }
    enableButtons(false, QStringLiteral("Updating Meter Range Setting"));
    range.showPlaceholder();
    emit readySetAdc(ushort(index));
    qCDebug(lcGui) << "STATUS/CONTROL WIDGET: on_adcSettingsComboBox_activated() exit";
}

void ControlWidget::setAdcSetting(uchar index)
{
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: setAdcSetting()";
    enableButtons(true, QString());
    range.dropPlaceholders();
    range.setPointSize(10);
    range.box()->setCurrentIndex(int(index) < range.entries() ? int(index) : -1);
    range.setConfirmed(int(index));
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: setAdcSetting() exit";
}

void ControlWidget::setAdcSettings(const QStringList &labels)
{
    qCDebug(lcGui) << "AdcSettingsList length =" << labels.size();
    QComboBox *box = range.box();
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    range.setEntries(labels);
    const QFontMetrics metrics(box->font());
    QString widest;
    for (const QString &label : labels) {
        if (metrics.horizontalAdvance(label) > metrics.horizontalAdvance(widest))
            widest = label;
    }
    box->setCurrentIndex(-1);

    const int width = metrics.horizontalAdvance(widest) + box->iconSize().width() + 40;
    box->resize(width, box->height());
    box->setMinimumWidth(width);
    box->setMaximumWidth(width);
    box->updateGeometry();
    updateGeometry();
    qCDebug(lcGui) << "STATUS/CONTROL_WIDGET: ADC Settings Set";
}

void ControlWidget::set_buttons_state(bool is_stream_paused, bool is_record_paused)
{
    qCDebug(lcGui).nospace() << "STATUS/CONTROLWIDGET: Updating button state, pause button shown = "
                                 << (is_stream_paused ? "true" : "false");
    ui->meterPlay->setChecked(is_stream_paused);
    ui->meterRecord->setChecked(is_record_paused);
    refreshLook(ui->meterPlay);
    refreshLook(ui->meterRecord);
    update();
    updateGeometry();
}

void ControlWidget::on_meterPlay_clicked(bool checked)
{
    qCDebug(lcGui) << "STATUS/CONTROL WIDGET: Play clicked, Thread =" << QThread::currentThread();
    emit readyPlay(checked);
}

void ControlWidget::on_meterRecord_clicked(bool checked)
{
    qCDebug(lcGui) << "STATUS/CONTROL WIDGET: Record clicked, Thread =" << QThread::currentThread();
    emit readyRecord(checked);
}

void ControlWidget::on_stopButton_clicked()
{
    emit stop();
}

void ControlWidget::on_meterSave_clicked()
{
    emit readySave(0, 0, true);
}

void ControlWidget::on_meterDownload_clicked()
{
    emit download();
}

void ControlWidget::on_rezeroButton_clicked()
{
    emit reZero();
}

void ControlWidget::on_showTable_clicked()
{
    emit showTable();
}

void ControlWidget::on_showPlot_clicked()
{
    emit showPlot();
}

// Beside a scroll bar the panel is narrower than its form: the title and the
// row of buttons follow its width, so that the bar covers none of them.
void ControlWidget::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The button row ends at the panel's edge: past it, the last button's
    // edge (and its focus mark) would be cut.
    ui->titleFrame->resize(width(), ui->titleFrame->height());
    ui->toolButtonExt->resize(width() + 1, ui->toolButtonExt->height());
    ui->gridLayoutWidget->resize(width(), ui->gridLayoutWidget->height());
    // Eight buttons of 48 and the form's 5 between them need 421 pixels:
    // the gaps give way first.
    QGridLayout *grid = ui->buttonGrid;
    const QMargins margins = grid->contentsMargins();
    const int buttons = grid->count();
    if (buttons > 1) {
        const int room = width() - margins.left() - margins.right() - buttons * ButtonSize;
        grid->setHorizontalSpacing(qBound(0, room / (buttons - 1), ButtonGap));
    }
}
