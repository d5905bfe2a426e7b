#include "panels/datatable.h"

#include "platform/diagnostics.h"

#include "panels/datatextbox.h"
#include "ui_datatable.h"

#include <algorithm>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QTextStream>
#include <QTimer>

#define TABLELOG qCDebug(lcGui).noquote().nospace()
#define TABLEERR qCWarning(lcGui).noquote().nospace()

namespace {

QFont headerFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(12);
    return font;
}

QString listText(const QList<QString> &items)
{
    return QLatin1Char('(') + QStringList(items).join(QLatin1String(", ")) + QLatin1Char(')');
}

QString listText(const QList<quint32> &items)
{
    QStringList texts;
    for (quint32 v : items)
        texts.append(QString::number(v));
    return listText(texts);
}

} // namespace

DataTable::DataTable(QWidget *parent)
    : QDockWidget(parent), ui(new Ui::DataTable), m_stream(new QTextStream(&m_idleBuffer, QIODevice::ReadWrite)),
      m_flushTimer(new QTimer(this))
{
    TABLELOG << "STATUS/DATATABLE: DataTable() constructor";
    ui->setupUi(this);
    hide();
    setAttribute(Qt::WA_TranslucentBackground);
    connect(this, &QDockWidget::visibilityChanged, this, &DataTable::onLevelChanged);
    m_stream->setFieldAlignment(QTextStream::AlignRight);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(FlushIntervalMs);
    connect(m_flushTimer, &QTimer::timeout, this, &DataTable::flushLines);
    // The oldest lines go first.
    ui->dataTextBox->setMaximumLineCount(MaxLines);
    // Only what the form names, with the hint: the rest is inherited as
    // before.
    QFont boxFont;
    boxFont.setFamily(ui->dataTextBox->font().family());
    boxFont.setPointSizeF(ui->dataTextBox->font().pointSizeF());
    boxFont.setStyleHint(QFont::TypeWriter);
    if (!QFontInfo(boxFont).fixedPitch())
        boxFont.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    ui->dataTextBox->setFont(boxFont);
    ui->dockWidgetContents->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_fieldWidths = {0};
    for (int i = 0; i < ColumnCount; ++i) {
        m_fieldWidths.append(0);
        addColumn();
    }
    adjustSize();
    raise();
    lower();
    hide();
    TABLELOG << "STATUS/DATATABLE: DataTable() constructor concluded";
}

DataTable::~DataTable()
{
    TABLELOG << "STATUS/DATATABLE: DataTable() destructor";
    delete m_stream;
    delete ui;
}

void DataTable::addColumn()
{
    auto *separator = new QFrame(ui->dockWidgetContents);
    separator->setFrameStyle(QFrame::Box | QFrame::Plain);
    separator->setStyleSheet(
        QStringLiteral("background-color: #0378C6; border-left-width: 0px; border-bottom-width: 0px;"));
    auto *label = new QLabel(ui->dockWidgetContents);
    label->setStyleSheet(QStringLiteral("font-family: Arial; font:bold 12px; border:0px; color: white;"));
    // Column names come from the meter: shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    const QRect box = ui->dataTextBox->geometry();
    if (m_separators.isEmpty()) {
        separator->setGeometry(box.x() - 1, box.y() - 19, box.width() / 5 - 1, 21);
    } else {
        separator->setGeometry(m_separators.first()->geometry());
    }
    const QRect first = m_separators.isEmpty() ? separator->geometry() : m_separators.first()->geometry();
    label->move(first.x() + 5, first.y() - 5);
    m_separators.append(separator);
    m_labels.append(label);
}

namespace {

// The table line of `count` fields, `fieldAt(i)` the i-th, built in one
// allocation: a loaded set formats a line per record.
template<typename FieldAt>
QString buildLine(int count, FieldAt fieldAt, const QList<quint32> &widths)
{
    int length = 0;
    quint32 width = 0;
    for (int i = 0; i < count; ++i) {
        if (i < widths.size())
            width = qMin<quint32>(widths.at(i), DataTable::MaxFieldWidth);
        length += qMax(int(width), int(fieldAt(i).size()) + (i + 1 < count ? 1 : 0));
    }
    QString line(length, Qt::Uninitialized);
    QChar *out = line.data();
    width = 0;
    for (int i = 0; i < count; ++i) {
        if (i < widths.size())
            width = qMin<quint32>(widths.at(i), DataTable::MaxFieldWidth);
        const bool comma = i + 1 < count;
        const QStringView field = fieldAt(i);
        const int text = int(field.size()) + (comma ? 1 : 0);
        for (int pad = int(width) - text; pad > 0; --pad)
            *out++ = QLatin1Char(' ');
        std::copy(field.begin(), field.end(), out);
        out += field.size();
        if (comma)
            *out++ = QLatin1Char(',');
    }
    return line;
}

} // namespace

QString DataTable::tableLine(const QList<QString> &fields, const QList<quint32> &widths)
{
    return buildLine(fields.size(), [&fields](int i) { return QStringView(fields.at(i)); }, widths);
}

QString DataTable::get_table_line(QList<QString> printSamples)
{
    TABLELOG << "STATUS/DATATABLE: Data Received = " << listText(printSamples);
    if (printSamples.isEmpty())
        return QString();
    const QString line = tableLine(printSamples, m_fieldWidths);
    TABLELOG << "STATUS/DATATABLE: Data added";
    return line;
}

void DataTable::addLine(QString new_line)
{
    TABLELOG << "STATUS/DATATABLE: add_line() = " << new_line;
    m_pending.append(new_line);
    queuePending();
}

void DataTable::addLines(QStringList new_lines)
{
    if (lcGui().isDebugEnabled()) {
        for (const QString &line : qAsConst(new_lines))
            TABLELOG << "STATUS/DATATABLE: add_line() = " << line;
    }
    m_pending.append(new_lines);
    queuePending();
}

void DataTable::queuePending()
{
    // Lines the bound would drop at once need not wait for the text box.
    if (m_pending.size() > 2 * MaxLines)
        m_pending.erase(m_pending.begin(), m_pending.end() - MaxLines);
    if (!m_flushTimer->isActive())
        m_flushTimer->start(FlushIntervalMs);
}

bool DataTable::takeFlush()
{
    m_flushTimer->stop();
    if (m_pending.isEmpty())
        return false;
    if (m_pending.size() > MaxLines)
        m_pending.erase(m_pending.begin(), m_pending.end() - MaxLines);
    return true;
}

void DataTable::flushLines()
{
    if (!takeFlush())
        return;
    QStringList lines;
    if (m_pending.size() <= FlushSliceLines) {
        lines.swap(m_pending);
    } else {
        lines = m_pending.mid(0, FlushSliceLines);
        m_pending.erase(m_pending.begin(), m_pending.begin() + FlushSliceLines);
        m_flushTimer->start(0);
    }
    // One edit and one repaint; the box follows the end as it does for a
    // single line.
    ui->dataTextBox->appendLines(lines);
}

void DataTable::addLabels(QList<QString> newLabels, QList<quint32> intPos, QList<quint32> decPos)
{
    TABLELOG << "STATUS/DATATABLE: Adding labels, intpos = " << listText(intPos);
    if (newLabels.isEmpty())
        return;
    if (intPos.size() < newLabels.size() || decPos.size() < newLabels.size())
        TABLEERR << "ERROR/DATATABLE: " << newLabels.size() << " labels, " << intPos.size() << " widths and "
                 << decPos.size() << " decimals: a missing entry counts 0";
    m_shownColumns = newLabels.size();
    // The columns are measured against the text box as laid out now.
    ui->gridLayout->activate();
    m_fieldWidths.clear();
    const QFontMetrics headerMetrics(headerFont());
    const int charWidth = qMax(1, QFontMetrics(ui->dataTextBox->font()).horizontalAdvance(QLatin1Char('0')));
    for (int i = 0; i < newLabels.size(); ++i) {
        QString text = newLabels.at(i);
        text.replace(QLatin1String("gauss"), QLatin1String("G"));
        text.replace(QLatin1String("milli"), QLatin1String("m"));
        // A column is as wide as the widest text it shows, value or header
        // name: spare characters push the last columns out of a laptop's
        // table. A channel's value is a blank, its sign, its digits and
        // decimals and the comma after it; the time column takes its digits,
        // point, comma and a blank, the width the loaders give it too, so
        // that a loaded table keeps its columns when the labels come again.
        const quint64 digits = quint64(intPos.value(i, 0));
        const quint64 decimals = quint64(decPos.value(i, 0));
        const quint64 comma = i + 1 < newLabels.size() ? 1 : 0;
        // A channel's room for its point is kept when it has no decimals: an
        // autoranging meter's decimals change mid-stream, and a column that
        // narrowed or widened by the point would move its header away from
        // the lines already shown.
        quint64 chars = i == 0 ? digits + decimals + 3 : 2 + qMax<quint64>(digits, 1) + decimals + 1 + comma;
        // The lines of a loaded file keep the time width they were written
        // in: the settings that follow a load name the meter's time column,
        // not the file's.
        if (i == 0 && m_loadedTimeWidth > 0) {
            m_fieldWidths.append(m_loadedTimeWidth);
            if (!m_labels.isEmpty())
                m_labels.at(0)->setText(text);
            continue;
        }
        if (i < m_labels.size()) {
            const int header = headerMetrics.horizontalAdvance(text) + HeaderPadding;
            chars = qMax<quint64>(chars, quint64((header + charWidth - 1) / charWidth + (i > 0 ? 1 : 0)));
            m_labels.at(i)->setText(text);
        }
        m_fieldWidths.append(quint32(qMin<quint64>(chars, MaxFieldWidth)));
    }
    placeColumns();
    for (int i = newLabels.size(); i < m_labels.size(); ++i) {
        m_labels.at(i)->clear();
        m_separators.at(i)->hide();
    }
    m_labelsSet = true;
    TABLELOG << "STATUS/DATATABLE: Labels added";
}

void DataTable::placeColumns()
{
    const int columns = qMin(m_shownColumns, m_labels.size());
    if (columns <= 0)
        return;
    // Each header stands where its column's first character is drawn; the
    // lines are monospaced, so that is the width of the characters before it.
    DataTextBox *box = ui->dataTextBox;
    const QFontMetrics boxMetrics(box->font());
    const int textX = box->x() + box->textLeft();
    int chars = 0;
    int left = box->x() - 1;
    for (int i = 0; i < columns; ++i) {
        chars += int(m_fieldWidths.value(i, m_fieldWidths.isEmpty() ? 0 : m_fieldWidths.last()));
        const int right = textX + boxMetrics.horizontalAdvance(QString(chars, QLatin1Char('0')));
        QFrame *separator = m_separators.at(i);
        QLabel *label = m_labels.at(i);
        separator->setGeometry(left, separator->y(), qMax(1, right - left), separator->height());
        separator->show();
        label->adjustSize();
        // A channel's column opens with the blank after the comma before it.
        const int labelX = i == 0 ? textX : left + 1 + boxMetrics.horizontalAdvance(QLatin1Char(' '));
        label->move(labelX, label->y());
        left = right;
    }
    stretchLastColumn();
}

void DataTable::stretchLastColumn()
{
    const int last = qMin(m_shownColumns, m_labels.size()) - 1;
    if (last < 0)
        return;
    QFrame *separator = m_separators.at(last);
    // Never narrower than measured, when the columns already pass the edge.
    const int width = qMax(ui->dataTextBox->width() - separator->x() + 10, separator->width());
    separator->resize(width, m_separators.first()->height());
    m_labels.at(last)->resize(width, m_labels.at(last)->height());
}

void DataTable::onLevelChanged()
{
    if (!isVisible()) {
        TABLELOG << "level changed";
        return;
    }
    if (m_shownColumns == 0 || m_labels.isEmpty() || m_separators.isEmpty())
        return;
    stretchLastColumn();
    TABLELOG << "level changed";
}

void DataTable::clear_data_set()
{
    TABLELOG << "Clearing data table text stream=" << m_stream;
    m_pending.clear();
    m_flushTimer->stop();
    ui->dataTextBox->clear();
    m_loadedTimeWidth = 0;
    TABLELOG << "STATUS/DATATABLE: Cleared";
}

QList<quint32> DataTable::getTextLens()
{
    return m_fieldWidths;
}

// ---------------------------------------------------------------------------
// Loader operations: the loader's thread waits while each of these runs.

void DataTable::setTextBuffer(QString *buffer)
{
    m_stream->flush();
    m_stream->setString(buffer ? buffer : &m_idleBuffer, QIODevice::ReadWrite | QIODevice::Append);
    m_stream->setFieldAlignment(QTextStream::AlignRight);
    m_stream->flush();
}

void DataTable::setTimeFieldWidth(quint32 width)
{
    width = qMin(width, MaxFieldWidth);
    if (m_fieldWidths.isEmpty())
        m_fieldWidths.append(width);
    else
        m_fieldWidths[0] = width;
    m_loadedTimeWidth = width;
    // A wider time (a loaded file's date) moves every column after it.
    placeColumns();
}

void DataTable::addLineToTable(QList<QString> fields)
{
    TABLELOG << "STATUS/DATATABLE: addLineToTable() = " << listText(fields);
    if (fields.size() != m_fieldWidths.size())
        TABLEERR << "ERROR/BUFFER/LOAD: dataPoint(" << fields.size() << ")/fieldWidth(" << m_fieldWidths.size()
                 << ") mismatch ";
    *m_stream << tableLine(fields, m_fieldWidths);
}

bool DataTable::addLinesToTable(const TableFields &records, QString *buffer, QStringList *lines)
{
    // Only the stream's own buffer is the loader's line buffer.
    if (!buffer || m_stream->string() != buffer)
        return TableFormatter::addLinesToTable(records, buffer, lines);
    m_stream->flush();
    lines->reserve(lines->size() + records.size());
    for (int r = 0; r < records.size(); ++r) {
        const int count = records.fieldCount(r);
        TABLELOG << "STATUS/DATATABLE: addLineToTable() = " << listText(records.record(r));
        if (count != m_fieldWidths.size())
            TABLEERR << "ERROR/BUFFER/LOAD: dataPoint(" << count << ")/fieldWidth(" << m_fieldWidths.size()
                     << ") mismatch ";
        QString line = buildLine(count, [&records, r](int i) { return records.field(r, i); }, m_fieldWidths);
        if (!buffer->isEmpty()) {
            line.prepend(*buffer);
            buffer->clear();
        }
        lines->append(line);
        if (!checkStream())
            return false;
    }
    return true;
}

void DataTable::linesEnded()
{
    // Once a load: the paced refresh holds lines back only while more come.
    // What it holds is about an interval's lines, a few thousand, and goes
    // in as one edit rather than in slices with paints between them.
    if (!takeFlush())
        return;
    QStringList lines;
    lines.swap(m_pending);
    ui->dataTextBox->appendLines(lines);
}

bool DataTable::checkStream()
{
    if (m_stream->status() == QTextStream::Ok)
        return true;
    TABLEERR << "ERROR/DATATABLE: QTextStream status error";
    return false;
}

void DataTable::flushStream()
{
    m_stream->flush();
}
