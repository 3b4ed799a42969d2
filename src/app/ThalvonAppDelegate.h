#pragma once

#include "model/THStoreSetupHost.h"
#include "platform/THError.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class THInterfaceHost;
class THWindowController;

// The application's delegate: registers the settings every part of the program reads, brings
// the logbook store up to the current model (on a worker thread, with a progress window, so the
// interface stays alive during a long upgrade), then creates and shows the one main window
// controller. It is the store set-up's host (progress, alerts, fatal errors) and forwards files
// opened with the application and the quit request to the window controller.
class ThalvonAppDelegate : public QObject, public THStoreSetupHost {
    Q_OBJECT
public:
    ThalvonAppDelegate();
    ~ThalvonAppDelegate() override;

    // The registered settings: 143 keys with their defaults. The three folder keys take the
    // user's home folder as it is now.
    static QVariantMap defaultSettings();
    // Registers defaultSettings() with the shared settings (a value the user set wins).
    static void registerDefaults();
    // Registers the importer classes the import sheet can start, replacing any class registered
    // under the same name.
    static void registerImporterClasses();
    // Registers the current model version (once per process).
    static void registerModelVersions();

    // Starts the application: settings, the dialog host, then the store upgrade in the
    // background. When the store is ready the window controller is made and its window shown;
    // launchFinished reports the outcome once (false after the failure was shown to the user).
    void applicationDidFinishLaunching();
    bool hasFinishedLaunching() const { return m_launched; }

    // The one main window controller (null before launching finished or after a failure).
    THWindowController *wc() const { return m_windowController.get(); }

    // Files opened with the application go to the window controller's file import.
    bool application_openFile(const QString &path);
    void application_openFiles(const QStringList &paths);

    // The quit request: the window controller's answer (true: quit now).
    bool applicationShouldTerminate();
    // The application quits when its last window closes.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // The last failure shown to the user (tests read it).
    const THError &lastError() const { return m_lastError; }
    // The migration progress window while it is shown.
    QProgressDialog *progressWindow() const { return m_progress; }
    // Whether the store set-up asked the application to end.
    bool terminateRequested() const { return m_terminateRequested; }

    // THStoreSetupHost
    void showProgress() override;
    void setProgress(double progress) override;
    void stopProgress() override;
    void showAlert(const QString &title, const QString &message) override;
    void presentError(const THError &error) override;
    void terminate() override;

Q_SIGNALS:
    void launchFinished(bool ok);
    // A migration step started (tests watch the progress window through it).
    void migrationProgressShown();

private:
    void storeIsReady(bool ok, const THError &error);
    void finishLaunching(bool ok);

    std::unique_ptr<THWindowController> m_windowController;
    std::unique_ptr<THInterfaceHost> m_interfaceHost;
    QPointer<QProgressDialog> m_progress;
    THError m_lastError;
    bool m_terminateRequested = false;
    bool m_launched = false;
    bool m_launching = false;
};
