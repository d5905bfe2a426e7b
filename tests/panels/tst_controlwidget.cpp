/*
 * Tests one ControlWidget at a time, through its public setters and through real clicks and key
 * presses on its named children. The tests check the entries, signals, tool tips and images the
 * widget shows. init makes a fresh panel for each test and cleanup destroys it, so no state
 * carries between rows. Most tests start from makeLive: a panel built from gaussmeter records with
 * three ranges, the first range confirmed and the buttons enabled with "Ready". Choosing an entry
 * puts the panel in a busy state, which enableButtons ends in these tests. The tests check what a
 * busy panel sends and what it shows once it is live again.
 */
#include "model/properties.h"
#include "model/settings.h"
#include "panels/controlwidget.h"
#include "platform/fontsubstitutes.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Registered so that addColumn and QFETCH can carry the interval lists in data rows.
Q_DECLARE_METATYPE(QList<quint16>)

namespace {

// The text a selector shows while a change waits for the meter's answer, and the one entry that
// must never be left behind once the panel is live.
const QString kPlaceholder = QStringLiteral("Updating Meter...");

// Returns every entry in order, so whole lists can be compared with one QCOMPARE.
QStringList texts(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

// A gaussmeter-like meter: six intervals of 0.1 s steps, three ranges.
struct MeterRecords
{
    Properties properties;
    Settings settings;
};

// currFreq is a multiple of baseFreq, so the default 1 means 0.1 s, the first entry. varAdcSett is
// what makes the range label and selector visible, as flagsShowTheirControls checks.
MeterRecords gaussmeter(quint16 currFreq = 1)
{
    MeterRecords r;
    r.properties.meterName = QStringLiteral("ORVEL");
    r.properties.avblFreqs = {1, 2, 5, 10, 50, 100};
    r.properties.baseFreq = 0.1f;
    r.properties.varAdcSett = true;
    r.settings.meterName = QStringLiteral("ORVEL");
    r.settings.currFreq = currFreq;
    return r;
}

} // namespace

class TestControlWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void intervalEntries_data();
    void intervalEntries();
    void emptyIntervalListsKeepEntries();
    void chooseInterval_data();
    void chooseInterval();
    void busyPanelSendsNothing();
    void refusedChangeShowsConfirmedEntries_data();
    void refusedChangeShowsConfirmedEntries();
    void busySelectorReturnsToConfirmedEntry();
    void busyWhileStreamingUnchecksUntilButtonState();
    void checkedButtonsShowPause();
    void toolTips_data();
    void toolTips();
    void secondPanelFirstChoiceIsSent();
    void flagsShowTheirControls_data();
    void flagsShowTheirControls();
    void buttonsSendTheirSignal_data();
    void buttonsSendTheirSignal();
    void rangeWidthFollowsWidestLabel();

private:
    // Finds a child by object name. In debug builds the assert fails at the lookup itself, rather
    // than at a later null dereference, when a name is wrong.
    template<typename T>
    T *child(const char *name) const
    {
        T *w = m_panel->findChild<T *>(QLatin1String(name));
        Q_ASSERT(w);
        return w;
    }
    QComboBox *freqBox() const { return child<QComboBox>("streamFreqComboBox"); }
    QComboBox *rangeBox() const { return child<QComboBox>("adcSettingsComboBox"); }
    // What a user does: open the list, move to a row, press Enter.
    static void choose(QComboBox *box, int row);
    // A live panel with the gaussmeter's intervals on "0.1 s" and three
    // ranges on the first.
    void makeLive();

    // Owned here so that cleanup can destroy the panel before the next test's init builds another.
    std::unique_ptr<ControlWidget> m_panel;
};

// Installs the icon resources and the font substitutes once, before the first panel is built.
void TestControlWidget::initTestCase()
{
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
}

// Shown and exposed before each test, so that clicks, key presses and grabs reach a visible
// widget. A panel that never gets exposed fails the test here.
void TestControlWidget::init()
{
    m_panel = std::make_unique<ControlWidget>();
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
}

void TestControlWidget::cleanup()
{
    m_panel.reset();
}

// Setting the view's current row alone commits nothing; Enter commits it the way a user would. The
// wait makes sure the popup has closed before the test inspects the box.
void TestControlWidget::choose(QComboBox *box, int row)
{
    box->showPopup();
    QAbstractItemView *view = box->view();
    view->setCurrentIndex(box->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Enter);
    QTRY_VERIFY(!view->isVisible());
}

// Steps in order: init sets the intervals from the records, the ranges are added, setAdcSetting(0)
// confirms the first range, and enableButtons with "Ready" makes the panel live so that choices
// are sent.
void TestControlWidget::makeLive()
{
    const MeterRecords r = gaussmeter();
    m_panel->init(r.properties, r.settings);
    m_panel->setAdcSettings({QStringLiteral("20 G"), QStringLiteral("200 G"), QStringLiteral("2000 G")});
    m_panel->setAdcSetting(0);
    m_panel->enableButtons(true, QStringLiteral("Ready"));
}

// "range list first": the range's own list {1, 10} replaces the property list, so only 0.1 s and 1
// s appear, and 10 selects index 1. "half steps": 0, 5 and 20 times 0.5 s give Single, 2.5 s and
// 10 s. A list of only 0 gives a disabled box reading Single. currFreq 7 matches no offered
// multiple, so no entry is selected (-1).
void TestControlWidget::intervalEntries_data()
{
    QTest::addColumn<QList<quint16>>("propertyFreqs");
    QTest::addColumn<QList<quint16>>("rangeFreqs");
    QTest::addColumn<float>("baseFreq");
    QTest::addColumn<int>("currFreq");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("enabled");

    const QStringList six = {"0.1 s", "0.2 s", "0.5 s", "1 s", "5 s", "10 s"};
    QTest::newRow("single") << QList<quint16>{0} << QList<quint16>{} << 1.0f << 0 << QStringList{"Single"} << 0
                            << false;
    QTest::newRow("current found") << QList<quint16>{1, 2, 5, 10, 50, 100} << QList<quint16>{} << 0.1f << 1 << six
                                   << 0 << true;
    QTest::newRow("current not offered") << QList<quint16>{1, 2, 5, 10, 50, 100} << QList<quint16>{} << 0.1f << 7
                                         << six << -1 << true;
    QTest::newRow("range list first") << QList<quint16>{1, 2, 5} << QList<quint16>{1, 10} << 0.1f << 10
                                      << QStringList{"0.1 s", "1 s"} << 1 << true;
    QTest::newRow("half steps") << QList<quint16>{0, 5, 20} << QList<quint16>{} << 0.5f << 20
                                << QStringList{"Single", "2.5 s", "10 s"} << 2 << true;
}

void TestControlWidget::intervalEntries()
{
    QFETCH(QList<quint16>, propertyFreqs);
    QFETCH(QList<quint16>, rangeFreqs);
    QFETCH(float, baseFreq);
    QFETCH(int, currFreq);
    QFETCH(QStringList, entries);
    QFETCH(int, shown);
    QFETCH(bool, enabled);

    Properties properties;
    properties.avblFreqs = propertyFreqs;
    properties.baseFreq = baseFreq;
    Settings settings;
    settings.adcSetting.avblFreqs = rangeFreqs;
    settings.currFreq = quint16(currFreq);
    m_panel->init(properties, settings);

    QCOMPARE(texts(freqBox()), entries);
    QCOMPARE(freqBox()->currentIndex(), shown);
    QCOMPARE(freqBox()->isEnabled(), enabled);
}

// An init with an empty interval list leaves the earlier entries in place instead of clearing the
// box.
void TestControlWidget::emptyIntervalListsKeepEntries()
{
    makeLive();
    const QStringList before = texts(freqBox());

    MeterRecords r = gaussmeter();
    r.properties.avblFreqs.clear();
    m_panel->init(r.properties, r.settings);

    QCOMPARE(texts(freqBox()), before);
    QCOMPARE(freqBox()->currentText(), QStringLiteral("0.1 s"));

    // A period that is not offered keeps the confirmed entry shown.
    r.settings.currFreq = 7;
    m_panel->init(r.properties, r.settings);
    QCOMPARE(freqBox()->currentText(), QStringLiteral("0.1 s"));
}

// sent is the index expected in readySetFreq, or -1 for nothing. On a live panel, choosing the
// confirmed entry sends nothing and another entry sends its index. A fresh panel has entries but
// nothing confirmed, so even row 0 is sent.
void TestControlWidget::chooseInterval_data()
{
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("sent");

    QTest::newRow("confirmed entry") << false << 0 << -1;
    QTest::newRow("another entry") << false << 3 << 3;
    QTest::newRow("fresh panel") << true << 0 << 0;
}

void TestControlWidget::chooseInterval()
{
    QFETCH(bool, fresh);
    QFETCH(int, row);
    QFETCH(int, sent);

    if (fresh)
        m_panel->setAvblFreqs({"0.1 s", "0.2 s", "0.5 s"});
    else
        makeLive();
    QSignalSpy freq(m_panel.get(), &ControlWidget::readySetFreq);

    choose(freqBox(), row);

    // Nothing sent also means the panel never went busy: no placeholder, and play still checkable.
    if (sent < 0) {
        QCOMPARE(freq.count(), 0);
        QVERIFY(!texts(freqBox()).contains(kPlaceholder));
        QVERIFY(child<QToolButton>("meterPlay")->isCheckable());
        return;
    }
    QCOMPARE(freq.count(), 1);
    QCOMPARE(freq.at(0).at(0).toInt(), sent);
    // Busy at once, with the placeholder shown small.
    QCOMPARE(freqBox()->currentText(), kPlaceholder);
    // 7 point while busy, against the 10 point a live box returns to in
    // refusedChangeShowsConfirmedEntries.
    QCOMPARE(freqBox()->font().pointSize(), 7);
    QCOMPARE(freqBox()->toolTip(), QStringLiteral("Updating Meter Recording Interval"));
    // An uncheckable play button cannot be toggled by a click while the panel waits.
    QVERIFY(!child<QToolButton>("meterPlay")->isCheckable());
}

// After one change is sent the panel is busy. Every button is then clicked, both selectors are
// chosen from and stepped with keys, and none of the panel's own signals may fire.
void TestControlWidget::busyPanelSendsNothing()
{
    makeLive();
    QSignalSpy freq(m_panel.get(), &ControlWidget::readySetFreq);
    choose(freqBox(), 2);
    QCOMPARE(freq.count(), 1);

    QList<std::shared_ptr<QSignalSpy>> spies;
    const QMetaObject *mo = m_panel->metaObject();
    // Starting at methodOffset leaves out the inherited signals, such as destroyed, so only the
    // panel's own signals are spied. The "2" prefix is the marker the SIGNAL macro adds, which
    // QSignalSpy needs in order to take the string as a signal.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() == QMetaMethod::Signal)
            spies.append(std::make_shared<QSignalSpy>(m_panel.get(), ("2" + m.methodSignature()).constData()));
    }

    for (const char *name : {"meterPlay", "stopButton", "meterRecord", "meterSave", "meterDownload", "showPlot",
                             "showTable", "rezeroButton"})
        QTest::mouseClick(child<QToolButton>(name), Qt::LeftButton);
    choose(freqBox(), 4);
    choose(rangeBox(), 2);
    QTest::keyClick(rangeBox(), Qt::Key_Down);
    QTest::keyClick(freqBox(), Qt::Key_Up);

    for (const auto &spy : qAsConst(spies))
        QCOMPARE(spy->count(), 0);
}

void TestControlWidget::refusedChangeShowsConfirmedEntries_data()
{
    QTest::addColumn<bool>("range");
    QTest::newRow("interval") << false;
    QTest::newRow("range") << true;
}

// Runs once for each selector; the row chooses which box is made busy.
void TestControlWidget::refusedChangeShowsConfirmedEntries()
{
    QFETCH(bool, range);
    makeLive();
    QComboBox *box = range ? rangeBox() : freqBox();
    const QStringList entries = texts(box);
    QSignalSpy adc(m_panel.get(), &ControlWidget::readySetAdc);
    QSignalSpy freq(m_panel.get(), &ControlWidget::readySetFreq);

    choose(box, 2);
    QCOMPARE(box->currentText(), kPlaceholder);

    // The meter refused or timed out: no new settings, only "ready".
    m_panel->enableButtons(true, QStringLiteral("Ready"));

    // Both lists come back whole, not only the one that was busy, and the placeholder entry is
    // gone from each.
    QCOMPARE(texts(rangeBox()), QStringList({"20 G", "200 G", "2000 G"}));
    QCOMPARE(texts(freqBox()), QStringList({"0.1 s", "0.2 s", "0.5 s", "1 s", "5 s", "10 s"}));
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->font().pointSize(), 10);

    // Live again, the keys reach every entry and nothing past them.
    adc.clear();
    freq.clear();
    // The first key press sends a change and makes the panel busy again, so the remaining presses
    // send nothing. The result is exactly one signal, and its index lies inside the list.
    for (int i = 0; i < entries.size() + 2; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_End);
    QSignalSpy &sent = range ? adc : freq;
    QCOMPARE(sent.count(), 1);
    QVERIFY(sent.at(0).at(0).toInt() < entries.size());
}

void TestControlWidget::busySelectorReturnsToConfirmedEntry()
{
    makeLive();
    choose(rangeBox(), 1);
    // Busy: the user can still move both selectors, which sends nothing ...
    choose(freqBox(), 4);
    // While busy, the box still follows the user's choice on screen; it is put back only when the
    // panel is live again.
    QCOMPARE(freqBox()->currentIndex(), 4);
    // ... and the meter's answer times out.
    m_panel->enableButtons(true, QStringLiteral("Ready"));
    QCOMPARE(freqBox()->currentText(), QStringLiteral("0.1 s"));
    QCOMPARE(rangeBox()->currentText(), QStringLiteral("20 G"));

    // Confirmed the second time: the new range, the interval unchanged.
    choose(rangeBox(), 1);
    choose(freqBox(), 5);
    // Confirmation as the meter gives it: setAdcSetting takes the range's index, while setFreq
    // takes seconds. Here 0.1 s undoes the 10 s the user picked meanwhile.
    m_panel->setAdcSetting(1);
    m_panel->setFreq(0.1f);
    m_panel->enableButtons(true, QStringLiteral("Ready"));
    QCOMPARE(freqBox()->currentText(), QStringLiteral("0.1 s"));
    QCOMPARE(rangeBox()->currentText(), QStringLiteral("200 G"));
    QVERIFY(!texts(rangeBox()).contains(kPlaceholder));
}

// enableButtons(false) unchecks both play and record. Going live again does not check them; only
// set_buttons_state does. None of these calls emits readyPlay beyond the first click.
void TestControlWidget::busyWhileStreamingUnchecksUntilButtonState()
{
    makeLive();
    auto *play = child<QToolButton>("meterPlay");
    auto *record = child<QToolButton>("meterRecord");
    QSignalSpy played(m_panel.get(), &ControlWidget::readyPlay);

    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(played.count(), 1);
    QCOMPARE(played.at(0).at(0).toBool(), true);
    // set_buttons_state(streaming, recording) reports the meter's state; it is what shows play and
    // record as checked.
    m_panel->set_buttons_state(true, true);
    QVERIFY(play->isChecked());
    QVERIFY(record->isChecked());

    m_panel->enableButtons(false, QStringLiteral("Busy loading Data Set"));
    QVERIFY(!play->isChecked());
    QVERIFY(!record->isChecked());
    m_panel->enableButtons(true, QStringLiteral("Ready"));
    QVERIFY(!play->isChecked());

    m_panel->set_buttons_state(true, false);
    QVERIFY(play->isChecked());
    QVERIFY(!record->isChecked());
    QCOMPARE(played.count(), 1);
}

// Unchecked, play and record look different. Checked, both show the same pause image, and
// unchecking brings play's own image back.
void TestControlWidget::checkedButtonsShowPause()
{
    makeLive();
    auto *play = child<QToolButton>("meterPlay");
    auto *record = child<QToolButton>("meterRecord");
    // The keyboard's mark would tell the two apart.
    if (QWidget *focused = m_panel->focusWidget())
        focused->clearFocus();
    const QImage playImage = play->grab().toImage();
    const QImage recordImage = record->grab().toImage();
    QVERIFY(playImage != recordImage);

    m_panel->set_buttons_state(true, true);
    const QImage pausedPlay = play->grab().toImage();
    QVERIFY(pausedPlay != playImage);
    QCOMPARE(record->grab().toImage(), pausedPlay);

    m_panel->set_buttons_state(false, false);
    QCOMPARE(play->grab().toImage(), playImage);
}

// The markup row shows that a busy status becomes escaped text wrapped in qt tags, so HTML in a
// status is shown as plain text.
void TestControlWidget::toolTips_data()
{
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("play");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("range");

    QTest::newRow("live, stopped") << false << false << true << "Ready" << "Stream Data"
                                   << "Stop" << "Set Measurement Range";
    QTest::newRow("live, streaming") << true << false << true << "Ready" << "Pause Data Stream"
                                     << "Stop Data Stream" << "Set Measurement Range";
    QTest::newRow("live, recording") << true << true << true << "Ready" << "Pause Data Stream"
                                     << "Stop Recording Stream" << "Set Measurement Range";
    QTest::newRow("busy with text") << true << false << false << "Busy loading Data Set"
                                    << "Busy loading Data Set" << "Busy loading Data Set" << "Busy loading Data Set";
    QTest::newRow("busy with markup") << false << false << false << "Loading <b>set</b>"
                                      << "<qt>Loading &lt;b&gt;set&lt;/b&gt;</qt>"
                                      << "<qt>Loading &lt;b&gt;set&lt;/b&gt;</qt>"
                                      << "<qt>Loading &lt;b&gt;set&lt;/b&gt;</qt>";
    // With an empty status, a busy panel keeps the live tool tips instead of showing a blank.
    QTest::newRow("busy without text") << true << false << false << "" << "Stream Data" << "Stop"
                                       << "Set Measurement Range";
}

void TestControlWidget::toolTips()
{
    QFETCH(bool, streaming);
    QFETCH(bool, recording);
    QFETCH(bool, enable);
    QFETCH(QString, text);
    QFETCH(QString, play);
    QFETCH(QString, stop);
    QFETCH(QString, range);

    makeLive();
    m_panel->set_buttons_state(streaming, recording);
    m_panel->enableButtons(enable, text);
    QCOMPARE(child<QToolButton>("meterPlay")->toolTip(), play);
    QCOMPARE(child<QToolButton>("stopButton")->toolTip(), stop);
    QCOMPARE(rangeBox()->toolTip(), range);
}

// setFreq(1.0f) selects the fourth entry, 1 s. The second panel confirms nothing, so its first
// interval choice is sent. Its first range choice, row 0, is sent once enableButtons has made the
// panel live again.
void TestControlWidget::secondPanelFirstChoiceIsSent()
{
    makeLive();
    m_panel->setFreq(1.0f);
    QCOMPARE(freqBox()->currentIndex(), 3);

    // The next meter's panel starts with nothing confirmed.
    ControlWidget second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.setAvblFreqs({"0.1 s", "0.2 s", "0.5 s", "1 s"});
    second.setAdcSettings({"20 G", "200 G"});
    QSignalSpy freq(&second, &ControlWidget::readySetFreq);
    QSignalSpy adc(&second, &ControlWidget::readySetAdc);

    choose(second.findChild<QComboBox *>("streamFreqComboBox"), 3);
    QCOMPARE(freq.count(), 1);
    QCOMPARE(freq.at(0).at(0).toInt(), 3);

    second.enableButtons(true, QStringLiteral("Ready"));
    choose(second.findChild<QComboBox *>("adcSettingsComboBox"), 0);
    QCOMPARE(adc.count(), 1);
    // The range index arrives as an unsigned short, so it is read back with value<ushort>.
    QCOMPARE(adc.at(0).at(0).value<ushort>(), ushort(0));
}

// Each row turns on a single flag, so a control shown by the wrong flag fails some other row.
void TestControlWidget::flagsShowTheirControls_data()
{
    QTest::addColumn<bool>("possFileHead");
    QTest::addColumn<bool>("sdCard");
    QTest::addColumn<bool>("remoteZero");
    QTest::addColumn<bool>("varAdcSett");

    QTest::newRow("none") << false << false << false << false;
    QTest::newRow("flash directory") << true << false << false << false;
    QTest::newRow("sd card only") << false << true << false << false;
    QTest::newRow("remote zero") << false << false << true << false;
    QTest::newRow("several ranges") << false << false << false << true;
}

void TestControlWidget::flagsShowTheirControls()
{
    QFETCH(bool, possFileHead);
    QFETCH(bool, sdCard);
    QFETCH(bool, remoteZero);
    QFETCH(bool, varAdcSett);

    MeterRecords r = gaussmeter();
    r.properties.varAdcSett = varAdcSett;
    r.properties.possFileHead = possFileHead;
    r.properties.sdCard = sdCard;
    r.properties.remoteZero = remoteZero;
    m_panel->init(r.properties, r.settings);

    // Download follows possFileHead alone; the sdCard row expects it hidden. The six core buttons
    // are checked visible in every row.
    QCOMPARE(child<QToolButton>("meterDownload")->isVisible(), possFileHead);
    QCOMPARE(child<QToolButton>("rezeroButton")->isVisible(), remoteZero);
    QCOMPARE(child<QLabel>("rangeLabel")->isVisible(), varAdcSett);
    QCOMPARE(rangeBox()->isVisible(), varAdcSett);
    for (const char *name : {"meterPlay", "stopButton", "meterRecord", "meterSave", "showPlot", "showTable"})
        QVERIFY2(child<QToolButton>(name)->isVisible(), name);
}

// A SIGNAL string lets one column name any signal. arguments is the full argument list expected
// from a first click on a live panel, for example 0, 0, true for save.
void TestControlWidget::buttonsSendTheirSignal_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariantList>("arguments");

    QTest::newRow("stream") << "meterPlay" << QByteArray(SIGNAL(readyPlay(bool))) << QVariantList{true};
    QTest::newRow("record") << "meterRecord" << QByteArray(SIGNAL(readyRecord(bool))) << QVariantList{true};
    QTest::newRow("stop") << "stopButton" << QByteArray(SIGNAL(stop())) << QVariantList{};
    QTest::newRow("save") << "meterSave" << QByteArray(SIGNAL(readySave(uint, uint, bool)))
                          << QVariantList{0u, 0u, true};
    QTest::newRow("download") << "meterDownload" << QByteArray(SIGNAL(download())) << QVariantList{};
    QTest::newRow("plot") << "showPlot" << QByteArray(SIGNAL(showPlot())) << QVariantList{};
    QTest::newRow("table") << "showTable" << QByteArray(SIGNAL(showTable())) << QVariantList{};
    QTest::newRow("zero") << "rezeroButton" << QByteArray(SIGNAL(reZero())) << QVariantList{};
}

void TestControlWidget::buttonsSendTheirSignal()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, signal);
    QFETCH(QVariantList, arguments);

    // possFileHead and remoteZero make download and rezero visible, and "Ready" makes the panel
    // live, so every button in the rows can be clicked.
    MeterRecords r = gaussmeter();
    r.properties.possFileHead = true;
    r.properties.remoteZero = true;
    m_panel->init(r.properties, r.settings);
    m_panel->enableButtons(true, QStringLiteral("Ready"));
    QSignalSpy spy(m_panel.get(), signal.constData());

    QTest::mouseClick(m_panel->findChild<QToolButton *>(button), Qt::LeftButton);

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), arguments);
}

// Before any range is confirmed, the current index is -1. The box's minimum and maximum width are
// both set to the widest label's advance plus the icon width plus 40 pixels; with these labels the
// widest is the second.
void TestControlWidget::rangeWidthFollowsWidestLabel()
{
    const QStringList labels = {"20 G", "-2000 to 2000 G", "200 G"};
    m_panel->setAdcSettings(labels);
    QComboBox *box = rangeBox();
    QCOMPARE(texts(box), labels);
    QCOMPARE(box->currentIndex(), -1);
    const QFontMetrics fm(box->font());
    const int width = fm.horizontalAdvance(labels.at(1)) + box->iconSize().width() + 40;
    QCOMPARE(box->minimumWidth(), width);
    QCOMPARE(box->maximumWidth(), width);
    // Room for the widest label: a wider one would have made it wider.
    QVERIFY(fm.horizontalAdvance(labels.at(0)) + box->iconSize().width() + 40 < width);
}

// QTEST_MAIN creates a full QApplication, which the shown panels, key clicks and grabbed images
// need.
QTEST_MAIN(TestControlWidget)
#include "tst_controlwidget.moc"
