// The Meter menu's Start Streaming and Start Recording while a data file
// loads: the worker takes no request until the load ends, so a run chosen
// meanwhile would wait unseen and then start over what was loaded. The
// program as main() starts it, against an emulated meter.

#include "app/mainwindow.h"
#include "app/metatypes.h"
#include "app/programrun.h"
#include "comm/eventtimer.h"
#include "control/meter.h"
#include "control/metermanager.h"
#include "data/meterdatabuffer.h"
#include "meteremulator.h"
#include "metercommands.h"
#include "panels/controlwidget.h"
#include "panels/datatable.h"
#include "panels/datatextbox.h"
#include "panels/metergui.h"
#include "panels/metertreeview.h"
#include "mainwindowtestkit.h"
#include "preferencestestkit.h"
#include "support/filecontents.h"

#include <QAction>
#include <QLabel>
#include <QTime>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

class TestMenuDuringLoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void runEntriesWaitForTheLoad_data();
    void runEntriesWaitForTheLoad();
};

void TestMenuDuringLoad::initTestCase()
{
    registerMetaTypes();
    Q_INIT_RESOURCE(icons);
}

void TestMenuDuringLoad::runEntriesWaitForTheLoad_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("Start Streaming") << QStringLiteral("actionStream");
    QTest::newRow("Start Recording") << QStringLiteral("actionStart_Recording");
}

// While the file loads, neither run can be chosen from the menu (a user
// chooses what is enabled); the loaded lines stay, Play stays unchecked, the
// meter is not asked to stream, and both entries come back with the load's end.
void TestMenuDuringLoad::runEntriesWaitForTheLoad()
{
    QFETCH(QString, entry);
    WorkingFolder folder;
    QVERIFY(folder.entered());
    EmulatorConfig config;
    config.profile = QStringLiteral("flash-gauss");
    MeterEmulator emulator(config);
    QString error;
    QVERIFY2(emulator.start(&error), qPrintable(error));
    AnsweringPrompt prompt;
    ProgramRun run;
    MainWindow *w = run.window();
    w->appConfig()->appProperties()->suppressExitWarning = true;
    w->setFilePrompt(&prompt);
    QObject receiver;
    QStringList statuses;
    QObject::connect(run.manager(), &MeterManager::onSetStatus, &receiver,
                     [&statuses](QString s) { statuses << s; }, Qt::QueuedConnection);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(w->statusLabel()->text(), QStringLiteral("Ready"), 20000);
    QVERIFY(meterSettled(run.manager(), emulator, Settled::NothingPending, 30000));
    Form f(w);
    QAction *chosen = f.actions.value(entry);
    QVERIFY(chosen && f.actionStream && f.actionStart_Recording);
    QTRY_VERIFY(f.actionStream->isEnabled() && f.actionStart_Recording->isEnabled());

    Meter *meter = nullptr;
    MeterGui *gui = nullptr;
    onWorker(run.manager(), [&] {
        meter = run.manager()->connectedMeterList().value(0);
        gui = meter ? meter->gui() : nullptr;
    });
    QVERIFY(meter && gui);
    QToolButton *play = gui->meterTreeView()->controlWidget()->findChild<QToolButton *>(QStringLiteral("meterPlay"));
    DataTextBox *table = gui->dataTable()->findChild<DataTextBox *>(QStringLiteral("dataTextBox"));
    QVERIFY(play && table);

    const int rows = 400; // seconds of loading
    const QString path = folder.path() + QStringLiteral("/long.csv");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = gaussFile(rows);
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    emulator.clearFrameLog();

    int batches = 0;
    bool streamEnabled = true;
    bool recordEnabled = true;
    QObject::connect(meter->dataBuffer(), &MeterDataBuffer::print_table_lines, &receiver, [&] {
        // The second batch: the load is well under way.
        if (++batches != 2)
            return;
        streamEnabled = f.actionStream->isEnabled();
        recordEnabled = f.actionStart_Recording->isEnabled();
        // A record file asked for then is a new one, never the loaded file.
        prompt.answer = folder.path() + QStringLiteral("/record.csv");
        if (chosen->isEnabled())
            chosen->trigger();
    }, Qt::QueuedConnection);
    const int from = statuses.size();
    prompt.answer = path;
    f.actionLoad_Data_File->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(statuses.mid(from).contains(QStringLiteral("Data Set Loaded")), 30000);
    QVERIFY(batches >= 2);
    QVERIFY(!streamEnabled);
    QVERIFY(!recordEnabled);

    // Whatever the worker had queued is handled, and its outcome shown, by now.
    onWorker(run.manager(), [] {});
    QTest::qWait(500);
    MeterOperation operation = MeterOperation::STREAMING;
    onWorker(run.manager(), [&] { operation = meter->currentOperation(); });
    QCOMPARE(operation, MeterOperation::NONE);
    QCOMPARE(emulator.frameCount(MeterCommand::StartStream), 0);
    QVERIFY(!play->isChecked());
    QTRY_COMPARE(table->lines().size(), rows);
    QCOMPARE(w->statusLabel()->text(), QStringLiteral("Data Set Loaded"));
    // Afterwards the menu takes runs again.
    QTRY_VERIFY_WITH_TIMEOUT(f.actionStream->isEnabled() && f.actionStart_Recording->isEnabled(), 10000);

    QCOMPARE(runUntilExit([&] { f.action_Exit->trigger(); }, 5000), 0);
    QVERIFY(run.end());
}

QTEST_MAIN(TestMenuDuringLoad)
#include "tst_menuduringload.moc"
