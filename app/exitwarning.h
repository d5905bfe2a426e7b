#ifndef EXITWARNING_H
#define EXITWARNING_H

#include <QDialog>

class QLabel;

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

    // A text above the question (samples that quitting would lose), shown
    // as plain text; empty hides it.
    void setWarning(const QString &text);
    QString warning() const;

signals:
    void exitChecked(bool checked);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    std::unique_ptr<Ui::ExitWarning> ui;
    QLabel *warningText = nullptr;
};

#endif // EXITWARNING_H
