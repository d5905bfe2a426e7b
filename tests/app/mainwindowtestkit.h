#ifndef MAINWINDOWTESTKIT_H
#define MAINWINDOWTESTKIT_H

// What the window's tests share: a prompt that answers file questions in
// place of a user, the window's form objects found by name, and the event
// loop run until the program ends it.

#include "app/fileprompt.h"
#include "app/mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QMenu>
#include <QTimer>

#include <functional>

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

} // namespace

#endif // MAINWINDOWTESTKIT_H
