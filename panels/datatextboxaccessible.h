#ifndef DATATEXTBOXACCESSIBLE_H
#define DATATEXTBOXACCESSIBLE_H

#include <QAccessibleWidget>

class DataTextBox;

// What assistive technology sees of a data table's text box: a read-only,
// multi-line text whose lines and selection it reads and sets in character
// offsets, as it does with any read-only text box.
class DataTextBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit DataTextBoxAccessible(QWidget *widget);

    // Makes every DataTextBox answer with this interface; once per program.
    static void installFactory();

    // What a box tells assistive technology of its edits, each call as the
    // text was before it. Lines appended at `at` (after other lines or not),
    // then the oldest lines they pushed out (`removed`, each with its line
    // feed); the text removed from the start; the selection moved.
    static void tellAppended(DataTextBox *box, int at, const QStringList &lines, bool afterLines,
                             const QString &removed);
    static void tellRemoved(DataTextBox *box, const QString &removed);
    static void tellSelection(DataTextBox *box);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    // An end offset of -1 reads to the end of the text.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    DataTextBox *box() const;
};

#endif // DATATEXTBOXACCESSIBLE_H
