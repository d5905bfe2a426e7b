#include "panels/numdisplay.h"
#include "ui_numdisplay.h"

#include "platform/diagnostics.h"
#include "panels/channelcolors.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QThread>
#include <QTime>


namespace {

QString gradientColour(const QColor &c)
{
    return QStringLiteral("#%1%2%3")
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.blue(), 2, 16, QLatin1Char('0'));
}

// Laying out a text box is most of a display's cost per sample; a held peak
// or an unchanged sign need none.
void showText(QTextEdit *box, const QString &text)
{
    if (box->toPlainText() != text)
        box->setPlainText(text);
}

// The reading and its sign change with every sample: labels paint their
// text directly, without a document to lay out for each value.
void showText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

void setPointSize(QWidget *w, int points)
{
    QFont f = w->font();
    f.setPointSize(points);
    w->setFont(f);
}

} // namespace

NumDisplay::NumDisplay(uint channel, QWidget *parent)
    : QWidget(parent), ui(new Ui::NumDisplay), m_channel(quint8(channel))
{
    ui->setupUi(this);
    ui->peakLabel->hide();
    ui->peakSignLabel->hide();
    ui->peakDataText->hide();
    // The units' point size is chosen so that the text fills the box; the
    // document's own margin would push the last letter out of sight.
    ui->unitsLabel->document()->setDocumentMargin(0);
    // The form's texts show the look of a value beyond the range; before the
    // first reading there is no value at all.
    ui->signLabel->setText(QStringLiteral(" "));
    ui->dataText->setText(QString());
    ui->peakSignLabel->setPlainText(QStringLiteral(" "));
    ui->peakDataText->setPlainText(QString());

    resizeNumDisplay(420, 105);

    setStyleSheet(QString());
    ui->toolButton->setArrowType(Qt::DownArrow);
    // The peak and the channel name are small white text on the title bar:
    // its gradient starts at the blue that carries white text, and the peak's
    // small digits stand on the gradient's darker end.
    ui->toolButton->setStyleSheet(QStringLiteral(
        "QToolButton{background: qlineargradient( x1:0 y1:0, x2:0 y2:1, stop:0 #0378C6, stop:1  #006BB3);"
        "border: 0px;margin: 0px;padding: 0px;}"));
    ui->titleFrame->setStyleSheet(QStringLiteral(
        "* {background: qlineargradient( x1:0 y1:0, x2:0 y2:1, stop:0 #0378C6, stop:1  #006BB3);} "
        "QTextEdit {color: white; background: #006BB3;}"));

    ui->toolButton->hide();
    hide();

    // A meter may report more channels than there are colours.
    const QList<QColor> colours = channelColors();
    setAxisColor(colours.at(int(m_channel) % colours.size()));
}

NumDisplay::~NumDisplay()
{
    delete ui;
}

void NumDisplay::setAxisColor(const QColor &colour)
{
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: setAxisColor()";
    const QColor darker(qMax(colour.red() - 40, 0), qMax(colour.green() - 40, 0), qMax(colour.blue() - 40, 0));
    ui->axisColor->setStyleSheet(
        QStringLiteral("background: qlineargradient( x1: 0, y1: 0, x2: 0, y2: 1, stop:0 %1, stop:1 %2); "
                       "border: 0px; margin: 0px; padding: 0px;")
            .arg(gradientColour(colour), gradientColour(darker)));
}

void NumDisplay::resizeNumDisplay(int width, int height)
{
    qCDebug(lcGui) << "resizeNumDisplay()";
    const auto part = [](int whole, double fraction) { return int(whole * fraction); };
    const int h1 = part(height, 0.182);
    const int h2 = part(height, 0.145);
    const int h3 = part(height, 0.955);

    resize(width, height);
    ui->titleFrame->resize(width, h1);
    ui->toolButton->resize(part(width, 0.048), h1);
    ui->toolButtonExt->resize(part(width, 0.955), part(height, 0.191));
    ui->axisColor->resize(part(width, 0.048), h1);
    ui->axisColor->move(width - ui->axisColor->width(), 0);
    // The peak row ends where the colour bar starts: over it, the bar would
    // hide the right-aligned peak's last digits.
    ui->horizontalLayoutWidget_2->move(ui->axisColor->x() - ui->horizontalLayoutWidget_2->width(), 0);

    QFont axisFont(QStringLiteral("Arial"));
    axisFont.setBold(true);
    axisFont.setPointSize(qMax(1, int(h2 * 0.75)));
    ui->axisLabel->setFont(axisFont);
    // A line of that font is taller than h2: the label takes the line's
    // height, up to the title bar's, so that descenders and brackets of a
    // channel name are not cut off.
    const int axisHeight = qMin(qMax(h2, QFontMetrics(axisFont).height()), qMax(h1, h2));
    ui->axisLabel->setGeometry(ui->axisLabel->x(), qMax(0, (h1 - axisHeight) / 2), part(width, 0.502), axisHeight);

    ui->bgFrame->setGeometry(0, h1, width, h3);

    // The label's own width would put its right-aligned text past the
    // frame's right edge, where nobody sees it; it ends at the edge instead.
    const int fieldWidth = part(width, 0.427);
    const int fieldHeight = qMax(h2, ui->fieldTypeLabel->fontMetrics().height());
    ui->fieldTypeLabel->setGeometry(qMin(part(width, 0.881), width - fieldWidth), part(height, 0.618), fieldWidth,
                                    fieldHeight);

    ui->signLabel->setFixedWidth(part(width, 0.119));
    ui->signLabel->setMaximumHeight(h3);
    // Narrower than the form (beside a scroll bar), the value keeps the
    // room it has there, as far as its eight places need it; the units give
    // it up. Cut, its last digit would read as another.
    const int valueShare = part(width, 0.667);
    const int valueNeed = ui->dataText->fontMetrics().horizontalAdvance(QString(8, QLatin1Char('0')))
        + 2 * qMax(0, ui->dataText->indent()) + 2 * ui->dataText->frameWidth();
    const int valueWidth = qMax(valueShare, qMin(valueNeed, part(FormWidth, 0.667)));
    ui->dataText->setFixedWidth(valueWidth);
    ui->dataText->setMaximumHeight(h3);
    ui->unitsLabel->resize(part(width, 0.19) - (valueWidth - valueShare), h3);
    // The row starts where the sign ends left of the digits and ends with the
    // units; left where the form drew it, it would run past the display's
    // right edge and cut the units off.
    const int rowX = part(width, 0.121) - part(width, 0.119);
    ui->horizontalLayoutWidget->setGeometry(rowX, part(height, 0.055),
                                            part(width, 0.788) + part(width, 0.19) - rowX, h3);

    ui->peakLabel->resize(part(width, 0.107), h1);
    ui->peakSignLabel->resize(part(width, 0.036), h1);
    ui->peakDataText->resize(part(width, 0.119), h1);
}

void NumDisplay::setValue(QString value)
{
    qCDebug(lcGui) << "Meter TreeView Thread: " << QThread::currentThread() << ", "
                       << QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    value = value.trimmed();
    if (value.startsWith(QLatin1Char('-'))) {
        showText(ui->signLabel, QStringLiteral("-"));
        value.remove(0, 1);
    } else {
        showText(ui->signLabel, QStringLiteral(" "));
    }
    showText(ui->dataText, value.rightJustified(8, QLatin1Char(' ')));
}

void NumDisplay::onPeakReceived(QString newPeak)
{
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: onPeakReceived()";
    ui->peakLabel->show();
    ui->peakSignLabel->show();
    ui->peakDataText->show();
    ui->peakSignLabel->raise();

    if (newPeak.startsWith(QLatin1String("-1-"))) {
        newPeak.remove(0, 1);
        showText(ui->peakSignLabel, QStringLiteral("-"));
        showText(ui->peakDataText, newPeak.trimmed());
        return;
    }

    if (newPeak.contains(QLatin1Char('+'))) {
        showText(ui->peakSignLabel, QStringLiteral("+"));
        newPeak.remove(QLatin1Char('+'));
    } else if (newPeak.count(QLatin1Char('-')) == 1) {
        showText(ui->peakSignLabel, QStringLiteral("-"));
        newPeak.remove(QLatin1Char('-'));
    } else {
        showText(ui->peakSignLabel, QStringLiteral(" "));
    }
    showText(ui->peakDataText, newPeak.trimmed());
    if (ui->peakDataText->alignment() != Qt::AlignRight)
        ui->peakDataText->setAlignment(Qt::AlignRight);
}

void NumDisplay::setUnits(const QString &units)
{
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: setUnits()";
    const int n = units.size();
    QString shown = units;
    int points;
    if (n <= 2) {
        points = 42;
    } else if (n == 14) {
        points = 9;
        shown = units.left(8) + QLatin1Char('\n') + units.right(5);
    } else {
        // Qt refuses a size below one point.
        points = qMax(1, 96 / n);
    }
    setPointSize(ui->unitsLabel, points);
    ui->unitsLabel->setPlainText(shown);
    ui->unitsLabel->show();
    updateGeometry();
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: end setUnits()";
}

void NumDisplay::setFieldType(const QString &text)
{
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: setFieldType()";
    ui->fieldTypeLabel->setText(text);
}

void NumDisplay::setAxisLabel(const QString &text)
{
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: setAxisLabel()";
    ui->axisLabel->setText(text);
}

void NumDisplay::clear_data()
{
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: clear_data()";
    onPeakReceived(QStringLiteral("0"));
    setValue(QStringLiteral("0"));
    ui->peakSignLabel->setPlainText(QStringLiteral(" "));
}

void NumDisplay::on_toolButtonExt_clicked()
{
    qCDebug(lcGui) << "STATUS/NUMDISPLAY: on_toolButtonExt_clicked()";
}
