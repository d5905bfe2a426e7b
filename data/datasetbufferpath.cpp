/*
 * Checks a data-set name from the meter against a fixed run of refusal rules and, when it passes,
 * builds the path of its copy inside the buffer folder. The file's extension picks the copy's
 * form: a byte copy of a text file, or a binary file with ".buf" added. refusalOf returns an empty
 * string for an accepted name and otherwise the first reason it meets. dataSetFolderName instead
 * rewrites its input into one component rather than refusing it.
 */
#include "data/datasetbufferpath.h"

#include "data/safefilename.h"

#include <QFileInfo>

namespace {

// The tests run in order and stop at the first hit, so "a/b" is reported for its separator, not as
// an unsafe name.
QString refusalOf(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("names a folder");
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return QStringLiteral("holds a path separator or drive colon");
        if (c.unicode() == 0 || c.category() == QChar::Other_Control)
            return QStringLiteral("holds a control character");
    }
    if (QFileInfo(name).fileName() != name)
        return QStringLiteral("is not a plain file name");
    // Windows drops trailing dots and blanks, so "a.csv." would be "a.csv".
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("ends in a dot or blank");
    // Whatever the safe mapping would change (characters Windows refuses,
    // a leading dot, device names such as CON or COM1) is no name of ours.
    if (safeFileNameComponent(name) != name)
        return QStringLiteral("is not a safe file name");
    return QString();
}

} // namespace

QString dataSetFolderName(const QString &meterName, const QString &serialNumber)
{
    // Worked example: meter "Model X" with a blank serial gives "Model X_no_serial", and the
    // replace below makes it "Model_X_no_serial".
    const QString serial = serialNumber.trimmed();
    QString name = meterName.trimmed() + QLatin1Char('_')
                   + (serial.isEmpty() ? QStringLiteral("no_serial") : serial);
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    name = safeFileNameComponent(name);
    // Windows drops trailing dots, which would join "A." and "A".
    while (name.endsWith(QLatin1Char('.')))
        name[name.size() - 1] = QLatin1Char('_');
    return name;
}

FileType textFileKind(const QString &name)
{
    if (name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return FileType::CSV;
    if (name.endsWith(QLatin1String(".tsv"), Qt::CaseInsensitive))
        return FileType::TSV;
    if (name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        return FileType::TXT;
    return FileType::NONE;
}

DataSetBufferPath dataSetBufferPath(const QString &bufferFolder, const QString &name)
{
    DataSetBufferPath result;
    // The folder is checked before the name, so while the buffer has no folder every name is
    // refused with this same reason.
    if (bufferFolder.isEmpty()) {
        result.refusal = QStringLiteral("no buffer folder");
        return result;
    }
    result.refusal = refusalOf(name);
    if (!result.refusal.isEmpty())
        return result;
    result.valid = true;
    // With folder "/b", "DATA_007.CSV" gives "/b/DATA_007.CSV" of kind CSV, while "Meter_3" gives
    // "/b/Meter_3.buf" of kind BUF.
    const QString base = bufferFolder + QLatin1Char('/') + name;
    const FileType text = textFileKind(name);
    if (text != FileType::NONE) {
        result.path = base;
        result.kind = text;
    } else {
        result.path = base + QStringLiteral(".buf");
        result.kind = FileType::BUF;
    }
    return result;
}
