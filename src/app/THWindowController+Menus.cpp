// The main window's menus: one action per command, shared by every menu that offers it (the File
// menu and the download button's menu hold the same download actions), keyboard shortcuts for
// the commands, mnemonics for the menus, and the validation that enables and retitles the items.

#include "THWindowController.h"

#include "app/THCloudSyncSettings.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

namespace {

// The File menu's sync item (found by this name).
const QString menuItemSyncName = QStringLiteral("menuItemSync");

// Quit reaches the program from each of its windows. The Quit action's shortcut is one of the
// whole application, but Qt takes it only through a widget the action belongs to that no modal
// window shuts out: while a window-modal dialog (the Download window, a progress sheet) is open
// over the main window, the main window and its menus are shut out, and so is every window kept
// above it. So the action also goes to every window of the program as it is shown: Ctrl+Q then
// quits from the dialog, the preferences or the inspector alike, through the main window's close
// and so the quit that waits for running work. An application-modal alert keeps it out: it asks
// a question whose answer the code that opened it waits for.
class QuitFromEveryWindow : public QObject {
public:
    QuitFromEveryWindow(QAction *quit, QObject *parent) : QObject(parent), m_quit(quit)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            offerQuit(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    void offerQuit(QWidget *widget) const
    {
        if (!widget->isWindow() || widget->windowModality() == Qt::ApplicationModal)
            return;
        switch (widget->windowType()) {
        case Qt::Window:
        case Qt::Dialog:
        case Qt::Sheet:
        case Qt::Tool:
            break;
        default:
            return; // menus, tooltips and other popups
        }
        // One action per shortcut in a window, or the key would be ambiguous and do nothing.
        for (QAction *action : widget->actions())
            if (action == m_quit || action->shortcuts().contains(m_quit->shortcut()))
                return;
        widget->addAction(m_quit);
    }

    QAction *m_quit;
};

void collectActions(const QMenu *menu, QList<QAction *> &into)
{
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || into.contains(action))
            continue;
        into.append(action);
        if (action->menu())
            collectActions(action->menu(), into);
    }
}

}

void THWindowController::buildMenus()
{
    // The commands, made once. Triggered from a menu, a shortcut or the download button alike.
    m_actionDownload = new QAction(THLocalized(QStringLiteral("ActionDownload")), this);
    m_actionDownload->setObjectName(QStringLiteral("actionDownload"));
    m_actionDownload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(m_actionDownload, &QAction::triggered, this, [this] { showImportWindow(); });

    m_menuItemDownloadLast = new QAction(THLocalized(QStringLiteral("ActionDownloadLast")), this);
    m_menuItemDownloadLast->setObjectName(QStringLiteral("menuDownloadLast"));
    m_menuItemDownloadLast->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(m_menuItemDownloadLast, &QAction::triggered, this, [this] { importLast(); });

    m_menuRecentDownloadsItem = new QAction(QStringLiteral("Download Recent..."), this);
    m_menuRecentDownloadsItem->setObjectName(QStringLiteral("menuDownloadRecent"));
    m_menuRecentDownloads = new QMenu(m_window.get());
    m_menuRecentDownloads->setObjectName(QStringLiteral("menuRecentDownloads"));
    m_menuRecentDownloadsItem->setMenu(m_menuRecentDownloads);

    m_menuNewItem = new QAction(currentViewNewItemTitle(), this);
    m_menuNewItem->setObjectName(QStringLiteral("menuNewItem"));
    m_menuNewItem->setShortcut(QKeySequence::New);
    connect(m_menuNewItem, &QAction::triggered, this, [this] { newItem(); });

    m_actionQuit = new QAction(THLocalized(QStringLiteral("MenuQuit")), this);
    m_actionQuit->setObjectName(QStringLiteral("actionQuit"));
    // The same keys on every desktop (the platform's own binding of Quit may be none).
    m_actionQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Ctrl+Q quits from any of the program's windows (the preferences, the inspector), not only
    // while the main window has the keyboard.
    m_actionQuit->setShortcutContext(Qt::ApplicationShortcut);
    m_actionQuit->setMenuRole(QAction::QuitRole);
    connect(m_actionQuit, &QAction::triggered, this, [this] { m_window->close(); });
    new QuitFromEveryWindow(m_actionQuit, this);

    m_menuUndo = new QAction(THLocalized(QStringLiteral("MenuUndo")), this);
    m_menuUndo->setObjectName(QStringLiteral("menuUndo"));
    m_menuUndo->setShortcut(QKeySequence::Undo);
    connect(m_menuUndo, &QAction::triggered, this, [this] { performUndo(); });

    m_menuRedo = new QAction(THLocalized(QStringLiteral("MenuRedo")), this);
    m_menuRedo->setObjectName(QStringLiteral("menuRedo"));
    m_menuRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(m_menuRedo, &QAction::triggered, this, [this] { performRedo(); });

    m_actionAbout = new QAction(THLocalized(QStringLiteral("MenuAbout")), this);
    m_actionAbout->setObjectName(QStringLiteral("actionAbout"));
    m_actionAbout->setMenuRole(QAction::AboutRole);
    connect(m_actionAbout, &QAction::triggered, this, [this] { showAboutWindow(); });

    m_actionPreferences = new QAction(THLocalized(QStringLiteral("MenuPreferences")), this);
    m_actionPreferences->setObjectName(QStringLiteral("actionPreferences"));
    // The platform's binding where it has one, else the usual Ctrl+Comma of desktop programs.
    m_actionPreferences->setShortcut(QKeySequence(QKeySequence::Preferences).isEmpty()
                                         ? QKeySequence(Qt::CTRL | Qt::Key_Comma)
                                         : QKeySequence(QKeySequence::Preferences));
    m_actionPreferences->setMenuRole(QAction::PreferencesRole);
    connect(m_actionPreferences, &QAction::triggered, this, [this] { showPreferences(); });

    // The catalogue exports: the gear list as CSV, the dive sites as KML.
    m_actionExportGearCSV = new QAction(THLocalized(QStringLiteral("MenuExportGearCSV")), this);
    m_actionExportGearCSV->setObjectName(QStringLiteral("exportGearAsCSV"));
    connect(m_actionExportGearCSV, &QAction::triggered, this, [this] { exportGearAsCSV(); });
    m_actionExportSitesKML = new QAction(THLocalized(QStringLiteral("MenuExportSitesKML")), this);
    m_actionExportSitesKML->setObjectName(QStringLiteral("exportSitesKML"));
    connect(m_actionExportSitesKML, &QAction::triggered, this, [this] { exportSitesKML(); });

    // Syncs the logbook with the cloud now; offered while cloud sync is on.
    auto *sync = new QAction(THLocalized(QStringLiteral("MenuSyncNow")), this);
    sync->setObjectName(menuItemSyncName);
    connect(sync, &QAction::triggered, this, [this] {
        if (THSettings::shared().boolValue(THCloudSyncSettings::enabled))
            triggerManualSync();
    });

    m_actionCreateMemoryDump = new QAction(THLocalized(QStringLiteral("MenuCreateMemoryDump")), this);
    m_actionCreateMemoryDump->setObjectName(QStringLiteral("actionCreateMemoryDump"));
    connect(m_actionCreateMemoryDump, &QAction::triggered, this, [this] { createMemoryDump(); });

    m_actionEmailDataFile = new QAction(THLocalized(QStringLiteral("MenuEmailDataFile")), this);
    m_actionEmailDataFile->setObjectName(QStringLiteral("actionEmailDataFile"));
    connect(m_actionEmailDataFile, &QAction::triggered, this, [this] { emailDataFile(); });

    // The menus. Their titles carry mnemonics, so Alt and the letter open them.
    QMenuBar *bar = m_window->menuBar();
    m_fileMenu = bar->addMenu(THLocalized(QStringLiteral("MenuFile")));
    m_fileMenu->setObjectName(QStringLiteral("menuFile"));
    m_fileMenu->addAction(m_menuNewItem);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_actionDownload);
    m_fileMenu->addAction(m_menuItemDownloadLast);
    m_fileMenu->addAction(m_menuRecentDownloadsItem);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(sync);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_actionExportGearCSV);
    m_fileMenu->addAction(m_actionExportSitesKML);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_actionQuit);

    m_editMenu = bar->addMenu(THLocalized(QStringLiteral("MenuEdit")));
    m_editMenu->setObjectName(QStringLiteral("menuEdit"));
    m_editMenu->addAction(m_menuUndo);
    m_editMenu->addAction(m_menuRedo);
    m_editMenu->addSeparator();
    m_editMenu->addAction(m_actionPreferences);

    m_helpMenu = bar->addMenu(THLocalized(QStringLiteral("MenuHelp")));
    m_helpMenu->setObjectName(QStringLiteral("menuHelp"));
    m_helpMenu->addAction(m_actionAbout);
    m_helpMenu->addAction(THLocalized(QStringLiteral("MenuHelpPages")), this, [this] { help(); });
    m_helpMenu->addAction(THLocalized(QStringLiteral("MenuForums")), this, [this] { gotoForums(); });
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(m_actionCreateMemoryDump);
    m_helpMenu->addAction(m_actionEmailDataFile);

    for (QMenu *menu : {m_fileMenu, m_editMenu, m_helpMenu})
        connect(menu, &QMenu::aboutToShow, this, [this] { validateMenus(); });

    // The sync item follows the cloud setting.
    m_settingsObservers.append(THSettings::shared().observe(
        THCloudSyncSettings::enabled, [this, sync](const QVariant &) { sync->setEnabled(validateMenuItem(sync)); }));
    updateRecentDownloadsMenu();
    validateMenus();
}

QList<QAction *> THWindowController::menuActions() const
{
    QList<QAction *> actions;
    for (QAction *top : m_window->menuBar()->actions())
        if (top->menu())
            collectActions(top->menu(), actions);
    if (m_downloadButton && m_downloadButton->menu())
        collectActions(m_downloadButton->menu(), actions);
    return actions;
}

void THWindowController::validateMenus()
{
    for (QAction *action : menuActions())
        if (!action->menu())
            action->setEnabled(validateMenuItem(action));
}

void THWindowController::newItem()
{
    if (currentViewAddsItems())
        addItemInCurrentView();
}

bool THWindowController::validateMenuItem(QAction *item)
{
    if (!item)
        return false;
    if (item == m_menuItemDownloadLast) {
        // Always on: with no download run yet the command says so and offers the sheet.
        return true;
    }
    if (item == m_menuUndo || item == m_menuRedo) {
        // The items name the step they take back or do again ("Undo Edit", "Redo Delete Dives").
        THUndoManager *undo = m_undoManager.get();
        const bool undoing = item == m_menuUndo;
        if (undo && undo->isRunningParts()) {
            // An undo or redo running in parts: the items offer what the lists will hold once it
            // and the presses queued behind it have run.
            int undos = undo->undoSteps() + (undo->isUndoingInParts() ? 0 : 1);
            int redos = undo->redoSteps() + (undo->isUndoingInParts() && !undo->isPartsRunInterrupted() ? 1 : 0);
            for (const bool pressed : std::as_const(m_undoAfterCommand)) {
                int &from = pressed ? undos : redos;
                int &to = pressed ? redos : undos;
                if (from > 0) {
                    --from;
                    ++to;
                }
            }
            item->setText(THLocalized(undoing ? QStringLiteral("MenuUndo") : QStringLiteral("MenuRedo")));
            return (undoing ? undos : redos) > 0;
        }
        if (isRunningCommand()) {
            // Undo takes a running command back once it has ended; Redo does again what an Undo
            // pressed meanwhile is to take back.
            const qsizetype pending = m_undoAfterCommand.count(true) - m_undoAfterCommand.count(false);
            const QString title = m_commands.isEmpty() ? QString() : m_commands.last().title;
            const bool named = !title.isEmpty() && (undoing ? pending == 0 : pending == 1);
            item->setText(
                named ? THLocalized(undoing ? QStringLiteral("MenuUndoAction") : QStringLiteral("MenuRedoAction"))
                            .arg(title)
                      : THLocalized(undoing ? QStringLiteral("MenuUndo") : QStringLiteral("MenuRedo")));
            return undoing || pending > 0;
        }
        const QString step = !undo ? QString() : undoing ? undo->undoActionName() : undo->redoActionName();
        const bool can = undo && (undoing ? undo->canUndo() : undo->canRedo());
        item->setText(
            can && !step.isEmpty()
                ? THLocalized(undoing ? QStringLiteral("MenuUndoAction") : QStringLiteral("MenuRedoAction")).arg(step)
                : THLocalized(undoing ? QStringLiteral("MenuUndo") : QStringLiteral("MenuRedo")));
        return can;
    }
    if (item->objectName() == menuItemSyncName)
        return THSettings::shared().boolValue(THCloudSyncSettings::enabled);
    if (item == m_menuNewItem) {
        // The item names the kind of thing the shown view adds; with no such view it is off.
        m_menuNewItem->setText(currentViewNewItemTitle());
        return currentViewAddsItems();
    }
    return true;
}

bool THWindowController::isVisibleController(const THViewController *controller) const
{
    return controller && controller == m_viewControllerCurrent;
}
