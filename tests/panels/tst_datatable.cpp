#include "data/crossthreadtableformatter.h"
#include "data/loadhandover.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "platform/fontsubstitutes.h"
#include "support/logcapture.h"

#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cmath>

namespace {

DataTextBox *textBox(DataTable &table)
{
    return table.findChild<DataTextBox *>(QStringLiteral("dataTextBox"));
}

} // namespace

class TestDataTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tableLine_data();
    void tableLine();
    void headerColumns_data();
    void headerColumns();
    void unitsShortened_data();
    void unitsShortened();
    void loaderFormatsFromItsThread();
    void batchesFormatAsLineByLine_data();
    void batchesFormatAsLineByLine();
    void linesAppendUpToTheBound_data();
    void linesAppendUpToTheBound();
    void handedLinesGoInAsOneEdit();
    void loadsLastLinesShowWhenItEnds_data();
    void loadsLastLinesShowWhenItEnds();
    void textAndSelectionRead();
};

void TestDataTable::initTestCase()
{
    // The columns line up in the fixed-pitch face the program names.
    Platform::installFontSubstitutes();
}

void TestDataTable::tableLine_data()
{
    QTest::addColumn<quint32>("timeWidth");
    QTest::addColumn<QList<QString>>("fields");
    QTest::addColumn<QString>("line");

    const QList<QString> fields{QStringLiteral("0:00:01.250"), QStringLiteral("-0.123")};
    QTest::newRow("widths 21 and 13") << 21u << fields
                                      << QString(9, ' ') + "0:00:01.250," + QString(7, ' ') + "-0.123";
    QTest::newRow("widths 8 and 13: not cut") << 8u << fields << "0:00:01.250," + QString(7, ' ') + "-0.123";
    QTest::newRow("empty") << 21u << QList<QString>() << QString();
}

void TestDataTable::tableLine()
{
    QFETCH(quint32, timeWidth);
    QFETCH(QList<QString>, fields);
    QFETCH(QString, line);

    const QString made = DataTable::tableLine(fields, {timeWidth, 13});
    QCOMPARE(made, line);
    QCOMPARE(made.size(), line.size());

    // The table formats its lines by the same rule, in its own widths.
    DataTable table;
    table.addLabels({QStringLiteral("Time"), QStringLiteral("Bx (gauss)")}, {8, 3}, {3, 3});
    table.setTimeFieldWidth(timeWidth);
    QCOMPARE(table.get_table_line(fields), DataTable::tableLine(fields, table.getTextLens()));
}

void TestDataTable::headerColumns_data()
{
    QTest::addColumn<QList<QString>>("labels");
    QTest::addColumn<QList<quint32>>("intPos");
    QTest::addColumn<QList<quint32>>("decPos");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("logged");

    const QList<QString> three{"Time", "Bx", "By"};
    QTest::newRow("three labels") << three << QList<quint32>{8, 2, 2} << QList<quint32>{3, 0, 0} << 3 << false;
    QTest::newRow("long names, short values")
        << QList<QString>{"Time", "Magnitude (G)", "Phase (deg)"} << QList<quint32>{8, 2, 3}
        << QList<quint32>{3, 1, 0} << 3 << false;
    QTest::newRow("the time and six channels")
        << QList<QString>{"Time", "A", "B", "C", "D", "E", "F"} << QList<quint32>{8, 1, 1, 1, 1, 1, 1}
        << QList<quint32>{3, 0, 0, 0, 0, 0, 0} << 7 << false;
    QTest::newRow("eight labels: seven columns")
        << QList<QString>{"Time", "A", "B", "C", "D", "E", "F", "G"} << QList<quint32>{8, 1, 1, 1, 1, 1, 1, 1}
        << QList<quint32>{3, 0, 0, 0, 0, 0, 0, 0} << 7 << false;
    QTest::newRow("absolute time, six-digit counts")
        << QList<QString>{"Time", "Positive Ions (ions/cc)", "Negative Ions (ions/cc)"} << QList<quint32>{25, 6, 6}
        << QList<quint32>{0, 0, 0} << 3 << false;
    QTest::newRow("intPos short: a missing entry counts 0")
        << three << QList<quint32>{4} << QList<quint32>{0, 0, 0} << 3 << true;
    QTest::newRow("markup stays literal") << QList<QString>{"Time", "<b>X</b>"} << QList<quint32>{8, 2}
                                          << QList<quint32>{3, 0} << 2 << false;
}

// Each column is as wide as its widest text, a value the setting allows or
// its name, and no wider: its name fits its bar, and the values of a line
// drawn in the box stand under their own bars.
void TestDataTable::headerColumns()
{
    QFETCH(QList<QString>, labels);
    QFETCH(QList<quint32>, intPos);
    QFETCH(QList<quint32>, decPos);
    QFETCH(int, shown);
    QFETCH(bool, logged);

    DataTable table;
    table.resize(900, 700);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    LogCapture log;
    table.addLabels(labels, intPos, decPos);
    QCOMPARE(log.count(QStringLiteral("a missing entry counts 0")) > 0, logged);
    QVERIFY(table.labelsSet());
    QCOMPARE(table.shownColumns(), labels.size());

    const QList<quint32> widths = table.getTextLens();
    QCOMPARE(widths.size(), labels.size());
    DataTextBox *box = textBox(table);
    const QFontMetrics boxMetrics(box->font());
    const int charWidth = boxMetrics.horizontalAdvance(QLatin1Char('0'));
    QList<QString> fields;
    for (int i = 0; i < labels.size(); ++i) {
        const quint32 digits = intPos.value(i, 0);
        const quint32 decimals = decPos.value(i, 0);
        const bool comma = i + 1 < labels.size();
        // The widest value: the time's own digits and point, a channel's
        // sign, digits, point and decimals.
        QString value = i == 0 ? QString(int(digits), QLatin1Char('8'))
                               : QLatin1Char('-') + QString(int(qMax(digits, 1u)), QLatin1Char('8'));
        if (decimals > 0)
            value += QLatin1Char('.') + QString(int(decimals), QLatin1Char('8'));
        fields << value;
        const quint32 valueNeed = quint32(value.size()) + (comma ? 1 : 0) + 1;
        QVERIFY2(widths.at(i) >= valueNeed,
                 qPrintable(QStringLiteral("column %1: %2 < %3").arg(i).arg(widths.at(i)).arg(valueNeed)));
        if (i >= shown)
            continue;
        QLabel *label = table.headerLabel(i);
        const QFrame *bar = table.separator(i);
        const int nameNeed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        // No spare characters beyond the wider of the two.
        const int nameChars = (nameNeed + DataTable::HeaderPadding + charWidth - 1) / charWidth + 1;
        QVERIFY2(int(widths.at(i)) <= qMax(int(valueNeed), nameChars) + 1,
                 qPrintable(QStringLiteral("column %1 is %2 characters for a value of %3 and a name of %4")
                                .arg(i)
                                .arg(widths.at(i))
                                .arg(valueNeed)
                                .arg(nameChars)));
        QVERIFY2(label->x() >= bar->x() && label->x() + nameNeed <= bar->x() + bar->width(),
                 qPrintable(QStringLiteral("\"%1\" at %2 + %3 over a bar at %4 + %5")
                                .arg(label->text())
                                .arg(label->x())
                                .arg(nameNeed)
                                .arg(bar->x())
                                .arg(bar->width())));
    }
    // The widest line, drawn in the box, has each value under its bar.
    const QString line = DataTable::tableLine(fields, widths);
    const int textX = box->x() + box->textLeft();
    int at = 0;
    for (int i = 0; i < fields.size() && i < shown; ++i) {
        const int end = line.indexOf(fields.at(i), at) + fields.at(i).size();
        const int left = textX + boxMetrics.horizontalAdvance(line.left(end - fields.at(i).size()));
        const int right = textX + boxMetrics.horizontalAdvance(line.left(end));
        const QFrame *bar = table.separator(i);
        QVERIFY2(left >= bar->x() && right <= bar->x() + bar->width(),
                 qPrintable(QStringLiteral("\"%1\" at %2-%3 under a bar at %4-%5")
                                .arg(fields.at(i))
                                .arg(left)
                                .arg(right)
                                .arg(bar->x())
                                .arg(bar->x() + bar->width())));
        at = end;
    }

    for (int i = 0; i < DataTable::ColumnCount; ++i) {
        QLabel *label = table.headerLabel(i);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        if (i < shown) {
            QCOMPARE(label->text(), labels.at(i));
            QVERIFY(!table.separator(i)->isHidden());
            if (i > 0)
                QCOMPARE(table.separator(i)->x(), table.separator(i - 1)->geometry().right() + 1);
        } else {
            QVERIFY(label->text().isEmpty());
            QVERIFY(table.separator(i)->isHidden());
        }
    }
    // The last shown column reaches past the text box's right edge (or
    // keeps its width when the columns are wider than the box).
    const QFrame *last = table.separator(shown - 1);
    const int edge = box->width() + 10;
    QVERIFY(last->x() + last->width() >= edge);
    if (shown == 3)
        QCOMPARE(last->x() + last->width(), edge);

    // Fewer labels later hide what the earlier ones showed.
    table.addLabels({QStringLiteral("Time"), QStringLiteral("Bx")}, {4, 2}, {0, 0});
    QVERIFY(table.separator(2)->isHidden());
    QVERIFY(table.headerLabel(2)->text().isEmpty());
    // An empty list changes nothing.
    table.addLabels({}, {}, {});
    QCOMPARE(table.shownColumns(), 2);
}

void TestDataTable::unitsShortened_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("gauss") << "Bx (gauss)" << "Bx (G)";
    QTest::newRow("milligauss: gauss first") << "Bx (milligauss)" << "Bx (mG)";
}

void TestDataTable::unitsShortened()
{
    QFETCH(QString, label);
    QFETCH(QString, shown);
    DataTable table;
    table.addLabels({QStringLiteral("Time"), label}, {4, 2}, {0, 3});
    QCOMPARE(table.headerLabel(1)->text(), shown);
}

// The sample store's loader runs in the worker thread and reaches the table
// through blocking calls.
void TestDataTable::loaderFormatsFromItsThread()
{
    DataTable table;
    table.addLabels({QStringLiteral("Time"), QStringLiteral("A"), QStringLiteral("B")}, {8, 1, 2}, {3, 0, 0});
    const QList<quint32> labelled = table.getTextLens();
    LogCapture log;
    QString buffer;
    bool good = false;
    QThread *worker = QThread::create([&] {
        CrossThreadTableFormatter loader(&table, &table);
        loader.setTextBuffer(&buffer);
        loader.setTimeFieldWidth(28);
        loader.addLineToTable({QStringLiteral("0:00:01.000"), QStringLiteral("1"), QStringLiteral("2"),
                               QStringLiteral("3")});
        loader.flushStream();
        good = loader.checkStream();
    });
    worker->start();
    while (!worker->wait(10))
        QCoreApplication::processEvents();
    delete worker;
    QVERIFY(good);
    // Four fields under three widths: logged, the fourth takes the third width.
    QVERIFY(log.contains(QStringLiteral("ERROR/BUFFER/LOAD: dataPoint(4)/fieldWidth(3) mismatch ")));
    const QList<quint32> loaded = QList<quint32>{28} + labelled.mid(1);
    QCOMPARE(buffer, DataTable::tableLine({QStringLiteral("0:00:01.000"), QStringLiteral("1"), QStringLiteral("2"),
                                           QStringLiteral("3")},
                                          loaded));
    QVERIFY(buffer.startsWith(QString(16, ' ') + QStringLiteral("0:00:01.000,")));
    // The header moved with the wider time: the first channel's bar starts
    // where its field does.
    DataTextBox *box = textBox(table);
    const QFontMetrics fm(box->font());
    QCOMPARE(table.separator(1)->x(), box->x() + box->textLeft() + fm.horizontalAdvance(QString(28, '0')));
    // The labels that follow a load keep the width its lines were written
    // in; once the table is cleared the labels' own width holds again.
    table.addLabels({QStringLiteral("Time"), QStringLiteral("A"), QStringLiteral("B")}, {8, 1, 2}, {3, 0, 0});
    QCOMPARE(table.getTextLens(), loaded);
    table.clear_data_set();
    table.addLabels({QStringLiteral("Time"), QStringLiteral("A"), QStringLiteral("B")}, {8, 1, 2}, {3, 0, 0});
    QCOMPARE(table.getTextLens(), labelled);
}

// A loader's batch gives the lines its records give one at a time, also
// when the buffer still holds text from a call before the batch.
void TestDataTable::batchesFormatAsLineByLine_data()
{
    QTest::addColumn<bool>("leftover");
    QTest::newRow("empty buffer") << false;
    QTest::newRow("text left in the buffer") << true;
}

void TestDataTable::batchesFormatAsLineByLine()
{
    QFETCH(bool, leftover);
    DataTable table;
    table.addLabels({QStringLiteral("Time"), QStringLiteral("A"), QStringLiteral("B")}, {8, 1, 2}, {3, 2, 0});
    const QList<QString> before{QStringLiteral("0:00:00.900"), QStringLiteral("9.5"), QStringLiteral("8")};
    const QList<QList<QString>> records{
        {QStringLiteral("0:00:01.000"), QStringLiteral(" 1.25"), QStringLiteral("-2")},
        {QStringLiteral("0:00:01.100"), QStringLiteral("12345.25"), QStringLiteral("1----")},
        {QStringLiteral("0:00:01.200"), QStringLiteral("7")},
        {QStringLiteral("0:00:01.300"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
    };
    QString buffer;
    QStringList oneByOne;
    QStringList batched;
    bool good = false;
    QThread *worker = QThread::create([&] {
        CrossThreadTableFormatter loader(&table, &table);
        loader.setTextBuffer(&buffer);
        loader.setTimeFieldWidth(14);
        if (leftover)
            loader.addLineToTable(before);
        for (const QList<QString> &fields : records) {
            loader.addLineToTable(fields);
            oneByOne << buffer;
            buffer.clear();
        }
        if (leftover)
            loader.addLineToTable(before);
        loader.postLines(TableFields::of(records), &buffer);
        if (loader.takeLines(&batched, &good, true) != TableFormatter::Answer::Ready)
            good = false;
    });
    worker->start();
    while (!worker->wait(10))
        QCoreApplication::processEvents();
    delete worker;
    QVERIFY(good);
    QCOMPARE(batched, oneByOne);
    QVERIFY(buffer.isEmpty());
}

void TestDataTable::linesAppendUpToTheBound_data()
{
    QTest::addColumn<int>("batch"); // lines per call; 1: addLine
    QTest::newRow("one by one") << 1;
    QTest::newRow("a loader's batches") << 1000;
    QTest::newRow("batches across slices") << DataTable::FlushSliceLines + 1;
    QTest::newRow("one batch past the bound") << DataTable::MaxLines + 5;
}

void TestDataTable::linesAppendUpToTheBound()
{
    QFETCH(int, batch);
    DataTable table;
    DataTextBox *box = textBox(table);
    const int extra = 5;
    QStringList lines;
    for (int i = 0; i < DataTable::MaxLines + extra; ++i) {
        if (batch == 1) {
            table.addLine(QString::number(i));
            continue;
        }
        lines << QString::number(i);
        if (lines.size() == batch || i + 1 == DataTable::MaxLines + extra) {
            table.addLines(lines);
            lines.clear();
            QCoreApplication::processEvents(); // as batches come, between flushes
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(table.pendingLines(), 0, 20000);
    QCOMPARE(box->lineCount(), DataTable::MaxLines);
    QCOMPARE(box->line(0), QString::number(extra));
    QCOMPARE(box->line(box->lineCount() - 1), QString::number(DataTable::MaxLines + extra - 1));
    // Every line in order, none twice, whatever edits brought them.
    int expected = extra;
    for (const QString &line : box->lines())
        QCOMPARE(line, QString::number(expected++));
    table.clear_data_set();
    QVERIFY(box->toPlainText().isEmpty());
}

// A loaded set hands over a line per record: the lines of a burst reach the
// shown text box together, in order, in one edit (one layout, one repaint),
// not one edit per line; a clear drops the lines still waiting.
void TestDataTable::handedLinesGoInAsOneEdit()
{
    DataTable table;
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    DataTextBox *box = textBox(table);
    QSignalSpy edits(box, &DataTextBox::textChanged);
    const int burst = 500;
    for (int i = 0; i < burst; ++i)
        table.addLine(QStringLiteral("line %1").arg(i));
    QTRY_COMPARE(box->lineCount(), burst);
    QCOMPARE(edits.size(), 1);
    QCOMPARE(box->line(0), QStringLiteral("line 0"));
    QCOMPARE(box->line(burst - 1), QStringLiteral("line %1").arg(burst - 1));
    QVERIFY(box->followsEnd());

    table.addLine(QStringLiteral("late"));
    table.clear_data_set();
    QTest::qWait(4 * DataTable::FlushIntervalMs);
    QVERIFY(box->toPlainText().isEmpty());
    QCOMPARE(table.pendingLines(), 0);
}

// The paced refresh holds a load's lines back while more may come; the last
// ones go into the box as the load ends, not a refresh interval later, and
// all of them, also more than one edit takes while lines still come.
void TestDataTable::loadsLastLinesShowWhenItEnds_data()
{
    QTest::addColumn<int>("records"); // held back before the last one
    QTest::newRow("a few") << 3;
    QTest::newRow("more than an edit's slice") << DataTable::FlushSliceLines + 1;
}

void TestDataTable::loadsLastLinesShowWhenItEnds()
{
    QFETCH(int, records);
    DataTable table;
    table.addLabels({QStringLiteral("Time"), QStringLiteral("A")}, {8, 2}, {3, 1});
    DataTextBox *box = textBox(table);
    QString buffer;
    CrossThreadTableFormatter loader(&table, &table);
    loader.setTextBuffer(&buffer);
    loader.setTimeFieldWidth(14);
    // The store's signal hands the lines to the table as each batch is taken.
    LoadHandOver handOver(&loader, &buffer, [&table](const LoadBatch &, int, const QStringList &lines) {
        table.addLines(lines);
    });
    for (int i = 0; i < records; ++i) {
        const double value = i;
        handOver.batch().add({QStringLiteral("0:00:00.%1").arg(i % 1000, 3, 10, QLatin1Char('0')), QString::number(i)},
                             QDateTime(), &value, 1);
        QVERIFY(handOver.send());
    }
    QVERIFY(handOver.send(true));
    QCOMPARE(table.pendingLines(), records); // held for the next refresh
    QCOMPARE(box->lineCount(), 0);
    const double last = 9;
    handOver.batch().add({QStringLiteral("0:00:09.000"), QStringLiteral("9")}, QDateTime(), &last, 1);
    QVERIFY(handOver.finish());
    QCOMPARE(table.pendingLines(), 0);
    QCOMPARE(box->lineCount(), records + 1);
    QCOMPARE(box->line(records), table.get_table_line({QStringLiteral("0:00:09.000"), QStringLiteral("9")}));
}

// The lines, and the part of them a user selects to copy, read against
// what is behind them, whether or not the table has the focus.
void TestDataTable::textAndSelectionRead()
{
    auto luminance = [](const QColor &c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    auto contrast = [&](const QColor &a, const QColor &b) {
        const double la = luminance(a), lb = luminance(b);
        return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
    };
    DataTable table;
    const QPalette palette = textBox(table)->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QVERIFY(contrast(palette.color(group, QPalette::Text), palette.color(group, QPalette::Base)) >= 4.5);
        QVERIFY(contrast(palette.color(group, QPalette::HighlightedText), palette.color(group, QPalette::Highlight))
                >= 4.5);
    }
}

QTEST_MAIN(TestDataTable)
#include "tst_datatable.moc"
