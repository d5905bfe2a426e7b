#include "panels/controlpanellook.h"

#include <QIcon>
#include <QToolButton>
#include <QWidget>

namespace {

const QString kTitleGradient = QStringLiteral(
    "background: qlineargradient( x1:0 y1:0, x2:0 y2:1, stop:0 #037DCF, stop:1  #006BB3);");

// White on the panel's #037DCF falls short of a readable contrast; the
// alternate rows take the nearest blue that carries white text. The pop-up
// lists are styled by their own rule: a rule for the selector itself does
// not reach its list, which would draw the selector's white text on the
// list's light grey.
//
// The selectors keep a border of their own colour when they do not have the
// focus, so that the focus mark does not move their text.
const QString kFocusColour = QStringLiteral("#FFC20E");

const QString kSelectorFocus = QStringLiteral(
    "QComboBox{border: 2px solid #006BB3;} QComboBox:focus{border: 2px solid %1;}").arg(kFocusColour);

const QString kListStyle = QStringLiteral(
    "QComboBox QAbstractItemView{color:white;alternate-background-color: #0378C6;background-color: #006BB3;"
    "selection-color: white; selection-background-color: #00182A;border:0px;} ");

// The white arrow needs a dark ground: the drop-down button lets the
// selector's own blue show through (and the focus border around it).
const QString kSelectorStyle = QStringLiteral(
    "QComboBox{color:white;alternate-background-color: #0378C6;background-color: #006BB3;} ")
    + kListStyle
    + QStringLiteral("QComboBox::drop-down:button{background-color: transparent;"
                     "image:url(:/GUI/icons/comboarrow.png);margin: 0px;padding: 0px;border: 0px;} ")
    + kSelectorFocus;

// A single interval still names what the meter does: white on the grey.
const QString kFreqDisabledStyle = QStringLiteral(
    "QComboBox {background-color: #484848; color: white;} QComboBox::drop-down:button{background-color: #484848;"
    "image:url(:/GUI/icons/disabledComboarrow.png);}");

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

const QString kMinimizeStyle =
    QStringLiteral("QToolButton{") + kTitleGradient + QStringLiteral("border: 0px;margin: 0px;padding: 0px;}");

} // namespace

QString ControlPanelLook::panel()
{
    return kPanelStyle;
}

QString ControlPanelLook::titleBar()
{
    return kTitleGradient;
}

QString ControlPanelLook::minimizeButton()
{
    return kMinimizeStyle;
}

QString ControlPanelLook::selector()
{
    return kSelectorStyle;
}

QString ControlPanelLook::intervalSingle()
{
    return kFreqDisabledStyle;
}

void ControlPanelLook::dressButtons(QWidget *panel, int size)
{
    for (const ButtonLook &look : kButtonLooks) {
        auto *button = panel->findChild<QToolButton *>(QLatin1String(look.name));
        button->setFixedSize(size, size);
        button->setIcon(QIcon(QStringLiteral(":/GUI/icons/blank.png")));
        button->setIconSize(QSize(48, 48));
        button->setText(QStringLiteral("..."));
        button->setCheckable(true);
        button->setStyleSheet(buttonStyle(look));
    }
}
