#include "panels/controlwidget.h"
#include "ui_controlwidget.h"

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

const QString kPlaceholder = QStringLiteral("Updating Meter...");

const QString kTitleGradient = QStringLiteral(
    "background: qlineargradient( x1:0 y1:0, x2:0 y2:1, stop:0 #037DCF, stop:1  #006BB3);");

// White on the panel's #037DCF falls short of a readable contrast; the
// alternate rows take the nearest blue that carries white text. The pop-up
// lists are styled by their own rule: a rule for the selector itself does
// not reach its list, which would draw the selector's white text on the
// list's light grey.
//
// The keyboard's place is marked in amber, which stands out from the panel's
// dark ground and from the selectors' blue; the selectors keep a border of
// their own colour when they do not have the focus, so that the mark does not
// move their text.
const QString kFocusColour = QStringLiteral("#FFC20E");

const QString kSelectorFocus = QStringLiteral(
    "QComboBox{border: 2px solid #006BB3;} QComboBox:focus{border: 2px solid %1;}").arg(kFocusColour);

const QString kListStyle = QStringLiteral(
    "QComboBox QAbstractItemView{color:white;alternate-background-color: #0378C6;background-color: #006BB3;"
    "selection-color: white; selection-background-color: #00182A;border:0px;} ");

const QString kFreqLiveStyle = QStringLiteral(
    "QComboBox{color:white;alternate-background-color: #0378C6;background-color: #006BB3;} ")
    + kListStyle
    + QStringLiteral("QComboBox::drop-down:button{alternate-background-color: #0378C6;background-color: transparent;"
                     "image:url(:/GUI/icons/comboarrow.png);margin: 0px;padding: 0px;border: 0px;} ")
    + kSelectorFocus;

// A single interval still names what the meter does: white on the grey.
const QString kFreqDisabledStyle = QStringLiteral(
    "QComboBox {background-color: #484848; color: white;} QComboBox::drop-down:button{background-color: #484848;"
    "image:url(:/GUI/icons/disabledComboarrow.png);}");

// The white arrow needs a dark ground: the drop-down button lets the
// selector's own blue show through (and the focus border around it).
const QString kRangeStyle = QStringLiteral(
    "QComboBox{color:white;alternate-background-color: #0378C6;background-color: #006BB3;} ")
    + kListStyle
    + QStringLiteral("QComboBox::drop-down:button{background-color: transparent;"
                     "image:url(:/GUI/icons/comboarrow.png);margin: 0px;padding: 0px;border: 0px;} ")
    + kSelectorFocus;

const QString kPanelStyle = QStringLiteral(
    "QComboBox{color:white;alternate-background-color: #0378C6;background-color: #006BB3;border:0px;} "
    "QComboBox QAbstractItemView{color:white;alternate-background-color: #0378C6;background-color: #006BB3;"
    "selection-color: white; selection-background-color: #00182A;} "
    "QComboBox::drop-down:button{image:url(:/GUI/icons/comboarrow.png);border:0px;}");

// Each button's normal and hover image, and for the two that toggle the
// checked pair; the hover image of the stream button only while enabled.
struct ButtonLook
{
    const char *name;
    const char *normal;
    const char *hover;
    const char *checked;
    const char *checkedHover;
};

const ButtonLook kButtonLooks[] = {
    {"meterPlay", "testplay1.png", "testplay2.png", "VtrPause1.png", "VtrPause2.png"},
    {"stopButton", "VtrStop1.png", "VtrStop2.png", nullptr, nullptr},
    {"meterRecord", "VtrRecord1.png", "VtrRecord2.png", "VtrPause1.png", "VtrPause2.png"},
    {"meterSave", "VtrSave1.png", "VtrSave2.png", nullptr, nullptr},
    {"meterDownload", "VtrDownload1.png", "VtrDownload2.png", nullptr, nullptr},
    {"showPlot", "VtrGraph1.png", "VtrGraph2.png", nullptr, nullptr},
    {"showTable", "VtrData1.png", "VtrData2.png", nullptr, nullptr},
    {"rezeroButton", "VtrZero1.png", "VtrZero2.png", nullptr, nullptr},
};

QString buttonStyle(const ButtonLook &look)
{
    const QString url = QStringLiteral("border-image:url(:/GUI/icons/%1);border:0px;");
    const QString hoverState = qstrcmp(look.name, "meterPlay") == 0 ? QStringLiteral(":hover:enabled")
                                                                     : QStringLiteral(":hover");
    QString style = QStringLiteral("QToolButton{%1} QToolButton:pressed{%1} QToolButton%2{%3}")
                        .arg(url.arg(QLatin1String(look.normal)), hoverState,
                             url.arg(QLatin1String(look.hover)));
    if (look.checked) {
        style += QStringLiteral(" QToolButton:checked{%1} QToolButton:checked:hover{%2}")
                     .arg(url.arg(QLatin1String(look.checked)), url.arg(QLatin1String(look.checkedHover)));
    }
    // With the focus the image shrinks into a ring of the focus colour: an
    // image drawn as the border leaves no border to colour. The ring lies
    // inside the round mask of the stream and record buttons.
    const QString focused = QStringLiteral("border-image:none;image:url(:/GUI/icons/%1);");
    style += QStringLiteral(" QToolButton:focus{%1border:2px solid %2;border-radius:23px;margin:1px;}")
                 .arg(focused.arg(QLatin1String(look.normal)), kFocusColour);
    style += QStringLiteral(" QToolButton%1:focus{%2}").arg(hoverState, focused.arg(QLatin1String(look.hover)));
    if (look.checked) {
        style += QStringLiteral(" QToolButton:checked:focus{%1} QToolButton:checked:hover:focus{%2}")
                     .arg(focused.arg(QLatin1String(look.checked)), focused.arg(QLatin1String(look.checkedHover)));
    }
    return style;
}

QString entryText(double seconds)
{
    return QString::number(seconds, 'g', 6) + QStringLiteral(" s");
}

void setPointSize(QComboBox *box, int points)
{
    QFont f = box->font();
    f.setPointSize(points);
    box->setFont(f);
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

QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

} // namespace

ControlWidget::ControlWidget(QWidget *parent)
    : QFrame(parent), ui(new Ui::ControlWidget)
{
    qCDebug(lcGui) << "STATUS/CONTROL: Control Widget initializing";
    ui->setupUi(this);

    ui->toolButton->setArrowType(Qt::DownArrow);
    ui->toolButton->setStyleSheet(QStringLiteral(
        "QToolButton{background: qlineargradient( x1:0 y1:0, x2:0 y2:1, stop:0 #037DCF, stop:1  #006BB3);"
        "border: 0px;margin: 0px;padding: 0px;}"));
    ui->meterNameLabel->setStyleSheet(QStringLiteral("background-color : transparent; color: white;"));
    ui->titleFrame->setStyleSheet(kTitleGradient);

    for (const ButtonLook &look : kButtonLooks) {
        auto *button = findChild<QToolButton *>(QLatin1String(look.name));
        button->setFixedSize(ButtonSize, ButtonSize);
        button->setIcon(QIcon(QStringLiteral(":/GUI/icons/blank.png")));
        button->setIconSize(QSize(48, 48));
        button->setText(QStringLiteral("..."));
        button->setCheckable(true);
        button->setStyleSheet(buttonStyle(look));
    }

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
    setStyleSheet(kPanelStyle);
    ui->streamFreqComboBox->setStyleSheet(kFreqLiveStyle);
    ui->adcSettingsComboBox->setStyleSheet(kRangeStyle);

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
    QComboBox *box = ui->streamFreqComboBox;
    // The confirmed index names an entry of the list it was confirmed in.
    const QStringList before = itemTexts(box).mid(0, m_freqEntries);
    if (before != avbl_freqs)
        m_confirmedFreqIndex = -1;

    box->clear();
    box->addItems(avbl_freqs);
    m_freqEntries = avbl_freqs.size();
    if (avbl_freqs.size() > 1) {
        box->setCurrentIndex(-1);
        box->setEnabled(true);
        box->setStyleSheet(kFreqLiveStyle);
    } else {
        box->setCurrentIndex(0);
        box->setEnabled(false);
        box->setStyleSheet(kFreqDisabledStyle);
    }
    qCDebug(lcGui) << "setAvblFreqs() exit";
}

bool ControlWidget::setFreq(float period)
{
    qCDebug(lcGui) << "setFreq()";
    QComboBox *box = ui->streamFreqComboBox;
    dropPlaceholders(box);
    setPointSize(box, 10);

    if (period == 0.0f) {
        box->setCurrentIndex(0);
        m_confirmedFreqIndex = 0;
        qCDebug(lcGui) << "setFreq() exit true " << 0;
        return true;
    }

    const int found = box->findText(entryText(double(period)), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) {
        // Dropping the placeholder must not leave a neighbour shown as if
        // the meter had it.
        showConfirmed(box, m_confirmedFreqIndex, m_freqEntries);
        qCDebug(lcGui) << "setFreq() exit false";
        return false;
    }
    box->setCurrentIndex(found);
    m_confirmedFreqIndex = found;
    qCDebug(lcGui) << "setFreq() exit true " << found;
    return true;
}

QList<QWidget *> ControlWidget::controls() const
{
    return {ui->meterPlay,          ui->stopButton,         ui->meterRecord, ui->rezeroButton,
            ui->adcSettingsComboBox, ui->streamFreqComboBox, ui->showPlot,    ui->showTable,
            ui->meterSave,          ui->meterDownload};
}

bool ControlWidget::dropPlaceholders(QComboBox *box)
{
    bool dropped = false;
    for (int at = box->findText(kPlaceholder); at >= 0; at = box->findText(kPlaceholder)) {
        box->removeItem(at);
        dropped = true;
    }
    return dropped;
}

void ControlWidget::showConfirmed(QComboBox *box, int confirmed, int realEntries)
{
    if (confirmed >= 0 && confirmed < realEntries && confirmed < box->count())
        box->setCurrentIndex(confirmed);
    else if (box->isEnabled())
        box->setCurrentIndex(-1);
}

void ControlWidget::enableButtons(bool enable, const QString &toolTip)
{
    qCDebug(lcGui).nospace() << "STATUS/CONTROLWIDGET: Enabling buttons = " << (enable ? "true" : "false")
                                 << " Thread = " << QThread::currentThread();

    if (dropPlaceholders(ui->streamFreqComboBox))
        setPointSize(ui->streamFreqComboBox, 10);
    if (enable) {
        // A refused or timed-out change leaves its placeholder behind, and a
        // busy selector still lets the user move its shown entry: live again,
        // both selectors show what the meter confirmed.
        if (dropPlaceholders(ui->adcSettingsComboBox))
            setPointSize(ui->adcSettingsComboBox, 10);
        showConfirmed(ui->streamFreqComboBox, m_confirmedFreqIndex, m_freqEntries);
        showConfirmed(ui->adcSettingsComboBox, m_confirmedAdcIndex, m_adcEntries);
    } else {
        showConfirmed(ui->streamFreqComboBox, m_confirmedFreqIndex, m_freqEntries);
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
    if (index == m_confirmedFreqIndex)
        return;
    qCDebug(lcGui) << "on_streamFreqComboBox_activated() thread =" << QThread::currentThread();
    enableButtons(false, QStringLiteral("Updating Meter Recording Interval"));
    QComboBox *box = ui->streamFreqComboBox;
    setPointSize(box, 7);
    box->addItem(kPlaceholder);
    box->setCurrentIndex(box->count() - 1);
    emit readySetFreq(index);
    qCDebug(lcGui) << "on_streamFreqComboBox_activated() exit";
}

void ControlWidget::on_adcSettingsComboBox_activated(int index)
{
    qCDebug(lcGui) << "STATUS/CONTROL WIDGET: on_adcSettingsComboBox_activated()";
    if (index == m_confirmedAdcIndex)
        return;
    if (index < 0 || index >= m_adcEntries) {
        showConfirmed(ui->adcSettingsComboBox, m_confirmedAdcIndex, m_adcEntries);
        return;
    }
    enableButtons(false, QStringLiteral("Updating Meter Range Setting"));
    QComboBox *box = ui->adcSettingsComboBox;
    setPointSize(box, 7);
    box->addItem(kPlaceholder);
    box->setCurrentIndex(box->count() - 1);
    emit readySetAdc(ushort(index));
    qCDebug(lcGui) << "STATUS/CONTROL WIDGET: on_adcSettingsComboBox_activated() exit";
}

void ControlWidget::setAdcSetting(uchar index)
{
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: setAdcSetting()";
    enableButtons(true, QString());
    QComboBox *box = ui->adcSettingsComboBox;
    dropPlaceholders(box);
    setPointSize(box, 10);
    box->setCurrentIndex(int(index) < m_adcEntries ? int(index) : -1);
    m_confirmedAdcIndex = int(index);
    qCDebug(lcGui) << "STATUS/CONTROLWIDGET: setAdcSetting() exit";
}

void ControlWidget::setAdcSettings(const QStringList &labels)
{
    qCDebug(lcGui) << "AdcSettingsList length =" << labels.size();
    QComboBox *box = ui->adcSettingsComboBox;
    const QStringList before = itemTexts(box).mid(0, m_adcEntries);
    if (before != labels)
        m_confirmedAdcIndex = -1;

    box->clear();
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    const QFontMetrics metrics(box->font());
    QString widest;
    for (const QString &label : labels) {
        box->addItem(label);
        if (metrics.horizontalAdvance(label) > metrics.horizontalAdvance(widest))
            widest = label;
    }
    m_adcEntries = labels.size();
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
