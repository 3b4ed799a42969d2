#pragma once

#include "app/preferences/PWPreferencesModule.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class QAction;
class QActionGroup;
class QMainWindow;
class QToolBar;
class QWidget;

// The preferences window: a toolbar with one exclusive item per pane and the chosen pane's view
// below it. Showing a pane sizes the window to the pane's view, keeping the window's top edge
// where it is, and remembers the pane under "PWPreferencesSelection" so that the next start-up
// shows it again. GUI thread only.
class PWPreferencesController : public QObject {
    Q_OBJECT
public:
    // The one controller of the program, made on the first call and kept for the process's life.
    static PWPreferencesController *sharedController();

    // A controller of its own (tests); the program uses sharedController.
    PWPreferencesController();
    ~PWPreferencesController() override;
    PWPreferencesController(const PWPreferencesController &) = delete;
    PWPreferencesController &operator=(const PWPreferencesController &) = delete;

    // Replaces the panes (the controller takes them over and deletes the previous ones), puts
    // one toolbar item per pane and shows the remembered pane, or the first when none of them
    // has the remembered name. An empty list only removes the panes.
    void setModules(const QList<PWPreferencesModule *> &modules);
    QList<PWPreferencesModule *> modules() const;
    // The first pane with that identifier, or null.
    PWPreferencesModule *moduleForIdentifier(const QString &identifier) const;
    // Shows the pane (one of the controller's panes; anything else is ignored).
    void selectModule(PWPreferencesModule *module);
    PWPreferencesModule *currentModule() const { return m_current; }
    // Centres the window on its screen, then shows and raises it. Escape and Ctrl+W close it,
    // and the window it was opened from takes the keyboard back.
    void showWindow();

    QMainWindow *window() const;
    QToolBar *toolbar() const { return m_toolbar; }
    // The toolbar item of a pane (null for none).
    QAction *toolbarItemForIdentifier(const QString &identifier) const;

private:
    void showModule(PWPreferencesModule *module);

    std::unique_ptr<QMainWindow> m_window;
    QWidget *m_content = nullptr;
    QToolBar *m_toolbar = nullptr;
    QActionGroup *m_toolbarGroup = nullptr;
    QList<PWPreferencesModule *> m_modules;
    QPointer<PWPreferencesModule> m_current;
    QPointer<QWidget> m_openedFrom;
};
