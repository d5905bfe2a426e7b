/*
 * Checks a single NumDisplay by feeding values, peaks, units and meter texts to its setters and
 * reading its child labels and text boxes back. It also renders the widget to check the colour bar
 * and the row's geometry. init() builds a fresh channel 0 display for every test and cleanup()
 * destroys it. colourBar builds its own display for each channel. box() and label() find children
 * by object name and assert in debug builds that they exist.
 */
#include "panels/channelcolors.h"
#include "panels/numdisplay.h"
#include "platform/fontsubstitutes.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include <memory>

class TestNumDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void values_data();
    void values();
    void peaks_data();
    void peaks();
    void clearShowsZero();
    void units_data();
    void units();
    void meterTextsShowLiterally();
    void colourBar_data();
    void colourBar();
    void digitsAreFixedPitch();
    void rowFitsTheDisplay_data();
    void rowFitsTheDisplay();

private:
    // The peak row and the units are QTextEdit children, so they are read through toPlainText.
    QTextEdit *box(const char *name) const
    {
        auto *w = m_display->findChild<QTextEdit *>(QLatin1String(name));
        Q_ASSERT(w);
        return w;
    }
    // The reading and its sign.
    QLabel *label(const char *name) const
    {
        auto *w = m_display->findChild<QLabel *>(QLatin1String(name));
        Q_ASSERT(w);
        return w;
    }

    // Held by unique_ptr so each test's display is destroyed in cleanup() even after a failed
    // comparison.
    std::unique_ptr<NumDisplay> m_display;
};

void TestNumDisplay::initTestCase()
{
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
}

void TestNumDisplay::init()
{
    m_display = std::make_unique<NumDisplay>(0);
}

void TestNumDisplay::cleanup()
{
    m_display.reset();
}

void TestNumDisplay::values_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("sign");
    QTest::addColumn<QString>("shown");

    // Blanks are trimmed and a leading minus goes to the sign label. The rest is right-aligned in
    // eight characters, and zero or positive values get a blank sign.
    QTest::newRow("zero") << "0" << " " << "       0";
    QTest::newRow("negative with blanks") << " -1.234 " << "-" << "   1.234";
    // Over-range text keeps its dashes and pads like a number.
    QTest::newRow("negative over range") << "-1---.--" << "-" << " 1---.--";
    // Nine characters without a sign are shown whole, past the eight-character width.
    QTest::newRow("nine characters") << "123456.78" << " " << "123456.78";
    // The sign does not count towards the eight characters.
    QTest::newRow("eight after the sign") << "-12345.67" << "-" << "12345.67";
}

void TestNumDisplay::values()
{
    QFETCH(QString, value);
    QFETCH(QString, sign);
    QFETCH(QString, shown);

    m_display->setValue(value);
    QCOMPARE(label("signLabel")->text(), sign);
    QCOMPARE(label("dataText")->text(), shown);
}

void TestNumDisplay::peaks_data()
{
    QTest::addColumn<QString>("peak");
    QTest::addColumn<QString>("sign");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("rightAligned");

    QTest::newRow("zero") << "0" << " " << "0" << true;
    QTest::newRow("positive") << "+12.5" << "+" << "12.5" << true;
    QTest::newRow("negative") << "-3.2" << "-" << "3.2" << true;
    // A positive over-range peak gets a blank sign. A negative one is the only case shown
    // left-aligned.
    QTest::newRow("positive over range") << "1---.--" << " " << "1---.--" << true;
    QTest::newRow("negative over range") << "-1---.--" << "-" << "1---.--" << false;
    QTest::newRow("padded") << "  -0.5 " << "-" << "0.5" << true;
}

void TestNumDisplay::peaks()
{
    QFETCH(QString, peak);
    QFETCH(QString, sign);
    QFETCH(QString, shown);
    QFETCH(bool, rightAligned);

    m_display->show();
    // The peak row stays hidden until the first peak arrives.
    QVERIFY(!box("peakDataText")->isVisible());
    m_display->onPeakReceived(peak);

    for (const char *name : {"peakLabel", "peakSignLabel", "peakDataText"})
        QVERIFY2(box(name)->isVisible(), name);
    QCOMPARE(box("peakSignLabel")->toPlainText(), sign);
    QCOMPARE(box("peakDataText")->toPlainText(), shown);
    QCOMPARE(bool(box("peakDataText")->alignment() & Qt::AlignRight), rightAligned);
}

void TestNumDisplay::clearShowsZero()
{
    m_display->setValue(QStringLiteral("-12.5"));
    m_display->onPeakReceived(QStringLiteral("+20.1"));
    // Clearing resets both the value row and the peak row.
    m_display->clear_data();
    QCOMPARE(label("signLabel")->text(), QStringLiteral(" "));
    QCOMPARE(label("dataText")->text(), QStringLiteral("       0"));
    QCOMPARE(box("peakSignLabel")->toPlainText(), QStringLiteral(" "));
    QCOMPARE(box("peakDataText")->toPlainText(), QStringLiteral("0"));
}

void TestNumDisplay::units_data()
{
    QTest::addColumn<QString>("units");
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("shown");

    // The units font shrinks as the text grows, from 42 points for one or two characters down to 1
    // point for 120. The fourteen-character case is expected across two lines.
    QTest::newRow("one character") << "G" << 42 << "G";
    QTest::newRow("two characters") << "mG" << 42 << "mG";
    QTest::newRow("empty") << "" << 42 << "";
    QTest::newRow("four characters") << "abcd" << 24 << "abcd";
    QTest::newRow("five characters") << "ions/" << 19 << "ions/";
    QTest::newRow("fourteen characters") << "Positiv_ions/c" << 9 << "Positiv_\nons/c";
    QTest::newRow("markup") << "<b>G</b>" << 12 << "<b>G</b>";
    QTest::newRow("120 characters") << QString(120, QLatin1Char('u')) << 1 << QString(120, QLatin1Char('u'));
}

void TestNumDisplay::units()
{
    QFETCH(QString, units);
    QFETCH(int, points);
    QFETCH(QString, shown);

    m_display->setUnits(units);
    QTextEdit *label = box("unitsLabel");
    QCOMPARE(label->font().pointSize(), points);
    QCOMPARE(label->toPlainText(), shown);
}

void TestNumDisplay::meterTextsShowLiterally()
{
    // Names and units come from the meter: markup stays text.
    const QString markup = QStringLiteral("<b>Bx</b> <img src=x>");
    m_display->setUnits(markup);
    m_display->setAxisLabel(markup);
    m_display->setFieldType(markup);
    m_display->setValue(markup);

    // Markup in the units is escaped in the box's HTML, which shows it was set as plain text.
    QVERIFY(box("unitsLabel")->toHtml().contains(QLatin1String("&lt;b&gt;")));
    // Value text is in plain format, so the tag stays in it literally.
    QCOMPARE(label("dataText")->textFormat(), Qt::PlainText);
    QVERIFY(label("dataText")->text().contains(QLatin1String("<img")));
    for (const char *name : {"axisLabel", "fieldTypeLabel"}) {
        auto *label = m_display->findChild<QLabel *>(QLatin1String(name));
        QCOMPARE(label->text(), markup);
        // Shown as text, the tags take room; as markup they would vanish.
        QVERIFY2(label->sizeHint().width() > QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("Bx")) * 3,
                 name);
    }
}

void TestNumDisplay::colourBar_data()
{
    QTest::addColumn<int>("channel");
    // Seven channels, so the palette lookup is also checked through its modulo.
    for (int c = 0; c < 7; ++c)
        QTest::newRow(qPrintable(QStringLiteral("channel %1").arg(c))) << c;
}

void TestNumDisplay::colourBar()
{
    QFETCH(int, channel);
    NumDisplay display{uint(channel)};
    display.show();
    QVERIFY(QTest::qWaitForWindowExposed(&display));
    auto *bar = display.findChild<QPushButton *>(QStringLiteral("axisColor"));

    // Grabbing renders the bar as shown, so its gradient can be sampled.
    const QImage image = bar->grab().toImage();
    const QList<QColor> colours = channelColors();
    const QColor expected = colours.at(channel % colours.size());
    // Samples the middle column's top and bottom pixels of the vertical gradient.
    const QColor top = image.pixelColor(image.width() / 2, 0);
    const QColor bottom = image.pixelColor(image.width() / 2, image.height() - 1);
    // Allows 4 per component for rendering and rounding differences.
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) <= 4 && qAbs(a.green() - b.green()) <= 4 && qAbs(a.blue() - b.blue()) <= 4;
    };
    QVERIFY2(near(top, expected), qPrintable(top.name() + QLatin1String(" at the top, wanted ") + expected.name()));
    // Darker by 40 a component towards the bottom, never below 0.
    const QColor darker(qMax(expected.red() - 40, 0), qMax(expected.green() - 40, 0),
                        qMax(expected.blue() - 40, 0));
    QVERIFY2(near(bottom, darker),
             qPrintable(bottom.name() + QLatin1String(" at the bottom, wanted ") + darker.name()));
}

void TestNumDisplay::digitsAreFixedPitch()
{
    // The padded values line up only in a fixed-pitch face.
    const QFont font = label("dataText")->font();
    // The family name is printed if the chosen face is not fixed-pitch.
    QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
    const QFontMetrics fm(font);
    // Digits, blanks and the minus must all share one advance for the padding to align.
    QCOMPARE(fm.horizontalAdvance(QLatin1Char('1')), fm.horizontalAdvance(QLatin1Char(' ')));
    QCOMPARE(fm.horizontalAdvance(QLatin1Char('1')), fm.horizontalAdvance(QLatin1Char('-')));
}

void TestNumDisplay::rowFitsTheDisplay_data()
{
    QTest::addColumn<QString>("units");
    QTest::newRow("one character") << "G";
    QTest::newRow("seven characters") << "ions/cc";
    QTest::newRow("three characters") << "ohm";
}

void TestNumDisplay::rowFitsTheDisplay()
{
    QFETCH(QString, units);

    m_display->setUnits(units);
    m_display->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_display.get()));
    QLabel *sign = label("signLabel");
    QLabel *digits = label("dataText");
    QTextEdit *unitBox = box("unitsLabel");
    const auto inDisplay = [this](QWidget *w) { return QRect(w->mapTo(m_display.get(), QPoint()), w->size()); };

    // At 420 x 105: the sign from the left edge, the digits from 50, the
    // units from 330, all inside the display.
    QCOMPARE(inDisplay(sign).right() + 1, inDisplay(digits).x());
    // The sign label ends where the digits begin.
    QCOMPARE(inDisplay(digits).x(), 50);
    QCOMPARE(inDisplay(unitBox).x(), 330);
    QVERIFY2(inDisplay(unitBox).right() < m_display->width(),
             qPrintable(QString::number(inDisplay(unitBox).right())));
    // The whole units text is seen in its box.
    const QFontMetrics fm(unitBox->font());
    // Needs the text width plus the document margin on both sides to fit inside the viewport, so
    // no character is clipped.
    const int needed = fm.horizontalAdvance(units) + 2 * int(unitBox->document()->documentMargin());
    QVERIFY2(needed <= unitBox->viewport()->width(),
             qPrintable(QStringLiteral("%1 in %2").arg(needed).arg(unitBox->viewport()->width())));
}

QTEST_MAIN(TestNumDisplay)
#include "tst_numdisplay.moc"
