#include "app/fileprompt.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace {

// The extension of a filter such as "CSV (*.csv)"; empty for "All Files (*)".
QString filterSuffix(const QString &filter)
{
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

FilePrompt::~FilePrompt() = default;

QString FilePrompt::saveFileName(QWidget *parent, const QString &title, const QString &startName,
                                 const QString &filter)
{
    QFileDialog dialog(parent, title, startName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension takes the chosen filter's: without
    // one, no data file of ours would take it. "All Files" keeps the first
    // filter's, which is what the rest of the dialog offers first.
    const QString first = filterSuffix(filter.section(QStringLiteral(";;"), 0, 0));
    const auto takeSuffixOf = [&dialog, first](const QString &chosen) {
        const QString suffix = filterSuffix(chosen);
        dialog.setDefaultSuffix(suffix.isEmpty() ? first : suffix);
    };
    takeSuffixOf(dialog.selectedNameFilter());
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, takeSuffixOf);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString FilePrompt::openFileName(QWidget *parent, const QString &title, const QString &startName,
                                 const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, startName, filter);
}
