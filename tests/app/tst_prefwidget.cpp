/*
 * Tests the preferences pane, the exit confirmation and the config owner, wired together as init()
 * wires them. Each test gets a fresh working folder, AppConfig, PrefWidget and ExitWarning. The
 * pane's updateProperties goes into AppConfig::onUpdatePref, AppConfig::loadPref goes back into
 * the pane, and the exit box's exitChecked goes into AppConfig::onExit. The tests check form texts
 * and layout, check box clicks reaching the config file at once, the warnings on formatting and on
 * a bad backup path, and how the exit box answers Ok, Cancel and Return. ModalAnswer is armed
 * before the click that opens a box, because the tests read its fields right after that click
 * returns.
 */
#include "app/appconfig.h"
#include "app/exitwarning.h"
#include "app/prefwidget.h"
#include "preferencestestkit.h"
#include "support/filecontents.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Waits for the next modal message box, notes its text and format, and presses
// `button` on it.
struct ModalAnswer
{
    // Text, format and title of the box that was answered; seen stays false until a box is found,
    // which tells the tests the warning came at all.
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QString title;
    bool seen = false;

    void arm(QMessageBox::StandardButton button)
    {
        // Polling every 10 ms rather than acting at once: the box only exists after the click has
        // opened it, and the timer keeps firing inside the box's event loop while the click waits.
        auto *poll = new QTimer;
        poll->setInterval(10);
        // The timer is the connection's context, so the connection ends with it; `this` is
        // captured, so the ModalAnswer must outlive the box's answer, as the tests' locals do.
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, button] {
            // Until a message box is the active modal widget, the cast gives null and this tick
            // does nothing.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            text = box->text();
            format = box->textFormat();
            title = box->windowTitle();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
            // deleteLater rather than delete, because this runs inside the timer's own timeout;
            // one box is answered per arm().
            poll->deleteLater();
        });
        poll->start();
    }

    // The same, answering with a key typed on the box as it comes up.
    void armKey(Qt::Key key)
    {
        // A zero-delay shot that re-arms itself through armKey until a box is up, so each retry is
        // one more pass of the event loop.
        QTimer::singleShot(0, [this, key] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                armKey(key);
                return;
            }
            seen = true;
            title = box->windowTitle();
            QTest::keyClick(box, key);
            // A key the box ignores would leave it open: close it so that
            // the test goes on to its checks.
            if (box->isVisible())
                QTimer::singleShot(0, box, [box] { box->done(-1); });
        });
    }
};

} // namespace

// The pane, the owner and the confirmation joined as the main window joins
// them, in a working folder of their own per test.
class TestPrefWidget : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init before and cleanup after every test function, and once per data row of a
    // data-driven one.
    void init();
    void cleanup();
    // Each *_data function adds the rows; its test reads the columns by name with QFETCH.
    void formTexts_data();
    void formTexts();
    void formSizes();
    void clickStoresAtOnce_data();
    void clickStoresAtOnce();
    void deleteBuffersAsksNothing();
    void formatMeter_data();
    void formatMeter();
    void formatWarningKeysEraseNothing_data();
    void formatWarningKeysEraseNothing();
    void backupLocationReturn_data();
    void backupLocationReturn();
    void exitConfirmation_data();
    void exitConfirmation();
    void exitEnterKeepsUnwrittenSamples_data();
    void exitEnterKeepsUnwrittenSamples();

private:
    // Writes raw bytes to AppConfig::fileName in the current folder, which init has made the
    // per-test working folder.
    void writeConfig(const QByteArray &content);
    QByteArray configBytes() const { return contents(QString::fromLatin1(AppConfig::fileName)); }
    // Looks the name up in the pane first, then in the exit box; a name found in both resolves to
    // the pane's widget, and null comes back when neither has it.
    template<typename T> T *child(const char *name) const
    {
        T *w = m_pane->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            w = m_exit->findChild<T *>(QString::fromLatin1(name));
        return w;
    }

    // Created in this order by init and reset in the reverse order by cleanup, so the working
    // folder goes last.
    std::unique_ptr<WorkingFolder> m_workDir;
    std::unique_ptr<AppConfig> m_config;
    std::unique_ptr<PrefWidget> m_pane;
    std::unique_ptr<ExitWarning> m_exit;
};

void TestPrefWidget::init()
{
    // If the folder cannot be entered, QVERIFY fails init and the test body does not run.
    m_workDir = std::make_unique<WorkingFolder>();
    QVERIFY(m_workDir->entered());
    m_config = std::make_unique<AppConfig>();
    m_pane = std::make_unique<PrefWidget>();
    m_exit = std::make_unique<ExitWarning>();
    // formSizes expects this title back unchanged on the exit box.
    m_exit->setWindowTitle(QStringLiteral("Vintrel"));
    // The pane holds the config's properties object from the start; tests that need the file's
    // values call loadConfig themselves.
    m_pane->setAppProperties(m_config->appProperties());
    connect(m_pane.get(), &PrefWidget::updateProperties, m_config.get(), &AppConfig::onUpdatePref);
    connect(m_config.get(), &AppConfig::loadPref, m_pane.get(), &PrefWidget::onLoadPref);
    connect(m_exit.get(), &ExitWarning::exitChecked, m_config.get(), &AppConfig::onExit);
}

void TestPrefWidget::cleanup()
{
    // The two widgets go before the config they are connected to.
    m_exit.reset();
    m_pane.reset();
    m_config.reset();
    m_workDir.reset();
}

void TestPrefWidget::formTexts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    // Columns are the object name, the expected text and the tooltip, where an empty tooltip means
    // none; the label and exitCheckBox rows are found in the exit box through child's fallback.
    QTest::newRow("absTimeCheckBox") << QByteArray("absTimeCheckBox") << "Show absolute time" << QString();
    QTest::newRow("exitWarningCheckBox") << QByteArray("exitWarningCheckBox") << "Show warning on exit" << QString();
    QTest::newRow("pushButton") << QByteArray("pushButton") << "Delete All Buffers"
                                << "This will delete all buffers that have been saved to the hard drive.  Data Sets "
                                   "will be saved to the hard drive when connecting a meter.";
    QTest::newRow("pushButton_2") << QByteArray("pushButton_2") << "Format Meter Memory" << QString();
    QTest::newRow("label_2") << QByteArray("label_2") << "Backup location:" << QString();
    QTest::newRow("backupLocText") << QByteArray("backupLocText") << "C:\\save_my\\stuff_here" << QString();
    QTest::newRow("backupLocButton") << QByteArray("backupLocButton") << "Browse" << QString();
    QTest::newRow("label") << QByteArray("label") << "Are you sure you want to quit?" << QString();
    QTest::newRow("exitCheckBox") << QByteArray("exitCheckBox") << "Don't show this warning again" << QString();
}

void TestPrefWidget::formTexts()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    // The text is read by widget kind, and anything that is neither a button nor a label is read
    // as a QPlainTextEdit, so only those three kinds may appear in the rows.
    QWidget *w = child<QWidget>(name.constData());
    QVERIFY(w);
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else
        QCOMPARE(qobject_cast<QPlainTextEdit *>(w)->toPlainText(), text);
    QCOMPARE(w->toolTip(), toolTip);
    // With no config loaded, every check box starts unticked.
    if (auto *box = qobject_cast<QCheckBox *>(w))
        QVERIFY(!box->isChecked());
}

void TestPrefWidget::formSizes()
{
    m_pane->show();
    m_exit->show();
    // Waiting for exposure lets the layout settle before any size or geometry is read.
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    QCOMPARE(m_pane->windowTitle(), QStringLiteral("Preferences"));
    // At least the form's size, and as large as the controls' texts need
    // with the fonts at hand; the backup row stays below the visible part.
    QVERIFY(m_pane->minimumWidth() <= 80);
    // Equal minimum and maximum heights: the pane's height is fixed.
    QCOMPARE(m_pane->minimumHeight(), m_pane->maximumHeight());
    QVERIFY(m_pane->maximumWidth() >= 244);
    QVERIFY(m_pane->maximumHeight() >= 155);
    // The grab's size equals the maximum size, so the pane is shown at its largest.
    QCOMPARE(m_pane->grab().size(), m_pane->maximumSize());
    QVERIFY(m_pane->widget()->height() >= 150);
    // bottom carries the previous control's bottom edge, so the four must lie in this order from
    // the top down; as bottom() is top + height - 1, a control from y 0 with height 20 lets the
    // next start at y 19 or lower down.
    int bottom = 0;
    for (const char *name : {"absTimeCheckBox", "exitWarningCheckBox", "pushButton", "pushButton_2"}) {
        QWidget *w = m_pane->findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height(), name);
        QVERIFY2(w->geometry().top() >= bottom, name);
        QVERIFY2(m_pane->widget()->rect().contains(w->geometry()), name);
        bottom = w->geometry().bottom();
    }
    // The backup edit begins at or below the inner widget's height, and its label is not visible.
    QVERIFY(child<QPlainTextEdit>("backupLocText")->y() >= m_pane->widget()->height());
    QVERIFY(!child<QLabel>("label_2")->isVisible());
    QVERIFY(child<QPushButton>("pushButton_2")->isVisible());
    // The format button hides and shows again through hideFormatMeterButton.
    m_pane->hideFormatMeterButton(true);
    QVERIFY(!child<QPushButton>("pushButton_2")->isVisible());
    m_pane->hideFormatMeterButton(false);
    QVERIFY(child<QPushButton>("pushButton_2")->isVisible());
    QCOMPARE(m_exit->windowTitle(), QStringLiteral("Vintrel"));
    // The exit box is not modal, so the clicks in exitConfirmation return without an answer armed.
    QVERIFY(!m_exit->isModal());
}

void TestPrefWidget::writeConfig(const QByteArray &content)
{
    QFile file(QString::fromLatin1(AppConfig::fileName));
    // A failed QVERIFY here only leaves this helper: the test is marked failed, but the caller
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestPrefWidget::clickStoresAtOnce_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QByteArray>("stored");
    // stored is the attribute pair the file must hold after one click: the clicked box's value
    // becomes 1 and the other stays 0.
    QTest::newRow("show absolute time") << QByteArray("absTimeCheckBox")
                                        << QByteArray("Record_Absolute_Time=\"1\" Show_Exit_Warning=\"0\"");
    QTest::newRow("no warning on exit") << QByteArray("exitWarningCheckBox")
                                        << QByteArray("Record_Absolute_Time=\"0\" Show_Exit_Warning=\"1\"");
}

void TestPrefWidget::clickStoresAtOnce()
{
    QFETCH(QByteArray, box);
    QFETCH(QByteArray, stored);
    // loadConfig goes first, so through loadPref the boxes hold the file's values before the click
    // flips one.
    m_config->loadConfig();
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    // The spy starts after loading, so only the click's update is counted.
    QSignalSpy updates(m_config.get(), &AppConfig::updateMeterSettings);

    QTest::mouseClick(child<QCheckBox>(box.constData()), Qt::LeftButton, {}, QPoint(6, 8));

    // Exactly one updateMeterSettings, carrying the config's own properties pointer, and the file
    // is already rewritten with no separate save step.
    QCOMPARE(updates.count(), 1);
    QCOMPARE(updates.at(0).at(0).value<AppProperties *>(), m_config->appProperties());
    QVERIFY2(configBytes().contains(stored), configBytes().constData());
}

void TestPrefWidget::deleteBuffersAsksNothing()
{
    QSignalSpy deletes(m_pane.get(), &PrefWidget::deleteBuffers);
    // No ModalAnswer is armed, so a confirmation box here would leave the click waiting on it.
    QTest::mouseClick(child<QPushButton>("pushButton"), Qt::LeftButton);
    QCOMPARE(deletes.count(), 1);
}

void TestPrefWidget::formatMeter_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("formats");
    // answer is the standard button pressed on the warning; formats is how many times formatMeter
    // must be emitted.
    QTest::newRow("Ok") << int(QMessageBox::Ok) << 1;
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << 0;
}

void TestPrefWidget::formatMeter()
{
    QFETCH(int, answer);
    QFETCH(int, formats);
    QSignalSpy formatSpy(m_pane.get(), &PrefWidget::formatMeter);
    ModalAnswer modal;
    // Armed before the click, because the click only returns once the box is closed.
    modal.arm(QMessageBox::StandardButton(answer));

    QTest::mouseClick(child<QPushButton>("pushButton_2"), Qt::LeftButton);

    QVERIFY(modal.seen);
    QCOMPARE(modal.title, QStringLiteral("WARNING!"));
    QCOMPARE(modal.text,
             QStringLiteral("Formatting meter memory will erase all saved Data Sets, do you want to continue?"));
    QCOMPARE(formatSpy.count(), formats);
}

// Formatting erases the meter: only a deliberate OK does it, never the
// keys a user types to get past a box.
void TestPrefWidget::formatWarningKeysEraseNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void TestPrefWidget::formatWarningKeysEraseNothing()
{
    QFETCH(int, key);
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    QSignalSpy formatSpy(m_pane.get(), &PrefWidget::formatMeter);
    ModalAnswer modal;
    modal.armKey(Qt::Key(key));

    QTest::mouseClick(child<QPushButton>("pushButton_2"), Qt::LeftButton);

    QVERIFY(modal.seen);
    QCOMPARE(modal.title, QStringLiteral("WARNING!"));
    // No modal is left open, whether the box took the key or was closed with done(-1).
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(formatSpy.count(), 0);
}

void TestPrefWidget::backupLocationReturn_data()
{
    QTest::addColumn<QString>("path"); // empty: a fresh folder
    QTest::addColumn<bool>("isFolder");
    // An empty path is replaced with a fresh temporary folder; the other two rows are not folders,
    // and the markup row, together with the PlainText check, shows the path is not rendered as
    // rich text.
    QTest::newRow("a folder") << QString() << true;
    QTest::newRow("the initial text") << QStringLiteral("C:\\save_my\\stuff_here") << false;
    QTest::newRow("markup") << QStringLiteral("<b>nowhere</b>") << false;
}

void TestPrefWidget::backupLocationReturn()
{
    QFETCH(QString, path);
    QFETCH(bool, isFolder);
    // Made for every row but used only when path is empty; it is removed when the test ends.
    QTemporaryDir folder;
    if (path.isEmpty())
        path = folder.path();
    m_config->loadConfig();
    // The file's bytes and the current directory are kept, to show that a rejected path changes
    // neither.
    const QByteArray before = configBytes();
    const QString beforeDirectory = m_config->appProperties()->backupDirectory.absolutePath();
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    auto *edit = child<QPlainTextEdit>("backupLocText");
    edit->setPlainText(path);
    // The cursor sits at the end, so the Return that goes on to the edit after the warning adds a
    // newline after the path.
    edit->moveCursor(QTextCursor::End);
    // The spy starts after the text is set, so only the Return's effect is counted.
    QSignalSpy updates(m_config.get(), &AppConfig::updateMeterSettings);
    ModalAnswer modal;
    if (!isFolder)
        modal.arm(QMessageBox::Ok);

    QTest::keyClick(edit, Qt::Key_Return);

    if (isFolder) {
        QCOMPARE(updates.count(), 1);
        // Both sides are compared as absolute paths, and the file holds that absolute path as
        // UTF-8 in Backup_Directory.
        QCOMPARE(m_config->appProperties()->backupDirectory.absolutePath(), QDir(path).absolutePath());
        QVERIFY(configBytes().contains("Backup_Directory=\"" + QDir(path).absolutePath().toUtf8() + '"'));
        QCOMPARE(edit->toPlainText(), path);
    } else {
        QVERIFY(modal.seen);
        // The message shows the path with the platform's native separators.
        QCOMPARE(modal.text, QStringLiteral("The directory ") + QDir::toNativeSeparators(path)
                                 + QStringLiteral(" is not valid."));
        QCOMPARE(modal.format, Qt::PlainText);
        QCOMPARE(updates.count(), 0);
        QCOMPARE(m_config->appProperties()->backupDirectory.absolutePath(), beforeDirectory);
        QCOMPARE(configBytes(), before);
        // The key press goes on to the box after the warning.
        QCOMPARE(edit->toPlainText(), path + QLatin1Char('\n'));
    }
}

void TestPrefWidget::exitConfirmation_data()
{
    QTest::addColumn<QByteArray>("stored");   // Show_Exit_Warning in the file beforehand
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("storedAfter"); // empty: the file is not written
    // Only a ticked box confirmed with Ok writes Show_Exit_Warning as 1; Cancel, or Ok with the
    // box unticked, must leave the file byte for byte as written.
    QTest::newRow("ticked, Ok") << QByteArray("0") << true << true << QByteArray("1");
    QTest::newRow("ticked, Cancel") << QByteArray("0") << true << false << QByteArray();
    QTest::newRow("unticked, Ok") << QByteArray("0") << false << true << QByteArray();
}

void TestPrefWidget::exitConfirmation()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, tick);
    QFETCH(bool, ok);
    QFETCH(QByteArray, storedAfter);
    // Laid out unlike the program writes it, so any rewrite shows.
    const QByteArray file = "<Vintrel_Config   Show_Exit_Warning=\"" + stored + "\" />";
    writeConfig(file);
    m_config->loadConfig();
    // okToExit comes from the config, reached through exitChecked and onExit, and only on Ok.
    QSignalSpy exits(m_config.get(), &AppConfig::okToExit);
    m_exit->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_exit.get()));
    QVERIFY(!m_exit->isModal());

    if (tick)
        QTest::mouseClick(child<QCheckBox>("exitCheckBox"), Qt::LeftButton, {}, QPoint(6, 8));
    // buttonBox belongs to the exit box and is found through child's fallback.
    auto *buttons = child<QDialogButtonBox>("buttonBox");
    QTest::mouseClick(buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);

    // Either button hides the box and sets its result.
    QVERIFY(m_exit->isHidden());
    QCOMPARE(m_exit->result(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(exits.count(), ok ? 1 : 0);
    if (storedAfter.isEmpty())
        QCOMPARE(configBytes(), file);
    else
        QVERIFY2(configBytes().contains("Show_Exit_Warning=\"" + storedAfter + '"'), configBytes().constData());
    // The box keeps its state for the next showing.
    QCOMPARE(child<QCheckBox>("exitCheckBox")->isChecked(), tick);
}

// With samples not yet in a file, quitting loses them: Enter keeps the
// program open. Without them Enter quits as the box always has.
void TestPrefWidget::exitEnterKeepsUnwrittenSamples_data()
{
    // An empty warning means none; "-" stands for a warning set and then cleared with an empty
    // string.
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("exits");
    QTest::newRow("nothing unwritten") << QString() << 1;
    QTest::newRow("samples unwritten") << QStringLiteral("12 samples are not in a file. Quitting now loses them.")
                                       << 0;
    QTest::newRow("unwritten, then written") << QStringLiteral("-") << 1;
}

void TestPrefWidget::exitEnterKeepsUnwrittenSamples()
{
    QFETCH(QString, warning);
    QFETCH(int, exits);
    m_config->loadConfig();
    QSignalSpy exitSpy(m_config.get(), &AppConfig::okToExit);
    // The set-then-clear row checks that clearing the warning gives Return back its quitting.
    if (warning == QLatin1String("-")) {
        m_exit->setWarning(QStringLiteral("3 samples are not in a file. Quitting now loses them."));
        m_exit->setWarning(QString());
    } else {
        m_exit->setWarning(warning);
    }
    m_exit->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_exit.get()));
    QApplication::setActiveWindow(m_exit.get());

    QTest::keyClick(m_exit.get(), Qt::Key_Return);

    // With a warning shown, Return rejects the box yet still hides it, and okToExit is not sent.
    QCOMPARE(exitSpy.count(), exits);
    QVERIFY(m_exit->isHidden());
    QCOMPARE(m_exit->result(), exits ? int(QDialog::Accepted) : int(QDialog::Rejected));
}

// QTEST_MAIN makes a QApplication, which the widgets and activeModalWidget need.
QTEST_MAIN(TestPrefWidget)
#include "tst_prefwidget.moc"
