#include "data/tableloader.h"

TableLoader::~TableLoader() = default;

bool TableLoader::addLinesToTable(const QList<QList<QString>> &records, QString *buffer, QStringList *lines)
{
    for (const QList<QString> &fields : records) {
        addLineToTable(fields);
        if (buffer) {
            lines->append(*buffer);
            buffer->clear();
        } else {
            lines->append(QString());
        }
        if (!checkStream())
            return false;
    }
    return true;
}
