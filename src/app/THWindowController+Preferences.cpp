// The main window's part in the preferences window: the panes it makes at set-up and hands to
// the one preferences controller, and the menu command that shows that window.

#include "THWindowController.h"

#include "app/preferences/PWPreferencesController.h"
#include "app/preferences/THPreferencesAdvancedViewController.h"
#include "app/preferences/THPreferencesExportViewController.h"
#include "app/preferences/THPreferencesGeneralViewController.h"
#include "app/preferences/THPreferencesPanes.h"
#include "app/preferences/THPreferencesSidebarViewController.h"
#include "app/preferences/THPreferencesTableViewController.h"

void THWindowController::createPreferencePanes()
{
    const QList<PWPreferencesModule *> panes{
        new THPreferencesGeneralViewController, new THPreferencesSidebarViewController(this),
        new THPreferencesTableViewController,   new THPreferencesExportViewController,
        makeCloudPreferencesPane(this),         new THPreferencesAdvancedViewController(this),
    };
    m_preferencePanes.clear();
    for (PWPreferencesModule *pane : panes)
        m_preferencePanes.append(pane);
    PWPreferencesController::sharedController()->setModules(panes);
}

void THWindowController::removePreferencePanes()
{
    // The panes call this window; they go with it, unless a newer window has put its own.
    PWPreferencesController *preferences = PWPreferencesController::sharedController();
    const QList<PWPreferencesModule *> shown = preferences->modules();
    if (shown.isEmpty() || m_preferencePanes.isEmpty() || m_preferencePanes.first() != shown.first())
        return;
    preferences->setModules({});
    m_preferencePanes.clear();
}

void THWindowController::showPreferences()
{
    PWPreferencesController::sharedController()->showWindow();
}
