#include "panels/datatextbox.h"

#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

// What a shown box of lines leaves on the screen after lines are appended
// (its lines moved up and only the new rows drawn) against a drawing of the
// same box afresh, scroll bars included.

namespace {

QStringList numbered(int from, int count)
{
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines << QStringLiteral("%1,  %2.500,  %3").arg(i, 8).arg(i, 6).arg(i % 7 == 0 ? QStringLiteral("-12.25") : QString());
    return lines;
}

// The box as the window shows it: what every drawing left there.
QImage onScreen(const QWidget &box)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(box.winId(), 0, 0, box.width(), box.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage afresh(QWidget &box)
{
    return box.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The viewport's drawings, and how many of them drew only a part of it.
struct Drawings : QObject
{
    int paints = 0;
    int partial = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            const QWidget *view = static_cast<QWidget *>(watched);
            if (!(QRegion(view->rect()) - static_cast<QPaintEvent *>(event)->region()).isEmpty())
                ++partial;
        }
        return false;
    }
};

// The offset of `column` in kept line `index`, as the box counts offsets.
int offsetOf(const DataTextBox &box, int index, int column)
{
    int offset = 0;
    for (int i = 0; i < index; ++i)
        offset += box.line(i).size() + 1;
    return offset + column;
}

} // namespace

class TestTextBoxDrawing : public QObject
{
    Q_OBJECT
private slots:
    void appendedLinesEndAsDrawnAfresh_data();
    void appendedLinesEndAsDrawnAfresh();
};

void TestTextBoxDrawing::appendedLinesEndAsDrawnAfresh_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("bound");
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("moves");

    const QList<int> few{1, 3, 2, 1, 4};
    QTest::newRow("following the end") << 40 << 1000 << few << QString() << true;
    QTest::newRow("a selection in view") << 40 << 1000 << few << QStringLiteral("selection") << true;
    QTest::newRow("a selection past the top") << 40 << 1000 << few << QStringLiteral("selection above") << true;
    QTest::newRow("the focus mark") << 40 << 1000 << few << QStringLiteral("focus") << true;
    QTest::newRow("focus and selection") << 40 << 1000 << few << QStringLiteral("focus selection") << true;
    QTest::newRow("scrolled sideways") << 40 << 1000 << few << QStringLiteral("sideways") << true;
    QTest::newRow("past the bound") << 995 << 1000 << few << QStringLiteral("selection") << true;
    // The bound below a page: the top line goes with each line appended,
    // the selection's start with it.
    QTest::newRow("bound below a page") << 6 << 8 << few << QStringLiteral("selection") << false;
    QTest::newRow("scrolled back") << 40 << 1000 << few << QStringLiteral("back") << false;
    QTest::newRow("scrolled back past the bound") << 995 << 1000 << few << QStringLiteral("back") << false;
    QTest::newRow("resized between batches") << 40 << 1000 << few << QStringLiteral("resize") << true;
    // A part of the box drawn (a window moved off it) while appended lines
    // wait for their drawing.
    QTest::newRow("uncovered while lines wait") << 40 << 1000 << few << QStringLiteral("uncover") << true;
    QTest::newRow("filling the box") << 2 << 1000 << QList<int>{1, 3, 2} << QString() << false;
    QTest::newRow("a page at once") << 40 << 1000 << QList<int>{2, 30, 1} << QStringLiteral("focus") << true;
}

void TestTextBoxDrawing::appendedLinesEndAsDrawnAfresh()
{
    QFETCH(int, before);
    QFETCH(int, bound);
    QFETCH(QList<int>, batches);
    QFETCH(QString, state);
    QFETCH(bool, moves);

    DataTextBox box;
    box.resize(360, 200);
    box.setMaximumLineCount(bound);
    box.appendLines(numbered(0, before));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    if (state.contains(QLatin1String("focus"))) {
        box.setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(box.hasFocus());
    } else {
        box.clearFocus();
        QTRY_VERIFY(!box.hasFocus());
    }
    if (state.contains(QLatin1String("selection"))) {
        // From the second shown line to the middle of the one but last,
        // or, above, from a line out of view above to the third shown.
        const int first = box.firstVisibleLine();
        const int last = box.lineCount() - 2;
        const int from = state.contains(QLatin1String("above")) ? qMax(0, first - 3) : first + 1;
        const int to = state.contains(QLatin1String("above")) ? first + 2 : last;
        box.setSelectionOffsets(offsetOf(box, from, 5), offsetOf(box, to, 12));
        QVERIFY(box.hasSelection());
    }
    if (state == QLatin1String("sideways"))
        box.horizontalScrollBar()->setValue(box.horizontalScrollBar()->maximum() / 2 + 1);
    if (state.startsWith(QLatin1String("back")))
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->value() - 5);
    QTRY_COMPARE(onScreen(box), afresh(box));
    const QString firstShown = box.line(box.firstVisibleLine());

    Drawings drawings;
    box.viewport()->installEventFilter(&drawings);
    int next = before;
    for (int i = 0; i < batches.size(); ++i) {
        const int paints = drawings.paints;
        box.appendLines(numbered(next, batches.at(i)));
        next += batches.at(i);
        if (state == QLatin1String("uncover"))
            box.viewport()->repaint(QRect(0, 0, box.viewport()->width(), box.viewport()->height() / 3));
        if (state == QLatin1String("resize") && i == 1)
            box.resize(box.width() - 23, box.height() + 17);
        if (!state.startsWith(QLatin1String("back")))
            QTRY_VERIFY(drawings.paints > paints);
    }
    QTRY_COMPARE(onScreen(box), afresh(box));
    if (state.startsWith(QLatin1String("back"))) {
        // A reader who scrolled away keeps the lines in view.
        QCOMPARE(box.line(box.firstVisibleLine()), firstShown);
    } else {
        QVERIFY(box.followsEnd());
    }
    if (moves)
        QVERIFY2(drawings.partial > 0, qPrintable(QStringLiteral("%1 drawings, none of a part").arg(drawings.paints)));
}

QTEST_MAIN(TestTextBoxDrawing)
#include "tst_textboxdrawing.moc"
