// What a user reads in the running program: every text on a label, a
// button, a selector and its open list, a tab and a progress bar must fit
// its widget and stand out from what is drawn behind it. The program runs as
// main() starts it, against the emulator with each meter model; the window
// is walked as it is shown.
//
// A text's pixels are found by drawing the window's region twice, with the
// text and with an empty one (nothing else runs in between): the pixels that
// differ are the text's, and the second picture holds what lies behind them.
// Behind a text there may be more than one colour (a progress bar's chunk
// and its track): each is judged on its own, against the text's strongest
// pixel over it.
#include "app/helpmenu.h"
#include "app/mainwindow.h"
#include "app/appconfig.h"
#include "app/prefwidget.h"
#include "app/programrun.h"
#include "control/metermanager.h"
#include "control/meter.h"
#include "meteremulator.h"
#include "metercommands.h"
#include "panels/controlwidget.h"
#include "panels/datamanagerwidget.h"
#include "panels/numdisplay.h"
#include "preferencestestkit.h"
#include "windowlookkit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using WindowLook::textContrast;

QString describe(const QWidget *w)
{
    QStringList path;
    for (const QObject *o = w; o; o = o->parent()) {
        const QString name = o->objectName();
        path.prepend(name.isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : name);
        if (o->isWidgetType() && static_cast<const QWidget *>(o)->isWindow())
            break;
    }
    return path.join(QLatin1Char('/'));
}

// Walks the shown widgets of one window and notes every text that does not
// fit or does not read.
class Walker
{
public:
    explicit Walker(QString where) : m_where(std::move(where)) {}

    QStringList faults;
    int texts = 0;

    void walk(QWidget *window)
    {
        QList<QWidget *> widgets = window->findChildren<QWidget *>();
        widgets.prepend(window);
        for (QWidget *w : qAsConst(widgets)) {
            if (!w->isVisible() || w->window() != window || w->visibleRegion().isEmpty())
                continue;
            if (auto *label = qobject_cast<QLabel *>(w))
                checkLabel(label);
            else if (auto *box = qobject_cast<QComboBox *>(w))
                checkComboBox(box);
            else if (auto *tabs = qobject_cast<QTabBar *>(w))
                checkTabBar(tabs);
            else if (auto *bar = qobject_cast<QProgressBar *>(w))
                checkProgressBar(bar);
            else if (auto *button = qobject_cast<QAbstractButton *>(w))
                checkButton(button);
        }
    }

private:
    void fault(const QWidget *w, const QString &text, const QString &what)
    {
        faults << QStringLiteral("%1: %2 \"%3\": %4").arg(m_where, describe(w), text, what);
    }

    // Draws `area` of w's window with the text and after `blank`, then
    // `restore`s it; judges the contrast.
    void checkContrast(QWidget *w, const QRect &area, const QString &text, const std::function<void()> &blank,
                       const std::function<void()> &restore)
    {
        ++texts;
        QWidget *top = w->window();
        const QRect inTop(w->mapTo(top, area.topLeft()), area.size());
        const QImage with = top->grab(inTop).toImage();
        blank();
        const QImage without = top->grab(inTop).toImage();
        restore();
        QString detail;
        const double ratio = textContrast(with, without, &detail);
        if (ratio < 0)
            fault(w, text, QStringLiteral("no pixel of the text is drawn"));
        else if (ratio < 4.5)
            fault(w, text, QStringLiteral("contrast ") + detail);
    }

    void checkLabel(QLabel *label)
    {
        const QString text = label->text();
        if (text.trimmed().isEmpty() || label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
            return;
        const QFontMetrics fm(label->font());
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        const QRect need = fm.boundingRect(room, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
                                           text);
        if (need.width() > room.width() || need.height() > room.height())
            fault(label, text, QStringLiteral("needs %1 x %2, has %3 x %4")
                                   .arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height()));
        checkContrast(label, label->rect(), text, [label] { label->setText(QString()); },
                      [label, text] { label->setText(text); });
    }

    void checkButton(QAbstractButton *button)
    {
        const QString text = button->text();
        if (text.isEmpty())
            return;
        auto *tool = qobject_cast<QToolButton *>(button);
        // Image buttons carry "..." under their image.
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        QRect room;
        if (qobject_cast<QCheckBox *>(button))
            room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
        else if (qobject_cast<QPushButton *>(button))
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        else
            room = button->contentsRect();
        if (!button->icon().isNull())
            room.setLeft(room.left() + button->iconSize().width() + 4);
        const QFontMetrics fm(button->font());
        QString plain = text;
        plain.remove(QLatin1Char('&'));
        const int need = fm.horizontalAdvance(plain);
        if (need > room.width() || fm.height() > room.height())
            fault(button, text, QStringLiteral("needs %1 x %2, has %3 x %4")
                                    .arg(need).arg(fm.height()).arg(room.width()).arg(room.height()));
        checkContrast(button, button->rect(), text, [button] { button->setText(QString()); },
                      [button, text] { button->setText(text); });
    }

    void checkComboBox(QComboBox *box)
    {
        if (box->count() == 0)
            return;
        const QSignalBlocker quiet(box);
        const int current = box->currentIndex();
        if (current >= 0) {
            const QString text = box->itemText(current);
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = box->isEditable();
            option.currentText = text;
            const QRect room =
                box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
            const int need = QFontMetrics(box->font()).horizontalAdvance(text);
            if (need > room.width())
                fault(box, text, QStringLiteral("needs %1, has %2").arg(need).arg(room.width()));
            checkContrast(box, box->rect(), text, [box, current] { box->setItemText(current, QString()); },
                          [box, current, text] { box->setItemText(current, text); });
        }

        // The open list, as the user sees it on a click.
        box->showPopup();
        QAbstractItemView *view = box->view();
        if (!QTest::qWaitFor([view] { return view->isVisible(); }, 2000)) {
            fault(box, QString(), QStringLiteral("the list does not open"));
            return;
        }
        QCoreApplication::processEvents();
        const QFontMetrics fm(view->font());
        for (int row = 0; row < box->count(); ++row) {
            const QString text = box->itemText(row);
            const QModelIndex index = box->model()->index(row, box->modelColumn(), box->rootModelIndex());
            const QRect rect = view->visualRect(index);
            if (text.isEmpty() || !view->viewport()->rect().intersects(rect))
                continue;
            // The item draws its text inside a small margin on each side.
            const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
            const int need = fm.horizontalAdvance(text) + 2 * margin;
            if (need > rect.width() || fm.height() > rect.height())
                fault(view, text, QStringLiteral("needs %1 x %2 in the list, has %3 x %4")
                                      .arg(need).arg(fm.height()).arg(rect.width()).arg(rect.height()));
            checkContrast(view->viewport(), rect, text, [box, row] { box->setItemText(row, QString()); },
                          [box, row, text] { box->setItemText(row, text); });
        }
        box->hidePopup();
        QTest::qWaitFor([view] { return !view->isVisible(); }, 2000);
        if (box->currentIndex() != current)
            box->setCurrentIndex(current);
    }

    void checkTabBar(QTabBar *tabs)
    {
        for (QToolButton *scroll : tabs->findChildren<QToolButton *>()) {
            if (scroll->isVisible())
                fault(tabs, QString(), QStringLiteral("scroll arrows: not every tab is in sight"));
        }
        const QFontMetrics fm(tabs->font());
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i))
                continue;
            const QString text = tabs->tabText(i);
            const QRect rect = tabs->tabRect(i);
            if (!tabs->rect().contains(rect))
                fault(tabs, text, QStringLiteral("the tab lies outside its bar"));
            const int need = fm.horizontalAdvance(text);
            if (need > rect.width() || fm.height() > rect.height())
                fault(tabs, text, QStringLiteral("needs %1 x %2, has %3 x %4")
                                      .arg(need).arg(fm.height()).arg(rect.width()).arg(rect.height()));
            if (text.isEmpty())
                continue;
            checkContrast(tabs, rect.intersected(tabs->rect()), text, [tabs, i] { tabs->setTabText(i, QString()); },
                          [tabs, i, text] { tabs->setTabText(i, text); });
        }
    }

    void checkProgressBar(QProgressBar *bar)
    {
        const QString text = bar->text();
        if (!bar->isTextVisible() || text.trimmed().isEmpty())
            return;
        const int need = QFontMetrics(bar->font()).horizontalAdvance(text);
        if (need > bar->contentsRect().width())
            fault(bar, text, QStringLiteral("needs %1, has %2").arg(need).arg(bar->contentsRect().width()));
        const QString format = bar->format();
        checkContrast(bar, bar->rect(), text, [bar] { bar->setFormat(QString()); },
                      [bar, format] { bar->setFormat(format); });
    }

    QString m_where;
};

EmulatorConfig meterConfig(const QString &profile, bool noCard)
{
    EmulatorConfig config;
    config.profile = profile;
    if (noCard) {
        InjectedFault fault;
        fault.kind = FaultKind::SdNoCard;
        fault.command = MeterCommand::GetSdDir;
        config.faults << fault;
    }
    return config;
}

// The first directory and its download run are over: the list is live, or
// there is none to show.
bool downloadRunOver(MainWindow *w)
{
    auto *tree = w->findChild<QWidget *>(QStringLiteral("datasetTree"));
    return tree && (!tree->isVisible() || tree->isEnabled());
}

DataManagerWidget *managerOf(MainWindow *w)
{
    return w->findChild<DataManagerWidget *>();
}

QProgressBar *progressOf(MainWindow *w)
{
    DataManagerWidget *m = managerOf(w);
    return m ? m->findChild<QProgressBar *>(QStringLiteral("downloadProgress")) : nullptr;
}

// What the screen shows of w: the window's last painted pixels, not a fresh
// drawing of its current state.
QImage onScreen(QWidget *w)
{
    QWidget *top = w->window();
    const QPoint at = w->mapTo(top, QPoint(0, 0));
    return top->windowHandle()
        ->screen()
        ->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage drawn(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The middle of two button images, where the image rules draw, matches.
bool sameLook(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return false;
    const QRect middle = a.rect().adjusted(a.width() / 4, a.height() / 4, -a.width() / 4, -a.height() / 4);
    int differing = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) > 24)
                ++differing;
        }
    }
    return differing * 50 < middle.width() * middle.height();
}

// Whether a drawn box holds any text: more than one colour in it.
bool showsText(QWidget *w)
{
    const QImage image = drawn(w);
    const QRgb first = image.pixel(image.width() / 2, image.height() / 2);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

// Answers the next modal file dialog as a user does: types the name, picks
// the filter and presses Return. A dialog that is still open a while later
// is cancelled, so that a test fails instead of waiting for ever.
// Returns the dialog's folder once it has been answered.
std::shared_ptr<QString> answerFileDialog(const QString &typed, const QString &filter)
{
    auto folder = std::make_shared<QString>();
    auto *poll = new QTimer;
    poll->setInterval(20);
    auto answeredAt = std::make_shared<QElapsedTimer>();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, typed, filter, folder, answeredAt] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (answeredAt->isValid()) {
            if (!dialog || !dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
            } else if (answeredAt->elapsed() > 3000) {
                qWarning() << "the file dialog did not take" << typed;
                dialog->reject();
            }
            return;
        }
        if (!dialog || !dialog->isVisible())
            return;
        answeredAt->start();
        *folder = dialog->directory().absolutePath();
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!types || !name) {
            dialog->reject();
            return;
        }
        const int wanted = types->findText(filter);
        while (types->currentIndex() < wanted)
            QTest::keyClick(types, Qt::Key_Down);
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Delete);
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
        // A completer's list may have taken the first Return.
        if (dialog->isVisible())
            QTest::keyClick(name, Qt::Key_Return);
    });
    poll->start();
    return folder;
}

} // namespace

class TestWindowLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyWindowReads_data();
    void everyWindowReads();
    void windowFitsALaptopScreen_data();
    void windowFitsALaptopScreen();
    void playButtonShowsTheStoppedStream_data();
    void playButtonShowsTheStoppedStream();
    void noValueBeforeTheFirstReading_data();
    void noValueBeforeTheFirstReading();
    void recordNameWithoutExtension_data();
    void recordNameWithoutExtension();

private:
    bool start(const EmulatorConfig &config);
    void walk(QWidget *window, const QString &where);

    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MeterEmulator> m_emulator;
    std::unique_ptr<ProgramRun> m_run;
    QStringList m_faults;
    int m_texts = 0;
};

void TestWindowLook::initTestCase()
{
}

void TestWindowLook::init()
{
    m_folder = std::make_unique<WorkingFolder>();
    QVERIFY(m_folder->entered());
    m_faults.clear();
    m_texts = 0;
}

void TestWindowLook::cleanup()
{
    if (m_run)
        m_run->end();
    m_run.reset();
    m_emulator.reset();
    m_folder.reset();
}

bool TestWindowLook::start(const EmulatorConfig &config)
{
    return WindowLook::LaptopRun::startProgram(config, &m_emulator, &m_run);
}

void TestWindowLook::walk(QWidget *window, const QString &where)
{
    QCoreApplication::processEvents();
    Walker walker(where);
    walker.walk(window);
    m_faults << walker.faults;
    m_texts += walker.texts;
}

void TestWindowLook::everyWindowReads_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("noCard");
    QTest::addColumn<bool>("duringDownload");

    for (const char *profile : {"flash-gauss", "sd-card", "quilma", "no-settings", "six-channel", "kelda2",
                                "pelvo3pro", "unknown"})
        QTest::newRow(profile) << QString::fromLatin1(profile) << false << false;
    QTest::newRow("flash-gauss, during the download") << "flash-gauss" << false << true;
    QTest::newRow("sd-card, no card") << "sd-card" << true << false;
}

void TestWindowLook::everyWindowReads()
{
    QFETCH(QString, profile);
    QFETCH(bool, noCard);
    QFETCH(bool, duringDownload);

    EmulatorConfig config = meterConfig(profile, noCard);
    if (duringDownload) {
        // Sets long enough to be caught under way at 115200 baud.
        config.storedSets = 6;
    }
    QVERIFY(start(config));
    MainWindow *w = m_run->window();

    if (duringDownload) {
        QVERIFY(QTest::qWaitFor(
            [w] {
                QProgressBar *bar = progressOf(w);
                return bar && bar->isVisible() && bar->text().startsWith(QLatin1String("Downloading Data Set #"))
                       && bar->value() > bar->minimum();
            },
            20000));
        walk(w, profile + QStringLiteral(" downloading"));
    } else {
        QVERIFY(managerOf(w));
        if (noCard)
            QTRY_COMPARE_WITH_TIMEOUT(progressOf(w)->text(), QStringLiteral("No SD Card "), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(downloadRunOver(w), 30000);
        QTest::qWait(300);
        walk(w, profile);
        // The docks that share a place as tabs, each in front once.
        for (QDockWidget *dock : w->findChildren<QDockWidget *>()) {
            if (dock->isVisible() || w->tabifiedDockWidgets(dock).isEmpty())
                continue;
            dock->raise();
            QTRY_VERIFY(dock->isVisible());
            walk(w, profile + QStringLiteral(" ") + dock->windowTitle());
        }

        w->findChild<QAction *>(QStringLiteral("action_Preferences"))->trigger();
        QTRY_VERIFY(w->prefWidget()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(w->prefWidget()));
        walk(w->prefWidget(), profile + QStringLiteral(" preferences"));
        w->prefWidget()->hide();

        w->findChild<QAction *>(QStringLiteral("action_Help_Topics"))->trigger();
        QTRY_VERIFY(w->helpMenu()->isVisible());
        walk(w, profile + QStringLiteral(" help"));
    }

    QVERIFY2(m_texts > 10, qPrintable(QString::number(m_texts)));
    QVERIFY2(m_faults.isEmpty(), qPrintable(QStringLiteral("\n") + m_faults.join(QLatin1Char('\n'))));
}

namespace {

// The most common laptop screen among field users, and what a window
// manager's frame takes of it: two side borders, a title bar and a bottom
// border, and a task bar along the bottom edge.
const QSize LaptopScreen(1366, 768);
const QSize FrameAllowance(16, 31 + 8 + 40);

QString sizeText(const QSize &s)
{
    return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height());
}

// What of the window does not fit `room`: the window itself, its docks and
// the status text.
QStringList misfits(MainWindow *w, const QSize &room, const QString &where)
{
    QStringList faults;
    const QRect inside(QPoint(0, 0), room);
    if (w->width() > room.width() || w->height() > room.height()
        || w->minimumSizeHint().width() > room.width() || w->minimumSizeHint().height() > room.height()) {
        QStringList docks;
        for (QDockWidget *dock : w->findChildren<QDockWidget *>()) {
            if (dock->isVisible())
                docks << QStringLiteral("%1 at %2,%3 needs %4").arg(dock->windowTitle()).arg(dock->x()).arg(dock->y())
                             .arg(sizeText(dock->minimumSizeHint().expandedTo(dock->minimumSize())));
        }
        faults << QStringLiteral("%1: the window is %2 and needs %3, the screen leaves it %4 (%5)")
                      .arg(where, sizeText(w->size()), sizeText(w->minimumSizeHint()), sizeText(room),
                           docks.join(QStringLiteral("; ")));
    }
    for (QDockWidget *dock : w->findChildren<QDockWidget *>()) {
        // A tab behind another lies out of sight, wherever it is put.
        if (!dock->isVisible() || dock->isFloating() || dock->visibleRegion().isEmpty())
            continue;
        const QRect at(dock->mapTo(w, QPoint(0, 0)), dock->size());
        if (!inside.contains(at))
            faults << QStringLiteral("%1: the dock \"%2\" lies at %3,%4 %5, beyond the screen")
                          .arg(where, dock->windowTitle()).arg(at.x()).arg(at.y()).arg(sizeText(at.size()));
    }
    QLabel *status = w->statusLabel();
    const QRect statusAt(status->mapTo(w, QPoint(0, 0)), status->size());
    const int need = status->fontMetrics().horizontalAdvance(status->text()) + status->indent();
    if (!status->isVisible() || !inside.contains(statusAt) || need > status->contentsRect().width())
        faults << QStringLiteral("%1: the status \"%2\" needs %3 px, has %4 px at %5,%6 %7")
                      .arg(where, status->text()).arg(need).arg(status->contentsRect().width())
                      .arg(statusAt.x()).arg(statusAt.y()).arg(sizeText(statusAt.size()));
    return faults;
}

// The window's layout settles over a few passes of the event loop, more on
// a loaded machine: what still misfits once it has had the time to settle.
QStringList settledMisfits(MainWindow *w, const QSize &room, const QString &where)
{
    QStringList faults;
    QTest::qWaitFor([&] {
        faults = misfits(w, room, where);
        return faults.isEmpty();
    }, 5000);
    return faults;
}

} // namespace

void TestWindowLook::windowFitsALaptopScreen_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("noCard");
    for (const char *profile : {"flash-gauss", "sd-card", "quilma", "no-settings", "six-channel", "kelda2",
                                "pelvo3pro", "unknown"})
        QTest::newRow(profile) << QString::fromLatin1(profile) << false;
    QTest::newRow("sd-card, no card") << "sd-card" << true;
}

// A meter's docks, and then the help window among them, on a laptop screen:
// the window stays within what the screen leaves it, every dock lies on the
// screen and the status text is whole.
void TestWindowLook::windowFitsALaptopScreen()
{
    QFETCH(QString, profile);
    QFETCH(bool, noCard);
    QVERIFY(start(meterConfig(profile, noCard)));
    MainWindow *w = m_run->window();
    QVERIFY(managerOf(w));
    if (noCard)
        QTRY_COMPARE_WITH_TIMEOUT(progressOf(w)->text(), QStringLiteral("No SD Card "), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(downloadRunOver(w), 30000);

    const QSize room = LaptopScreen - FrameAllowance;
    w->setGeometry(QRect(QPoint(0, 0), room));
    QStringList faults = settledMisfits(w, room, profile);

    w->findChild<QAction *>(QStringLiteral("action_Help_Topics"))->trigger();
    QTRY_VERIFY(w->helpMenu()->isVisible());
    w->setGeometry(QRect(QPoint(0, 0), room));
    faults << settledMisfits(w, room, profile + QStringLiteral(" with help"));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("\n") + faults.join(QLatin1Char('\n'))));
}

void TestWindowLook::playButtonShowsTheStoppedStream_data()
{
    QTest::addColumn<QString>("selector");
    QTest::newRow("interval") << "streamFreqComboBox";
    QTest::newRow("range") << "adcSettingsComboBox";
}

// A change of interval or range stops the stream; the play button must look
// stopped on the screen, without the mouse passing over it.
void TestWindowLook::playButtonShowsTheStoppedStream()
{
    QFETCH(QString, selector);
    QVERIFY(start(WindowLook::meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = m_run->window();
    auto *panel = w->findChild<ControlWidget *>();
    QVERIFY(panel);
    auto *play = panel->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    auto *box = panel->findChild<QComboBox *>(selector);
    QVERIFY(play && box);
    QTRY_VERIFY_WITH_TIMEOUT(play->isVisible() && box->isVisible() && box->currentIndex() >= 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(downloadRunOver(w), 20000);
    QTest::qWait(200);
    const QImage stopped = drawn(play);

    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 10000);
    QTRY_VERIFY(play->isChecked());
    const QImage streaming = drawn(play);
    QVERIFY2(!sameLook(stopped, streaming), "the stream's look is the stopped one");
    QTRY_VERIFY(sameLook(onScreen(play), streaming));

    // Another entry, chosen with the keyboard.
    const int before = box->currentIndex();
    box->setFocus();
    QTest::keyClick(box, before + 1 < box->count() ? Qt::Key_Down : Qt::Key_Up);
    QVERIFY(box->currentIndex() != before);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Ready"), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(play->isCheckable() && box->findText(QStringLiteral("Updating Meter...")) < 0, 15000);
    QVERIFY(!play->isChecked());
    QVERIFY(sameLook(drawn(play), stopped));
    QTRY_VERIFY2(sameLook(onScreen(play), stopped), "the screen still shows the stream's pause image");
}

void TestWindowLook::noValueBeforeTheFirstReading_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("noCard");
    QTest::newRow("meter without settings") << "no-settings" << false;
    QTest::newRow("no SD card") << "sd-card" << true;
    QTest::newRow("meter without storage") << "quilma" << false;
}

// Until a sample arrives a display has no value to show: not the look of a
// value beyond the range.
void TestWindowLook::noValueBeforeTheFirstReading()
{
    QFETCH(QString, profile);
    QFETCH(bool, noCard);
    EmulatorConfig config = meterConfig(profile, noCard);
    QVERIFY(start(config));
    MainWindow *w = m_run->window();
    QTRY_VERIFY_WITH_TIMEOUT(!w->findChildren<NumDisplay *>().isEmpty()
                                 && w->findChildren<NumDisplay *>().first()->isVisible(),
                             20000);
    QTest::qWait(500);
    for (NumDisplay *display : w->findChildren<NumDisplay *>()) {
        for (const char *name : {"signLabel", "dataText"}) {
            auto *box = display->findChild<QLabel *>(QLatin1String(name));
            QVERIFY(box);
            QVERIFY2(box->text().trimmed().isEmpty(), qPrintable(box->text()));
            QVERIFY2(!showsText(box), name);
        }
    }
}

void TestWindowLook::recordNameWithoutExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written"); // empty: refused
    // Each row its own name: the rows share the data folder.
    QTest::newRow("CSV") << "session1" << "CSV (*.csv)" << "session1.csv";
    QTest::newRow("tab delimited") << "session2" << "Tab delimited(*.tsv)" << "session2.tsv";
    QTest::newRow("all files") << "session3" << "All Files (*)" << "session3.csv";
    QTest::newRow("own extension") << "session4.tsv" << "CSV (*.csv)" << "session4.tsv";
    QTest::newRow("folder that is not there") << "missing/session5" << "CSV (*.csv)" << "";
}

// Recording asked for while streaming, the name typed into the toolkit's
// dialog; a name the store cannot take leaves the user a running stream.
void TestWindowLook::recordNameWithoutExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QVERIFY(start(WindowLook::meterConfig(QStringLiteral("flash-gauss"))));
    MainWindow *w = m_run->window();
    auto *panel = w->findChild<ControlWidget *>();
    QVERIFY(panel);
    auto *play = panel->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    auto *record = panel->findChild<QToolButton *>(QStringLiteral("meterRecord"));
    QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(downloadRunOver(w), 20000);
    QTest::qWait(200);
    const QImage idle = drawn(play);

    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Streaming Data"), 10000);
    const QImage streaming = drawn(play);

    // Every status the window is given, in order: the recording's own is
    // followed by "Streaming Data" at its first sample, sooner or later.
    QObject said;
    QStringList statuses;
    QObject::connect(m_run->manager(), &MeterManager::onSetStatus, &said,
                     [&statuses](QString status) { statuses << status; }, Qt::QueuedConnection);
    const std::shared_ptr<QString> answered = answerFileDialog(typed, filter);
    const int streamsBefore = m_emulator->frameCount(MeterCommand::StartStream);
    QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(!answered->isEmpty(), 15000);
    const QString folder = *answered;

    if (!written.isEmpty()) {
        QTRY_VERIFY2_WITH_TIMEOUT(statuses.contains(QStringLiteral("Recording Data")),
                                  qPrintable(statuses.join(QStringLiteral(" | "))), 15000);
        QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + written), qPrintable(folder + '/' + written));
        QTRY_VERIFY(record->isChecked());
        return;
    }
    const QString refused = QDir(folder).absoluteFilePath(typed + QStringLiteral(".csv"));
    QTRY_VERIFY_WITH_TIMEOUT(m_emulator->frameCount(MeterCommand::StartStream) > streamsBefore, 15000);
    QTRY_VERIFY(play->isChecked());
    QVERIFY(!record->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(sameLook(onScreen(play), streaming), 5000);
    QVERIFY(!sameLook(streaming, idle));
    QVERIFY(!QFileInfo::exists(refused));
}

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
