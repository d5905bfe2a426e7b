/*
 * Drives a MeterTreeView through init, refreshNumDispList with refreshSize, update_data and
 * clear_data, then reads back its list rows and the texts of its child widgets. init() gives each
 * test a fresh view and cleanup() destroys it, so no state carries from one test to the next.
 * meter() builds a Properties and Settings pair from one comma-separated header line. rows() turns
 * the list into D<channel> and P tags, so the order of the displays and the panel can be compared
 * as strings. The data-driven cases vary channel count, limits, units, time format and label to
 * show when the view rebuilds or drops what it shows.
 */
#include "app/metatypes.h"
#include "model/adcsettingrecord.h"
#include "model/properties.h"
#include "model/settings.h"
#include "model/channellimit.h"
#include "panels/controlwidget.h"
#include "panels/metertreeview.h"
#include "panels/numdisplay.h"
#include "platform/fontsubstitutes.h"
#include "support/logcapture.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// The records a meter with these table columns reports, parsed as the link
// parses them.
struct MeterRecords
{
    Properties properties;
    Settings settings;
};

// Fills only the fields these tests read. The settings name is the display name plus a suffix, so
// the window title and the panel's name label show which of the two names each one took.
MeterRecords meter(const QString &headers, const QString &displayName = QStringLiteral("ORVEL"))
{
    MeterRecords r;
    r.properties.meterName = displayName;
    r.properties.avblFreqs = {1, 2, 5, 10};
    r.properties.baseFreq = 0.1f;
    r.settings.meterName = displayName + QStringLiteral(" OG-20417");
    r.settings.currFreq = 1;
    // The header line sets numChan and channelNames. The first header is the time column, so
    // kThree gives three channels and display i takes channelNames entry i + 1.
    r.settings.adcSetting.setTableHeaders(headers);
    // Runs after the header parse so the loop bound is the parsed channel count, giving one AC
    // field type per channel.
    for (int i = 0; i < r.settings.adcSetting.numChan; ++i)
        r.settings.adcSetting.fieldTypes.append(QStringLiteral("AC"));
    return r;
}

// One, three, six and seven channels after the time column. kThree mixes gauss, milligauss and
// volts so each display's unit abbreviation is checked apart.
const QString kOne = QStringLiteral("Time (s),Field (gauss)");
const QString kThree = QStringLiteral("Time (s),Bx (gauss),By (milligauss),Bz (V)");
const QString kSix = QStringLiteral("Time (s),Ch1 (V),Ch2 (V),Ch3 (V),Ch4 (V),Ch5 (V),Ch6 (V)");
const QString kSeven = kSix + QStringLiteral(",Ch7 (V)");

// Tries QTextEdit before QLabel because the view builds some named texts as one and some as the
// other. Callers pass only names that exist as one of the two.
QString text(const QWidget *w, const char *name)
{
    if (auto *edit = w->findChild<QTextEdit *>(QLatin1String(name)))
        return edit->toPlainText();
    return w->findChild<QLabel *>(QLatin1String(name))->text();
}

} // namespace

class TestMeterTreeView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstInitShowsDisplaysAndPanel();
    void initQueuedFromWorker();
    void channelCountChanges_data();
    void channelCountChanges();
    void sameChannelCountIsUnnecessary();
    void tooFewColumnsBuildNoDisplays();
    void sixChannelsBuildSixDisplays();
    void refreshBoundsItsReads();
    void updateData_data();
    void updateData();
    void clearData();
    void otherRangeDropsShownValues_data();
    void otherRangeDropsShownValues();
    void quilmaHasOnlySingle();
    void noDisplayNameKeepsLabel();

private:
    // Rows as their widgets: "D<channel>" for a display, "P" for the panel.
    QStringList rows() const;

    // Held by unique_ptr so cleanup() destroys each test's view even when a comparison fails and
    // returns early.
    std::unique_ptr<MeterTreeView> m_view;
};

void TestMeterTreeView::initTestCase()
{
    // Runs once for the whole run, before any view or display is built, so fonts and icons are in
    // place for every size and text check.
    Q_INIT_RESOURCE(icons);
    Platform::installFontSubstitutes();
}

void TestMeterTreeView::init()
{
    m_view = std::make_unique<MeterTreeView>();
}

void TestMeterTreeView::cleanup()
{
    m_view.reset();
}

QStringList TestMeterTreeView::rows() const
{
    QStringList out;
    // Walks the list in row order and matches each item widget to the panel or a display. Any
    // other widget gives "?", so an unexpected row shows in the comparison instead of being
    // skipped.
    QListWidget *list = m_view->listWidget();
    for (int r = 0; r < list->count(); ++r) {
        QWidget *w = list->itemWidget(list->item(r));
        if (w == m_view->controlWidget())
            out.append(QStringLiteral("P"));
        else if (auto *d = qobject_cast<NumDisplay *>(w))
            out.append(QStringLiteral("D%1").arg(d->channel()));
        else
            out.append(QStringLiteral("?"));
    }
    return out;
}

void TestMeterTreeView::firstInitShowsDisplaysAndPanel()
{
    // The view starts hidden and the first init shows it together with the panel.
    QVERIFY(m_view->isHidden());
    const MeterRecords r = meter(kThree);
    m_view->init(r.properties, r.settings);

    // One display per channel, in channel order, with the control panel as the last row.
    QCOMPARE(rows(), QStringList({"D0", "D1", "D2", "P"}));
    QVERIFY(m_view->isVisible());
    QVERIFY(m_view->controlWidget()->isVisible());
    // Both the window title and the name label take the settings name, not the properties name.
    QCOMPARE(m_view->windowTitle(), r.settings.meterName);
    QCOMPARE(text(m_view->controlWidget(), "meterNameLabel"), r.settings.meterName);
    // The list is fixed at 420 pixels wide.
    QCOMPARE(m_view->listWidget()->minimumWidth(), 420);
    QCOMPARE(m_view->listWidget()->maximumWidth(), 420);
    // Three displays of 105 and the panel of 145 stacked.
    QCOMPARE(m_view->findChild<QWidget *>(QStringLiteral("dockWidgetContents"))->height(), 3 * 105 + 145);

    const QList<NumDisplay *> displays = m_view->numDisplays();
    QCOMPARE(text(displays.at(0), "axisLabel"), QStringLiteral("Bx (gauss)"));
    QCOMPARE(text(displays.at(1), "axisLabel"), QStringLiteral("By (milligauss)"));
    // gauss shows as G and milligauss as mG, while V stays as it is.
    QCOMPARE(text(displays.at(0), "unitsLabel"), QStringLiteral("G"));
    QCOMPARE(text(displays.at(1), "unitsLabel"), QStringLiteral("mG"));
    QCOMPARE(text(displays.at(2), "unitsLabel"), QStringLiteral("V"));
    QCOMPARE(text(displays.at(2), "fieldTypeLabel"), QStringLiteral("AC"));
    // A fresh display holds a zero peak.
    QCOMPARE(text(displays.at(2), "peakDataText"), QStringLiteral("0"));
}

void TestMeterTreeView::initQueuedFromWorker()
{
    // The controller's records cross as copies, taken when it sends them.
    registerMetaTypes();
    MeterRecords r = meter(kThree);
    // The worker posts init as a queued call and then overwrites r.settings with a one-channel
    // record. Three displays afterwards show the call carried the records as they were when
    // posted.
    QThread *worker = QThread::create([&] {
        QMetaObject::invokeMethod(m_view.get(), "init", Qt::QueuedConnection, Q_ARG(Properties, r.properties),
                                  Q_ARG(Settings, r.settings));
        r.settings = meter(kOne).settings;
    });
    worker->start();
    // The worker must finish before r leaves scope. QThread::create returns a thread with no
    // parent, so it is deleted here.
    QVERIFY(worker->wait(5000));
    delete worker;
    // QTRY_COMPARE runs the event loop until the queued init has run on the main thread.
    QTRY_COMPARE(rows(), QStringList({"D0", "D1", "D2", "P"}));
}

void TestMeterTreeView::channelCountChanges_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one channel") << QStringList{kOne} << QStringList{"D0", "P"};
    // Each step is a full init. Only the last step's channel count should decide the rows, whether
    // it grows, shrinks or returns to an earlier count.
    QTest::newRow("one to three") << QStringList{kOne, kThree} << QStringList{"D0", "D1", "D2", "P"};
    QTest::newRow("three to one") << QStringList{kThree, kOne} << QStringList{"D0", "P"};
    QTest::newRow("one, three, one") << QStringList{kOne, kThree, kOne} << QStringList{"D0", "P"};
}

void TestMeterTreeView::channelCountChanges()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    for (const QString &headers : steps) {
        const MeterRecords r = meter(headers);
        m_view->init(r.properties, r.settings);
    }
    QCOMPARE(rows(), expected);
    // The expected rows minus the one panel row.
    QCOMPARE(m_view->numDisplays().size(), expected.size() - 1);
    const MeterRecords last = meter(steps.last());
    // Axis labels must follow the last step's channel names, offset by one past the time column.
    for (int i = 0; i < m_view->numDisplays().size(); ++i)
        QCOMPARE(text(m_view->numDisplays().at(i), "axisLabel"), last.settings.adcSetting.channelNames.at(i + 1));
}

void TestMeterTreeView::sameChannelCountIsUnnecessary()
{
    MeterRecords r = meter(kThree);
    m_view->init(r.properties, r.settings);
    const QList<NumDisplay *> before = m_view->numDisplays();

    LogCapture log;
    r.settings.meterName = QStringLiteral("renamed");
    // A second init with the same channel count logs "init() unnecessary" and keeps the same
    // display objects, yet still renames the panel. The window title keeps the first settings
    // name.
    m_view->init(r.properties, r.settings);
    QVERIFY(log.contains(QStringLiteral("init() unnecessary")));
    QCOMPARE(m_view->numDisplays(), before);
    QCOMPARE(text(m_view->controlWidget(), "meterNameLabel"), QStringLiteral("renamed"));
    QCOMPARE(m_view->windowTitle(), QStringLiteral("ORVEL OG-20417"));
}

void TestMeterTreeView::tooFewColumnsBuildNoDisplays()
{
    // Seven channels pass the channel limit: one error column for seven.
    const MeterRecords seven = meter(kSeven, QStringLiteral("FENRO"));
    // numChan still counts all seven, but only one channel name survives, so the view has too few
    // names to build displays.
    QCOMPARE(int(seven.settings.adcSetting.numChan), MaxChannels + 1);
    QCOMPARE(seven.settings.adcSetting.channelNames.size(), 1);

    LogCapture log;
    m_view->init(seven.properties, seven.settings);
    // With too few names the view logs, builds no display and still shows the panel alone.
    QVERIFY(log.contains(QStringLiteral("Not enough settings or properties")));
    QCOMPARE(rows(), QStringList({"P"}));
    QVERIFY(m_view->controlWidget()->isVisible());

    // A later, sound range builds its displays before the panel.
    const MeterRecords three = meter(kThree);
    // A later init with three good channels puts all three displays back above the panel.
    m_view->init(three.properties, three.settings);
    QCOMPARE(rows(), QStringList({"D0", "D1", "D2", "P"}));
}

void TestMeterTreeView::sixChannelsBuildSixDisplays()
{
    const MeterRecords six = meter(kSix, QStringLiteral("FENRO"));
    // Exactly MaxChannels still builds a display for each channel.
    QCOMPARE(int(six.settings.adcSetting.numChan), MaxChannels);
    m_view->init(six.properties, six.settings);
    QCOMPARE(rows(), QStringList({"D0", "D1", "D2", "D3", "D4", "D5", "P"}));
    QCOMPARE(text(m_view->numDisplays().at(5), "axisLabel"), QStringLiteral("Ch6 (V)"));
}

void TestMeterTreeView::refreshBoundsItsReads()
{
    const MeterRecords one = meter(kOne);
    m_view->init(one.properties, one.settings);

    // Straight from a caller that skipped the column check.
    AdcSettingRecord seven = meter(kSeven).settings.adcSetting;
    // One field type for seven channels, so six displays find no field type to read.
    seven.fieldTypes = QStringList{QStringLiteral("DC")};
    // Calls refreshNumDispList directly, bypassing init's checks. The view expects one display per
    // numChan even though the record holds only one channel name.
    m_view->refreshNumDispList(seven);
    m_view->refreshSize();
    QCOMPARE(rows(), QStringList({"D0", "D1", "D2", "D3", "D4", "D5", "D6", "P"}));
    // The seventh display has no channel name or unit to read and shows both empty.
    QCOMPARE(text(m_view->numDisplays().at(6), "axisLabel"), QString());
    QCOMPARE(text(m_view->numDisplays().at(6), "unitsLabel"), QString());

    // A default record has no channels, which leaves only the panel.
    AdcSettingRecord none;
    m_view->refreshNumDispList(none);
    m_view->refreshSize();
    QCOMPARE(rows(), QStringList({"P"}));
}

void TestMeterTreeView::updateData_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("peaks");
    QTest::addColumn<QStringList>("shownValues");
    QTest::addColumn<QStringList>("shownPeaks");

    // A zero value, right-aligned in eight characters.
    const QString z = QStringLiteral("       0");
    // Values give their sign to the sign label and pad to eight characters. Peaks lose a leading +
    // or - and are not padded.
    QTest::newRow("one per display") << QStringList{"1.5", "-2.25", "3"} << QStringList{"+4", "-5", "6"}
                                     << QStringList{"     1.5", "    2.25", "       3"}
                                     << QStringList{"4", "5", "6"};
    // Displays without a value of their own keep the cleared zero.
    QTest::newRow("fewer than displays") << QStringList{"1.5"} << QStringList{}
                                         << QStringList{"     1.5", z, z} << QStringList{"0", "0", "0"};
    // More values than displays updates none of them, peaks included.
    QTest::newRow("more than displays") << QStringList{"1", "2", "3", "4"} << QStringList{"1", "2", "3", "4"}
                                        << QStringList{z, z, z} << QStringList{"0", "0", "0"};
    QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{z, z, z} << QStringList{"0", "0", "0"};
}

void TestMeterTreeView::updateData()
{
    QFETCH(QStringList, values);
    QFETCH(QStringList, peaks);
    QFETCH(QStringList, shownValues);
    QFETCH(QStringList, shownPeaks);

    const MeterRecords r = meter(kThree);
    m_view->init(r.properties, r.settings);
    // Clears first so every row starts from the same zeroed displays.
    m_view->clear_data();

    m_view->update_data(values, peaks);
    QStringList nowValues, nowPeaks;
    for (NumDisplay *d : m_view->numDisplays()) {
        nowValues.append(text(d, "dataText"));
        nowPeaks.append(text(d, "peakDataText"));
    }
    QCOMPARE(nowValues, shownValues);
    QCOMPARE(nowPeaks, shownPeaks);
}

void TestMeterTreeView::otherRangeDropsShownValues_data()
{
    QTest::addColumn<QString>("nextHeaders");
    QTest::addColumn<QString>("nextUnits"); // empty: the first range's
    QTest::addColumn<bool>("tenfoldSmaller"); // over-range limits
    QTest::addColumn<bool>("absoluteTime");
    QTest::addColumn<QString>("nextLabel"); // empty: the first range's
    QTest::addColumn<bool>("kept");

    // kept says whether the readings shown before the new settings survive them.
    QTest::newRow("the same range again") << kThree << QString() << false << false << QString() << true;
    QTest::newRow("the same range in absolute time") << kThree << QString() << false << true << QString() << true;
    // Within a range the limits follow the decimals the samples report, and
    // the next settings read gives the range's own again.
    QTest::newRow("the same range, other limits") << kThree << QString() << true << false << QString() << true;
    // Tenfold smaller limits plus another label make another range, so the readings go.
    QTest::newRow("another range") << kThree << QString() << true << false << QStringLiteral("+-20 (gauss)") << false;
    QTest::newRow("other units") << kThree << QStringLiteral("T") << false << false << QString() << false;
    QTest::newRow("other channels") << QStringLiteral("Time (s),Bx (tesla),By (tesla),Bz (tesla)") << QString()
                                    << false << false << QString() << false;
    QTest::newRow("fewer channels") << kOne << QString() << false << false << QString() << false;
}

// A reading shown in one range is not a reading of another: once the meter
// reports another range the displays show no value until the next sample,
// and no peak held in the old range.
void TestMeterTreeView::otherRangeDropsShownValues()
{
    QFETCH(QString, nextHeaders);
    QFETCH(QString, nextUnits);
    QFETCH(bool, tenfoldSmaller);
    QFETCH(bool, absoluteTime);
    QFETCH(QString, nextLabel);
    QFETCH(bool, kept);

    MeterRecords r = meter(kThree);
    const QList<float> limits = {20000.0f, 2000.0f, 200.0f, 20.0f}; // by decimals
    // Gives the first range its over-range limits. The next record gets these same limits or
    // tenfold smaller ones.
    r.settings.adcSetting.setOverRange(limits, {3, 2, 2, 2});
    m_view->init(r.properties, r.settings);
    // One value and one peak per display, so there is something to keep or drop.
    m_view->update_data({"-56.74", "93.04", "21.31"}, {"+71.25", "-95.5", "30.75"});
    QStringList peaksBefore;
    for (NumDisplay *d : m_view->numDisplays())
        peaksBefore << text(d, "peakDataText");

    MeterRecords next = meter(nextHeaders);
    next.settings.adcSetting.setOverRange(tenfoldSmaller ? QList<float>{2000.0f, 200.0f, 20.0f, 2.0f} : limits,
                                          {3, 2, 2, 2});
    if (!nextUnits.isEmpty())
        next.settings.adcSetting.units[0] = nextUnits;
    if (absoluteTime)
        next.settings.adcSetting.setTimeColumnFormat(true);
    if (!nextLabel.isEmpty())
        next.settings.adcSetting.label = nextLabel;
    // The path of every settings read: the panels first, then the tree view.
    m_view->refreshNumDispList(next.settings.adcSetting);
    m_view->refreshSize();
    // The displays are judged only after this init, which follows the refresh just as a settings
    // read would.
    m_view->init(next.properties, next.settings);

    const QList<NumDisplay *> displays = m_view->numDisplays();
    QCOMPARE(displays.size(), int(next.settings.adcSetting.numChan));
    // The values as shown before, with the sign moved out and padded to eight characters.
    const QStringList before = {"   56.74", "   93.04", "   21.31"};
    for (int i = 0; i < displays.size(); ++i) {
        QCOMPARE(text(displays.at(i), "unitsLabel"), next.settings.adcSetting.units.at(i));
        const QString peak = text(displays.at(i), "peakDataText");
        if (kept) {
            QCOMPARE(text(displays.at(i), "dataText"), before.at(i));
            QCOMPARE(peak, peaksBefore.at(i));
        } else {
            // Dropped readings leave the value and the sign blank.
            QCOMPARE(text(displays.at(i), "dataText").trimmed(), QString());
            QCOMPARE(text(displays.at(i), "signLabel").trimmed(), QString());
            // Nor is a peak held in another range: the display holds none.
            QVERIFY2(peak != peaksBefore.at(i), qPrintable(peak));
            bool number = false;
            // The peak still shows, but it must parse as zero.
            QCOMPARE(peak.trimmed().toDouble(&number), 0.0);
            QVERIFY2(number, qPrintable(peak));
        }
    }
    // The next sample shows as ever.
    m_view->update_data(QList<QString>{"-1.5", "2.5", "3.5"}.mid(0, displays.size()), {});
    QCOMPARE(text(displays.at(0), "signLabel"), QStringLiteral("-"));
    // After a drop, the sign and padded value show as usual.
    QCOMPARE(text(displays.at(0), "dataText"), QStringLiteral("     1.5"));
}

void TestMeterTreeView::clearData()
{
    const MeterRecords r = meter(kThree);
    m_view->init(r.properties, r.settings);
    m_view->update_data({"-1", "2", "3"}, {"+9", "8", "7"});
    m_view->clear_data();
    for (NumDisplay *d : m_view->numDisplays()) {
        // clear_data leaves a blank sign, a zero padded to eight, and an unpadded zero peak.
        QCOMPARE(text(d, "signLabel"), QStringLiteral(" "));
        QCOMPARE(text(d, "dataText"), QStringLiteral("       0"));
        QCOMPARE(text(d, "peakDataText"), QStringLiteral("0"));
    }
}

void TestMeterTreeView::quilmaHasOnlySingle()
{
    MeterRecords r = meter(QStringLiteral("Time (s),Impedance (ohm),Phase (deg)"), QStringLiteral("QUILMA"));
    // The frequency list starts with 0.
    r.properties.avblFreqs = {0, 1, 2};
    m_view->init(r.properties, r.settings);
    auto *box = m_view->controlWidget()->findChild<QComboBox *>(QStringLiteral("streamFreqComboBox"));
    // For this display name the stream frequency box offers only Single and is disabled, whatever
    // frequencies are listed.
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), QStringLiteral("Single"));
    QVERIFY(!box->isEnabled());
}

void TestMeterTreeView::noDisplayNameKeepsLabel()
{
    MeterRecords r = meter(kOne, QString());
    r.settings.meterName = QStringLiteral("should not show");
    m_view->init(r.properties, r.settings);
    // With an empty display name the panel keeps its default label and ignores the settings name.
    QCOMPARE(text(m_view->controlWidget(), "meterNameLabel"), QStringLiteral("Corvane Meter"));
}

QTEST_MAIN(TestMeterTreeView)
#include "tst_metertreeview.moc"
