/*
 * Tests the MeterList dock widget: its form and look, how detected meters are named and listed,
 * how announcements become detected or connected rows, how the ">>" and "<<" buttons move rows and
 * emit readyConnectMeter and readyDisconnectMeter, disconnectAll, connection loss, and a whole
 * connection through a MeterManager on a worker thread against an emulated meter. Every test
 * function, and every data row of it, gets a fresh MeterList from init(), which cleanup() deletes.
 * The helpers build announcement payloads and turn list rows and spied signals into strings, so
 * each check compares plain string lists.
 */
#include "app/detectedmeter.h"
#include "app/meterlist.h"
#include "app/metatypes.h"
#include "comm/meterannouncement.h"
#include "comm/serialtestkit.h"
#include "comm/serialinterface.h"
#include "control/meter.h"
#include "control/metermanager.h"
#include "meteremulator.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSerialPort>
#include <QThread>

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One announcement as a table cell: the connection kind as its first
// character, then the bytes.
QByteArray announcement(int protocol, const QByteArray &bytes)
{
    // The number comes first and announcements() reads it back with left(1).toInt(), so it must be
    // one digit; announcement(0, "KELDA2,COM7") gives "0KELDA2,COM7".
    return QByteArray::number(protocol) + bytes;
}

// A raw packet is the word, the name cut to 10 bytes, zero bytes up to byte 18, then one byte per
// address octet, all cut to size; with an 8-byte word such as "00000000", a name of up to 10 bytes
// and four octets this is 22 bytes.
QByteArray rawPacket(const QByteArray &name, QList<int> address, int size = 22,
                     const QByteArray &word = MeterAnnouncement::discoveryWord())
{
    QByteArray p = word + name.left(10);
    // The zero bytes put the address at the same offset whatever the name's length: "METER" after
    // an 8-byte word is followed by 5 zero bytes.
    p.append(QByteArray(18 - p.size(), '\0'));
    for (int octet : address)
        p.append(char(octet));
    // left() never lengthens, so a size of 30 still leaves the 22 bytes built, while 21 drops the
    // last octet.
    return p.left(size);
}

// Row texts from top to bottom, each "name\taddress" as DetectedMeter sets it.
QStringList rows(QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// A connect or disconnect signal as text: kind, address and (connect) name.
QStringList calls(const QSignalSpy &spy)
{
    // Each spied emission becomes one string, e.g. readyConnectMeter(Serial, "COM7", "KELDA2")
    // gives "0 COM7 KELDA2".
    QStringList texts;
    for (const QList<QVariant> &args : spy) {
        // The first argument is a CommProtocol, which toString() would not give as a number, so it
        // is converted through int.
        QStringList parts{QString::number(int(args.at(0).value<CommProtocol>()))};
        for (int i = 1; i < args.size(); ++i)
            parts << args.at(i).toString();
        texts << parts.join(QLatin1Char(' '));
    }
    return texts;
}

// The inodes of this process's TCP and UDP sockets, IPv4 and IPv6; false
// where the system does not list them.
bool inetSocketsOfThisProcess(QStringList *sockets)
{
    // Inodes of every TCP and UDP socket on the system, gathered first so the process's own
    // descriptors can be matched against them.
    QSet<QString> inetInodes;
    for (const char *table : {"tcp", "udp", "tcp6", "udp6"}) {
        QFile file(QStringLiteral("/proc/net/") + QLatin1String(table));
        // Any table that cannot be read makes the whole check unavailable rather than half done.
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() > 9)
                inetInodes.insert(QString::fromLatin1(fields.at(9)));
        }
    }
    // Every open descriptor of this process is a link in /proc/self/fd; sockets link to
    // "socket:[inode]".
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const int open = target.indexOf(QLatin1String("socket:["));
        // Skipping the 8 characters of "socket:[" and chopping the closing bracket leaves the
        // inode, e.g. "socket:[4711]" gives "4711".
        if (open >= 0 && inetInodes.contains(target.mid(open + 8).chopped(1)))
            sockets->append(target);
    }
    return true;
}

} // namespace

class TestMeterList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form_data();
    void form();
    void formLook();
    void addDetectedMeter_data();
    void addDetectedMeter();
    void announcements_data();
    void announcements();
    void buttonsMoveTheChosenMeter();
    void disconnectAll_data();
    void disconnectAll();
    void connectionLost_data();
    void connectionLost();
    void connectsARealMeterThroughTheManager();

private:
    // Children are found by object name on each call, so the helpers always see the list's current
    // widgets.
    QListWidget *detected() const { return list->findChild<QListWidget *>("listDetectedMeters"); }
    QListWidget *connected() const { return list->findChild<QListWidget *>("listConnectedMeters"); }
    QPushButton *button(const char *name) const { return list->findChild<QPushButton *>(name); }

    // Owned by the test: created in init(), deleted and cleared in cleanup().
    MeterList *list = nullptr;
};

void TestMeterList::initTestCase()
{
    registerMetaTypes();
}

void TestMeterList::init()
{
    list = new MeterList;
}

void TestMeterList::cleanup()
{
    delete list;
    list = nullptr;
}

void TestMeterList::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // Each row names one child of dockWidgetContents with its expected geometry and, for buttons
    // and labels, its text.
    QTest::newRow("listDetectedMeters") << "listDetectedMeters" << QRect(10, 20, 161, 211) << "";
    QTest::newRow("listConnectedMeters") << "listConnectedMeters" << QRect(250, 20, 161, 211) << "";
    QTest::newRow("connectButton") << "connectButton" << QRect(180, 100, 61, 23) << ">>";
    QTest::newRow("disconnectButton") << "disconnectButton" << QRect(180, 130, 61, 23) << "<<";
    QTest::newRow("label") << "label" << QRect(10, 5, 111, 16) << "Detected Meters";
    QTest::newRow("label_2") << "label_2" << QRect(250, 5, 121, 16) << "Connected Meters";
    QTest::newRow("detectButton") << "detectButton" << QRect(10, 240, 75, 23) << "Detect";
    QTest::newRow("detectProgBar") << "detectProgBar" << QRect(90, 240, 81, 21) << "";
    // The frame starts above the contents and spans them, so it lies under every other control.
    QTest::newRow("frame") << "frame" << QRect(0, -20, 420, 301) << "";
}

void TestMeterList::form()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    // The widget is first found by name, then its parent, geometry, font and, where it has one,
    // text are checked.
    QWidget *w = list->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), QStringLiteral("dockWidgetContents"));
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->font().family(), QStringLiteral("Arial"));
    QCOMPARE(w->font().pointSize(), 10);
    if (auto *b = qobject_cast<QPushButton *>(w))
        QCOMPARE(b->text(), text);
    if (auto *l = qobject_cast<QLabel *>(w)) {
        QCOMPARE(l->text(), text);
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    // Nothing covers a control: the frame lies under them all.
    list->show();
    // Plain frames are skipped from the hit test since controls lie on them, but list widgets are
    // frames too and are kept.
    if (w->isVisible() && (!qobject_cast<QFrame *>(w) || qobject_cast<QListWidget *>(w))) {
        // childAt() returns the deepest widget, such as a list widget's viewport, so a hit inside
        // the control also counts.
        QWidget *hit = w->parentWidget()->childAt(geometry.center());
        QVERIFY(hit == w || w->isAncestorOf(hit));
    }
}

void TestMeterList::formLook()
{
    QCOMPARE(list->objectName(), QStringLiteral("MeterList"));
    QCOMPARE(list->windowTitle(), QStringLiteral("Meter List"));
    QVERIFY(list->isHidden());
    QCOMPARE(list->minimumSize(), QSize(420, 300));
    QCOMPARE(list->maximumSize(), QSize(420, 300));
    QCOMPARE(list->font().family(), QStringLiteral("Arial"));
    QCOMPARE(list->font().pointSize(), 10);
    // Window colour 0x005B99 with white text for the dock itself; disabled text is grey 0x787878.
    QCOMPARE(list->palette().color(QPalette::Window), QColor(0x00, 0x5B, 0x99));
    QCOMPARE(list->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(list->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(list->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(0x78, 0x78, 0x78));
    QCOMPARE(list->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                                   | QDockWidget::DockWidgetFloatable);
    QVERIFY(list->styleSheet().contains("url(:/GUI/icons/close.png)"));
    QVERIFY(list->styleSheet().contains("url(:/GUI/icons/float.png)"));
    QVERIFY(list->styleSheet().contains("background: red"));
    QVERIFY(list->styleSheet().contains("icon-size: 20px"));

    auto *contents = list->findChild<QWidget *>("dockWidgetContents");
    // The contents and the frame allow up to 461 wide although the dock is fixed at 420 by 300.
    QCOMPARE(contents->maximumSize(), QSize(461, 281));
    QCOMPARE(contents->palette().color(QPalette::Window), QColor(0xDD, 0xDB, 0xD1));
    auto *frame = list->findChild<QFrame *>("frame");
    QCOMPARE(frame->frameShape(), QFrame::Panel);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    QCOMPARE(frame->maximumSize(), QSize(461, 301));

    auto *progress = list->findChild<QProgressBar *>("detectProgBar");
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->minimum(), 0);
    // The detect progress bar runs from 0 to 120, starts hidden at 0 and is shown only through
    // showDetectProgress().
    QCOMPARE(progress->maximum(), 120);
    QCOMPARE(progress->value(), 0);
    QVERIFY(progress->isTextVisible());
    QCOMPARE(progress->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    list->showDetectProgress(true);
    QVERIFY(!progress->isHidden());
    list->showDetectProgress(false);
    QVERIFY(progress->isHidden());

    QSignalSpy detect(list, &MeterList::detect);
    list->show();
    // One click on Detect emits detect exactly once.
    QTest::mouseClick(button("detectButton"), Qt::LeftButton);
    QCOMPARE(detect.count(), 1);

    // Docked in a window it is not floating.
    QMainWindow window;
    window.addDockWidget(Qt::LeftDockWidgetArea, list);
    QVERIFY(!list->isFloating());
    // Removing the dock and clearing its parent keeps the stack window from deleting the list when
    // it goes out of scope, so cleanup()'s delete stays the only one.
    window.removeDockWidget(list);
    list->setParent(nullptr);
}

void TestMeterList::addDetectedMeter_data()
{
    // The rows already listed are added as Serial and the new meter as Network, so the last row's
    // protocol shows whether anything was added.
    QTest::addColumn<QStringList>("listed"); // name|address
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("added"); // the new row, or empty

    // A meter whose address is listed already, in any row, is not added again.
    QTest::newRow("address listed: nothing") << QStringList{"PELVO3|COM4"} << "PELVO3" << "COM4" << "";
    QTest::newRow("address listed further down")
        << QStringList{"PELVO3|COM4", "KELDA2|COM5"} << "PELVO3" << "COM5" << "";
    // A new address with a listed name gets a number in brackets, one above the count or the
    // number there already.
    QTest::newRow("same name: (1)") << QStringList{"PELVO3|COM4"} << "PELVO3" << "COM5" << "PELVO3(1)\tCOM5";
    QTest::newRow("each match counts: (2)")
        << QStringList{"PELVO3|COM4", "PELVO3(1)|COM5"} << "PELVO3" << "COM6" << "PELVO3(2)\tCOM6";
    QTest::newRow("(9) becomes (10)") << QStringList{"KELDA2(9)|COM1"} << "KELDA2(9)" << "COM2"
                                      << "KELDA2(10)\tCOM2";
    // Only a digit in brackets is taken as a number, so "(a)" is kept and "(1)" added.
    QTest::newRow("only a digit is a number")
        << QStringList{"KELDA2(a)|COM1"} << "KELDA2(a)" << "COM2" << "KELDA2(a)(1)\tCOM2";
    // The names compare on their first 10 characters, so "ABCDEFGHIJK" matches the listed
    // "ABCDEFGHIJ".
    QTest::newRow("the first 10 characters compared")
        << QStringList{"ABCDEFGHIJ|COM1"} << "ABCDEFGHIJK" << "COM2" << "ABCDEFGHIJK(1)\tCOM2";
    QTest::newRow("another name as it is") << QStringList{"KELDA2|COM1"} << "PELVO3" << "COM2" << "PELVO3\tCOM2";
    // The row shows the name as plain text, markup included.
    QTest::newRow("markup stays text") << QStringList{} << "<b>X</b>" << "COM2" << "<b>X</b>\tCOM2";
}

void TestMeterList::addDetectedMeter()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, added);

    QStringList expected;
    for (const QString &row : listed) {
        const QStringList parts = row.split('|');
        list->addDetectedMeter(CommProtocol::Serial, parts.at(0), parts.at(1));
        expected << parts.at(0) + '\t' + parts.at(1);
    }
    QCOMPARE(rows(detected()), expected);

    list->addDetectedMeter(CommProtocol::Network, name, address);
    if (!added.isEmpty())
        expected << added;
    QCOMPARE(rows(detected()), expected);
    // Rows are DetectedMeter items, which hold the protocol, name and address beside the row text.
    auto *last = static_cast<DetectedMeter *>(detected()->item(detected()->count() - 1));
    QCOMPARE(last->commProtocol, added.isEmpty() ? int(CommProtocol::Serial) : int(CommProtocol::Network));
    // The row text is always built from the stored name and address joined by a tab.
    QCOMPARE(last->text(), last->meterName + '\t' + last->commAddr);
}

void TestMeterList::announcements_data()
{
    QTest::addColumn<QList<QByteArray>>("announced");
    QTest::addColumn<QStringList>("detectedRows");
    QTest::addColumn<QStringList>("connectedRows");
    QTest::addColumn<QStringList>("connects");

    const QByteArray meter = rawPacket("METER", {10, 0, 0, 5});

    // Serial and network text announcements connect at once, with the name cut to 10 characters;
    // "ABCDEFGHIJKLMN" becomes "ABCDEFGHIJ".
    QTest::newRow("serial, name over 10: connected at once")
        << QList<QByteArray>{announcement(0, "ABCDEFGHIJKLMN,COM7")} << QStringList{}
        << QStringList{"ABCDEFGHIJ\tCOM7"} << QStringList{"0 COM7 ABCDEFGHIJ"};
    QTest::newRow("network text, connected at once")
        << QList<QByteArray>{announcement(1, "KELDA2,10.0.0.9")} << QStringList{}
        << QStringList{"KELDA2\t10.0.0.9"} << QStringList{"1 10.0.0.9 KELDA2"};
    // The address is taken after the last comma, so a comma in the name stays in it.
    QTest::newRow("comma in the name") << QList<QByteArray>{announcement(0, "A,B,/dev/ttyUSB0")} << QStringList{}
                                       << QStringList{"A,B\t/dev/ttyUSB0"} << QStringList{"0 /dev/ttyUSB0 A,B"};
    // Raw packets are only listed as detected, with their octets as a dotted address; connecting
    // them takes the ">>" button.
    QTest::newRow("raw: listed, not connected")
        << QList<QByteArray>{announcement(2, meter)} << QStringList{"METER\t10.0.0.5"} << QStringList{}
        << QStringList{};
    QTest::newRow("raw of 30 bytes") << QList<QByteArray>{announcement(2, rawPacket("METER", {10, 0, 0, 5}, 30))}
                                     << QStringList{"METER\t10.0.0.5"} << QStringList{} << QStringList{};
    // A raw packet sent as network text has no comma, so it is not an announcement.
    QTest::newRow("raw bytes as network text: nothing")
        << QList<QByteArray>{announcement(1, meter)} << QStringList{} << QStringList{} << QStringList{};
    // A raw packet shorter than 22 bytes, or with another word, is rejected.
    QTest::newRow("raw of 21 bytes: nothing")
        << QList<QByteArray>{announcement(2, meter.left(21))} << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("raw, other word: nothing")
        << QList<QByteArray>{announcement(2, rawPacket("METER", {10, 0, 0, 5}, 22, "00000000"))} << QStringList{}
        << QStringList{} << QStringList{};
    QTest::newRow("no comma: nothing") << QList<QByteArray>{announcement(0, "KELDA2")} << QStringList{}
                                       << QStringList{} << QStringList{};
    QTest::newRow("protocol 7: nothing") << QList<QByteArray>{announcement(7, "KELDA2,COM7")} << QStringList{}
                                         << QStringList{} << QStringList{};
    // The announced meter is connected, not the first row listed.
    QTest::newRow("announcement with rows listed")
        << QList<QByteArray>{announcement(2, rawPacket("X", {10, 0, 0, 1})),
                             announcement(2, rawPacket("Y", {10, 0, 0, 2})), announcement(0, "ORVEL,COM3")}
        << QStringList{"X\t10.0.0.1", "Y\t10.0.0.2"} << QStringList{"ORVEL\tCOM3"} << QStringList{"0 COM3 ORVEL"};
    // An announced address that is listed already moves that row, with its protocol 2, to the
    // connected list instead of adding a new one.
    QTest::newRow("announced address listed already: that row")
        << QList<QByteArray>{announcement(2, rawPacket("X", {10, 0, 0, 1})), announcement(2, meter),
                             announcement(1, "METER,10.0.0.5")}
        << QStringList{"X\t10.0.0.1"} << QStringList{"METER\t10.0.0.5"} << QStringList{"2 10.0.0.5 METER"};
    // The replaced meter was found and is still there to choose.
    QTest::newRow("replaced row back")
        << QList<QByteArray>{announcement(0, "KELDA2,COM7"), announcement(0, "PELVO3,COM4")}
        << QStringList{"KELDA2\tCOM7"} << QStringList{"PELVO3\tCOM4"}
        << QStringList{"0 COM7 KELDA2", "0 COM4 PELVO3"};
    // Announcing the connected meter again signals a connect again but keeps one row.
    QTest::newRow("the connected meter again: one row")
        << QList<QByteArray>{announcement(0, "KELDA2,COM7"), announcement(0, "KELDA2,COM7")} << QStringList{}
        << QStringList{"KELDA2\tCOM7"} << QStringList{"0 COM7 KELDA2", "0 COM7 KELDA2"};
}

void TestMeterList::announcements()
{
    QFETCH(QList<QByteArray>, announced);
    QFETCH(QStringList, detectedRows);
    QFETCH(QStringList, connectedRows);
    QFETCH(QStringList, connects);

    QSignalSpy connecting(list, &MeterList::readyConnectMeter);
    QSignalSpy disconnecting(list, &MeterList::readyDisconnectMeter);
    LogCapture log;
    // The first character is the protocol and the rest the payload, as announcement() built it.
    for (const QByteArray &a : announced)
        list->onDeviceDetected(a.left(1).toInt(), a.mid(1));

    QCOMPARE(rows(detected()), detectedRows);
    QCOMPARE(rows(connected()), connectedRows);
    QCOMPARE(calls(connecting), connects);
    QCOMPARE(disconnecting.count(), 0);
    // Only when nothing at all ends up listed must the rejection be logged.
    if (detectedRows.isEmpty() && connectedRows.isEmpty())
        QVERIFY(log.contains(QStringLiteral("ERROR/METERLIST: Not a meter announcement")));
    // Every connect leaves exactly one connected meter, and says so in the log.
    if (!connects.isEmpty())
        QVERIFY(log.contains(QStringLiteral("STATUS/CONNECT: List connected meters size=1")));
}

void TestMeterList::buttonsMoveTheChosenMeter()
{
    // Shown so the mouse clicks reach the buttons.
    list->show();
    list->addDetectedMeter(CommProtocol::Serial, "KELDA2", "COM1");
    list->addDetectedMeter(CommProtocol::Network, "PELVO3", "10.0.0.2");
    list->addDetectedMeter(CommProtocol::NetworkRaw, "ORVEL", "10.0.0.3");
    QSignalSpy connecting(list, &MeterList::readyConnectMeter);
    QSignalSpy disconnecting(list, &MeterList::readyDisconnectMeter);
    LogCapture log;

    // The third row is selected so ">>" moves that one and not the first.
    detected()->item(2)->setSelected(true);
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    QCOMPARE(rows(detected()), (QStringList{"KELDA2\tCOM1", "PELVO3\t10.0.0.2"}));
    QCOMPARE(rows(connected()), QStringList{"ORVEL\t10.0.0.3"});
    QCOMPARE(calls(connecting), QStringList{"2 10.0.0.3 ORVEL"});

    // None selected: the first.
    QTest::mouseClick(button("disconnectButton"), Qt::LeftButton);
    QCOMPARE(rows(detected()), (QStringList{"KELDA2\tCOM1", "PELVO3\t10.0.0.2", "ORVEL\t10.0.0.3"}));
    QCOMPARE(rows(connected()), QStringList{});
    QCOMPARE(calls(disconnecting), QStringList{"2 10.0.0.3"});
    // The row being removed is logged as "Deleting item" and then at once "Item deleted", with
    // nothing logged between.
    const QStringList lines = log.lines();
    QVERIFY(lines.indexOf("Deleting item") >= 0);
    QCOMPARE(lines.indexOf("Item deleted"), lines.indexOf("Deleting item") + 1);

    // With nothing connected "<<" does nothing; ">>" takes the first row.
    QTest::mouseClick(button("disconnectButton"), Qt::LeftButton);
    // The count stays at the one earlier disconnect.
    QCOMPARE(disconnecting.count(), 1);
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    QCOMPARE(rows(connected()), QStringList{"KELDA2\tCOM1"});
    QCOMPARE(calls(connecting).last(), QStringLiteral("0 COM1 KELDA2"));

    // An announcement after "<<" connects the announced meter, not the one
    // put back.
    QTest::mouseClick(button("disconnectButton"), Qt::LeftButton);
    list->onDeviceDetected(0, "NEWA,COM9");
    QCOMPARE(rows(connected()), QStringList{"NEWA\tCOM9"});
    QCOMPARE(calls(connecting).last(), QStringLiteral("0 COM9 NEWA"));

    // With both lists empty ">>" has no row to move, so the count stays at the 3 connects so far:
    // ORVEL, KELDA2 and NEWA.
    list->clearDetectedList();
    list->clearConnectedList();
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    QCOMPARE(connecting.count(), 3);
}

void TestMeterList::disconnectAll_data()
{
    // Each connected row as "kind|name|address"; each disconnect as "kind address".
    QTest::addColumn<QStringList>("connectedRows"); // kind|name|address
    QTest::addColumn<QStringList>("disconnects");
    QTest::addColumn<QStringList>("detectedAfter");

    // Disconnects follow the connected rows' order, and each row is appended to the detected list
    // after LISTED.
    QTest::newRow("three") << QStringList{"0|KELDA2|COM1", "1|PELVO3|10.0.0.2", "2|ORVEL|10.0.0.3"}
                           << QStringList{"0 COM1", "1 10.0.0.2", "2 10.0.0.3"}
                           << QStringList{"LISTED\tCOM7", "KELDA2\tCOM1", "PELVO3\t10.0.0.2", "ORVEL\t10.0.0.3"};
    // A meter already listed as detected is disconnected but not listed twice.
    QTest::newRow("one listed already") << QStringList{"0|LISTED|COM7", "0|KELDA2|COM1"}
                                        << QStringList{"0 COM7", "0 COM1"}
                                        << QStringList{"LISTED\tCOM7", "KELDA2\tCOM1"};
    QTest::newRow("none") << QStringList{} << QStringList{} << QStringList{"LISTED\tCOM7"};
}

void TestMeterList::disconnectAll()
{
    QFETCH(QStringList, connectedRows);
    QFETCH(QStringList, disconnects);
    QFETCH(QStringList, detectedAfter);

    list->addDetectedMeter(CommProtocol::Serial, "LISTED", "COM7");
    // One meter is connected at a time through the list's own ways; more are
    // put there directly, as rows of the form's list.
    for (const QString &row : connectedRows) {
        const QStringList parts = row.split('|');
        // Rows put straight into the form's list, bypassing the list's own connect, which keeps a
        // single meter connected.
        connected()->addItem(new DetectedMeter(parts.at(0).toInt(), parts.at(1), parts.at(2)));
    }
    QSignalSpy disconnecting(list, &MeterList::readyDisconnectMeter);
    LogCapture log;

    list->disconnectAll();
    QCOMPARE(calls(disconnecting), disconnects);
    QCOMPARE(connected()->count(), 0);
    QCOMPARE(rows(detected()), detectedAfter);
    // One "disconnecting1" line per call and one "disconnecting2" line per connected row; the "no
    // meters" line only when none was connected.
    QCOMPARE(log.count("**************************************************MeterList disconnecting1"), 1);
    QCOMPARE(log.count("**************************************************MeterList disconnecting2"),
             connectedRows.size());
    QCOMPARE(log.contains("No meters on connected list while trying to disconnect"), connectedRows.isEmpty());
}

void TestMeterList::connectionLost_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("connectedAfter");

    // Only the connected meter's own address removes its row.
    QTest::newRow("match") << "10.0.0.5" << QStringList{};
    QTest::newRow("miss") << "10.0.0.6" << QStringList{"METER\t10.0.0.5"};
    QTest::newRow("this host's address misses") << "192.0.2.2" << QStringList{"METER\t10.0.0.5"};
}

void TestMeterList::connectionLost()
{
    QFETCH(QString, address);
    QFETCH(QStringList, connectedAfter);

    list->show();
    // A raw announcement is only listed, so ">>" connects it.
    list->onDeviceDetected(2, rawPacket("METER", {10, 0, 0, 5}));
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    QCOMPARE(rows(connected()), QStringList{"METER\t10.0.0.5"});
    QSignalSpy disconnecting(list, &MeterList::readyDisconnectMeter);

    // A lost connection drops the row without putting it back among the detected meters and
    // without emitting readyDisconnectMeter.
    list->onConnectionLost(address);
    QCOMPARE(rows(connected()), connectedAfter);
    QCOMPARE(rows(detected()), QStringList{});
    QCOMPARE(disconnecting.count(), 0);
}

// The list joined to a meter manager on its worker thread as a developer
// would join them, an emulated meter announced as the serial detection
// announces it.
void TestMeterList::connectsARealMeterThroughTheManager()
{
    MeterEmulator emulator(SerialTestKit::emulatorConfig());
    QString error;
    QVERIFY2(emulator.start(&error), qPrintable(error));
    QString port = emulator.portPath();
    // The manager's port name is compared without the "/dev/" prefix, so it is stripped here too.
    if (port.startsWith(QLatin1String("/dev/")))
        port.remove(0, 5);

    QThread worker;
    auto *manager = new MeterManager(QThread::currentThread(), nullptr, &worker, 0);
    // Moved to the worker so its slots and queued calls run on that thread.
    manager->moveToThread(&worker);
    worker.start();
    // The program's shutdown, also when a check fails.
    struct ShutDown
    {
        MeterManager *manager;
        QThread &worker;
        // Runs on every way out of the test, a failed check's return included: the manager is
        // flushed, the thread stopped and waited for, and only then the manager deleted.
        ~ShutDown()
        {
            MeterManager::flushBeforeQuit(manager);
            worker.quit();
            worker.wait();
            delete manager;
        }
    } shutDown{manager, worker};
    // The receiver lives on the test thread, so the queued lambda appends to statuses only on this
    // thread.
    QObject receiver;
    QStringList statuses;
    connect(manager, &MeterManager::onSetStatus, &receiver, [&statuses](QString s) { statuses << s; },
            Qt::QueuedConnection);
    manager->init();
    // The manager lives on the worker thread, so this connection is queued and the connect runs
    // there.
    connect(list, &MeterList::readyConnectMeter, manager, &MeterManager::onReadyConnectMeter);

    // A serial announcement connects at once, which emits readyConnectMeter to the manager.
    list->onDeviceDetected(0, QByteArray("ORVEL,") + port.toUtf8());
    QCOMPARE(rows(connected()), QStringList{"ORVEL\t" + port});
    // Waits until the manager's latest status is "Ready"; a timeout prints every status seen.
    QVERIFY2(QTest::qWaitFor([&] { return !statuses.isEmpty() && statuses.last() == QLatin1String("Ready"); },
                             15000),
             qPrintable(statuses.join(" | ")));
    QStringList address;
    // The connected meter list is read on the worker thread, and the test waits for it through the
    // blocking queued call.
    QMetaObject::invokeMethod(
        manager, [&] { address << manager->connectedMeterList().value(0)->link()->serialPort()->portName(); },
        Qt::BlockingQueuedConnection);
    QCOMPARE(address, QStringList{port});

    QStringList sockets;
    // Connecting a serial meter must open no TCP or UDP socket; the check is skipped where /proc
    // does not list them.
    if (inetSocketsOfThisProcess(&sockets))
        QVERIFY2(sockets.isEmpty(), qPrintable(sockets.join(' ')));
}

QTEST_MAIN(TestMeterList)
#include "tst_meterlist.moc"
