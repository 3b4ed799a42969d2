#pragma once

// The panes of the preferences window, each made for the main window controller it reports to.
// The preferences controller takes each pane over when it is handed the list.

class PWPreferencesModule;
class THWindowController;

// The cloud-sync pane (THPreferencesCloudPlaceholder.cpp).
PWPreferencesModule *makeCloudPreferencesPane(THWindowController *windowController);
