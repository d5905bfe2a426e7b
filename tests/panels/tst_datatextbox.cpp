#include "panels/datatextbox.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>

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

// Lines 0 to `count` - 1 in a shown box, the first at the top; whether the
// box came on the screen.
bool showFromTop(DataTextBox &box, int count)
{
    box.appendLines(numbered(0, count));
    box.verticalScrollBar()->setValue(0);
    return QTest::qWaitForWindowExposed(&box);
}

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
    void scrolledBackStaysOnItsLinesAsOldOnesGo();
    void keysOfAReadOnlyTextBox_data();
    void keysOfAReadOnlyTextBox();
    void tripleClickTakesTheLine();
    void sidewaysRangeFollowsTheKeptLines_data();
    void sidewaysRangeFollowsTheKeptLines();
    void accessibleTextIsTheLinesAndTheSelection();
    void appendedLinesAreDrawnAtASteadyPace();
    void appendedLinesShowAsADrawingAfresh_data();
    void appendedLinesShowAsADrawingAfresh();
    void focusIsMarkedOnAnyGround_data();
    void focusIsMarkedOnAnyGround();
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
    QVERIFY(showFromTop(box, 5));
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
    QVERIFY(showFromTop(box, 10));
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
    QVERIFY(showFromTop(box, 3));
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

// A reader scrolled back keeps the same lines in view while the bound drops
// older lines above them.
void TestDataTextBox::scrolledBackStaysOnItsLinesAsOldOnesGo()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.appendLines(numbered(0, 1100)); // the bound has dropped lines 0 to 99
    box.verticalScrollBar()->setValue(500);
    const QString top = box.line(box.firstVisibleLine());
    QCOMPARE(top, numbered(600, 1).first());

    for (int batch = 0; batch < 3; ++batch) {
        box.appendLines(numbered(1100 + 10 * batch, 10)); // ten more go each time
        QCOMPARE(box.line(0), numbered(110 + 10 * batch, 1).first());
        QCOMPARE(box.line(box.firstVisibleLine()), top);
        QVERIFY(!box.followsEnd());
    }
}

// Keys move the view as in a read-only text box; none of them selects.
void TestDataTextBox::keysOfAReadOnlyTextBox_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("first"); // the first line in view: "top", "end", or a step from line 500
    const int none = int(Qt::NoModifier);
    const int ctrl = int(Qt::ControlModifier);
    const int shift = int(Qt::ShiftModifier);
    QTest::newRow("Home") << int(Qt::Key_Home) << none << "top";
    QTest::newRow("End") << int(Qt::Key_End) << none << "end";
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << ctrl << "top";
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << "end";
    QTest::newRow("Space") << int(Qt::Key_Space) << none << "+page";
    QTest::newRow("Shift+Space") << int(Qt::Key_Space) << shift << "-page";
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << "+page";
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << "-page";
    QTest::newRow("Down") << int(Qt::Key_Down) << none << "+1";
    QTest::newRow("Up") << int(Qt::Key_Up) << none << "-1";
}

void TestDataTextBox::keysOfAReadOnlyTextBox()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, first);
    ShownBox shown;
    DataTextBox &box = shown.box;
    box.appendLines(numbered(0, 1000));
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.verticalScrollBar()->setValue(500);
    const int page = box.verticalScrollBar()->pageStep();
    QVERIFY(page > 1);
    int expected = 0;
    if (first == QLatin1String("end"))
        expected = 1000 - page;
    else if (first == QLatin1String("+page"))
        expected = 500 + page;
    else if (first == QLatin1String("-page"))
        expected = 500 - page;
    else if (first != QLatin1String("top"))
        expected = 500 + first.toInt();

    QTest::keyClick(&box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(box.line(box.firstVisibleLine()), numbered(expected, 1).first());
    QCOMPARE(box.followsEnd(), first == QLatin1String("end"));
    QVERIFY(!box.hasSelection());
}

// Three clicks take the line under them; a later click starts afresh.
void TestDataTextBox::tripleClickTakesTheLine()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    QVERIFY(showFromTop(box, 5));
    QWidget *view = box.viewport();
    const QPoint point = over(box, 2, 3);
    QTest::mouseDClick(view, Qt::LeftButton, {}, point);
    QTest::mouseClick(view, Qt::LeftButton, {}, point);
    QCOMPARE(box.selectedText(), box.line(2));
    QApplication::clipboard()->clear();
    QTest::keySequence(&box, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), box.line(2));

    QTest::mouseClick(view, Qt::LeftButton, {}, point);
    QVERIFY(!box.hasSelection());
}

// The box scrolls sideways as far as its widest kept line needs: not as far
// as a line already dropped by the bound or by a clear needed.
void TestDataTextBox::sidewaysRangeFollowsTheKeptLines_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<QList<int>>("lines"); // characters per line; 0 clears the box
    QTest::addColumn<int>("batch");        // lines per append
    QTest::addColumn<bool>("fixedPitch");  // the table's kind of font, or the application's
    QTest::newRow("wide lines kept") << 10 << QList<int>{80, 20, 120, 20} << 1 << false;
    QTest::newRow("widest dropped by the bound") << 3 << QList<int>{400, 20, 20, 20} << 1 << false;
    QTest::newRow("wider ones dropped one by one") << 3 << QList<int>{400, 300, 200, 20, 100} << 1 << false;
    QTest::newRow("widest dropped, all narrow") << 3 << QList<int>{400, 20, 20, 20, 20} << 1 << false;
    QTest::newRow("after a clear, narrower lines") << 10 << QList<int>{400, 0, 120, 20} << 1 << false;
    QTest::newRow("after a clear, narrow lines") << 10 << QList<int>{400, 0, 20} << 1 << false;
    QTest::newRow("one batch past the bound") << 3 << QList<int>{400, 300, 100, 20, 20} << 5 << false;
    QTest::newRow("fixed pitch, wider ones dropped") << 3 << QList<int>{400, 300, 200, 20, 100} << 1 << true;
    QTest::newRow("fixed pitch, after a clear") << 10 << QList<int>{400, 0, 120, 20} << 1 << true;
}

void TestDataTextBox::sidewaysRangeFollowsTheKeptLines()
{
    QFETCH(int, bound);
    QFETCH(QList<int>, lines);
    QFETCH(int, batch);
    QFETCH(bool, fixedPitch);
    ShownBox shown;
    DataTextBox &box = shown.box;
    if (fixedPitch) {
        const QStringList families = QFontDatabase().families();
        const auto fixed = std::find_if(families.begin(), families.end(),
                                        [](const QString &family) { return QFontDatabase().isFixedPitch(family); });
        if (fixed == families.end())
            QSKIP("no fixed-pitch font here");
        box.setFont(QFont(*fixed, 10));
        QVERIFY(QFontInfo(box.font()).fixedPitch());
    }
    box.setMaximumLineCount(bound);
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QStringList pending;
    auto flush = [&] {
        box.appendLines(pending);
        pending.clear();
    };
    for (int characters : lines) {
        if (characters == 0) {
            flush();
            box.clear();
            continue;
        }
        pending << QStringLiteral("8").repeated(characters);
        if (pending.size() >= batch)
            flush();
    }
    flush();

    int widest = 0;
    for (const QString &text : box.lines())
        widest = qMax(widest, box.fontMetrics().horizontalAdvance(text));
    const int viewWidth = box.viewport()->width();
    QCOMPARE(box.horizontalScrollBar()->maximum(), qMax(0, widest + 8 - viewWidth));
    // At its far end the widest kept line ends inside the box.
    box.horizontalScrollBar()->setValue(box.horizontalScrollBar()->maximum());
    QVERIFY(widest + 4 - box.horizontalScrollBar()->value() <= viewWidth);
}

// Assistive technology reads what the box shows, line feeds between lines,
// and the selection, as it reads a read-only text box.
void TestDataTextBox::accessibleTextIsTheLinesAndTheSelection()
{
    ShownBox shown;
    DataTextBox &box = shown.box;
    box.setMaximumLineCount(3);
    QVERIFY(showFromTop(box, 3));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&box);
    QVERIFY(accessible);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().readOnly);
    QVERIFY(accessible->state().multiLine);
    const QString all = numbered(0, 3).join(QLatin1Char('\n'));
    QCOMPARE(text->text(0, -1), all);
    QCOMPARE(text->characterCount(), all.size());
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(text->selectionCount(), 0);

    // The user's selection is told in offsets into that text.
    QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, over(box, 1, 7));
    QCOMPARE(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(all.mid(start, end - start), box.selectedText());
    QCOMPARE(box.selectedText(), QStringLiteral("1"));

    // And a selection made by the reader is the box's.
    const int second = all.indexOf(QLatin1Char('\n')) + 1;
    text->setSelection(0, second, all.size());
    QCOMPARE(box.selectedText(), all.mid(second));
    text->removeSelection(0);
    QVERIFY(!box.hasSelection());

    // A character's place on screen is where it is drawn.
    const QRect rect = text->characterRect(second + 3);
    QCOMPARE(text->offsetAtPoint(rect.topLeft() + QPoint(1, rect.height() / 2)), second + 3);

    // Lines the bound drops leave the text.
    box.appendLine(numbered(3, 1).first());
    QCOMPARE(text->text(0, -1), numbered(1, 3).join(QLatin1Char('\n')));
    box.clear();
    QCOMPARE(text->text(0, -1), QString());
    QCOMPARE(text->characterCount(), 0);
}

// Lines that come every few milliseconds, as a paced load hands them over:
// the box draws them at most every PaintIntervalMs, and the last of them is
// drawn once they stop.
void TestDataTextBox::appendedLinesAreDrawnAtASteadyPace()
{
    struct PaintCount : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } count;
    ShownBox shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.box));
    QTest::qWait(2 * DataTextBox::PaintIntervalMs);
    shown.box.viewport()->installEventFilter(&count);

    int next = 0;
    // The paints counted when the last line went in: a paint after it is
    // the one that can show it, whether it comes before the feeder stops
    // or after.
    int paintsAtLastLine = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        shown.box.appendLines(numbered(next++, 1));
        paintsAtLastLine = count.paints;
    });
    QElapsedTimer clock;
    clock.start();
    feeder.start(4);
    QTRY_VERIFY_WITH_TIMEOUT(next >= 100, 20000);
    feeder.stop();
    const qint64 elapsed = clock.elapsed();
    const int paintsWhileFed = count.paints;
    QVERIFY2(paintsWhileFed <= elapsed / DataTextBox::PaintIntervalMs + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms for %3 lines").arg(paintsWhileFed).arg(elapsed).arg(next)));
    QTRY_VERIFY(count.paints > paintsAtLastLine);
    QCOMPARE(shown.box.line(shown.box.lineCount() - 1), numbered(next - 1, 1).first());
    QVERIFY(shown.box.followsEnd());
}

// The viewport as the window shows it: what every drawing left there, not a
// drawing made afresh for the question.
QImage viewportOnScreen(const DataTextBox &box)
{
    const QWidget *view = box.viewport();
    const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(view->window()->winId(), at.x(), at.y(), view->width(), view->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void TestDataTextBox::appendedLinesShowAsADrawingAfresh_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<bool>("drawsLess");
    QTest::newRow("filling the box") << 2 << QList<int>{1, 3, 2} << true;
    QTest::newRow("following the end") << 40 << QList<int>{1, 3, 2, 1} << true;
    QTest::newRow("past the bound") << 995 << QList<int>{3, 4, 2} << true;
    QTest::newRow("more than a page at once") << 40 << QList<int>{2, 30} << false;
}

// Lines appended while the box is shown end on the screen as a drawing of
// the whole box would show them; where the view moved by less than a page,
// the drawing reaches only the rows that changed.
void TestDataTextBox::appendedLinesShowAsADrawingAfresh()
{
    QFETCH(int, before);
    QFETCH(QList<int>, batches);
    QFETCH(bool, drawsLess);
    struct Painted : QObject
    {
        int paints = 0;
        QRegion last;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                last = static_cast<QPaintEvent *>(event)->region();
            }
            return false;
        }
    } painted;
    ShownBox shown;
    DataTextBox &box = shown.box;
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // As while a load runs: the keyboard elsewhere (the focus mark is drawn
    // whole).
    box.clearFocus();
    box.viewport()->installEventFilter(&painted);
    box.appendLines(numbered(0, before));
    QTRY_VERIFY(painted.paints > 0);
    int next = before;
    for (int count : qAsConst(batches)) {
        const int paints = painted.paints;
        box.appendLines(numbered(next, count));
        next += count;
        QTRY_VERIFY(painted.paints > paints);
    }
    QVERIFY(box.followsEnd());
    const int viewArea = box.viewport()->width() * box.viewport()->height();
    int lastArea = 0;
    for (const QRect &rect : painted.last)
        lastArea += rect.width() * rect.height();
    if (drawsLess)
        QVERIFY2(lastArea < viewArea / 2, qPrintable(QStringLiteral("%1 of %2 pixels drawn").arg(lastArea).arg(viewArea)));
    QCOMPARE(viewportOnScreen(box), box.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void TestDataTextBox::focusIsMarkedOnAnyGround_data()
{
    QTest::addColumn<QColor>("ground");
    QTest::newRow("the tables' dark blue") << QColor(0x00, 0x18, 0x2A);
    QTest::newRow("white") << QColor(Qt::white);
}

// With the keyboard on it the box shows it: an outline of pixels that stand
// out by 3:1 or more from the same pixels without it, whatever the box's
// ground.
void TestDataTextBox::focusIsMarkedOnAnyGround()
{
    QFETCH(QColor, ground);
    ShownBox shown;
    DataTextBox &box = shown.box;
    QPalette pal = box.palette();
    pal.setColor(QPalette::Base, ground);
    pal.setColor(QPalette::Text, ground.lightness() > 128 ? Qt::black : Qt::white);
    box.setPalette(pal);
    box.appendLines(numbered(0, 5));
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.clearFocus();
    const QImage without = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    box.setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(box.hasFocus());
    const QImage with = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(with.size(), without.size());
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    int marked = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const double a = luminance(with.pixel(x, y));
            const double b = luminance(without.pixel(x, y));
            if ((qMax(a, b) + 0.05) / (qMin(a, b) + 0.05) >= 3.0)
                ++marked;
        }
    }
    QVERIFY2(marked >= box.width() + box.height(), qPrintable(QString::number(marked)));
    // The mark goes with the keyboard.
    box.clearFocus();
    QTRY_VERIFY(!box.hasFocus());
    QTRY_COMPARE(box.grab().toImage().convertToFormat(QImage::Format_RGB32), without);
}

QTEST_MAIN(TestDataTextBox)
#include "tst_datatextbox.moc"
