#include "app/prefwidget.h"

#include "app/appconfig.h"
#include "ui_prefwidget.h"

#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>

PrefWidget::PrefWidget(QWidget *parent)
    : QDockWidget(parent)
    , ui(std::make_unique<Ui::PrefWidget>())
{
    ui->setupUi(this);
    ui->label_2->hide();
    ui->backupLocText->installEventFilter(this);
}

PrefWidget::~PrefWidget() = default;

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
