#include "app/exitwarning.h"

#include "ui_exitwarning.h"

ExitWarning::ExitWarning(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ExitWarning>())
{
    ui->setupUi(this);
}

ExitWarning::~ExitWarning() = default;

void ExitWarning::on_buttonBox_accepted()
{
    accept();
    emit exitChecked(ui->exitCheckBox->isChecked());
}

void ExitWarning::on_buttonBox_rejected()
{
    reject();
}
