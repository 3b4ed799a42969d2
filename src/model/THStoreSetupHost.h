#pragma once

#include "platform/THError.h"

#include <QString>

// What opening and upgrading the logbook needs from the application: a progress window while
// a migration step runs, alerts, error presentation and a way to end the application. The
// application implements it and installs it with THUtilities::setStoreSetupHost; without a host
// nothing is shown and failures are only returned and logged.
//
// The synchronous operations call the host on the thread that runs them. The background
// migration (THUtilities::migrateStoreInBackground) forwards every call to the thread of its
// context object, so a GUI host is always called on the GUI thread there. Calls never wait for
// the user: showAlert only reports.
class THStoreSetupHost {
public:
    virtual ~THStoreSetupHost() = default;

    // A migration step starts / has progressed (0..1) / has ended (whether or not it worked).
    virtual void showProgress() = 0;
    virtual void setProgress(double progress) = 0;
    virtual void stopProgress() = 0;

    // A modal-style alert with a title and a message.
    virtual void showAlert(const QString &title, const QString &message) = 0;
    // Shows an error to the user.
    virtual void presentError(const THError &error) = 0;
    // The logbook cannot be used: the application should end.
    virtual void terminate() = 0;
};
