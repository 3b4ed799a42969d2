#pragma once

#include "model/THStoreSetupHost.h"
#include "platform/THError.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QMainWindow;
class QProgressDialog;

// Starts the application: registers the logbook's model versions, opens (creating or migrating)
// the logbook store in the application folder, and shows the main window. It is also the
// store set-up's host: migration progress, alerts and fatal errors reach the user through it.
class ThalvonAppDelegate : public QObject, public THStoreSetupHost {
    Q_OBJECT
public:
    ThalvonAppDelegate();
    ~ThalvonAppDelegate() override;

    // Opens the logbook and shows the main window. False (after telling the user) when the
    // logbook cannot be opened; the application should then end.
    bool applicationDidFinishLaunching();

    QMainWindow *mainWindow() const;
    const THPersistentStoreCoordinatorPtr &persistentStoreCoordinator() const { return m_coordinator; }
    // The last failure shown to the user (tests read it).
    const THError &lastError() const { return m_lastError; }

    // THStoreSetupHost
    void showProgress() override;
    void setProgress(double progress) override;
    void stopProgress() override;
    void showAlert(const QString &title, const QString &message) override;
    void presentError(const THError &error) override;
    void terminate() override;

    // Registers the current model (once per process).
    static void registerModelVersions();

private:
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<QMainWindow> m_window;
    QPointer<QProgressDialog> m_progress;
    THError m_lastError;
    bool m_terminateRequested = false;
};
