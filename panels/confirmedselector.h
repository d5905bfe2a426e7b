#ifndef CONFIRMEDSELECTOR_H
#define CONFIRMEDSELECTOR_H

#include <QString>
#include <QStringList>

class QComboBox;

// One of the control panel's selectors (recording interval, measurement
// range) as the meter sees it: the entries the meter gave, the one it last
// confirmed, and the "Updating Meter..." placeholder shown while a change is
// on its way to it. Kept per panel, so one meter's choice never leaks into
// the next meter's panel. The box is the panel's; it is not owned.
class ConfirmedSelector
{
public:
    explicit ConfirmedSelector(QComboBox *box);

    QComboBox *box() const { return combo; }
    // Entries that came from the meter (the placeholder is never one).
    int entries() const { return realEntries; }
    // What the meter's last settings selected; -1 before any.
    int confirmed() const { return confirmedIndex; }
    void setConfirmed(int index) { confirmedIndex = index; }

    // The meter's entries in place of the shown ones, none of them shown
    // yet. The confirmed index names an entry of the list it was confirmed
    // in: a different list forgets it.
    void setEntries(const QStringList &texts);
    // Drops the placeholder entries; true when there were any.
    bool dropPlaceholders();
    // Shows the entry the meter last confirmed, or none.
    void showConfirmed();
    // A change on its way: the placeholder shown, in small text.
    void showPlaceholder();
    void setPointSize(int points);

private:
    QComboBox *combo = nullptr;
    int confirmedIndex = -1;
    int realEntries = 0;
};

#endif // CONFIRMEDSELECTOR_H
