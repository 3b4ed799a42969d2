#pragma once

#include "app/THPreviewPanel.h"
#include "model/THStoreSetupHost.h"
#include "platform/THError.h"

#include "platform/THWorker.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class QAction;
class THInterfaceHost;
class THManagedObject;
class THManagedObjectContext;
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
    // The application's delegate (the first one made and still alive; null before), as views
    // reach it for the shared preview panel.
    static ThalvonAppDelegate *shared();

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

    // Files opened with the application go to the window controller's file dispatch.
    bool application_openFile(const QString &path);
    void application_openFiles(const QStringList &paths);
    // The files named on a command line (its arguments other than options), as absolute paths.
    static QStringList filesFromArguments(const QStringList &arguments);
    // Files to open once the window is up (those of the command line): dispatched at once when
    // launching has finished, else when it finishes well.
    void openFilesWhenLaunched(const QStringList &paths);

    // ---- Store helpers ------------------------------------------------------------------------
    // The single Metadata object of the context, made (and the context saved, a failure
    // ignored) when there is none.
    static THManagedObject *metadataFromManagedObjectContext(THManagedObjectContext *context);
    // The size class of the logbook: the count of Dives through diveCountBucket; empty when the
    // count fails.
    static QString diveCountFromContext(THManagedObjectContext *context);
    // "0-9", "10-24", ... "5000+": the bucket of a dive count (empty for a negative count).
    static QString diveCountBucket(qint64 count);
    // The distinct non-empty data sources of all dives, sorted and joined with "|".
    static QString dataSourcesFromContext(THManagedObjectContext *context);

    // ---- Menus and the preview panel ----------------------------------------------------------
    // Main-menu items that other parts retitle or validate (null before the window exists).
    QAction *menuDownloadLast() const;
    QAction *menuUndo() const;
    QAction *menuRedo() const;
    QAction *menuNewItem() const;
    // Shows the preview panel with the items of sender (or, when sender offers none, of the
    // widget with the keyboard focus or one of its parents), or hides it when it is shown.
    void togglePreviewPanel(QObject *sender);
    THPreviewPanel *previewPanel() const { return m_previewPanel; }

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

    // Ends the application with the exit code, once no alert of this delegate is open (an exit
    // while an alert runs would close it before the user could read it). Asked once; later
    // requests change nothing.
    void quitApplication(int code);
    // True while an alert of the store set-up is open.
    bool isShowingAlert() const { return m_openAlerts > 0; }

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
    void runAlert(const QString &title, const QString &message);

    std::unique_ptr<THWindowController> m_windowController;
    std::unique_ptr<THInterfaceHost> m_interfaceHost;
    QPointer<QProgressDialog> m_progress;
    // The upgrade of an older logbook at the start; the delegate waits for it when it goes.
    THWorker m_migration;
    QPointer<THPreviewPanel> m_previewPanel;
    THError m_lastError;
    QStringList m_filesToOpen;
    int m_openAlerts = 0;
    std::optional<int> m_exitCode;
    bool m_exitPosted = false;
    bool m_terminateRequested = false;
    bool m_launched = false;
    bool m_launching = false;
};
