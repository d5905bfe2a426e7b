#include "app/prefwidget.h"

#include "app/appconfig.h"
#include "ui_prefwidget.h"

#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>

PrefWidget::PrefWidget(QWidget *parent)
    : QDockWidget(parent)
    , ui(std::make_unique<Ui::PrefWidget>())
{
    ui->setupUi(this);
    // The panels' look, and their keyboard mark: Fusion's own focus frame
    // stands out from the pane by less than 2:1.
    ui->dockWidgetContents->setObjectName(QStringLiteral("dockWidgetContents"));
    ui->dockWidgetContents->setStyleSheet(QStringLiteral(
        "QWidget#dockWidgetContents { background: #005B99; }"
        "QCheckBox { color: white; border: 2px solid #005B99; padding: 0px 2px; }"
        "QCheckBox:focus { border-color: #FFC20E; }"
        "QPushButton { color: white; background: #00182A; border: 2px solid #00182A; padding: 1px 6px; }"
        "QPushButton:hover { background: #003A66; border-color: #003A66; }"
        "QPushButton:pressed { background: #006BB3; border-color: #006BB3; }"
        "QPushButton:focus { border-color: #FFC20E; }"));
    ui->label_2->hide();
    // The backup row lies below what the pane shows: what cannot be seen
    // takes no keyboard.
    ui->backupLocText->setFocusPolicy(Qt::NoFocus);
    ui->backupLocButton->setFocusPolicy(Qt::NoFocus);
    ui->backupLocText->installEventFilter(this);
    fitToFonts();
}

void PrefWidget::changeEvent(QEvent *event)
{
    QDockWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitToFonts();
}

// The form places its controls at fixed sizes drawn for one font; with
// another they cut their own texts off. Each control keeps its place but
// grows to what its text needs, the rows move down as far as the one above
// them has grown, and the pane grows with them. The backup row stays below
// the visible part.
void PrefWidget::fitToFonts()
{
    static const struct
    {
        int x, y, width, height;
    } kForm[] = {{10, 10, 131, 17}, {10, 30, 131, 17}, {0, 50, 241, 16}, {10, 70, 101, 23}, {10, 100, 121, 23}};
    QWidget *const rows[] = {ui->absTimeCheckBox, ui->exitWarningCheckBox, ui->line, ui->pushButton,
                             ui->pushButton_2};
    int bottom = 0;
    int right = 244;
    for (int i = 0; i < 5; ++i) {
        QWidget *w = rows[i];
        const QSize hint = w == ui->line ? QSize() : w->sizeHint();
        const int y = qMax(kForm[i].y, bottom + (i == 0 ? 0 : 3));
        const int width = qMax(kForm[i].width, hint.width());
        const int height = qMax(kForm[i].height, hint.height());
        w->setGeometry(kForm[i].x, y, width, height);
        bottom = y + height;
        right = qMax(right, kForm[i].x + width + 10);
    }
    ui->line->resize(right, ui->line->height());

    const int contentsHeight = qMax(150, bottom + 10);
    for (QWidget *w : {static_cast<QWidget *>(ui->label_2), static_cast<QWidget *>(ui->backupLocText),
                       static_cast<QWidget *>(ui->backupLocButton)})
        w->move(w->x(), contentsHeight);
    ui->dockWidgetContents->setMinimumHeight(contentsHeight);
    ui->dockWidgetContents->setMaximumHeight(contentsHeight);
    // The form's 5 pixels above the contents, or the title bar that the
    // pane draws itself where the window manager gives none.
    const int height = qMax(contentsHeight + 5, layout() ? layout()->minimumSize().height() : 0);
    setMaximumSize(right, height);
    setMinimumSize(qMin(80, right), height);
    resize(right, height);
}

PrefWidget::~PrefWidget() = default;

// The pane is a window of its own: Escape gives the keyboard back to the
// window it was opened from, as a dialog's does.
void PrefWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QDockWidget::keyPressEvent(event);
}

void PrefWidget::hideFormatMeterButton(bool hide)
{
    ui->pushButton_2->setHidden(hide);
}

void PrefWidget::onLoadPref(AppProperties *appPref)
{
    appProp = appPref;
    if (!appProp)
        return;
    // setChecked does not emit clicked, so loading stores nothing.
    ui->exitWarningCheckBox->setChecked(!appProp->suppressExitWarning);
    ui->absTimeCheckBox->setChecked(appProp->recordAbsoluteTime);
}

void PrefWidget::on_exitWarningCheckBox_clicked(bool checked)
{
    if (!appProp)
        return;
    appProp->suppressExitWarning = !checked;
    emit updateProperties(appProp);
}

void PrefWidget::on_absTimeCheckBox_clicked(bool checked)
{
    if (!appProp)
        return;
    appProp->recordAbsoluteTime = checked;
    emit updateProperties(appProp);
}

void PrefWidget::on_pushButton_clicked()
{
    emit deleteBuffers();
}

void PrefWidget::on_pushButton_2_clicked()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("WARNING!"),
                    QStringLiteral("Formatting meter memory will erase all saved Data Sets, do you want to continue?"),
                    QMessageBox::Cancel | QMessageBox::Ok, this);
    // Formatting erases every set on the meter: a stray Enter or Space must
    // not be what does it.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Ok)
        emit formatMeter();
}

bool PrefWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->backupLocText && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return) {
        return takeBackupLocation();
    }
    return QDockWidget::eventFilter(watched, event);
}

// True when the key press is consumed.
bool PrefWidget::takeBackupLocation()
{
    const QString path = QDir::toNativeSeparators(ui->backupLocText->toPlainText());
    const QDir dir(path);
    if (!path.isEmpty() && dir.exists()) {
        if (appProp) {
            appProp->backupDirectory = dir;
            emit updateProperties(appProp);
        }
        return true;
    }
    // The path is the user's own typing: shown as text, never as markup.
    QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("The directory ") + path
                    + QStringLiteral(" is not valid."));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
}
