// The cloud-sync pane of the preferences window.

#include "app/preferences/THPreferencesCloudViewController.h"
#include "app/preferences/THPreferencesPanes.h"

PWPreferencesModule *makeCloudPreferencesPane(THWindowController *windowController)
{
    return new THPreferencesCloudViewController(windowController);
}
