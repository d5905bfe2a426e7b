/*
 * Builds the quit confirmation from its designer form plus a plain-text warning label placed above
 * the rest. setWarning fills or hides that label and moves the default button, and accepting
 * reports the check box's state.
 */
#include "app/exitwarning.h"

#include "ui_exitwarning.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ExitWarning::ExitWarning(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ExitWarning>())
{
    ui->setupUi(this);
    warningText = new QLabel(this);
    warningText->setObjectName(QStringLiteral("warningText"));
    // File names and system messages are not markup.
    warningText->setTextFormat(Qt::PlainText);
    warningText->setWordWrap(true);
    warningText->hide();
    // The label is inserted at the top only if the form's layout is a vertical box; otherwise it
    // is parented but never placed.
    if (auto *column = qobject_cast<QVBoxLayout *>(layout()))
        column->insertWidget(0, warningText);
}

void ExitWarning::setWarning(const QString &text)
{
    warningText->setText(text);
    warningText->setVisible(!text.isEmpty());
    // Quitting now loses what the text names: Enter keeps the program open.
    QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    QPushButton *cancel = ui->buttonBox->button(QDialogButtonBox::Cancel);
    ok->setDefault(text.isEmpty());
    cancel->setDefault(!text.isEmpty());
    // Resizes so that showing or hiding the label changes the dialog's height.
    adjustSize();
}

QString ExitWarning::warning() const
{
    return warningText->text();
}

ExitWarning::~ExitWarning() = default;

void ExitWarning::on_buttonBox_accepted()
{
    accept();
    // Emitted after accept(), carrying the check box's state at that moment.
    emit exitChecked(ui->exitCheckBox->isChecked());
}

void ExitWarning::on_buttonBox_rejected()
{
    reject();
}
