#include "panels/datatextbox.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

QStringList numbered(int from, int count)
{
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines << QStringLiteral("%1,  %2.500").arg(i, 8).arg(i, 6);
    return lines;
}

// The point over character `column` of the shown line `row` (0 the top one).
QPoint over(const DataTextBox &box, int row, int column)
{
    const QFontMetrics metrics = box.fontMetrics();
    const QString text = box.line(box.firstVisibleLine() + row);
    const int x = 4 + metrics.horizontalAdvance(text.left(column)) + metrics.horizontalAdvance(text.at(column)) / 4
                  - box.horizontalScrollBar()->value();
    return QPoint(x, 4 + row * metrics.lineSpacing() + metrics.lineSpacing() / 2);
}

// A drag with the left button held: QTest's own mouse move does not carry
// the held button to a widget.
void drag(QWidget *view, const QPoint &from, const QPoint &to)
{
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
}

struct ShownBox {
    ShownBox()
    {
        box.resize(360, 200);
        box.setMaximumLineCount(1000);
        box.show();
    }
    DataTextBox box;
};

} // namespace

class TestDataTextBox : public QObject
{
    Q_OBJECT
private slots:
    void boundKeepsTheNewestLines_data();
    void boundKeepsTheNewestLines();
    void viewFollowsTheEndOrStaysOnItsLines();
    void dragSelectsAndCopies();
    void doubleClickTakesAField_data();
    void doubleClickTakesAField();
    void selectAllCopiesEveryLine();
    void selectionStaysOnItsTextAsLinesGo();
    void keysNeverEdit();
    void selectionIsDrawnOverItsText();
};

// However the lines come (one by one, in batches, a batch past the bound),
// the box holds the newest, once each and in order.
void TestDataTextBox::boundKeepsTheNewestLines_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("batch");
    QTest::newRow("below the bound") << 10 << 7 << 3;
    QTest::newRow("at the bound") << 10 << 10 << 1;
    QTest::newRow("past it one by one") << 10 << 37 << 1;
    QTest::newRow("past it in batches") << 10 << 37 << 4;
    QTest::newRow("one batch of twice the bound") << 10 << 20 << 20;
}

void TestDataTextBox::boundKeepsTheNewestLines()
{
    QFETCH(int, bound);
    QFETCH(int, total);
    QFETCH(int, batch);
    DataTextBox box;
    box.setMaximumLineCount(bound);
    QSignalSpy edits(&box, &DataTextBox::textChanged);
    for (int i = 0; i < total; i += batch)
        box.appendLines(numbered(i, qMin(batch, total - i)));
    QCOMPARE(edits.size(), (total + batch - 1) / batch);
    const int kept = qMin(bound, total);
    QCOMPARE(box.lineCount(), kept);
    QCOMPARE(box.lines(), numbered(total - kept, kept));
    QCOMPARE(box.toPlainText(), numbered(total - kept, kept).join(QLatin1Char('\n')));
    box.clear();
    QCOMPARE(box.lineCount(), 0);
    QVERIFY(box.toPlainText().isEmpty());
    box.appendLine(QStringLiteral("after"));
    QCOMPARE(box.lines(), QStringList{QStringLiteral("after")});
}

// A reader at the end sees each new line; one who scrolled back keeps the
// lines in view while newer ones arrive, until they are dropped.
void TestDataTextBox::viewFollowsTheEndOrStaysOnItsLines()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.appendLines(numbered(0, 200));
    QVERIFY(box.followsEnd());
    QVERIFY(box.firstVisibleLine() > 0);
    box.appendLines(numbered(200, 50));
    QVERIFY(box.followsEnd());
    QCOMPARE(box.verticalScrollBar()->value(), box.verticalScrollBar()->maximum());

    box.verticalScrollBar()->setValue(100);
    const QString top = box.line(box.firstVisibleLine());
    box.appendLines(numbered(250, 300));
    QVERIFY(!box.followsEnd());
    QCOMPARE(box.line(box.firstVisibleLine()), top);

    // Past the bound: the lines in view go first and the view stays at the
    // top of what is kept.
    box.appendLines(numbered(550, 1000));
    QCOMPARE(box.firstVisibleLine(), 0);
    QCOMPARE(box.line(0), numbered(550, 1).first());
}

void TestDataTextBox::dragSelectsAndCopies()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    box.appendLines(numbered(0, 5));
    box.verticalScrollBar()->setValue(0);
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QWidget *view = box.viewport();
    drag(view, over(box, 1, 3), over(box, 2, 10));
    QVERIFY(box.hasSelection());
    const QString expected = box.line(1).mid(3) + QLatin1Char('\n') + box.line(2).left(10);
    QCOMPARE(box.selectedText(), expected);

    QApplication::clipboard()->clear();
    QTest::keySequence(&box, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // A click without a drag leaves nothing selected.
    QTest::mouseClick(view, Qt::LeftButton, {}, over(box, 0, 2));
    QVERIFY(!box.hasSelection());
    QVERIFY(box.selectedText().isEmpty());
}

void TestDataTextBox::doubleClickTakesAField_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("field");
    QTest::newRow("a time") << QStringLiteral("   0:00:01.250,   -0.123") << 6 << QStringLiteral("0:00:01.250");
    QTest::newRow("a value") << QStringLiteral("   0:00:01.250,   -0.123") << 20 << QStringLiteral("-0.123");
    QTest::newRow("the first character") << QStringLiteral("12.5,3") << 0 << QStringLiteral("12.5");
    QTest::newRow("the last character") << QStringLiteral("12.5,3") << 5 << QStringLiteral("3");
}

void TestDataTextBox::doubleClickTakesAField()
{
    QFETCH(QString, line);
    QFETCH(int, column);
    QFETCH(QString, field);
    ShownBox shown;
    DataTextBox &box = shown.box;
    box.appendLine(line);
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, over(box, 0, column));
    QCOMPARE(box.selectedText(), field);
}

void TestDataTextBox::selectAllCopiesEveryLine()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    QVERIFY(!box.hasSelection());
    box.selectAll(); // nothing to select
    QVERIFY(!box.hasSelection());
    box.appendLines(numbered(0, 1200));
    QTest::keySequence(&box, QKeySequence::SelectAll);
    QCOMPARE(box.selectedText(), numbered(200, 1000).join(QLatin1Char('\n')));
    QApplication::clipboard()->clear();
    QTest::keySequence(&box, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), box.toPlainText());
}

// Lines dropped at the bound take their part of a selection with them; the
// rest stays on the text it was made on.
void TestDataTextBox::selectionStaysOnItsTextAsLinesGo()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    box.setMaximumLineCount(10);
    box.appendLines(numbered(0, 10));
    box.verticalScrollBar()->setValue(0);
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QWidget *view = box.viewport();
    drag(view, over(box, 2, 0), over(box, 4, 4));
    const QString line4 = box.line(4);
    const QString selected = QStringList{box.line(2), box.line(3), line4.left(4)}.join(QLatin1Char('\n'));
    QCOMPARE(box.selectedText(), selected);

    box.appendLines(numbered(10, 1)); // line 0 goes
    QCOMPARE(box.selectedText(), selected);
    box.appendLines(numbered(11, 3)); // lines 1 to 3 go: the selection begins at the oldest kept
    QCOMPARE(box.line(0), line4);
    QCOMPARE(box.selectedText(), line4.left(4));
    box.appendLines(numbered(14, 1)); // and its last line with it
    QVERIFY(!box.hasSelection());
}

void TestDataTextBox::keysNeverEdit()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    box.appendLines(numbered(0, 3));
    box.setFocus();
    QTest::keyClicks(&box, QStringLiteral("abc"));
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClick(&box, Qt::Key_Delete);
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keySequence(&box, QKeySequence::Paste);
    QTest::keySequence(&box, QKeySequence::Cut);
    QCOMPARE(box.lines(), numbered(0, 3));
}

// What is selected is drawn in the highlight colour where its text is, and
// the rest of the box in the base colour.
void TestDataTextBox::selectionIsDrawnOverItsText()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    box.appendLines(numbered(0, 3));
    box.verticalScrollBar()->setValue(0);
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, over(box, 1, 7));
    QCOMPARE(box.selectedText(), QStringLiteral("1"));
    const QImage image = box.viewport()->grab().toImage();
    const QColor highlight = box.palette().color(QPalette::Highlight);
    const QColor base = box.palette().color(QPalette::Base);
    auto count = [&](int row, const QColor &colour) {
        const QFontMetrics metrics = box.fontMetrics();
        const int y = 4 + row * metrics.lineSpacing();
        int n = 0;
        for (int yy = y; yy < y + metrics.lineSpacing(); ++yy)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, yy) == colour ? 1 : 0;
        return n;
    };
    QVERIFY(count(1, highlight) > 0);
    QCOMPARE(count(0, highlight), 0);
    QCOMPARE(count(2, highlight), 0);
    QVERIFY(count(0, base) > 0);
}

QTEST_MAIN(TestDataTextBox)
#include "tst_datatextbox.moc"
