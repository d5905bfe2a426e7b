#ifndef HELPMENU_H
#define HELPMENU_H

#include <QDockWidget>
#include <QModelIndex>
#include <QString>

#include <memory>

class HelpBrowser;
class QHelpEngine;
class QStringListModel;
class QTabWidget;

namespace Ui {
class HelpMenu;
}

// The help window: the collection's contents and index beside a page viewer,
// filtered by the connected meter's model name.
class HelpMenu : public QDockWidget
{
    Q_OBJECT
public:
    explicit HelpMenu(QWidget *parent = nullptr);
    ~HelpMenu() override;

    void setHelpFilter(QString filterName);
    // Gives the keyboard to the topics list shown.
    void focusContents();

    // The collection's start page.
    static QUrl startPage();

public slots:
    void testSlot(QModelIndex testIndex);
    void onContentClick(QModelIndex testIndex);
    void onIndexClick(QModelIndex testIndex);

private:
    bool setUpCollection(const QString &collectionFile);
    QHelpEngine *makeEngine(const QString &collectionFile);
    void showContentItem(const QModelIndex &index);

    std::unique_ptr<Ui::HelpMenu> ui;
    HelpBrowser *helpBrowser = nullptr;
    QHelpEngine *helpEngine = nullptr;
    QTabWidget *tabs = nullptr;
    // Shown instead of the engine's models when the filter is not one of the
    // collection's, where the engine would show every page.
    QStringListModel *emptyModel = nullptr;
    bool collectionUsable = false;
    QString filter;
};

#endif // HELPMENU_H
