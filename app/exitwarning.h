#ifndef EXITWARNING_H
#define EXITWARNING_H

#include <QDialog>

#include <memory>

namespace Ui {
class ExitWarning;
}

// The modeless "Are you sure you want to quit?" confirmation.
class ExitWarning : public QDialog
{
    Q_OBJECT
public:
    explicit ExitWarning(QWidget *parent = nullptr);
    ~ExitWarning() override;

signals:
    void exitChecked(bool checked);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    std::unique_ptr<Ui::ExitWarning> ui;
};

#endif // EXITWARNING_H
