#include "panels/datasetprogress.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSpacerItem>

#include <climits>

namespace {

const QString kPercentPlaceholder = QStringLiteral("%p%");
// The bar's height for one line of its text.
constexpr int kBarHeight = 24;

// The controller hands over templates ("Loading Data Set %p%") and meter file
// names ("Deleting " + name) through the same slot. The bar replaces "%p",
// "%v" and "%m" anywhere in its format and knows no escape for them (a doubled
// "%" still reads as one followed by a placeholder), so every "%" of the text
// is kept apart from the letter after it by an invisible word joiner; only a
// trailing percentage placeholder, the one the program's own templates use,
// stays a placeholder.
QString progressFormatFor(const QString &message)
{
    const bool template_ = message.endsWith(kPercentPlaceholder);
    QString body = template_ ? message.left(message.size() - kPercentPlaceholder.size()) : message;
    body.replace(QLatin1Char('%'), QStringLiteral("%\u2060"));
    return template_ ? body + kPercentPlaceholder : body;
}

} // namespace

DataSetProgress::DataSetProgress(QProgressBar *progressBar, QBoxLayout *barRow, const QString &text,
                                 QObject *parent)
    : QObject(parent)
    , bar(progressBar)
    , row(barRow)
{
    bar->hide();
    overText = new QLabel(bar);
    overText->setObjectName(QStringLiteral("progressMessage"));
    overText->setFont(bar->font());
    overText->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    overText->setAlignment(Qt::AlignCenter);
    overText->setWordWrap(true);
    overText->setTextFormat(Qt::PlainText);
    overText->setAttribute(Qt::WA_TransparentForMouseEvents);
    overText->hide();
    bar->installEventFilter(this);
    connect(bar, &QProgressBar::valueChanged, this, [this] {
        if (overText->isVisibleTo(bar))
            fitText();
    });

    bar->setValue(0);
    setText(text);
    setMaximum(quint64(bar->maximum()));
    const QSize barSize = bar->size();
    spacer = new QSpacerItem(barSize.width(), barSize.height(), QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addItem(spacer);
}

bool DataSetProgress::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == bar && event->type() == QEvent::Resize)
        overText->setGeometry(bar->rect().adjusted(2, 2, -2, -2));
    return QObject::eventFilter(watched, event);
}

void DataSetProgress::setText(const QString &format)
{
    bar->setFormat(format);
    fitText();
}

void DataSetProgress::showMessage(const QString &message)
{
    setText(progressFormatFor(message));
    bar->show();
}

void DataSetProgress::fitText()
{
    // The bar's own width, which it is given fixed, not the one the layout
    // has not yet made it; inside its border and a little room.
    const int width = bar->maximumWidth() < QWIDGETSIZE_MAX ? bar->maximumWidth() : bar->width();
    const int room = width - 8;
    const QString text = bar->text();
    const QFontMetrics metrics(bar->font());
    const bool fits = text.isEmpty() || metrics.horizontalAdvance(text) <= room;
    bar->setTextVisible(fits);
    int height = kBarHeight;
    if (!fits) {
        overText->setText(text);
        const QRect lines = metrics.boundingRect(QRect(0, 0, room, 10000), Qt::AlignCenter | Qt::TextWordWrap, text);
        height = qMax(kBarHeight, lines.height() + 8);
    }
    overText->setVisible(!fits);
    if (bar->minimumHeight() != height || bar->maximumHeight() != height)
        bar->setFixedHeight(height);
    overText->setGeometry(bar->rect().adjusted(2, 2, -2, -2));
}

void DataSetProgress::setMaximum(quint64 value)
{
    maximum = value;
    shift = 0;
    while ((value >> shift) > quint64(INT_MAX))
        shift += 10;
    bar->setMaximum(int(value >> shift));
}

void DataSetProgress::showValue()
{
    const quint64 shown = total >> shift;
    bar->setValue(shown > quint64(INT_MAX) ? INT_MAX : int(shown));
}

void DataSetProgress::showBar()
{
    row->removeItem(spacer);
    bar->show();
}

void DataSetProgress::hideBar()
{
    bar->hide();
    if (row->indexOf(spacer) < 0)
        row->addItem(spacer);
}

void DataSetProgress::reset()
{
    hideBar();
    bar->setValue(0);
    total = 0;
}

void DataSetProgress::start(quint64 value)
{
    bar->setValue(0);
    total = 0;
    showBar();
    setMaximum(value);
}

void DataSetProgress::add(quint64 count)
{
    total += count;
    bar->show();
    // Past the maximum the bar keeps what it shows, as it does for an int
    // value out of its range; a maximum of 0 is the busy bar, which takes any.
    if (maximum != 0 && total > maximum)
        return;
    showValue();
}
