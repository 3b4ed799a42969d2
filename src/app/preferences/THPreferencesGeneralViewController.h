#pragma once

#include "app/preferences/PWPreferencesModule.h"

// The general pane: the unit system, the profile graph's choices, short time texts, the import
// choices, the warnings, and a button that opens the program's data folder.
class THPreferencesGeneralViewController : public PWPreferencesModule {
    Q_OBJECT
public:
    THPreferencesGeneralViewController() = default;

    QString title() const override;
    QString identifier() const override { return QStringLiteral("THPreferencesGeneralPane"); }
    QIcon image() const override;

    // The names of the unit systems, in the order of their stored index.
    QStringList unitTypes() const;
    void unitPreferencesChanged();
    void alarmPreferencesChanged();
    void timeDisplayPreferencesChanged();
    // Opens the data folder in the file browser.
    void openDataDirectory();

protected:
    QWidget *makeView() override;
};
