#ifndef DATASETPROGRESS_H
#define DATASETPROGRESS_H

#include <QObject>
#include <QString>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QSpacerItem;

// The data-set manager's progress bar: what a directory read, a download, a
// load or a combine has done so far, counted in 64 bits (an SD card's files
// easily pass 2^31 bytes together), with its text, and a spacer that keeps
// the bar's place in its row while the bar is hidden. The bar draws its text
// on one line and cuts what does not fit; a longer text is shown whole over
// it, wrapped, the bar as tall as the lines need. The bar and its row are
// the form's; the spacer is held here, never shared between managers.
class DataSetProgress : public QObject
{
    Q_OBJECT

public:
    // The bar starts hidden, at 0, with `text`.
    DataSetProgress(QProgressBar *bar, QBoxLayout *row, const QString &text, QObject *parent);

    // Sets the bar's text, a format with the bar's placeholders.
    void setText(const QString &format);
    // A text of the controller's: a template ending in "%p%" or a text with
    // a meter's file name, which is shown as it stands; the bar is shown.
    void showMessage(const QString &message);
    // The text fitted again after the bar's width changed.
    void fitText();

    void setMaximum(quint64 maximum);
    // The count back to 0, the bar hidden and its place held.
    void reset();
    // A new count up to `maximum`, the bar shown.
    void start(quint64 maximum);
    void add(quint64 count);
    void showBar();
    void hideBar();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showValue();

    QProgressBar *bar = nullptr;
    QBoxLayout *row = nullptr;
    QSpacerItem *spacer = nullptr;
    // Over the bar: its text when that is wider than the bar.
    QLabel *overText = nullptr;
    quint64 total = 0;
    // The bar holds int: a larger maximum is shown in units of 2^shift.
    quint64 maximum = 0;
    int shift = 0;
};

#endif // DATASETPROGRESS_H
