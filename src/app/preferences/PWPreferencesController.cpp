/*
 * Keeps a window of fixed size in step with a set of panes. A toolbar click, selectModule and the
 * start-up choice in setModules all end in showModule, which swaps the view, refits the window,
 * checks the toolbar item and stores the choice. A pane and its toolbar item are matched by the
 * identifier string, so identifiers must be unique within a list. The window has no content until
 * setModules has been given panes, so that call comes before showWindow.
 */
#include "app/preferences/PWPreferencesController.h"

#include "platform/THSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMutex>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const QString selectionKey = QStringLiteral("PWPreferencesSelection");

}

PWPreferencesController *PWPreferencesController::sharedController()
{
    // Made once, even when two first calls meet; kept until the process ends.
    static QMutex lock;
    // A plain pointer that nothing deletes: the destructor does not run for this instance, so no
    // widget is torn down after QApplication has gone.
    static PWPreferencesController *shared = nullptr;
    QMutexLocker locker(&lock);
    if (!shared)
        shared = new PWPreferencesController;
    return shared;
}

PWPreferencesController::PWPreferencesController()
    : m_window(std::make_unique<QMainWindow>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint))
{
    m_window->setObjectName(QStringLiteral("PreferencesWindow"));
    m_window->resize(300, 200);

    m_toolbar = new QToolBar(m_window.get());
    m_toolbar->setObjectName(QStringLiteral("PreferencesToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    // Fixed: the window offers no way to hide or rearrange it.
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_window->setContextMenuPolicy(Qt::PreventContextMenu);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_toolbarGroup = new QActionGroup(this);
    m_toolbarGroup->setExclusive(true);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("PreferencesContent"));
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_window->setCentralWidget(m_content);

    // Escape and Ctrl+W close the window from any of its panes, and the window it was opened
    // from takes the keyboard back.
    auto *close = new QAction(m_window.get());
    close->setObjectName(QStringLiteral("PreferencesClose"));
    close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, [this] {
        m_window->close();
        // Without a window manager nobody else gives the keyboard back.
        if (m_openedFrom && m_openedFrom->isVisible())
            m_openedFrom->activateWindow();
    });
    m_window->addAction(close);
}

PWPreferencesController::~PWPreferencesController()
{
    // Runs while the window and toolbar members still exist: the toolbar items go first, then the
    // panes, each deleting its own view.
    setModules({});
}

QMainWindow *PWPreferencesController::window() const
{
    return m_window.get();
}

void PWPreferencesController::setModules(const QList<PWPreferencesModule *> &modules)
{
    // The previous panes go with their toolbar items.
    m_current = nullptr;
    // actions() returns a copy of the list, so removing items does not disturb the loop.
    for (QAction *item : m_toolbar->actions()) {
        m_toolbar->removeAction(item);
        delete item;
    }
    // The member list is emptied before the deletions, so no lookup can return a pane that is
    // already gone. A pane that is also in the new list survives the change.
    const QList<PWPreferencesModule *> previous = m_modules;
    m_modules.clear();
    for (PWPreferencesModule *module : previous)
        if (!modules.contains(module))
            delete module;
    if (modules.isEmpty())
        return;

    m_modules = modules;
    for (PWPreferencesModule *module : m_modules) {
        module->setParent(this);
        // An action whose parent is an action group joins that group, which gives the
        // one-checked-at-a-time behaviour.
        auto *item = new QAction(module->image(), module->title(), m_toolbarGroup);
        item->setObjectName(module->identifier());
        item->setData(module->identifier());
        item->setCheckable(true);
        // The pane is looked up at the click instead of being captured as a pointer. The signal is
        // triggered, which setChecked in showModule does not send, so showing a pane cannot call
        // itself again.
        connect(item, &QAction::triggered, this, [this, item] {
            if (PWPreferencesModule *chosen = moduleForIdentifier(item->data().toString()))
                showModule(chosen);
        });
        m_toolbar->addAction(item);
    }

    PWPreferencesModule *remembered = moduleForIdentifier(THSettings::shared().stringValue(selectionKey));
    showModule(remembered ? remembered : m_modules.first());
}

QList<PWPreferencesModule *> PWPreferencesController::modules() const
{
    return m_modules;
}

PWPreferencesModule *PWPreferencesController::moduleForIdentifier(const QString &identifier) const
{
    for (PWPreferencesModule *module : m_modules)
        if (module->identifier() == identifier)
            return module;
    return nullptr;
}

void PWPreferencesController::selectModule(PWPreferencesModule *module)
{
    if (module && m_modules.contains(module))
        showModule(module);
}

QAction *PWPreferencesController::toolbarItemForIdentifier(const QString &identifier) const
{
    for (QAction *item : m_toolbar->actions())
        if (item->data().toString() == identifier)
            return item;
    return nullptr;
}

void PWPreferencesController::showModule(PWPreferencesModule *module)
{
    QLayout *layout = m_content->layout();
    // Showing the current pane again leaves its view in place and only refits the window.
    if (m_current && m_current != module) {
        QWidget *old = m_current->view();
        layout->removeWidget(old);
        old->hide();
    }

    // The pane fills its controls first (the ports list, say), so that the window takes the
    // size the filled view asks for, its top edge staying where it is.
    module->willBeDisplayed();
    QWidget *view = module->view();
    if (view->parentWidget() != m_content)
        view->setParent(m_content);
    layout->addWidget(view);
    // Hidden widgets do not count in a layout, and both a pane switch and setParent hide the view,
    // so it must be shown before the size is worked out.
    view->show();
    const QPoint topLeft = m_window->geometry().topLeft();
    // The previous pane left minimum and maximum size equal (setFixedSize). Both limits are
    // lifted, and the layouts activated at once, so that the hints below belong to the new pane.
    m_window->setMinimumSize(0, 0);
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout->activate();
    if (QLayout *windowLayout = m_window->layout())
        windowLayout->activate();
    // Takes the larger value in each direction: a hint of 400x200 with a minimum of 420x180 gives
    // 420x200.
    const QSize size = m_window->sizeHint().expandedTo(m_window->minimumSizeHint());
    m_window->setFixedSize(size);
    m_window->setGeometry(QRect(topLeft, size));

    if (QAction *item = toolbarItemForIdentifier(module->identifier()))
        item->setChecked(true);
    m_window->setWindowTitle(module->title());
    m_current = module;
    // Also written for the start-up choice: when the remembered pane is not in the list, the first
    // pane's identifier replaces it.
    THSettings::shared().setValue(selectionKey, module->identifier());
}

void PWPreferencesController::showWindow()
{
    QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // The frame includes the title bar and borders, and move() places the frame, so the whole
        // window is centred. Without a screen the position stays as it is.
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    // Must be read before activateWindow below makes this window the active one. If it is active
    // already, the window noted earlier is kept.
    if (QWidget *active = QApplication::activeWindow(); active && active != m_window.get())
        m_openedFrom = active;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
