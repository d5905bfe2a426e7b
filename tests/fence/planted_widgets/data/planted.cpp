// A store file that asks the user something: the fence must refuse it, as
// the compiler does not (the module folder is reachable from the Qt root).
#include <QtWidgets/QMessageBox>

void plantedWarning()
{
    QMessageBox::warning(nullptr, QString(), QString());
}
