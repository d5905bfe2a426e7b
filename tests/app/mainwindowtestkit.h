#ifndef MAINWINDOWTESTKIT_H
#define MAINWINDOWTESTKIT_H

// What the window's tests share: a prompt that answers file questions in
// place of a user, the window's form objects found by name, the event loop
// run until the program ends it, and the program's meter reached in its
// worker and waited for until it settles.

#include "app/fileprompt.h"
#include "app/mainwindow.h"
#include "comm/eventtimer.h"
#include "control/meter.h"
#include "control/metermanager.h"
#include "meteremulator.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

// A box nobody answers (a connection lost on a loaded machine) would hold
// the test for good: one still open a second later is closed, and its text
// kept for the test to fail with. Not among the file's unnamed ones: the
// window-look kit's runs hold one too.
class UnansweredBoxes
{
public:
    UnansweredBoxes()
    {
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box == m_seen) {
                m_texts << box->text();
                qWarning().noquote() << "a box nobody answered is closed:" << box->text();
                if (QAbstractButton *button = box->buttons().value(0))
                    button->click();
                else
                    box->reject();
            }
            m_seen = box;
        });
    }

    void start()
    {
        m_texts.clear();
        m_seen.clear();
        m_watch.start(1000);
    }
    void stop() { m_watch.stop(); }
    QStringList texts() const { return m_texts; }
    QString failure() const
    {
        return QStringLiteral("a box nobody answered: ") + m_texts.join(QLatin1String(" | "));
    }

private:
    QTimer m_watch;
    QPointer<QWidget> m_seen;
    QStringList m_texts;
};

namespace {

// Answers the window's file questions in place of a user.
class AnsweringPrompt : public FilePrompt
{
public:
    struct Question
    {
        bool opening = false;
        QString title;
        QString startName;
        QString filter;
    };

    QString saveFileName(QWidget *, const QString &title, const QString &startName,
                         const QString &filter) override
    {
        asked.append({false, title, startName, filter});
        return answer;
    }
    QString openFileName(QWidget *, const QString &title, const QString &startName,
                         const QString &filter) override
    {
        asked.append({true, title, startName, filter});
        return answer;
    }

    QString answer;
    QList<Question> asked;
};

// Runs the program's event loop until the program ends it; 99 when it does
// not within `ms`.
int runUntilExit(const std::function<void()> &trigger, int ms = 1500)
{
    QObject context;
    QTimer::singleShot(0, &context, trigger);
    QTimer::singleShot(ms, &context, [] { QCoreApplication::exit(99); });
    return QCoreApplication::exec();
}

// The window's form objects, found by name as a user's tools would.
struct Form
{
    explicit Form(MainWindow *w)
    {
        for (QAction *a : w->findChildren<QAction *>()) {
            if (!a->objectName().isEmpty())
                actions.insert(a->objectName(), a);
        }
        menu_Meter = w->findChild<QMenu *>(QStringLiteral("menu_Meter"));
        menu_Help = w->findChild<QMenu *>(QStringLiteral("menu_Help"));
        actionConnect = actions.value(QStringLiteral("actionConnect"));
        actionDisconnect = actions.value(QStringLiteral("actionDisconnect"));
        actionDownload_Data_Sets = actions.value(QStringLiteral("actionDownload_Data_Sets"));
        actionStream = actions.value(QStringLiteral("actionStream"));
        actionStart_Recording = actions.value(QStringLiteral("actionStart_Recording"));
        actionControl_Panel_2 = actions.value(QStringLiteral("actionControl_Panel_2"));
        actionShow_dataplot = actions.value(QStringLiteral("actionShow_dataplot"));
        actionShow_Data_Table = actions.value(QStringLiteral("actionShow_Data_Table"));
        actionLoad_Data_File = actions.value(QStringLiteral("actionLoad_Data_File"));
        action_Preferences = actions.value(QStringLiteral("action_Preferences"));
        action_Exit = actions.value(QStringLiteral("action_Exit"));
        action_Help_Topics = actions.value(QStringLiteral("action_Help_Topics"));
        action_About = actions.value(QStringLiteral("action_About"));
    }
    QHash<QString, QAction *> actions;
    QMenu *menu_Meter = nullptr;
    QMenu *menu_Help = nullptr;
    QAction *actionConnect = nullptr;
    QAction *actionDisconnect = nullptr;
    QAction *actionDownload_Data_Sets = nullptr;
    QAction *actionStream = nullptr;
    QAction *actionStart_Recording = nullptr;
    QAction *actionControl_Panel_2 = nullptr;
    QAction *actionShow_dataplot = nullptr;
    QAction *actionShow_Data_Table = nullptr;
    QAction *actionLoad_Data_File = nullptr;
    QAction *action_Preferences = nullptr;
    QAction *action_Exit = nullptr;
    QAction *action_Help_Topics = nullptr;
    QAction *action_About = nullptr;
};

// Runs f in the worker thread, between two of its events, and waits for it.
inline void onWorker(MeterManager *manager, const std::function<void()> &f)
{
    QMetaObject::invokeMethod(manager, f, Qt::BlockingQueuedConnection);
}

// What a settled meter has left besides a link quiet for half a second.
enum class Settled {
    // No retry timed: what follows its connect sequence (a directory read,
    // the clock) is over. A meter without storage keeps its directory
    // request pending with nothing sent and nothing timed.
    NothingTimed,
    // Nothing timed and no operation pending either: the connect-time
    // directory read and downloads are over.
    NothingPending,
};

// The connected meter awaits no answer and has been asked nothing for
// half a second.
inline bool meterSettled(MeterManager *manager, const MeterEmulator &emulator, Settled settled, int ms)
{
    int frames = -1;
    QElapsedTimer quiet;
    quiet.start();
    return QTest::qWaitFor([&] {
        bool atRest = false;
        onWorker(manager, [&] {
            Meter *meter = manager->connectedMeterList().value(0);
            atRest = meter && !meter->requestTimer()->isActive()
                     && (settled == Settled::NothingTimed || meter->currentOperation() == MeterOperation::NONE);
        });
        const int now = emulator.frameLog().size();
        if (!atRest || now != frames) {
            frames = now;
            quiet.restart();
            return false;
        }
        return quiet.elapsed() >= 500;
    }, ms);
}

} // namespace

#endif // MAINWINDOWTESTKIT_H
