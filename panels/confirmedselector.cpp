/*
 * Keeps a combo box's entries from the meter, the index the meter confirmed and a placeholder
 * entry apart; setEntries replaces the list, showPlaceholder appends the placeholder, and
 * dropPlaceholders removes it before showConfirmed shows the confirmed entry again.
 */
#include "panels/confirmedselector.h"

#include <QComboBox>

namespace {

const QString kPlaceholder = QStringLiteral("Updating Meter...");

} // namespace

ConfirmedSelector::ConfirmedSelector(QComboBox *box)
    : combo(box)
{
}

void ConfirmedSelector::setEntries(const QStringList &texts)
{
    QStringList before;
    for (int i = 0; i < combo->count() && i < realEntries; ++i)
        before.append(combo->itemText(i));
    // Only the first realEntries items are compared, so a trailing placeholder never makes an
    // unchanged list look new.
    if (before != texts)
        confirmedIndex = -1;
    combo->clear();
    combo->addItems(texts);
    realEntries = texts.size();
}

bool ConfirmedSelector::dropPlaceholders()
{
    bool dropped = false;
    // Searches again after each removal, since removing an item shifts the later indexes.
    for (int at = combo->findText(kPlaceholder); at >= 0; at = combo->findText(kPlaceholder)) {
        combo->removeItem(at);
        dropped = true;
    }
    return dropped;
}

void ConfirmedSelector::showConfirmed()
{
    if (confirmedIndex >= 0 && confirmedIndex < realEntries && confirmedIndex < combo->count())
        combo->setCurrentIndex(confirmedIndex);
    else if (combo->isEnabled())
        combo->setCurrentIndex(-1);
}

void ConfirmedSelector::showPlaceholder()
{
    setPointSize(7);
    combo->addItem(kPlaceholder);
    combo->setCurrentIndex(combo->count() - 1);
}

void ConfirmedSelector::setPointSize(int points)
{
    QFont f = combo->font();
    f.setPointSize(points);
    combo->setFont(f);
}
